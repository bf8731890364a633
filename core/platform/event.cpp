// Failure injection for CreateAutoResetEvent, common to every platform.
#include "platform/event.h"

#include <atomic>

#include "platform/event_internal.h"

namespace platform {
namespace {

std::atomic<int> g_pending_creation_failures{0};

}  // namespace

void FailNextEventCreationsForTesting(int count) {
  g_pending_creation_failures.store(count > 0 ? count : 0, std::memory_order_relaxed);
}

namespace internal {

bool ConsumeEventCreationFailure() {
  int pending = g_pending_creation_failures.load(std::memory_order_relaxed);
  while (pending > 0) {
    // Several threads may create events at once: each pending failure must be
    // handed to exactly one of them.
    if (g_pending_creation_failures.compare_exchange_weak(pending, pending - 1,
                                                          std::memory_order_relaxed)) {
      return true;
    }
  }
  return false;
}

}  // namespace internal
}  // namespace platform
