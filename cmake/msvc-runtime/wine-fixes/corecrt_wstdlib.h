// Over wine's <corecrt_wstdlib.h>: _wputenv_s, which the Universal CRT's
// declares (and ucrtbase.dll exports) and wine's header lacks.
#pragma once
#include_next <corecrt_wstdlib.h>

#ifdef __cplusplus
extern "C" {
#endif
_ACRTIMP errno_t __cdecl _wputenv_s(wchar_t const* _Name, wchar_t const* _Value);
#ifdef __cplusplus
}
#endif
