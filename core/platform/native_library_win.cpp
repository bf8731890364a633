// Windows native libraries: LoadLibraryExW / GetProcAddress / FreeLibrary.
#include <windows.h>

#include <climits>
#include <string>
#include <string_view>
#include <utility>

#include "platform/native_library.h"

namespace platform {
namespace {

void SetError(std::string* error, std::string text) {
  if (error != nullptr) {
    *error = std::move(text);
  }
}

void ClearError(std::string* error) {
  if (error != nullptr) {
    error->clear();
  }
}

// UTF-16 to UTF-8 for messages; unpaired surrogates become U+FFFD.
std::string ToUtf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(INT_MAX)) {
    return std::string();
  }
  const int wide_length = static_cast<int>(wide.size());
  const int length =
      ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, nullptr, 0, nullptr, nullptr);
  if (length <= 0) {
    return std::string();
  }
  std::string utf8(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), wide_length, utf8.data(), length, nullptr,
                        nullptr);
  return utf8;
}

// The system's text for `code`, without its trailing line break, followed by
// the number itself (the text alone can be empty or ambiguous).
std::string SystemErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring_view text(buffer != nullptr ? buffer : L"", buffer != nullptr ? length : 0);
  while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' ')) {
    text.remove_suffix(1);
  }
  std::string result = text.empty() ? std::string("unknown error") : ToUtf8(text);
  ::LocalFree(buffer);
  return result + " (error " + std::to_string(code) + ")";
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

NativeLibrary LoadNativeLibrary(const std::wstring& absolute_path, std::string* error) {
  // The API would stop reading at the first NUL and load a different path.
  const std::size_t nul = absolute_path.find(L'\0');
  if (nul != std::wstring::npos) {
    SetError(error, "refusing to load '" + ToUtf8(std::wstring_view(absolute_path).substr(0, nul)) +
                        "': the path contains a NUL character");
    return nullptr;
  }
  if (!IsAbsolutePath(absolute_path)) {
    // A bare name would be searched for in the system's DLL search order, and
    // a relative path resolved against the current directory: neither is
    // wanted.
    SetError(error, "refusing to load '" + ToUtf8(absolute_path) + "': not an absolute path");
    return nullptr;
  }

  // With the LOAD_LIBRARY_SEARCH_* flags, a path must use backslashes.
  std::wstring path = absolute_path;
  for (wchar_t& c : path) {
    if (c == L'/') {
      c = L'\\';
    }
  }
  HMODULE module = ::LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
  if (module == nullptr) {
    const DWORD code = ::GetLastError();
    SetError(error, "cannot load '" + ToUtf8(absolute_path) + "': " + SystemErrorText(code));
    return nullptr;
  }
  ClearError(error);
  return module;
}

void* GetFunctionPointer(NativeLibrary library, const char* name, std::string* error) {
  if (name == nullptr) {
    SetError(error, "cannot look up a symbol without a name");
    return nullptr;
  }
  if (library == nullptr) {
    SetError(error, std::string("cannot look up symbol '") + name + "': no library");
    return nullptr;
  }
  const FARPROC address = ::GetProcAddress(static_cast<HMODULE>(library), name);
  if (address == nullptr) {
    const DWORD code = ::GetLastError();
    SetError(error,
             std::string("symbol '") + name + "' not found in library: " + SystemErrorText(code));
    return nullptr;
  }
  ClearError(error);
  return reinterpret_cast<void*>(address);
}

void UnloadNativeLibrary(NativeLibrary library) {
  if (library != nullptr) {
    ::FreeLibrary(static_cast<HMODULE>(library));
  }
}

std::wstring NativeLibraryFileName(const std::wstring& base) { return base + L".dll"; }

bool IsAbsolutePath(const std::wstring& path) {
  // "C:\x" or "C:/x"; "C:x" is relative to the current directory of drive C.
  if (path.size() >= 3 &&
      ((path[0] >= L'A' && path[0] <= L'Z') || (path[0] >= L'a' && path[0] <= L'z')) &&
      path[1] == L':' && IsSeparator(path[2])) {
    return true;
  }
  // "\\server\share", "\\?\C:\x", "\\.\device"; a single leading separator is
  // only relative to the current drive.
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) && !IsSeparator(path[2]);
}

}  // namespace platform
