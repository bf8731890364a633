// Thread-safe initialisation of function-local statics, the protocol that
// clang-cl (like MSVC) emits for them: each static has a guard word, 0
// before its initialisation, -1 while one thread initialises it, and then
// the value of a global epoch counter. A thread skips the runtime when the
// guard is not above its own epoch (_Init_thread_epoch, a thread_local
// copy); otherwise _Init_thread_header makes it the initialiser or waits
// for the one that is, and _Init_thread_footer or _Init_thread_abort ends
// the initialisation. One lock and one condition variable serve the
// module.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <limits.h>

namespace {
constexpr int kUninitialized = 0;
constexpr int kBeingInitialized = -1;
constexpr int kEpochStart = INT_MIN;

SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE initialized = CONDITION_VARIABLE_INIT;
}  // namespace

extern "C" {
int _Init_global_epoch = kEpochStart;
thread_local int _Init_thread_epoch = kEpochStart;

void __cdecl _Init_thread_header(int* const guard) noexcept {
    AcquireSRWLockExclusive(&lock);
    if (*guard == kUninitialized) {
        *guard = kBeingInitialized;
    } else {
        while (*guard == kBeingInitialized) {
            SleepConditionVariableSRW(&initialized, &lock, INFINITE, 0);
            // The initialiser threw: this thread tries next.
            if (*guard == kUninitialized) {
                *guard = kBeingInitialized;
                ReleaseSRWLockExclusive(&lock);
                return;
            }
        }
        _Init_thread_epoch = _Init_global_epoch;
    }
    ReleaseSRWLockExclusive(&lock);
}

void __cdecl _Init_thread_abort(int* const guard) noexcept {
    AcquireSRWLockExclusive(&lock);
    *guard = kUninitialized;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&initialized);
}

void __cdecl _Init_thread_footer(int* const guard) noexcept {
    AcquireSRWLockExclusive(&lock);
    ++_Init_global_epoch;
    *guard = _Init_global_epoch;
    _Init_thread_epoch = _Init_global_epoch;
    ReleaseSRWLockExclusive(&lock);
    WakeAllConditionVariable(&initialized);
}
}
