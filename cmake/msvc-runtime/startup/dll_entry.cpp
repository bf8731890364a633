// The entry point of a DLL (_DllMainCRTStartup): sets up the /GS cookie,
// the processor features and the module's C and C++ state before the
// module's DllMain sees DLL_PROCESS_ATTACH, and tears the state down after
// it has seen DLL_PROCESS_DETACH, as MSVC's DLL start-up does. A module
// without a DllMain of its own gets one that accepts every call.
#define WIN32_LEAN_AND_MEAN
#include <vcruntime.h>
#include <windows.h>

#include "startup_internal.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved);

extern "C" BOOL WINAPI __scrt_default_DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
#pragma comment(linker, "/alternatename:_DllMain@12=___scrt_default_DllMain@12")

extern "C" BOOL WINAPI _DllMainCRTStartup(HINSTANCE instance, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        __security_init_cookie();
        __isa_available_init();
        if (!__scrt_initialize_module(/*is_dll=*/1)) {
            __scrt_uninitialize_module();
            return FALSE;
        }
    }

    BOOL const result = DllMain(instance, reason, reserved);

    if (reason == DLL_PROCESS_ATTACH && !result) {
        // A DllMain that refuses the attach is told of the detach that
        // follows, and the module's state goes with it.
        DllMain(instance, DLL_PROCESS_DETACH, reserved);
        __scrt_uninitialize_module();
    } else if (reason == DLL_PROCESS_DETACH) {
        __scrt_uninitialize_module();
    }
    return result;
}
