// The global allocation and deallocation functions ([new.delete]) over the
// Universal CRT's heap, as MSVC links them into every module: operator new
// calls the new handler (_callnewh) while allocation fails and throws
// std::bad_alloc when there is none; the aligned forms use _aligned_malloc.
// All modules allocate from the one heap of ucrtbase.dll, so a block may be
// freed by another module than the one that allocated it.
//
// A program may replace any of them ([replacement.functions]). MSVC keeps
// each in an object of its own, which the linker takes only when nothing
// else defines it; here they are defined under names of their own and
// stand in for the operators by /alternatename, which the linker follows
// only for an operator nothing else defines. module_state.cpp pulls this
// object into every module.
#include <malloc.h>
#include <stdint.h>
#include <stdlib.h>
#include <vcruntime_exception.h>
#include <vcruntime_new.h>

extern "C" _ACRTIMP int __cdecl _callnewh(size_t size);

namespace std {
nothrow_t const nothrow{};
}

namespace {
[[noreturn]] void ThrowBadAlloc(size_t size) {
    if (size == SIZE_MAX) {
        throw std::bad_array_new_length{};
    }
    throw std::bad_alloc{};
}

void* AllocateOrThrow(size_t size) {
    for (;;) {
        if (void* const block = malloc(size == 0 ? 1 : size)) {
            return block;
        }
        if (_callnewh(size) == 0) {
            ThrowBadAlloc(size);
        }
    }
}

void* AllocateAlignedOrThrow(size_t size, std::align_val_t alignment) {
    for (;;) {
        if (void* const block = _aligned_malloc(size == 0 ? 1 : size, static_cast<size_t>(alignment))) {
            return block;
        }
        if (_callnewh(size) == 0) {
            ThrowBadAlloc(size);
        }
    }
}
}  // namespace

extern "C" {
void* __cdecl __scrt_new_scalar(size_t size) {
    return AllocateOrThrow(size);
}
void* __cdecl __scrt_new_scalar_nothrow(size_t size, std::nothrow_t const&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* __cdecl __scrt_new_array(size_t size) {
    return operator new(size);
}
void* __cdecl __scrt_new_array_nothrow(size_t size, std::nothrow_t const& tag) noexcept {
    return operator new(size, tag);
}
void __cdecl __scrt_delete_scalar(void* block) noexcept {
    free(block);
}
void __cdecl __scrt_delete_scalar_nothrow(void* block, std::nothrow_t const&) noexcept {
    operator delete(block);
}
void __cdecl __scrt_delete_scalar_size(void* block, size_t) noexcept {
    operator delete(block);
}
void __cdecl __scrt_delete_array(void* block) noexcept {
    operator delete(block);
}
void __cdecl __scrt_delete_array_nothrow(void* block, std::nothrow_t const&) noexcept {
    operator delete[](block);
}
void __cdecl __scrt_delete_array_size(void* block, size_t) noexcept {
    operator delete[](block);
}
void* __cdecl __scrt_new_scalar_align(size_t size, std::align_val_t alignment) {
    return AllocateAlignedOrThrow(size, alignment);
}
void* __cdecl __scrt_new_scalar_align_nothrow(size_t size, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    try {
        return operator new(size, alignment);
    } catch (...) {
        return nullptr;
    }
}
void* __cdecl __scrt_new_array_align(size_t size, std::align_val_t alignment) {
    return operator new(size, alignment);
}
void* __cdecl __scrt_new_array_align_nothrow(size_t size, std::align_val_t alignment, std::nothrow_t const& tag) noexcept {
    return operator new(size, alignment, tag);
}
void __cdecl __scrt_delete_scalar_align(void* block, std::align_val_t) noexcept {
    _aligned_free(block);
}
void __cdecl __scrt_delete_scalar_align_nothrow(void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    operator delete(block, alignment);
}
void __cdecl __scrt_delete_scalar_size_align(void* block, size_t, std::align_val_t alignment) noexcept {
    operator delete(block, alignment);
}
void __cdecl __scrt_delete_array_align(void* block, std::align_val_t alignment) noexcept {
    operator delete(block, alignment);
}
void __cdecl __scrt_delete_array_align_nothrow(void* block, std::align_val_t alignment, std::nothrow_t const&) noexcept {
    operator delete[](block, alignment);
}
void __cdecl __scrt_delete_array_size_align(void* block, size_t, std::align_val_t alignment) noexcept {
    operator delete[](block, alignment);
}
}  // extern "C"

#pragma comment(linker, "/alternatename:??2@YAPAXI@Z=___scrt_new_scalar")
#pragma comment(linker, "/alternatename:??2@YAPAXIABUnothrow_t@std@@@Z=___scrt_new_scalar_nothrow")
#pragma comment(linker, "/alternatename:??_U@YAPAXI@Z=___scrt_new_array")
#pragma comment(linker, "/alternatename:??_U@YAPAXIABUnothrow_t@std@@@Z=___scrt_new_array_nothrow")
#pragma comment(linker, "/alternatename:??3@YAXPAX@Z=___scrt_delete_scalar")
#pragma comment(linker, "/alternatename:??3@YAXPAXABUnothrow_t@std@@@Z=___scrt_delete_scalar_nothrow")
#pragma comment(linker, "/alternatename:??3@YAXPAXI@Z=___scrt_delete_scalar_size")
#pragma comment(linker, "/alternatename:??_V@YAXPAX@Z=___scrt_delete_array")
#pragma comment(linker, "/alternatename:??_V@YAXPAXABUnothrow_t@std@@@Z=___scrt_delete_array_nothrow")
#pragma comment(linker, "/alternatename:??_V@YAXPAXI@Z=___scrt_delete_array_size")
#pragma comment(linker, "/alternatename:??2@YAPAXIW4align_val_t@std@@@Z=___scrt_new_scalar_align")
#pragma comment(linker, "/alternatename:??2@YAPAXIW4align_val_t@std@@ABUnothrow_t@1@@Z=___scrt_new_scalar_align_nothrow")
#pragma comment(linker, "/alternatename:??_U@YAPAXIW4align_val_t@std@@@Z=___scrt_new_array_align")
#pragma comment(linker, "/alternatename:??_U@YAPAXIW4align_val_t@std@@ABUnothrow_t@1@@Z=___scrt_new_array_align_nothrow")
#pragma comment(linker, "/alternatename:??3@YAXPAXW4align_val_t@std@@@Z=___scrt_delete_scalar_align")
#pragma comment(linker, "/alternatename:??3@YAXPAXW4align_val_t@std@@ABUnothrow_t@1@@Z=___scrt_delete_scalar_align_nothrow")
#pragma comment(linker, "/alternatename:??3@YAXPAXIW4align_val_t@std@@@Z=___scrt_delete_scalar_size_align")
#pragma comment(linker, "/alternatename:??_V@YAXPAXW4align_val_t@std@@@Z=___scrt_delete_array_align")
#pragma comment(linker, "/alternatename:??_V@YAXPAXW4align_val_t@std@@ABUnothrow_t@1@@Z=___scrt_delete_array_align_nothrow")
#pragma comment(linker, "/alternatename:??_V@YAXPAXIW4align_val_t@std@@@Z=___scrt_delete_array_size_align")
