// Thread-local storage of the module. The TLS directory (_tls_used, which
// the linker points the PE header at) names the template of the module's
// .tls data, the slot the loader stores its index in (_tls_index) and the
// module's TLS callbacks (.CRT$XL*). clang-cl reaches a thread's block
// through fs:[__tls_array] (offset 0x2C of the thread environment block)
// and _tls_index.
//
// thread_local objects with dynamic initialisation: a function that
// touches one first checks __tls_guard, and while it is false calls
// __dyn_tls_on_demand_init, which runs the module's initialisers (.CRT$XD*)
// for this thread once; a thread that starts while the module is loaded
// runs them as it starts (__dyn_tls_init, the callback the compiler asks
// the linker to keep). Their destructors are registered with __tlregdtor
// and run, in reverse order, when the thread ends or the module is
// unloaded (the callback in .CRT$XLD).
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#include <stdlib.h>

#include "startup_internal.h"

extern "C" {
ULONG _tls_index = 0;

#pragma data_seg(".tls")
char _tls_start = 0;
#pragma data_seg(".tls$ZZZ")
char _tls_end = 0;
#pragma data_seg()

#pragma section(".CRT$XLA", long, read)
#pragma section(".CRT$XLZ", long, read)
__declspec(allocate(".CRT$XLA")) PIMAGE_TLS_CALLBACK __xl_a = nullptr;
__declspec(allocate(".CRT$XLZ")) PIMAGE_TLS_CALLBACK __xl_z = nullptr;

// IMAGE_TLS_DIRECTORY32 with its addresses as pointers, so that it is
// initialised by the compiler, before any code runs.
struct TlsDirectory {
    char* start_of_raw_data;
    char* end_of_raw_data;
    ULONG* address_of_index;
    PIMAGE_TLS_CALLBACK* address_of_callbacks;
    DWORD size_of_zero_fill;
    DWORD characteristics;
};
static_assert(sizeof(TlsDirectory) == sizeof(IMAGE_TLS_DIRECTORY32));

#pragma section(".rdata$T", long, read)
__declspec(allocate(".rdata$T")) extern constinit const TlsDirectory _tls_used = {
    &_tls_start, &_tls_end, &_tls_index, &__xl_a + 1, 0, 0,
};

#pragma section(".CRT$XDA", long, read)
#pragma section(".CRT$XDZ", long, read)
__declspec(allocate(".CRT$XDA")) _PVFV __xd_a = nullptr;
__declspec(allocate(".CRT$XDZ")) _PVFV __xd_z = nullptr;

thread_local bool __tls_guard = false;
}

// The thread's destructors of thread_local objects, in registration order.
namespace {
struct ThreadDestructors {
    _PVFV* functions = nullptr;
    int count = 0;
    int capacity = 0;
};
thread_local ThreadDestructors thread_destructors;

void RunThreadDestructors() {
    ThreadDestructors& list = thread_destructors;
    while (list.count > 0) {
        _PVFV const function = list.functions[--list.count];
        function();
    }
    free(list.functions);
    list = ThreadDestructors{};
}

void NTAPI ThreadLocalCallback(PVOID, DWORD reason, PVOID) {
    if (reason == DLL_THREAD_DETACH || reason == DLL_PROCESS_DETACH) {
        RunThreadDestructors();
    }
}
}  // namespace

#pragma section(".CRT$XLD", long, read)
extern "C" __declspec(allocate(".CRT$XLD")) PIMAGE_TLS_CALLBACK const __dyn_tls_dtor_callback = ThreadLocalCallback;

// Runs this thread's initialisers once: on demand, and for the threads that
// start while the module is loaded, as they start (TLS callback).
extern "C" void NTAPI __dyn_tls_init(PVOID, DWORD reason, LPVOID) noexcept {
    if (reason != DLL_THREAD_ATTACH || __tls_guard) {
        return;
    }
    __tls_guard = true;
    _initterm(&__xd_a, &__xd_z);
}
#pragma section(".CRT$XLC", long, read)
extern "C" __declspec(allocate(".CRT$XLC")) PIMAGE_TLS_CALLBACK const __dyn_tls_init_callback = __dyn_tls_init;

extern "C" void __cdecl __dyn_tls_on_demand_init(void) noexcept {
    __dyn_tls_init(nullptr, DLL_THREAD_ATTACH, nullptr);
}

extern "C" int __cdecl __tlregdtor(_PVFV function) {
    ThreadDestructors& list = thread_destructors;
    if (list.count == list.capacity) {
        int const capacity = list.capacity == 0 ? 8 : list.capacity * 2;
        void* const grown = realloc(list.functions, sizeof(_PVFV) * static_cast<size_t>(capacity));
        if (grown == nullptr) {
            return -1;
        }
        list.functions = static_cast<_PVFV*>(grown);
        list.capacity = capacity;
    }
    list.functions[list.count++] = function;
    return 0;
}

// clang-cl reaches thread-local data through fs:[__tls_array]: an absolute
// symbol, the offset of the TLS slot array in the thread environment block.
__asm__(".globl __tls_array\n__tls_array = 0x2c\n");
