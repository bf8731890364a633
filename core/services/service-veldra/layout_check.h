// Compile-time layout checks for records that cross the plug-in boundary.
// The host and the cloud library are 32-bit Windows programs: the checks apply
// when pointers are 4 bytes (the i386 Linux and the Win32 builds), where every
// record must have exactly the host's byte layout.
#pragma once

#include <cstddef>

#define VELDRA_LAYOUT_IS_32BIT (sizeof(void*) == 4)

// Size and field offsets, checked only under the 32-bit data model.
#define VELDRA_CHECK_SIZE(type, bytes) \
  static_assert(!VELDRA_LAYOUT_IS_32BIT || sizeof(type) == (bytes), #type " must be " #bytes " bytes")
#define VELDRA_CHECK_OFFSET(type, field, offset)                          \
  static_assert(!VELDRA_LAYOUT_IS_32BIT || offsetof(type, field) == (offset), \
                #type "::" #field " must be at byte " #offset)

#include <cstring>
#include <type_traits>

// Sets every byte of a boundary record to zero, padding included, so that a
// record built on the stack never carries stale bytes across the boundary.
template <typename T>
void ZeroRecordBytes(T& record) {
  static_assert(std::is_trivially_copyable_v<T>, "boundary records are plain data");
  std::memset(static_cast<void*>(&record), 0, sizeof(T));
}
