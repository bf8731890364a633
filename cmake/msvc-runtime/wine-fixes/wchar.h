// Replaces wine's <wchar.h>, whose mbstate_t is an int (the Universal
// CRT's is _Mbstatet, see corecrt.h here), and adds what the Universal
// CRT's has and wine's lacks (fwide, mbsinit, wcstold, the wide scanf forms
// over a va_list). The wide-character parts of the C runtime come from
// wine's corecrt_w*.h as wine's wchar.h takes them.
#pragma once
#ifndef _INC_WCHAR
#define _INC_WCHAR
#define __WINE_WCHAR_H

#include <corecrt_wctype.h>
#include <corecrt_wdirect.h>
#include <corecrt_wio.h>
#include <corecrt_wprocess.h>
#include <corecrt_wstdio.h>
#include <corecrt_wstdlib.h>
#include <corecrt_wstring.h>
#include <corecrt_wtime.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifndef WCHAR_MIN
// wchar_t is an unsigned 16-bit type on Windows. Plain literals, without a cast, keep both limits
// usable in #if.
#define WCHAR_MIN 0x0000
#define WCHAR_MAX 0xffff
#endif

#ifndef _WLOCALE_DEFINED
#define _WLOCALE_DEFINED
_ACRTIMP wchar_t* __cdecl _wsetlocale(int, wchar_t const*);
#endif

_ACRTIMP wint_t __cdecl btowc(int);
_ACRTIMP size_t __cdecl mbrlen(char const*, size_t, mbstate_t*);
// Failure comes back in the size_t: (size_t)-1 for an invalid sequence, (size_t)-2 for an
// incomplete one. Check for both before using the result as a length.
_ACRTIMP size_t __cdecl mbrtowc(wchar_t*, char const*, size_t, mbstate_t*);
_ACRTIMP size_t __cdecl mbsrtowcs(wchar_t*, char const**, size_t, mbstate_t*);
_ACRTIMP size_t __cdecl wcrtomb(char*, wchar_t, mbstate_t*);
_ACRTIMP size_t __cdecl wcsrtombs(char*, wchar_t const**, size_t, mbstate_t*);
_ACRTIMP int __cdecl wctob(wint_t);
_ACRTIMP long double __cdecl wcstold(wchar_t const*, wchar_t**);
_ACRTIMP errno_t __cdecl wmemcpy_s(wchar_t*, size_t, wchar_t const*, size_t);
_ACRTIMP errno_t __cdecl wmemmove_s(wchar_t*, size_t, wchar_t const*, size_t);

// Leaves the stream alone and echoes the mode asked for, so a query with 0 returns 0.
__inline int __CRTDECL fwide(FILE*, int _Mode) { return _Mode; }
// A null pointer counts as the initial state. Otherwise _Wchar alone decides; _Byte and _State are
// not looked at.
__inline int __CRTDECL mbsinit(mbstate_t const* _P) { return _P == NULL || _P->_Wchar == 0; }

// Counts elements and does not stop at a terminator; with _N 0 it reads nothing and returns NULL.
__inline wchar_t const* __CRTDECL wmemchr(wchar_t const* _S, wchar_t _C, size_t _N) {
    for (; _N != 0; ++_S, --_N) {
        if (*_S == _C) {
            return _S;
        }
    }
    return NULL;
}
// Elements compare as unsigned, so 0xffff sorts above 1. The result is -1, 0 or 1, not a
// difference.
__inline int __CRTDECL wmemcmp(wchar_t const* _S1, wchar_t const* _S2, size_t _N) {
    for (; _N != 0; ++_S1, ++_S2, --_N) {
        if (*_S1 != *_S2) {
            return *_S1 < *_S2 ? -1 : 1;
        }
    }
    return 0;
}
// _N counts elements, memcpy bytes: 3 elements are 6 bytes. Overlapping ranges need wmemmove.
__inline wchar_t* __CRTDECL wmemcpy(wchar_t* _S1, wchar_t const* _S2, size_t _N) {
    return (wchar_t*)memcpy(_S1, _S2, _N * sizeof(wchar_t));
}
__inline wchar_t* __CRTDECL wmemmove(wchar_t* _S1, wchar_t const* _S2, size_t _N) {
    return (wchar_t*)memmove(_S1, _S2, _N * sizeof(wchar_t));
}
__inline wchar_t* __CRTDECL wmemset(wchar_t* _S, wchar_t _C, size_t _N) {
    wchar_t* _Su = _S;
    for (; _N != 0; ++_Su, --_N) {
        *_Su = _C;
    }
    return _S;
}

#if !defined(_NO_CRT_STDIO_INLINE)
__inline int __CRTDECL vfwscanf(FILE* _Stream, wchar_t const* _Format, va_list _Args) {
    return __stdio_common_vfwscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, _Stream, _Format, NULL, _Args);
}
// The count (size_t)-1 sets no bound on the buffer, so it must be null-terminated.
__inline int __CRTDECL vswscanf(wchar_t const* _Buffer, wchar_t const* _Format, va_list _Args) {
    return __stdio_common_vswscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, _Buffer, (size_t)-1, _Format, NULL, _Args);
}
__inline int __CRTDECL vwscanf(wchar_t const* _Format, va_list _Args) {
    return __stdio_common_vfwscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, stdin, _Format, NULL, _Args);
}
#endif

#ifdef __cplusplus
}  // extern "C"

// C++ linkage is needed to overload the C function above. The call goes through the const pointer
// _Sc to select that one; passing _S would call this overload again without end.
extern "C++" inline wchar_t* __CRTDECL wmemchr(wchar_t* _S, wchar_t _C, size_t _N) {
    wchar_t const* _Sc = _S;
    return const_cast<wchar_t*>(wmemchr(_Sc, _C, _N));
}
#endif

#endif  // _INC_WCHAR
