// __isa_available: the highest level of <isa_availability.h> that the
// processor and the operating system support, from CPUID and XGETBV.
// Microsoft's C++ library reads it before it uses POPCNT (SSE4.2 level),
// LZCNT, TZCNT and FMA (AVX2 level), so each level here includes those
// instructions as well as its vector extension.
#include <intrin.h>
#include <isa_availability.h>

namespace {
bool Bit(int value, int bit) {
    return (static_cast<unsigned>(value) >> bit & 1u) != 0;
}
}  // namespace

extern "C" {
int __isa_available = __ISA_AVAILABLE_X86;

void __cdecl __isa_available_init(void) {
    int leaf0[4] = {};
    int leaf1[4] = {};
    int leaf7[4] = {};
    int extended0[4] = {};
    int extended1[4] = {};
    __cpuid(leaf0, 0);
    __cpuid(leaf1, 1);
    if (leaf0[0] >= 7) {
        __cpuidex(leaf7, 7, 0);
    }
    __cpuid(extended0, static_cast<int>(0x80000000u));
    if (static_cast<unsigned>(extended0[0]) >= 0x80000001u) {
        __cpuid(extended1, static_cast<int>(0x80000001u));
    }

    int level = __ISA_AVAILABLE_X86;
    if (!Bit(leaf1[3], 26)) {  // SSE2
        __isa_available = level;
        return;
    }
    level = __ISA_AVAILABLE_SSE2;
    if (Bit(leaf1[2], 20) && Bit(leaf1[2], 23)) {  // SSE4.2, POPCNT
        level = __ISA_AVAILABLE_SSE42;
        // AVX, with the operating system saving the YMM state.
        if (Bit(leaf1[2], 28) && Bit(leaf1[2], 27) && (_xgetbv(0) & 0x6) == 0x6) {
            unsigned long long const xcr0 = _xgetbv(0);
            level = __ISA_AVAILABLE_AVX;
            if (Bit(leaf7[1], 9)) {  // enhanced REP MOVSB/STOSB
                level = __ISA_AVAILABLE_ENFSTRG;
            }
            bool const avx2_group = Bit(leaf7[1], 5) && Bit(leaf7[1], 3) && Bit(leaf7[1], 8) &&  // AVX2, BMI1, BMI2
                                    Bit(leaf1[2], 12) && Bit(extended1[2], 5);                   // FMA, LZCNT
            if (avx2_group) {
                level = __ISA_AVAILABLE_AVX2;
                bool const avx512 = Bit(leaf7[1], 16) && Bit(leaf7[1], 17) && Bit(leaf7[1], 30) &&
                                    Bit(leaf7[1], 31);  // F, DQ, BW, VL
                if (avx512 && (xcr0 & 0xE6) == 0xE6) {
                    level = __ISA_AVAILABLE_AVX512;
                }
            }
        }
    }
    __isa_available = level;
}
}
