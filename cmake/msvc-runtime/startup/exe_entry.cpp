// The entry point of a console program (mainCRTStartup): sets up the /GS
// cookie, the processor features, the Universal CRT's arguments and
// environment and the module's C and C++ state, calls main and hands its
// result to exit(), which runs the exit table, as MSVC's start-up does.
#include <stdlib.h>
#include <vcruntime.h>

#include "startup_internal.h"

int __cdecl main(int argc, char** argv, char** envp);

extern "C" int __cdecl mainCRTStartup(void) {
    __security_init_cookie();
    __isa_available_init();
    _set_app_type(_crt_console_app);
    if (_configure_narrow_argv(_crt_argv_unexpanded_arguments) != 0 || _initialize_narrow_environment() != 0) {
        _exit(255);
    }
    if (!__scrt_initialize_module(/*is_dll=*/0)) {
        _exit(255);
    }
    exit(main(*__p___argc(), *__p___argv(), _get_initial_narrow_environment()));
}
