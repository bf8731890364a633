// Environment and file system helpers with one wide interface on every
// platform.
#include <filesystem>
#include <system_error>

#include "utils_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace utils_internal {

std::optional<std::wstring> GetEnvironmentValue(const char* name) {
#if defined(_WIN32)
  // Read from the process environment block (not the C runtime's copy) so
  // that values set with SetEnvironmentVariableW are seen too. Only
  // GetEnvironmentVariableW tells an empty variable from a missing one.
  const std::wstring wide_name = Utf8ToWide(name);
  std::wstring value(64, L'\0');
  for (int attempt = 0; attempt < 8; ++attempt) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::wstring();
    }
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(static_cast<size_t>(length) + 1);  // grew meanwhile: retry
  }
  return std::nullopt;
#else
  // getenv is only safe as long as nobody calls setenv concurrently; that is
  // the contract of the C library, which this cannot improve.
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return Utf8ToWide(value);
#endif
}

namespace {

std::filesystem::path ToNativePath(const std::wstring& path) {
#if defined(_WIN32)
  return std::filesystem::path(path);
#else
  // Convert here: std::filesystem would convert through the global locale.
  return std::filesystem::path(WideToUtf8(path));
#endif
}

}  // namespace

bool CreateFolders(const std::wstring& folder) {
  if (folder.empty()) return false;
  const std::filesystem::path path = ToNativePath(folder);
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return std::filesystem::is_directory(path, error);
}

std::wstring JoinPath(const std::wstring& folder, std::wstring_view name) {
  std::wstring joined = folder;
  const bool has_separator =
      !joined.empty() && (joined.back() == L'/' || joined.back() == kPathSeparator);
  if (!joined.empty() && !has_separator) joined.push_back(kPathSeparator);
  joined.append(name);
  return joined;
}

}  // namespace utils_internal
