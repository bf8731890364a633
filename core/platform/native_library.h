// Loading shared libraries and resolving their functions at run time.
//
// Libraries are only ever loaded by absolute path: a name that the OS would
// look up in its search path could pick up a different library planted
// elsewhere, so relative and empty paths are refused before the OS sees them.
//
// Every `error` argument may be nullptr. On failure it receives readable
// text that says what failed, names the path or the symbol and ends with the
// OS's own explanation, e.g. "cannot load '/x/libfoo.so': <reason>". On
// success it is cleared.
#ifndef VELDRA_CORE_PLATFORM_NATIVE_LIBRARY_H_
#define VELDRA_CORE_PLATFORM_NATIVE_LIBRARY_H_

#include <string>

namespace platform {

// An opaque loaded library: an HMODULE on Windows, a dlopen handle elsewhere.
using NativeLibrary = void*;

// Loads the library at `absolute_path`, or returns nullptr.
//
// Windows: LoadLibraryExW with LOAD_LIBRARY_SEARCH_DEFAULT_DIRS, so that the
// library's own dependencies are looked up in the application directory,
// System32 and the directories added with AddDllDirectory only. Forward
// slashes in the path are accepted and turned into backslashes.
//
// POSIX: dlopen with RTLD_NOW | RTLD_LOCAL, so that a missing dependency or
// symbol fails here rather than at the first call, and the library's symbols
// do not leak into the global namespace. The wide path is handed to dlopen
// as UTF-8. When VELDRA_KEEP_LIBRARIES_LOADED is defined (sanitizer builds),
// RTLD_NODELETE is added: LeakSanitizer cannot name the origin of a leak that
// lies in a library that was unmapped. UnloadNativeLibrary is still called
// normally in that case.
NativeLibrary LoadNativeLibrary(const std::wstring& absolute_path, std::string* error);

// Returns the address of the exported symbol `name` in `library`, or nullptr.
// A null `library` fails: it never means "search every loaded library".
void* GetFunctionPointer(NativeLibrary library, const char* name, std::string* error);

// Releases a library returned by LoadNativeLibrary. nullptr is a no-op.
void UnloadNativeLibrary(NativeLibrary library);

// The file name of a library called `base` on this platform:
// "sdk_veldra" gives "sdk_veldra.dll" on Windows and "libsdk_veldra.so"
// elsewhere.
std::wstring NativeLibraryFileName(const std::wstring& base);

// POSIX: the path starts with '/'. Windows: a drive letter, a colon and a
// slash or backslash ("C:\x", "C:/x"), or a UNC path ("\\server\share",
// "\\?\C:\x").
bool IsAbsolutePath(const std::wstring& path);

}  // namespace platform

#endif  // VELDRA_CORE_PLATFORM_NATIVE_LIBRARY_H_
