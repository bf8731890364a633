// Stands in for MSVC's <vcruntime_typeinfo.h>: type_info over the
// __std_type_info_* functions of vcruntime140.dll (the compiler's type
// descriptors hold the decorated name after a virtual table pointer and a
// cached undecorated name), and bad_cast and bad_typeid, which
// vcruntime140.dll throws from dynamic_cast and typeid.
#pragma once
#ifndef _VCRUNTIME_TYPEINFO_H
#define _VCRUNTIME_TYPEINFO_H
#include <vcruntime_exception.h>

#ifdef __cplusplus
#pragma pack(push, _CRT_PACKING)

extern "C" {
// Type identity and the exceptions of dynamic_cast and typeid. Each type_info query except
// raw_name passes the address of its embedded data to a runtime function, and name() also passes
// the module's list root. That list ties the class to the module's teardown, which frees the
// nodes. The exception classes hand a message up to std::exception through constructors that
// cannot throw.
struct __type_info_node {
    void* _MemPtr;
    __type_info_node* _Next;
};
// One root per module, empty at load. __scrt_uninitialize_module destroys the list last, so exit
// functions and terminators can still call name().
extern __type_info_node __type_info_root_node;

struct __std_type_info_data {
    char const* _UndecoratedName;
    // Only the first character is declared; the rest of the name follows in memory. sizeof
    // therefore says nothing about its length, and a member-wise copy would cut it off, hence the
    // deleted copies.
    char const _DecoratedName[1];
    __std_type_info_data() = delete;
    __std_type_info_data(__std_type_info_data const&) = delete;
    __std_type_info_data& operator=(__std_type_info_data const&) = delete;
};

_VCRTIMP int __cdecl __std_type_info_compare(__std_type_info_data const* _Lhs, __std_type_info_data const* _Rhs);
_VCRTIMP size_t __cdecl __std_type_info_hash(__std_type_info_data const* _Data);
_VCRTIMP char const* __cdecl __std_type_info_name(__std_type_info_data* _Data, __type_info_node* _RootNode);
_VCRTIMP void __cdecl __std_type_info_destroy_list(__type_info_node* _RootNode);
}

class type_info {
public:
    type_info(type_info const&) = delete;
    type_info& operator=(type_info const&) = delete;

    _NODISCARD size_t hash_code() const noexcept {
        return __std_type_info_hash(&_Data);
    }

    _NODISCARD bool operator==(type_info const& _Other) const noexcept {
        return __std_type_info_compare(&_Data, &_Other._Data) == 0;
    }

    _NODISCARD bool before(type_info const& _Other) const noexcept {
        return __std_type_info_compare(&_Data, &_Other._Data) < 0;
    }

    _NODISCARD char const* name() const noexcept {
        return __std_type_info_name(&_Data, &__type_info_root_node);
    }

    // Points into the descriptor itself, so it needs neither the cache nor the list.
    _NODISCARD char const* raw_name() const noexcept {
        return _Data._DecoratedName;
    }

    // Defined in each module's start-up code, as MSVC's runtime does.
    virtual ~type_info() noexcept;

private:
    // Mutable because name() is const, yet __std_type_info_name takes a non-const pointer.
    mutable __std_type_info_data _Data;
};

namespace std {
using ::type_info;

class bad_cast : public exception {
public:
    bad_cast() noexcept : exception("bad cast", 1) {}

    static bad_cast __construct_from_string_literal(char const* const _Message) noexcept {
        return bad_cast(_Message, 1);
    }

private:
    // The unnamed int is ignored and only selects this overload.
    bad_cast(char const* const _Message, int) noexcept : exception(_Message, 1) {}
};

class bad_typeid : public exception {
public:
    bad_typeid() noexcept : exception("bad typeid", 1) {}

    static bad_typeid __construct_from_string_literal(char const* const _Message) noexcept {
        return bad_typeid(_Message, 1);
    }

private:
    // Lets __non_rtti_object reach the private message constructor below.
    friend class __non_rtti_object;
    bad_typeid(char const* const _Message, int) noexcept : exception(_Message, 1) {}
};

class __non_rtti_object : public bad_typeid {
public:
    static __non_rtti_object __construct_from_string_literal(char const* const _Message) noexcept {
        return __non_rtti_object(_Message, 1);
    }

private:
    __non_rtti_object(char const* const _Message, int) noexcept : bad_typeid(_Message, 1) {}
};
}  // namespace std

#pragma pack(pop)
#endif  // __cplusplus
#endif  // _VCRUNTIME_TYPEINFO_H
