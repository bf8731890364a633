// Stands in for MSVC's <vcruntime_new.h>: the declarations of the global
// allocation and deallocation functions, std::nothrow_t and
// std::align_val_t, as the C++ standard ([new.delete]) and Microsoft's
// documentation give them. The functions themselves are part of every
// module's static start-up code (startup/new_delete.cpp), as MSVC links
// them into each module.
#pragma once
#ifndef _VCRUNTIME_NEW_H
#define _VCRUNTIME_NEW_H
#include <vcruntime.h>

#ifdef __cplusplus
#pragma pack(push, _CRT_PACKING)
#pragma push_macro("new")
#undef new

namespace std {
struct nothrow_t {
    // Being explicit, the constructor keeps a bare {} argument from converting to nothrow_t and
    // selecting a nothrow overload by accident.
    explicit nothrow_t() = default;
};
extern nothrow_t const nothrow;

#ifdef __cpp_aligned_new
// A distinct type without implicit conversion from size_t, so overload resolution can tell an
// alignment from the size argument of a sized delete.
enum class align_val_t : size_t {};
#endif
}  // namespace std

// Reports failure by throwing std::bad_alloc, so callers don't test for null.
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new(size_t _Size);
// Reports failure by returning null, which the caller has to check.
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new(size_t _Size, std::nothrow_t const&) noexcept;
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new[](size_t _Size);
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new[](size_t _Size, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block) noexcept;
// A new expression with std::nothrow calls this form when the constructor throws after the
// allocation succeeded.
void __cdecl operator delete(void* _Block, std::nothrow_t const&) noexcept;
void __cdecl operator delete[](void* _Block) noexcept;
void __cdecl operator delete[](void* _Block, std::nothrow_t const&) noexcept;
// _Size has to be the size that was requested when the block was allocated.
void __cdecl operator delete(void* _Block, size_t _Size) noexcept;
void __cdecl operator delete[](void* _Block, size_t _Size) noexcept;

#ifdef __cpp_aligned_new
// Chosen for types aligned more strictly than the default for new. Such a block has to go back
// through a delete that also takes align_val_t.
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new(size_t _Size, std::align_val_t _Al);
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new(size_t _Size, std::align_val_t _Al, std::nothrow_t const&) noexcept;
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new[](size_t _Size, std::align_val_t _Al);
_NODISCARD _VCRT_ALLOCATOR void* __cdecl operator new[](size_t _Size, std::align_val_t _Al, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block, std::align_val_t _Al) noexcept;
void __cdecl operator delete(void* _Block, std::align_val_t _Al, std::nothrow_t const&) noexcept;
void __cdecl operator delete[](void* _Block, std::align_val_t _Al) noexcept;
void __cdecl operator delete[](void* _Block, std::align_val_t _Al, std::nothrow_t const&) noexcept;
void __cdecl operator delete(void* _Block, size_t _Size, std::align_val_t _Al) noexcept;
void __cdecl operator delete[](void* _Block, size_t _Size, std::align_val_t _Al) noexcept;
#endif

#ifndef __PLACEMENT_NEW_INLINE
#define __PLACEMENT_NEW_INLINE
// Allocates nothing and ignores the size: the caller provides storage that is large enough and
// suitably aligned. The guard macro keeps another header that uses it from defining the function a
// second time.
_NODISCARD inline void* __cdecl operator new(size_t, void* _Where) noexcept {
    return _Where;
}
// Called if a constructor throws during placement new; the storage still belongs to the caller, so
// nothing is freed.
inline void __cdecl operator delete(void*, void*) noexcept {}
#endif
#ifndef __PLACEMENT_VEC_NEW_INLINE
#define __PLACEMENT_VEC_NEW_INLINE
_NODISCARD inline void* __cdecl operator new[](size_t, void* _Where) noexcept {
    return _Where;
}
inline void __cdecl operator delete[](void*, void*) noexcept {}
#endif

#pragma pop_macro("new")
#pragma pack(pop)
#endif  // __cplusplus
#endif  // _VCRUNTIME_NEW_H
