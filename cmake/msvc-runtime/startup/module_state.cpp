// The module's own C and C++ state: its exit table (atexit), its cache of
// undecorated type names (type_info::name) and the order in which they are
// set up and torn down. An executable registers with the process's exit
// table instead, which exit() runs.
#include <stdlib.h>
#include <vcruntime_typeinfo.h>

#include "startup_internal.h"

extern "C" {
int __scrt_module_is_dll = 0;
__type_info_node __type_info_root_node = {nullptr, nullptr};
}

// Every module has the global allocation functions (new_delete.cpp).
#pragma comment(linker, "/include:___scrt_new_scalar")

namespace {
_onexit_table_t module_atexit_table = {nullptr, nullptr, nullptr};
_onexit_table_t module_at_quick_exit_table = {nullptr, nullptr, nullptr};
}  // namespace

extern "C" int __cdecl atexit(_PVFV function) {
    if (__scrt_module_is_dll) {
        return _register_onexit_function(&module_atexit_table, reinterpret_cast<_onexit_t>(function));
    }
    return _crt_atexit(function);
}

extern "C" _onexit_t __cdecl _onexit(_onexit_t function) {
    int const result = __scrt_module_is_dll ? _register_onexit_function(&module_atexit_table, function)
                                            : _crt_atexit(reinterpret_cast<_PVFV>(function));
    return result == 0 ? function : nullptr;
}

extern "C" int __cdecl at_quick_exit(_PVFV function) {
    if (__scrt_module_is_dll) {
        return _register_onexit_function(&module_at_quick_exit_table, reinterpret_cast<_onexit_t>(function));
    }
    return _crt_at_quick_exit(function);
}

extern "C" int __scrt_initialize_module(int is_dll) {
    __scrt_module_is_dll = is_dll;
    if (is_dll && (_initialize_onexit_table(&module_atexit_table) != 0 ||
                   _initialize_onexit_table(&module_at_quick_exit_table) != 0)) {
        return 0;
    }
    if (_initterm_e(__xi_a, __xi_z) != 0) {
        return 0;
    }
    _initterm(__xc_a, __xc_z);
    return 1;
}

extern "C" void __scrt_uninitialize_module(void) {
    _execute_onexit_table(&module_atexit_table);
    _initterm(__xp_a, __xp_z);
    _initterm(__xt_a, __xt_z);
    __std_type_info_destroy_list(&__type_info_root_node);
}
