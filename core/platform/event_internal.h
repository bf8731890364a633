// Shared by the per-platform event bodies; not part of the public interface.
#ifndef VELDRA_CORE_PLATFORM_EVENT_INTERNAL_H_
#define VELDRA_CORE_PLATFORM_EVENT_INTERNAL_H_

namespace platform::internal {

// Returns true, and uses up one pending failure, when a test asked the next
// event creation to fail.
bool ConsumeEventCreationFailure();

}  // namespace platform::internal

#endif  // VELDRA_CORE_PLATFORM_EVENT_INTERNAL_H_
