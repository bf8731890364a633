// Over wine's <time.h>: what the Universal CRT's declares and wine's lacks:
// struct timespec and timespec_get of C11, and the secure forms
// localtime_s and gmtime_s, all over the 64-bit functions of ucrtbase.dll
// (time_t being 64 bits).
#pragma once
#ifndef _VELDRA_UCRT_TIME_H
#define _VELDRA_UCRT_TIME_H
#include_next <time.h>

#ifdef __cplusplus
extern "C" {
#endif
#ifndef _CRT_TIMESPEC_DEFINED
#define _CRT_TIMESPEC_DEFINED
struct _timespec64 {
    __time64_t tv_sec;
    long tv_nsec;
};
struct timespec {
    time_t tv_sec;
    long tv_nsec;
};
#endif
#ifndef TIME_UTC
#define TIME_UTC 1
#endif
_ACRTIMP int __cdecl _timespec64_get(struct _timespec64*, int);
__inline int __CRTDECL timespec_get(struct timespec* const _Ts, int const _Base) {
    return _timespec64_get((struct _timespec64*)_Ts, _Base);
}
_ACRTIMP errno_t __cdecl _gmtime64_s(struct tm*, __time64_t const*);
__inline errno_t __CRTDECL localtime_s(struct tm* const _Tm, time_t const* const _Time) {
    return _localtime64_s(_Tm, _Time);
}
__inline errno_t __CRTDECL gmtime_s(struct tm* const _Tm, time_t const* const _Time) {
    return _gmtime64_s(_Tm, _Time);
}
#ifdef __cplusplus
}
#endif

#endif  // _VELDRA_UCRT_TIME_H
