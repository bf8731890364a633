// Over wine's <stdlib.h>, where the Universal CRT's differs from it: wine's
// i386 header makes div and ldiv macros over helpers that assume GCC's way
// of returning a structure (in memory); the Microsoft ABI returns div_t and
// ldiv_t in registers, as the Universal CRT's functions do, so they are
// plain functions here. atexit and _onexit are no imports: each module
// has its own (its start-up code's), so that a DLL's exit functions run
// when the DLL is unloaded. Also the quick_exit pair of C11, which wine's
// header lacks, _set_abort_behavior, and the errno values, which the Universal CRT's header
// makes visible (Microsoft's <string> reads ERANGE after <cstdlib>).
#pragma once
#ifndef _VELDRA_UCRT_STDLIB_H
#define _VELDRA_UCRT_STDLIB_H

// wine's helpers declare div and ldiv again with another return type:
// under these names they declare functions nobody calls.
#define div __veldra_wine_div
#define ldiv __veldra_wine_ldiv
#define atexit __veldra_wine_atexit
#define _onexit __veldra_wine_onexit
#include_next <stdlib.h>
#include <errno.h>
#undef div
#undef ldiv
#undef atexit
#undef _onexit

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP div_t __cdecl div(int, int);
_ACRTIMP ldiv_t __cdecl ldiv(long, long);
int __cdecl atexit(void(__cdecl*)(void));
_onexit_t __cdecl _onexit(_onexit_t);
_ACRTIMP __declspec(noreturn) void __cdecl quick_exit(int);
int __cdecl at_quick_exit(void(__cdecl*)(void));
_ACRTIMP unsigned int __cdecl _set_abort_behavior(unsigned int _Flags, unsigned int _Mask);
#ifdef __cplusplus
}
#endif

#endif  // _VELDRA_UCRT_STDLIB_H
