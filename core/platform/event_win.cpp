// Windows event: a kernel auto-reset event object, which already has the
// wanted semantics (SetEvent releases one waiter or stays set until one comes).
#include <windows.h>

#include "platform/event.h"
#include "platform/event_internal.h"

namespace platform {

EventHandle CreateAutoResetEvent() {
  if (internal::ConsumeEventCreationFailure()) {
    return nullptr;
  }
  // CreateEventW reports failure with NULL (not INVALID_HANDLE_VALUE).
  return ::CreateEventW(/*lpEventAttributes=*/nullptr, /*bManualReset=*/FALSE,
                        /*bInitialState=*/FALSE, /*lpName=*/nullptr);
}

bool SignalEvent(EventHandle event) {
  return event != nullptr && ::SetEvent(static_cast<HANDLE>(event)) != FALSE;
}

WaitResult WaitEvent(EventHandle event) {
  if (event == nullptr) {
    return WaitResult::kFailed;
  }
  return ::WaitForSingleObject(static_cast<HANDLE>(event), INFINITE) == WAIT_OBJECT_0
             ? WaitResult::kSignaled
             : WaitResult::kFailed;
}

void CloseEvent(EventHandle event) {
  if (event != nullptr) {
    ::CloseHandle(static_cast<HANDLE>(event));
  }
}

}  // namespace platform
