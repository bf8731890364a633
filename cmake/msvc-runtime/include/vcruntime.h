// Stands in for MSVC's <vcruntime.h>, the closed compiler-runtime header at
// the bottom of Microsoft's C and C++ headers: the declaration macros, the
// basic types and the language-mode macros that Microsoft's C++ library
// (yvals_core.h) reads before anything else. Written from Microsoft's
// documentation of these macros; the C runtime underneath is wine's.
#pragma once
#ifndef _VCRUNTIME_H
#define _VCRUNTIME_H

#if !defined(_MSC_VER) || !defined(_M_IX86)
#error This stand-in serves i686-pc-windows-msvc builds (clang-cl) only
#endif

#define _VCRT_COMPILER_PREPROCESSOR 1

#include <sal.h>
#include <vadefs.h>

#define _CRT_PACKING 8
#define _CRT_STRINGIZE_(x) #x
#define _CRT_STRINGIZE(x) _CRT_STRINGIZE_(x)
#define _CRT_WIDE_(s) L##s
#define _CRT_WIDE(s) _CRT_WIDE_(s)
#define _CRT_CONCATENATE_(a, b) a##b
#define _CRT_CONCATENATE(a, b) _CRT_CONCATENATE_(a, b)
#define _CRT_UNPARENTHESIZE_(...) __VA_ARGS__
#define _CRT_UNPARENTHESIZE(...) _CRT_UNPARENTHESIZE_ __VA_ARGS__

#ifdef __cplusplus
#define _CRT_BEGIN_C_HEADER __pragma(pack(push, _CRT_PACKING)) extern "C" {
#define _CRT_END_C_HEADER } __pragma(pack(pop))
#else
#define _CRT_BEGIN_C_HEADER __pragma(pack(push, _CRT_PACKING))
#define _CRT_END_C_HEADER __pragma(pack(pop))
#endif

// Every module of this build uses the runtime DLLs (/MD).
#ifndef _DLL
#error The MSVC-ABI build links the runtime DLLs: compile with /MD
#endif
#define _VCRTIMP __declspec(dllimport)
#define _VCRT_ALLOCATOR __declspec(allocator)
#define _VCRT_RESTRICT __declspec(restrict)
#define _VCRT_NOALIAS __declspec(noalias)
#define _CRTALLOCATOR __declspec(allocator)
#define _CRTRESTRICT __declspec(restrict)
#define _CRT_NOALIAS __declspec(noalias)
#define _CRT_JIT_INTRINSIC
#define _CRT_HYBRIDPATCHABLE
#define _CRT_GUARDOVERFLOW
#define _CONST_RETURN const
#define _CRT_ALIGN(x) __declspec(align(x))
#define _CRT_DEPRECATE_TEXT(_Text) __declspec(deprecated(_Text))
#define _CRT_INSECURE_DEPRECATE(_Replacement)
#define _CRT_INSECURE_DEPRECATE_MEMORY(_Replacement)
#define _CRT_UNUSED(x) (void)x
#define __CRTDECL __cdecl

// Calling conventions and import declarations of Microsoft's C++ library
// (msvcp140.dll) for native code (no /clr).
#define __CLR_OR_THIS_CALL
#define __CLRCALL_OR_CDECL __cdecl
#define __CLRCALL_PURE_OR_CDECL __cdecl
#define __CLRCALL_PURE_OR_STDCALL __stdcall
#ifndef _CRTIMP2
#define _CRTIMP2 __declspec(dllimport)
#endif
#ifndef _MRTIMP2
#define _MRTIMP2 __declspec(dllimport)
#endif
// The satellite DLLs of msvcp140.dll: msvcp140_1.dll (memory resources),
// msvcp140_2.dll (special math functions), msvcp140_codecvt_ids.dll.
#define _CRT_SATELLITE_1 __declspec(dllimport)
#define _CRT_SATELLITE_2 __declspec(dllimport)
#define _CRT_SATELLITE_CODECVT_IDS __declspec(dllimport)
#define _CRT_SATELLITE_CODECVT_IDS_NOIMPORT

#ifndef _HAS_EXCEPTIONS
#define _HAS_EXCEPTIONS 1
#endif

#ifdef __cplusplus
#define _VCRT_NOEXCEPT noexcept
#else
#define _VCRT_NOEXCEPT
#endif

// The basic types, as corecrt.h also declares them (same guards).
#ifndef _SIZE_T_DEFINED
#define _SIZE_T_DEFINED
typedef unsigned int size_t;
#endif
#ifndef _PTRDIFF_T_DEFINED
#define _PTRDIFF_T_DEFINED
typedef int ptrdiff_t;
#endif
#ifndef _INTPTR_T_DEFINED
#define _INTPTR_T_DEFINED
typedef int intptr_t;
#endif
#ifndef _UINTPTR_T_DEFINED
#define _UINTPTR_T_DEFINED
typedef unsigned int uintptr_t;
#endif
#ifdef __cplusplus
typedef bool __vcrt_bool;
#else
typedef _Bool __vcrt_bool;
#endif

// The language mode. _MSVC_LANG is __cplusplus as /std: sets it; a missing
// _HAS_CXX17 would silently read as 0 in every #if of the C++ library.
#ifdef __cplusplus
#ifndef _HAS_CXX17
#if _MSVC_LANG > 201402L
#define _HAS_CXX17 1
#else
#define _HAS_CXX17 0
#endif
#endif
#ifndef _HAS_CXX20
#if _HAS_CXX17 && _MSVC_LANG > 201703L
#define _HAS_CXX20 1
#else
#define _HAS_CXX20 0
#endif
#endif
#ifndef _HAS_CXX23
#if _HAS_CXX20 && _MSVC_LANG > 202002L
#define _HAS_CXX23 1
#else
#define _HAS_CXX23 0
#endif
#endif
#if _HAS_CXX20 && !_HAS_CXX17
#error _HAS_CXX20 needs _HAS_CXX17
#endif
#if _HAS_CXX23 && !_HAS_CXX20
#error _HAS_CXX23 needs _HAS_CXX20
#endif

#ifndef _HAS_NODISCARD
#define _HAS_NODISCARD 1
#endif
#if _HAS_NODISCARD
#define _NODISCARD [[nodiscard]]
#else
#define _NODISCARD
#endif

// Globals defined in a header: one definition for the program.
#define _PGLOBAL __declspec(selectany)
#define _AGLOBAL
#define _MSVC_CONSTEXPR
#endif  // __cplusplus

// /GS: the cookie every protected frame is checked against (the start-up
// code of each module defines and initialises it).
_CRT_BEGIN_C_HEADER
extern uintptr_t __security_cookie;
void __cdecl __security_init_cookie(void);
void __fastcall __security_check_cookie(uintptr_t _StackCookie);
__declspec(noreturn) void __cdecl __report_gsfailure(void);
_CRT_END_C_HEADER

#endif  // _VCRUNTIME_H
