// Over wine's <corecrt.h>, where the Universal CRT's differs from it:
// time_t is 64 bits on every target of the Universal CRT (wine's i386
// headers make it 32); mbstate_t is the 8-byte _Mbstatet, which
// Microsoft's C++ library reads field by field and which is part of
// std::fpos, so objects that msvcp140.dll shares with us carry it (wine's
// is an int, and its <wchar.h> is replaced here for that reason); and the
// secure-library macro that Microsoft's C++ library uses for an invalid
// parameter.
#pragma once
// The Universal CRT's headers stand on the compiler runtime's.
#include <vcruntime.h>

#ifndef _TIME64_T_DEFINED
#define _TIME64_T_DEFINED
typedef __int64 __time64_t;
#endif
#ifndef _TIME_T_DEFINED
#define _TIME_T_DEFINED
typedef __time64_t time_t;
#endif

#include_next <corecrt.h>

// wine's header sets it for every 32-bit target; the functions of
// <time.h> then take the 32-bit forms, which no longer match time_t.
#undef _USE_32BIT_TIME_T

#ifndef _MBSTATET_DEFINED
#define _MBSTATET_DEFINED
typedef struct _Mbstatet {
    unsigned long _Wchar;
    unsigned short _Byte;
    unsigned short _State;
} _Mbstatet;
typedef _Mbstatet mbstate_t;
#endif

#ifndef _CRT_SECURE_INVALID_PARAMETER
#ifdef __cplusplus
extern "C" _ACRTIMP __declspec(noreturn) void __cdecl _invalid_parameter_noinfo_noreturn(void);
#define _CRT_SECURE_INVALID_PARAMETER(expr) ::_invalid_parameter_noinfo_noreturn()
#else
_ACRTIMP __declspec(noreturn) void __cdecl _invalid_parameter_noinfo_noreturn(void);
#define _CRT_SECURE_INVALID_PARAMETER(expr) _invalid_parameter_noinfo_noreturn()
#endif
#endif
