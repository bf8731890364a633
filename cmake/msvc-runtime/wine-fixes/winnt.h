// Over wine's <winnt.h>, where the Windows SDK's differs from it for
// clang-cl: WCHAR is wchar_t (16 bits in the Microsoft ABI), as in the SDK,
// not char16_t; and the 64-bit and pointer interlocked functions are the
// compiler's intrinsics, which clang has on i386 too, where wine's i386
// header defines inline functions under the intrinsics' own names (which
// clang refuses as definitions of built-in functions). wine's versions are
// compiled under other names and left unused.
#pragma once
#ifndef WINE_UNICODE_NATIVE
#define WINE_UNICODE_NATIVE
#endif

#define _InterlockedAnd64 __veldra_wine_InterlockedAnd64
#define _InterlockedCompareExchangePointer __veldra_wine_InterlockedCompareExchangePointer
#define _InterlockedDecrement64 __veldra_wine_InterlockedDecrement64
#define _InterlockedExchangeAdd64 __veldra_wine_InterlockedExchangeAdd64
#define _InterlockedExchangePointer __veldra_wine_InterlockedExchangePointer
#define _InterlockedIncrement64 __veldra_wine_InterlockedIncrement64
#define _InterlockedOr64 __veldra_wine_InterlockedOr64
#define _InterlockedXor64 __veldra_wine_InterlockedXor64
#include_next <winnt.h>
#undef _InterlockedAnd64
#undef _InterlockedCompareExchangePointer
#undef _InterlockedDecrement64
#undef _InterlockedExchangeAdd64
#undef _InterlockedExchangePointer
#undef _InterlockedIncrement64
#undef _InterlockedOr64
#undef _InterlockedXor64
