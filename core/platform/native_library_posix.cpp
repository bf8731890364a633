// POSIX native libraries: dlopen / dlsym / dlclose.
#include <dlfcn.h>

#include <cstddef>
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

void AppendUtf8(char32_t code_point, std::string* out) {
  if (code_point < 0x80) {
    out->push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

// Encodes `wide` as UTF-8 into `out`, independently of the C locale. wchar_t
// holds UTF-32 on most POSIX systems and UTF-16 on a few; both are accepted.
// Units that are no Unicode scalar value (lone surrogates, values beyond
// U+10FFFF) become U+FFFD and make the function return false.
bool WideToUtf8(std::wstring_view wide, std::string* out) {
  constexpr char32_t kReplacement = 0xFFFD;
  out->clear();
  out->reserve(wide.size());
  bool valid = true;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Through the unsigned type of the same width: wchar_t may be signed.
    char32_t unit;
    if constexpr (sizeof(wchar_t) == sizeof(char16_t)) {
      unit = static_cast<char16_t>(wide[i]);
      if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size()) {
        const char32_t low = static_cast<char16_t>(wide[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    } else {
      unit = static_cast<char32_t>(wide[i]);
    }
    if ((unit >= 0xD800 && unit <= 0xDFFF) || unit > 0x10FFFF) {
      unit = kReplacement;
      valid = false;
    }
    AppendUtf8(unit, out);
  }
  return valid;
}

std::string DlErrorText() {
  const char* text = ::dlerror();
  return text != nullptr ? text : "unknown error";
}

}  // namespace

NativeLibrary LoadNativeLibrary(const std::wstring& absolute_path, std::string* error) {
  // dlopen would stop reading at the first NUL and load a different path.
  const std::size_t nul = absolute_path.find(L'\0');
  if (nul != std::wstring::npos) {
    std::string shown;
    WideToUtf8(std::wstring_view(absolute_path).substr(0, nul), &shown);
    SetError(error, "refusing to load '" + shown + "': the path contains a NUL character");
    return nullptr;
  }
  std::string path;
  const bool valid_unicode = WideToUtf8(absolute_path, &path);
  if (!IsAbsolutePath(absolute_path)) {
    // A bare name would be searched for in LD_LIBRARY_PATH, the cache and the
    // system directories, and a relative one resolved against the working
    // directory: neither is wanted.
    SetError(error, "refusing to load '" + path + "': not an absolute path");
    return nullptr;
  }
  if (!valid_unicode) {
    SetError(error, "refusing to load '" + path + "': the path is not valid Unicode");
    return nullptr;
  }

  int flags = RTLD_NOW | RTLD_LOCAL;
#if defined(VELDRA_KEEP_LIBRARIES_LOADED)
  flags |= RTLD_NODELETE;
#endif
  NativeLibrary library = ::dlopen(path.c_str(), flags);
  if (library == nullptr) {
    SetError(error, "cannot load '" + path + "': " + DlErrorText());
    return nullptr;
  }
  ClearError(error);
  return library;
}

void* GetFunctionPointer(NativeLibrary library, const char* name, std::string* error) {
  if (name == nullptr) {
    SetError(error, "cannot look up a symbol without a name");
    return nullptr;
  }
  // dlsym treats a null handle as RTLD_DEFAULT (search every loaded object);
  // a failed load must not turn into that.
  if (library == nullptr) {
    SetError(error, std::string("cannot look up symbol '") + name + "': no library");
    return nullptr;
  }
  ::dlerror();  // Drop any stale message, so that the one read below is ours.
  void* address = ::dlsym(library, name);
  if (address == nullptr) {
    const char* text = ::dlerror();
    SetError(error, std::string("symbol '") + name + "' not found in library: " +
                        (text != nullptr ? text : "the symbol resolves to null"));
    return nullptr;
  }
  ClearError(error);
  return address;
}

void UnloadNativeLibrary(NativeLibrary library) {
  if (library != nullptr) {
    ::dlclose(library);
  }
}

std::wstring NativeLibraryFileName(const std::wstring& base) { return L"lib" + base + L".so"; }

bool IsAbsolutePath(const std::wstring& path) { return !path.empty() && path.front() == L'/'; }

}  // namespace platform
