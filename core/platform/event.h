// Auto-reset event: the smallest cross-thread wake-up primitive the plug-in
// needs. An event is created non-signalled. SignalEvent releases exactly one
// thread blocked in WaitEvent; when nobody waits, the signal is kept for the
// next WaitEvent. Either way the event resets itself as the signal is
// consumed, so several signals before a wait count once.
//
// Every function may be called from any thread. Closing an event while a
// thread still waits on it is a caller error; a waiter may, however, close the
// event as soon as its own wait has returned, even while the signalling call
// is still finishing on another thread.
#ifndef VELDRA_CORE_PLATFORM_EVENT_H_
#define VELDRA_CORE_PLATFORM_EVENT_H_

namespace platform {

// An opaque event. On Windows it is the HANDLE of a kernel event object.
using EventHandle = void*;

// Returns a new non-signalled auto-reset event, or nullptr when it cannot be
// created. Release it with CloseEvent.
EventHandle CreateAutoResetEvent();

// Signals `event`. Returns false for nullptr or when the OS refuses.
bool SignalEvent(EventHandle event);

enum class WaitResult { kSignaled, kFailed };

// Blocks without time limit until `event` is signalled, then consumes the
// signal. Returns kFailed at once for nullptr, or on an OS failure.
WaitResult WaitEvent(EventHandle event);

// Destroys `event`. nullptr is a no-op.
void CloseEvent(EventHandle event);

// Makes the next `count` calls of CreateAutoResetEvent fail and return
// nullptr, so that tests can reach the error paths of their callers. Each call
// replaces the pending count; 0 (or less) cancels it.
void FailNextEventCreationsForTesting(int count);

}  // namespace platform

#endif  // VELDRA_CORE_PLATFORM_EVENT_H_
