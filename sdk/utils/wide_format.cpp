// A wide printf that reads its format as the Microsoft runtime does, on every
// platform: the real utility library is a Windows library, so %s and %c take
// wide text there, %S, %C, %hs and %hc narrow text, and I64/I32 are length
// modifiers.
//
// glibc and the Microsoft runtimes disagree on wide printf (what %s takes,
// whether %S exists, the I64 modifiers, how a narrow string is widened, what
// a '0' flag does to a string, which formats are invalid), so the format is
// never handed to vswprintf. Each conversion is parsed here, its one argument
// is fetched with the type its length modifier names, numbers are formatted
// by the narrow snprintf with a rebuilt standard conversion (which both
// runtimes implement alike) and strings and characters are widened and
// padded here.
//
// By Microsoft's documented rules: a conversion is
// %[flags][width][.precision][size]type; a '%' followed by anything that is
// not such a conversion (an unknown type, a format that ends inside one, a
// '%' after flags or a width as in "%5%", %n, which the runtime disables) is
// an invalid parameter, and the whole call fails. A '0' flag pads every
// conversion with zeros, strings and characters included, unless '-' is
// given. Narrow text is converted a byte at a time by the C runtime's locale,
// which is "C" unless the host program sets another: each byte becomes the
// character of the same value (so UTF-8 is not decoded).
#include <clocale>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>
#include <type_traits>

#include "utils_internal.h"

namespace utils_internal {
namespace {

// Widths and precisions above this are clamped: a log line has no use for
// more, and it keeps the narrow formatting within int.
constexpr int kMaxField = 100000;

enum class Length { kNone, kHH, kH, kL, kLL, kZ, kJ, kT, kBigL, kI64, kI32, kI, kW };

struct Conversion {
  bool left = false;   // '-'
  bool plus = false;   // '+'
  bool space = false;  // ' '
  bool alternate = false;  // '#'
  bool zero = false;   // '0'
  bool width_from_argument = false;
  int width = 0;
  bool has_precision = false;
  bool precision_from_argument = false;
  int precision = 0;
  Length length = Length::kNone;
  wchar_t type = 0;
};

bool IsDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

int ParseNumber(const wchar_t*& p) {
  int value = 0;
  while (IsDigit(*p)) {
    if (value < kMaxField) value = value * 10 + static_cast<int>(*p - L'0');
    ++p;
  }
  return value < kMaxField ? value : kMaxField;
}

bool IsKnownType(wchar_t c) {
  switch (c) {
    case L'd': case L'i': case L'u': case L'o': case L'x': case L'X':
    case L'c': case L'C': case L's': case L'S': case L'Z': case L'p':
    case L'f': case L'F': case L'e': case L'E': case L'g': case L'G':
    case L'a': case L'A':
      return true;
    default:
      return false;
  }
}

// Parses the conversion after '%'. On return `p` points past the conversion
// character. Returns false for a format the runtime refuses.
bool ParseConversion(const wchar_t*& p, Conversion* conversion) {
  if (*p == L'%') {  // "%%" only: a '%' after anything else is invalid
    conversion->type = *p++;
    return true;
  }
  for (;; ++p) {
    if (*p == L'-') conversion->left = true;
    else if (*p == L'+') conversion->plus = true;
    else if (*p == L' ') conversion->space = true;
    else if (*p == L'#') conversion->alternate = true;
    else if (*p == L'0') conversion->zero = true;
    else break;
  }
  if (*p == L'*') {
    conversion->width_from_argument = true;
    ++p;
  } else {
    conversion->width = ParseNumber(p);
  }
  if (*p == L'.') {
    ++p;
    conversion->has_precision = true;
    if (*p == L'*') {
      conversion->precision_from_argument = true;
      ++p;
    } else {
      conversion->precision = ParseNumber(p);
    }
  }
  switch (*p) {
    case L'h':
      ++p;
      if (*p == L'h') {
        ++p;
        conversion->length = Length::kHH;
      } else {
        conversion->length = Length::kH;
      }
      break;
    case L'l':
      ++p;
      if (*p == L'l') {
        ++p;
        conversion->length = Length::kLL;
      } else {
        conversion->length = Length::kL;
      }
      break;
    case L'z': ++p; conversion->length = Length::kZ; break;
    case L'j': ++p; conversion->length = Length::kJ; break;
    case L't': ++p; conversion->length = Length::kT; break;
    case L'L': ++p; conversion->length = Length::kBigL; break;
    case L'w': ++p; conversion->length = Length::kW; break;
    case L'I':
      ++p;
      if (p[0] == L'6' && p[1] == L'4') {
        p += 2;
        conversion->length = Length::kI64;
      } else if (p[0] == L'3' && p[1] == L'2') {
        p += 2;
        conversion->length = Length::kI32;
      } else {
        conversion->length = Length::kI;
      }
      break;
    default:
      break;
  }
  conversion->type = *p;
  if (!IsKnownType(conversion->type)) return false;
  ++p;
  return true;
}

long long FetchSigned(Length length, va_list* args) {
  switch (length) {
    case Length::kHH: return static_cast<signed char>(va_arg(*args, int));
    case Length::kH: return static_cast<short>(va_arg(*args, int));
    case Length::kL: return va_arg(*args, long);
    case Length::kLL:
    case Length::kBigL: return va_arg(*args, long long);
    case Length::kZ: return va_arg(*args, std::make_signed_t<size_t>);
    case Length::kJ: return static_cast<long long>(va_arg(*args, intmax_t));
    case Length::kT:
    case Length::kI: return va_arg(*args, ptrdiff_t);
    case Length::kI64: return va_arg(*args, int64_t);
    case Length::kI32: return va_arg(*args, int32_t);
    case Length::kW:
    case Length::kNone: break;
  }
  return va_arg(*args, int);
}

unsigned long long FetchUnsigned(Length length, va_list* args) {
  switch (length) {
    case Length::kHH: return static_cast<unsigned char>(va_arg(*args, int));
    case Length::kH: return static_cast<unsigned short>(va_arg(*args, int));
    case Length::kL: return va_arg(*args, unsigned long);
    case Length::kLL:
    case Length::kBigL: return va_arg(*args, unsigned long long);
    case Length::kZ:
    case Length::kI: return va_arg(*args, size_t);
    case Length::kJ: return static_cast<unsigned long long>(va_arg(*args, uintmax_t));
    case Length::kT: return static_cast<std::make_unsigned_t<ptrdiff_t>>(va_arg(*args, ptrdiff_t));
    case Length::kI64: return va_arg(*args, uint64_t);
    case Length::kI32: return va_arg(*args, uint32_t);
    case Length::kW:
    case Length::kNone: break;
  }
  return va_arg(*args, unsigned int);
}

// wint_t is narrower than int on Windows, so it arrives promoted.
using PromotedWint = std::conditional_t<(sizeof(wint_t) < sizeof(int)), int, wint_t>;

// Rebuilds the standard narrow conversion for snprintf, with '*' already
// resolved to numbers.
std::string NarrowConversion(const Conversion& c, const char* length, char type) {
  std::string pattern = "%";
  if (c.left) pattern += '-';
  if (c.plus) pattern += '+';
  if (c.space) pattern += ' ';
  if (c.alternate) pattern += '#';
  // An integer conversion with a precision ignores '0' (C and Microsoft's
  // documentation alike); wine's ucrtbase.dll pads with zeros all the same,
  // so the flag is not handed on.
  const bool integer = std::strchr("diouxX", type) != nullptr;
  if (c.zero && !(integer && c.has_precision)) pattern += '0';
  if (c.width > 0) pattern += std::to_string(c.width);
  if (c.has_precision) {
    pattern += '.';
    pattern += std::to_string(c.precision);
  }
  pattern += length;
  pattern += type;
  return pattern;
}

template <typename Value>
std::string FormatNarrow(const std::string& pattern, Value value) {
  char small[128];
  const int needed = std::snprintf(small, sizeof(small), pattern.c_str(), value);
  if (needed < 0) return std::string();
  if (static_cast<size_t>(needed) < sizeof(small)) return std::string(small, static_cast<size_t>(needed));
  std::string large(static_cast<size_t>(needed) + 1, '\0');
  std::snprintf(large.data(), large.size(), pattern.c_str(), value);
  large.resize(static_cast<size_t>(needed));
  return large;
}

// %a without a precision: the C runtimes differ (glibc drops the trailing
// zeros of the hexadecimal fraction, the Universal CRT prints all 13 digits
// of a double), so the conversion is given the precision of the shortest
// exact form, which both print alike.
template <typename Value>
Conversion WithShortestHexPrecision(Conversion c, const char* length, char type, Value value) {
  if (c.has_precision || (type != 'a' && type != 'A')) return c;
  Conversion plain;
  const std::string text = FormatNarrow(NarrowConversion(plain, length, type), value);
  const size_t point = text.find_first_of(".,");
  const size_t exponent = text.find_first_of("pP");
  if (point == std::string::npos || exponent == std::string::npos || exponent < point) return c;
  size_t last = exponent;
  while (last > point + 1 && text[last - 1] == '0') --last;
  c.has_precision = true;
  c.precision = static_cast<int>(last - point - 1);
  return c;
}

// snprintf writes the locale's decimal point; log lines always use '.'.
void UseDotDecimalPoint(std::string& text) {
  const std::lconv* locale = std::localeconv();
  if (locale == nullptr || locale->decimal_point == nullptr) return;
  const std::string point = locale->decimal_point;
  if (point.empty() || point == ".") return;
  const size_t at = text.find(point);
  if (at == std::string::npos) return;
  // Rebuilt rather than replaced in place: GCC 12 warns falsely on
  // std::string::replace here at -O3 (-Wrestrict).
  std::string dotted = text.substr(0, at);
  dotted += '.';
  dotted.append(text, at + point.size(), std::string::npos);
  text.swap(dotted);
}

void AppendNarrowAscii(std::wstring& out, const std::string& text) {
  for (char c : text) out.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
}

// Width padding of a string, character or pointer: zeros with the '0' flag,
// spaces otherwise, and after the text when left-justified ('-' wins over '0').
void AppendPadded(std::wstring& out, const std::wstring& body, const Conversion& c) {
  const size_t width = c.width > 0 ? static_cast<size_t>(c.width) : 0;
  const size_t padding = body.size() < width ? width - body.size() : 0;
  if (!c.left) out.append(padding, c.zero ? L'0' : L' ');
  out += body;
  if (c.left) out.append(padding, L' ');
}

// A narrow character as the "C" locale converts it: the character of the
// byte's value.
wchar_t WidenNarrowChar(char byte) { return static_cast<wchar_t>(static_cast<unsigned char>(byte)); }

// A narrow string widened a byte at a time; a precision limits the bytes
// taken and no byte past them is read. `length` (when not SIZE_MAX) bounds
// the bytes too, for a counted string.
std::wstring WidenNarrowString(const char* text, const Conversion& c, size_t length = SIZE_MAX) {
  if (text == nullptr) text = "(null)";
  size_t limit = c.has_precision ? static_cast<size_t>(c.precision) : SIZE_MAX;
  if (length < limit) limit = length;
  std::wstring body;
  for (size_t i = 0; i < limit && (length != SIZE_MAX || text[i] != '\0'); ++i) {
    body.push_back(WidenNarrowChar(text[i]));
  }
  return body;
}

std::wstring CopyWideString(const wchar_t* text, const Conversion& c, size_t length = SIZE_MAX) {
  if (text == nullptr) text = L"(null)";
  size_t limit = c.has_precision ? static_cast<size_t>(c.precision) : SIZE_MAX;
  if (length < limit) limit = length;
  std::wstring body;
  while (body.size() < limit && (length != SIZE_MAX || text[body.size()] != L'\0')) body.push_back(text[body.size()]);
  return body;
}

// The counted string records %Z takes (ANSI_STRING and UNICODE_STRING):
// the length in bytes, the capacity, the characters.
struct CountedNarrowString {
  unsigned short length;
  unsigned short maximum_length;
  const char* buffer;
};
struct CountedWideString {
  unsigned short length;
  unsigned short maximum_length;
  const wchar_t* buffer;
};

// Whether %s, %S, %c, %C or %Z takes wide text, by the Microsoft runtime's
// rules for wide formats.
bool IsWideText(const Conversion& c) {
  if (c.length == Length::kH) return false;
  if (c.length == Length::kL || c.length == Length::kW) return true;
  return c.type == L's' || c.type == L'c';
}

void AppendConversion(std::wstring& out, Conversion& c, va_list* args) {
  if (c.type == L'%') {
    out.push_back(L'%');
    return;
  }
  if (c.width_from_argument) {
    const int width = va_arg(*args, int);
    if (width < 0) {
      c.left = true;
      c.width = width < -kMaxField ? kMaxField : -width;
    } else {
      c.width = width > kMaxField ? kMaxField : width;
    }
  }
  if (c.precision_from_argument) {
    const int precision = va_arg(*args, int);
    // A negative precision counts as none.
    c.has_precision = precision >= 0;
    c.precision = precision > kMaxField ? kMaxField : (precision < 0 ? 0 : precision);
  }
  switch (c.type) {
    case L'd':
    case L'i': {
      const long long value = FetchSigned(c.length, args);
      AppendNarrowAscii(out, FormatNarrow(NarrowConversion(c, "ll", 'd'), value));
      return;
    }
    case L'u':
    case L'o':
    case L'x':
    case L'X': {
      const unsigned long long value = FetchUnsigned(c.length, args);
      AppendNarrowAscii(out, FormatNarrow(NarrowConversion(c, "ll", static_cast<char>(c.type)), value));
      return;
    }
    case L'f': case L'F': case L'e': case L'E':
    case L'g': case L'G': case L'a': case L'A': {
      std::string text;
      const char type = static_cast<char>(c.type);
      if (c.length == Length::kBigL) {
        const long double value = va_arg(*args, long double);
        text = FormatNarrow(NarrowConversion(WithShortestHexPrecision(c, "L", type, value), "L", type), value);
      } else {
        const double value = va_arg(*args, double);
        text = FormatNarrow(NarrowConversion(WithShortestHexPrecision(c, "", type, value), "", type), value);
      }
      UseDotDecimalPoint(text);
      AppendNarrowAscii(out, text);
      return;
    }
    case L'c':
    case L'C': {
      // The Microsoft runtime's wide rules: h forces narrow, l and w force
      // wide, otherwise the lower-case conversion is wide and the upper-case
      // one narrow.
      const bool wide = IsWideText(c);
      std::wstring body;
      if (wide) {
        body.push_back(static_cast<wchar_t>(va_arg(*args, PromotedWint)));
      } else {
        body.push_back(WidenNarrowChar(static_cast<char>(va_arg(*args, int))));
      }
      c.has_precision = false;
      AppendPadded(out, body, c);
      return;
    }
    case L's':
    case L'S': {
      const bool wide = IsWideText(c);  // as for %c
      const std::wstring body = wide ? CopyWideString(va_arg(*args, const wchar_t*), c)
                                     : WidenNarrowString(va_arg(*args, const char*), c);
      AppendPadded(out, body, c);
      return;
    }
    case L'Z': {
      // A counted string; its length is in bytes.
      std::wstring body;
      if (IsWideText(c)) {
        const auto* counted = va_arg(*args, const CountedWideString*);
        body = counted == nullptr || counted->buffer == nullptr
                   ? CopyWideString(nullptr, c)
                   : CopyWideString(counted->buffer, c, counted->length / sizeof(wchar_t));
      } else {
        const auto* counted = va_arg(*args, const CountedNarrowString*);
        body = counted == nullptr || counted->buffer == nullptr
                   ? WidenNarrowString(nullptr, c)
                   : WidenNarrowString(counted->buffer, c, counted->length);
      }
      AppendPadded(out, body, c);
      return;
    }
    case L'p': {
      // As the Microsoft runtime prints an address: upper-case hexadecimal
      // digits, as many as the pointer has, without a prefix.
      const auto value = reinterpret_cast<uintptr_t>(va_arg(*args, void*));
      std::wstring body;
      const std::string digits = "%0" + std::to_string(2 * sizeof(void*)) + "llX";
      AppendNarrowAscii(body, FormatNarrow(digits, static_cast<unsigned long long>(value)));
      AppendPadded(out, body, c);
      return;
    }
    default:
      return;
  }
}

}  // namespace

bool FormatWide(const wchar_t* format, va_list args, std::wstring* text) {
  std::wstring& out = *text;
  out.clear();
  if (format == nullptr) return false;
  // Refused as a whole, as the runtime refuses it, before any argument is
  // read: a conversion it does not know says nothing of the arguments.
  for (const wchar_t* p = format; *p != L'\0';) {
    if (*p++ != L'%') continue;
    Conversion conversion;
    if (!ParseConversion(p, &conversion)) return false;
  }
  va_list copy;
  va_copy(copy, args);
  try {
    const wchar_t* p = format;
    while (*p != L'\0') {
      if (*p != L'%') {
        out.push_back(*p++);
        continue;
      }
      ++p;
      Conversion conversion;
      ParseConversion(p, &conversion);
      AppendConversion(out, conversion, &copy);
    }
  } catch (...) {
    va_end(copy);
    throw;
  }
  va_end(copy);
  return true;
}

}  // namespace utils_internal
