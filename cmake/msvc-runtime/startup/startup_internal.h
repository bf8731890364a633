// What the start-up parts of a module share: the module's own exit
// tables and the steps that initialise and tear down its C and C++ state.
// Stands in for the static part of MSVC's runtime (vcstartup), which every
// module built with /MD carries; written from the documented contracts of
// the PE format (TLS directory, load configuration), of the Universal CRT's
// start-up functions (_initterm, _initialize_onexit_table, ...) and of the
// calls clang-cl emits (thread-safe statics, thread_local, /GS).
#pragma once

#include <corecrt_startup.h>

#ifdef __cplusplus
extern "C" {
#endif

// The initialiser tables the compiler fills: .CRT$XI* (C, may fail),
// .CRT$XC* (C++ constructors), .CRT$XP* and .CRT$XT* (terminators).
extern _PIFV __xi_a[], __xi_z[];
extern _PVFV __xc_a[], __xc_z[];
extern _PVFV __xp_a[], __xp_z[];
extern _PVFV __xt_a[], __xt_z[];

// The Universal CRT's table walkers (ucrtbase.dll), as its
// corecrt_startup.h declares them.
_ACRTIMP void __cdecl _initterm(_PVFV* first, _PVFV* last);
_ACRTIMP int __cdecl _initterm_e(_PIFV* first, _PIFV* last);

void __cdecl __isa_available_init(void);

// True once the module is a DLL (set by its entry before any initialiser
// runs): atexit then registers with the module's own table, which runs
// when the DLL is unloaded, not with the process's.
extern int __scrt_module_is_dll;

// Runs the module's C and C++ initialisers; false when one failed.
int __scrt_initialize_module(int is_dll);
// Runs the module's exit table, its terminators and frees its cached type
// names: a DLL at unload.
void __scrt_uninitialize_module(void);

#ifdef __cplusplus
}
#endif
