// Locale-independent conversions between UTF-8 and wide strings.
#include <cstdint>
#include <type_traits>

#include "utils_internal.h"

namespace utils_internal {
namespace {

// Stands in for input that has no valid code point, so both conversions go on past malformed text
// instead of failing.
constexpr char32_t kReplacement = 0xFFFD;

bool IsSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

}  // namespace

// Where wchar_t has 16 bits, a code point above 0xFFFF becomes a surrogate pair: 0x1F600 less
// 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
void AppendCodePoint(std::wstring& out, char32_t c) {
  if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out.push_back(static_cast<wchar_t>(c));
}

// Returns the number of bytes consumed, at least 1 even for malformed input, so a caller's loop
// moves forward. The text must end with a zero byte.
size_t DecodeUtf8(const char* text, char32_t* code_point) {
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  const unsigned char lead = s[0];
  if (lead < 0x80) {
    *code_point = lead;
    return 1;
  }
  size_t length = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  // Leads 0xC0 and 0xC1 could only start overlong forms, and those above 0xF4 only values past
  // 0x10FFFF, so they fall to the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    value = lead & 0x1F;
    minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    value = lead & 0x0F;
    minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    value = lead & 0x07;
    minimum = 0x10000;
  } else {
    *code_point = kReplacement;
    return 1;
  }
  for (size_t i = 1; i < length; ++i) {
    // A zero byte is not a continuation byte, so this stops at the end.
    if ((s[i] & 0xC0) != 0x80) {
      *code_point = kReplacement;
      // The byte that broke the sequence is not consumed: E2 82 41 gives one replacement, then
      // 'A'.
      return i;
    }
    value = (value << 6) | (s[i] & 0x3F);
  }
  // The minimum rejects overlong forms: E0 80 80 decodes to 0, below 0x800.
  if (value < minimum || value > 0x10FFFF || IsSurrogate(value)) {
    *code_point = kReplacement;
    return length;
  }
  *code_point = value;
  return length;
}

std::wstring Utf8ToWide(std::string_view text) {
  // Copied so that DecodeUtf8 always finds a terminating zero.
  const std::string terminated(text);
  std::wstring out;
  // Enough for the whole result: no sequence yields more wide units than it has bytes.
  out.reserve(terminated.size());
  size_t i = 0;
  while (i < terminated.size()) {
    if (terminated[i] == '\0') {
      out.push_back(L'\0');
      ++i;
      continue;
    }
    char32_t c = 0;
    i += DecodeUtf8(terminated.c_str() + i, &c);
    AppendCodePoint(out, c);
  }
  return out;
}

std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i]));
    if constexpr (sizeof(wchar_t) == 2) {
      // A high surrogate without a low one after it stays as it is and is replaced below; the next
      // unit is then read on its own.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        const auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[i + 1]));
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    }
    if (c > 0x10FFFF || IsSurrogate(c)) c = kReplacement;
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      // For example, 0x20AC becomes E2 82 AC.
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace utils_internal
