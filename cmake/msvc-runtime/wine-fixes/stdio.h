// Over wine's <stdio.h>: what the Universal CRT's header has and wine's
// lacks: the C99 scanf forms over a va_list, which it defines inline over
// __stdio_common_vfscanf and __stdio_common_vsscanf, and
// _get_stream_buffer_pointers, which Microsoft's <fstream> uses (both
// exported by ucrtbase.dll).
#pragma once
#ifndef _VELDRA_UCRT_STDIO_H
#define _VELDRA_UCRT_STDIO_H
#include_next <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP errno_t __cdecl _get_stream_buffer_pointers(FILE* _Stream, char*** _Base, char*** _Pointer, int** _Count);

#if !defined(_NO_CRT_STDIO_INLINE)
__inline int __CRTDECL vfscanf(FILE* _Stream, char const* _Format, va_list _Args) {
    return __stdio_common_vfscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, _Stream, _Format, NULL, _Args);
}
__inline int __CRTDECL vscanf(char const* _Format, va_list _Args) {
    return __stdio_common_vfscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, stdin, _Format, NULL, _Args);
}
__inline int __CRTDECL vsscanf(char const* _Buffer, char const* _Format, va_list _Args) {
    return __stdio_common_vsscanf(_CRT_INTERNAL_LOCAL_SCANF_OPTIONS, _Buffer, (size_t)-1, _Format, NULL, _Args);
}
#endif
#ifdef __cplusplus
}
#endif

#endif  // _VELDRA_UCRT_STDIO_H
