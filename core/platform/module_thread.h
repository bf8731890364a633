// A thread for work that may be the last of a module's code to run: a
// teardown that a host asked for from inside a callback. The host may unload
// the module (the shared library or DLL holding this code) as soon as it
// believes that teardown done, so the thread keeps the module loaded while it
// runs and never returns into it once it lets go.
#ifndef VELDRA_CORE_PLATFORM_MODULE_THREAD_H_
#define VELDRA_CORE_PLATFORM_MODULE_THREAD_H_

namespace platform {

// Starts a detached thread that runs `body(context)` while holding a
// reference of its own to the module that contains this function, and drops
// that reference as its very last act, in code of the OS or of the C library:
//
// Windows: the reference is a GetModuleHandleExW of the module;
// FreeLibraryAndExitThread drops it and ends the thread without returning.
//
// POSIX: the reference is a dlopen of the module's own file (RTLD_NOLOAD).
// It is stored as the thread's value of a thread-specific key whose
// destructor is the C library's dlclose, so the C library closes it once the
// thread function has returned, after every frame of the module has left the
// stack. Code in the executable itself, which is never unloaded, holds no
// reference.
//
// False when the thread cannot be started: then `body` is not run and no
// reference is kept.
bool StartModuleThread(void (*body)(void* context), void* context);

}  // namespace platform

#endif  // VELDRA_CORE_PLATFORM_MODULE_THREAD_H_
