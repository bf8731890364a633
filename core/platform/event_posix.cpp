// POSIX event: a flag guarded by a mutex, with a condition variable to sleep on.
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>

#include "platform/event.h"
#include "platform/event_internal.h"

namespace platform {
namespace {

struct PosixEvent {
  std::mutex mutex;
  std::condition_variable wake;
  bool signaled = false;  // Guarded by `mutex`.
};

PosixEvent* FromHandle(EventHandle event) { return static_cast<PosixEvent*>(event); }

}  // namespace

EventHandle CreateAutoResetEvent() {
  if (internal::ConsumeEventCreationFailure()) {
    return nullptr;
  }
  return new (std::nothrow) PosixEvent;
}

bool SignalEvent(EventHandle handle) {
  PosixEvent* event = FromHandle(handle);
  if (event == nullptr) {
    return false;
  }
  try {
    std::lock_guard<std::mutex> lock(event->mutex);
    event->signaled = true;
    // Notify while holding the lock: once it is released, the woken waiter may
    // return and close the event, and a notify issued after that point would
    // touch a destroyed condition variable.
    event->wake.notify_one();
  } catch (const std::system_error&) {
    return false;
  }
  return true;
}

WaitResult WaitEvent(EventHandle handle) {
  PosixEvent* event = FromHandle(handle);
  if (event == nullptr) {
    return WaitResult::kFailed;
  }
  try {
    std::unique_lock<std::mutex> lock(event->mutex);
    // The predicate absorbs spurious wake-ups, and lets a signal that arrived
    // before this wait be consumed without blocking.
    event->wake.wait(lock, [event] { return event->signaled; });
    event->signaled = false;
  } catch (const std::system_error&) {
    return WaitResult::kFailed;
  }
  return WaitResult::kSignaled;
}

void CloseEvent(EventHandle handle) { delete FromHandle(handle); }

}  // namespace platform
