// Calls a function on a stack that is 4-byte aligned only, as a thread of an
// MSVC-built program may call the plug-in: 32-bit Windows guarantees 4 bytes,
// where GCC for i686 assumes 16 at every call.
#pragma once

#include <cstdint>

extern "C" {
// Calls fn(arg) with the stack pointer `skew` bytes below a 16-byte boundary
// at the call (0, 4, 8 or 12; 0 is what GCC's own calls give).
#if defined(_MSC_VER)
void VeldraCallOnSkewedStack(uint32_t skew, void (*fn)(void*), void* arg);
#else
void VeldraCallOnSkewedStack(uint32_t skew, void (*fn)(void*), void* arg) __asm__("veldra_call_on_skewed_stack");
#endif
}
