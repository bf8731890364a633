// Stands in for MSVC's <eh.h>: the terminate and unexpected handlers of
// the C++ exception support, which the Universal CRT (ucrtbase.dll)
// implements, as Microsoft's documentation of set_terminate and
// _get_terminate declares them.
#pragma once
#ifndef _INC_EH
#define _INC_EH
#include <vcruntime.h>

#ifndef __cplusplus
#error eh.h is for C++ only
#endif

#pragma pack(push, _CRT_PACKING)
extern "C" {
typedef void(__cdecl* terminate_handler)(void);
typedef void(__cdecl* terminate_function)(void);
typedef void(__cdecl* unexpected_handler)(void);
typedef void(__cdecl* unexpected_function)(void);

struct _EXCEPTION_POINTERS;
typedef void(__cdecl* _se_translator_function)(unsigned int, struct _EXCEPTION_POINTERS*);

__declspec(dllimport) __declspec(noreturn) void __cdecl terminate(void) noexcept;
__declspec(dllimport) terminate_handler __cdecl set_terminate(terminate_handler) noexcept;
__declspec(dllimport) terminate_handler __cdecl _get_terminate(void);
__declspec(dllimport) __declspec(noreturn) void __cdecl unexpected(void) noexcept(false);
_VCRTIMP unexpected_handler __cdecl set_unexpected(unexpected_handler) noexcept;
_VCRTIMP unexpected_handler __cdecl _get_unexpected(void);
_VCRTIMP _se_translator_function __cdecl _set_se_translator(_se_translator_function);
_VCRTIMP bool __cdecl __uncaught_exception(void);
_VCRTIMP int __cdecl __uncaught_exceptions(void);
}
#pragma pack(pop)
#endif  // _INC_EH
