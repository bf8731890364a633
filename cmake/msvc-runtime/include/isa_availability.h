// Stands in for MSVC's <isa_availability.h>: the levels of the processor
// feature variable __isa_available, which the start-up code of every
// module sets from CPUID (startup/isa_available.cpp) and Microsoft's C++
// library reads before it uses POPCNT, LZCNT, TZCNT or FMA instructions.
#pragma once
#ifndef __ISA_AVAILABILITY__H__
#define __ISA_AVAILABILITY__H__

enum ISA_AVAILABILITY {
    __ISA_AVAILABLE_X86 = 0,
    __ISA_AVAILABLE_SSE2 = 1,
    __ISA_AVAILABLE_SSE42 = 2,
    __ISA_AVAILABLE_AVX = 3,
    __ISA_AVAILABLE_ENFSTRG = 4,
    __ISA_AVAILABLE_AVX2 = 5,
    __ISA_AVAILABLE_AVX512 = 6,
};

#ifdef __cplusplus
extern "C" {
#endif
extern int __isa_available;
#ifdef __cplusplus
}
#endif

#endif  // __ISA_AVAILABILITY__H__
