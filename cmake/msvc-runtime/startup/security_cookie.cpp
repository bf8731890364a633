// The /GS cookie: every function with a protected stack frame stores
// __security_cookie (mixed with its frame address) below its locals and
// checks it with __security_check_cookie before it returns. The module
// starts with the well-known default value, which the loader may already
// have replaced; otherwise the entry point replaces it with bits of the
// time, the process, the thread and the performance counter. A failed
// check ends the process at once (fast fail), as MSVC's runtime does.
// This file itself must be compiled without /GS.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <intrin.h>

namespace {
constexpr uintptr_t kDefaultCookie = 0xBB40E64E;
}

extern "C" {
uintptr_t __security_cookie = kDefaultCookie;
uintptr_t __security_cookie_complement = ~kDefaultCookie;

void __cdecl __security_init_cookie(void) {
    if (__security_cookie != kDefaultCookie) {
        return;
    }
    FILETIME system_time = {};
    GetSystemTimeAsFileTime(&system_time);
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    uintptr_t cookie = system_time.dwLowDateTime ^ system_time.dwHighDateTime;
    cookie ^= GetCurrentThreadId();
    cookie ^= GetCurrentProcessId();
    cookie ^= counter.LowPart ^ static_cast<uintptr_t>(counter.HighPart);
    cookie ^= reinterpret_cast<uintptr_t>(&cookie);
    if (cookie == kDefaultCookie) {
        cookie = kDefaultCookie + 1;
    } else if ((cookie & 0xFFFF0000u) == 0) {
        cookie |= (cookie | 0x4711u) << 16;
    }
    __security_cookie = cookie;
    __security_cookie_complement = ~cookie;
}

__declspec(noreturn) void __cdecl __report_gsfailure(void) {
    if (IsProcessorFeaturePresent(PF_FASTFAIL_AVAILABLE)) {
        __fastfail(FAST_FAIL_STACK_COOKIE_CHECK_FAILURE);
    }
    TerminateProcess(GetCurrentProcess(), static_cast<UINT>(STATUS_STACK_BUFFER_OVERRUN));
    for (;;) {
    }
}

void __fastcall __security_check_cookie(uintptr_t cookie) {
    if (cookie != __security_cookie) {
        __report_gsfailure();
    }
}
}
