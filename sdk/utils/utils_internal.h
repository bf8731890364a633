// Helpers shared by the utility library's sources; not exported.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace utils_internal {

// Levels of the lines the library writes about itself.
inline constexpr int kLogLevelWarning = 30000;
inline constexpr int kLogLevelError = 40000;

// Appends the code point to `out` as UTF-16 where wchar_t is 16 bits wide
// (Windows) and as UTF-32 elsewhere. Invalid code points become U+FFFD.
void AppendCodePoint(std::wstring& out, char32_t code_point);

// Decodes one UTF-8 sequence starting at `text` (which must not point at the
// terminating zero). Reads no byte past the first one that does not continue
// the sequence, so it never reads past a terminating zero. Stores the code
// point (U+FFFD for a malformed sequence) and returns the bytes consumed (>0).
size_t DecodeUtf8(const char* text, char32_t* code_point);

// UTF-8 to wide, malformed bytes becoming U+FFFD. Independent of the locale.
std::wstring Utf8ToWide(std::string_view text);

// Wide (UTF-16 on Windows, UTF-32 elsewhere) to UTF-8, unpaired surrogates
// becoming U+FFFD.
std::string WideToUtf8(std::wstring_view text);

// Formats a wide printf-style format the same way on every platform, by the
// Microsoft runtime's rules (see WriteLog in utils.h) into `text`. False,
// with nothing read of `args`, for a format that runtime refuses as an
// invalid parameter. May throw std::bad_alloc.
bool FormatWide(const wchar_t* format, va_list args, std::wstring* text);

// The value of an environment variable, or nullopt when it is not set. An
// empty value is returned as an empty string. POSIX values are read as UTF-8.
std::optional<std::wstring> GetEnvironmentValue(const char* name);

// Creates `folder` and its missing parents. True when it exists as a folder
// afterwards.
bool CreateFolders(const std::wstring& folder);

// The platform's path separator.
#if defined(_WIN32)
inline constexpr wchar_t kPathSeparator = L'\\';
#else
inline constexpr wchar_t kPathSeparator = L'/';
#endif

// `folder` joined with `name`, adding a separator only when needed.
std::wstring JoinPath(const std::wstring& folder, std::wstring_view name);

}  // namespace utils_internal
