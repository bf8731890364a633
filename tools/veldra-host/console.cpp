/*
 * Writes whole lines and a live status line to the terminal, and converts text between UTF-8 and
 * wide strings. The print functions go through WriteLine, which takes the output mutex, wipes the
 * status line, writes the message and draws the status again. ShowStatus and EndStatus change that
 * shared status under the same mutex. Printable builds on Format and Utf8ToWide to make control
 * characters and malformed bytes visible.
 */
#include "console.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace veldra_host {
namespace {

// The mutex is a function-local static, created on first use, so it also works for output during
// static initialisation.
std::mutex& OutputMutex() {
  static std::mutex mutex;
  return mutex;
}

// The live status line; guarded by OutputMutex().
struct StatusLine {
  bool shown = false;  // drawn on the terminal as the last, unfinished line
  std::string text;
};

StatusLine& Status() {
  static StatusLine status;
  return status;
}

// Returns to the first column and erases to the end of the line.
constexpr char kClearLine[] = "\r\033[K";

// Formats before taking the lock, so that other threads wait only for the output itself. `args` is
// used up by the call and must not be read again by the caller.
void WriteLine(FILE* stream, const char* format, va_list args) {
  char buffer[2048];
  const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
  if (length < 0) {
    return;
  }
  std::lock_guard<std::mutex> lock(OutputMutex());
  StatusLine& status = Status();
  if (status.shown) {
    std::fputs(kClearLine, stdout);
    // Flushed before the message is written, because the message may go to stderr and would
    // otherwise overtake the erase still buffered in stdout.
    std::fflush(stdout);
  }
  std::fputs(buffer, stream);
  // vsnprintf returns the full length even when it had to cut, so a message of 2048 bytes or more
  // shows its first 2047 followed by dots.
  if (static_cast<size_t>(length) >= sizeof(buffer)) {
    std::fputs("...", stream);
  }
  std::fputc('\n', stream);
  std::fflush(stream);
  if (status.shown) {
    std::fputs(status.text.c_str(), stdout);
    std::fflush(stdout);
  }
}

// Expects a code point up to 0x10FFFF that is no surrogate; WideToUtf8 replaces others first.
// U+00E9 takes the two-byte branch and becomes C3 A9.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

void AppendWide(char32_t c, std::wstring* out) {
  // With a 16-bit wchar_t, code points from 0x10000 up need a surrogate pair: U+1F600 leaves
  // 0xF600 after the subtraction and becomes D83D DE00.
  if constexpr (sizeof(wchar_t) == 2) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
      return;
    }
  }
  out->push_back(static_cast<wchar_t>(c));
}

}  // namespace

void PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(stdout, format, args);
  va_end(args);
}

void PrintErrorLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(stderr, format, args);
  va_end(args);
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  // The measuring pass consumes its argument list, so it gets a copy and the original is left for
  // the real pass.
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (length > 0) {
    // One extra byte for the terminator that vsnprintf writes; the second resize takes it off
    // again. A failed or empty format returns an empty string.
    out.resize(static_cast<size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(length));
  }
  va_end(args);
  return out;
}

bool StdoutIsTerminal() {
#if defined(_WIN32)
  return _isatty(_fileno(stdout)) != 0;
#else
  return isatty(STDOUT_FILENO) == 1;
#endif
}

void ShowStatus(const std::string& text) {
  // Decided once, at the first call, and kept for the rest of the run.
  static const bool terminal = StdoutIsTerminal();
  std::lock_guard<std::mutex> lock(OutputMutex());
  StatusLine& status = Status();
  if (terminal) {
    status.text = text;
    status.shown = true;
    std::fputs(kClearLine, stdout);
    std::fputs(text.c_str(), stdout);
  } else {
    // `shown` stays false here, so WriteLine neither erases nor repeats the status in redirected
    // output.
    std::fputs(text.c_str(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

// The line break finishes the status line, and clearing `shown` stops later messages from wiping
// or redrawing it. Without a visible status nothing is written.
void EndStatus() {
  std::lock_guard<std::mutex> lock(OutputMutex());
  StatusLine& status = Status();
  if (status.shown) {
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  status.shown = false;
  status.text.clear();
}

std::filesystem::path PathFromUtf8(const std::string& utf8) {
#if defined(_WIN32)
  // Windows paths are wide, so the text is converted; elsewhere the bytes are passed on unchanged.
  return std::filesystem::path(Utf8ToWide(utf8));
#else
  return std::filesystem::path(utf8);
#endif
}

std::string PathToUtf8(const std::filesystem::path& path) {
#if defined(_WIN32)
  return WideToUtf8(path.wstring());
#else
  return path.string();
#endif
}

std::string WideToUtf8(const std::wstring& wide) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::string out;
  out.reserve(wide.size());
  for (size_t i = 0; i < wide.size(); ++i) {
    char32_t c;
    if constexpr (sizeof(wchar_t) == 2) {
      c = static_cast<char16_t>(wide[i]);
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. A half without
      // its partner stays a surrogate and is replaced below.
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
        const char32_t low = static_cast<char16_t>(wide[i + 1]);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
          ++i;
        }
      }
    } else {
      c = static_cast<char32_t>(wide[i]);
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      c = kReplacement;
    }
    AppendUtf8(c, &out);
  }
  return out;
}

// The lead byte tells how many continuation bytes follow, and each of those adds six bits to the
// code point.
std::wstring Utf8ToWide(const std::string& utf8) {
  constexpr char32_t kReplacement = 0xFFFD;
  std::wstring out;
  out.reserve(utf8.size());
  size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<uint8_t>(utf8[i]);
    int extra = 0;
    char32_t c = 0;
    if (lead < 0x80) {
      c = lead;
    } else if ((lead & 0xE0) == 0xC0) {
      c = lead & 0x1F;
      extra = 1;
    } else if ((lead & 0xF0) == 0xE0) {
      c = lead & 0x0F;
      extra = 2;
    } else if ((lead & 0xF8) == 0xF0) {
      c = lead & 0x07;
      extra = 3;
    } else {
      AppendWide(kReplacement, &out);
      ++i;
      continue;
    }
    if (i + static_cast<size_t>(extra) >= utf8.size() && extra > 0) {
      // The sequence is cut off by the end of the text.
      AppendWide(kReplacement, &out);
      break;
    }
    bool valid = true;
    for (int k = 1; k <= extra; ++k) {
      const auto next = static_cast<uint8_t>(utf8[i + k]);
      if ((next & 0xC0) != 0x80) {
        valid = false;
        break;
      }
      c = (c << 6) | (next & 0x3F);
    }
    if (!valid) {
      AppendWide(kReplacement, &out);
      // Skips only the lead byte, so the byte that broke the sequence is read afresh: C3 41 gives
      // U+FFFD and then A.
      ++i;
      continue;
    }
    // The smallest code point each length may encode, indexed by the number of continuation bytes.
    // It rejects overlong forms: C0 80 decodes to 0, below 0x80, and becomes a single U+FFFD.
    static constexpr char32_t kMinimum[] = {0, 0x80, 0x800, 0x10000};
    if (c < kMinimum[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
      c = kReplacement;
    }
    AppendWide(c, &out);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

std::string Printable(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7f) {
      out += Format("\\x%02x", byte);
      ++i;
      continue;
    }
    // Doubled so that a backslash in the text cannot be mistaken for the start of an escape
    // written here.
    if (byte == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    if (byte < 0x80) {
      out += static_cast<char>(byte);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence stays as it is, unless it is a C1 control
    // (U+0080 to U+009F); any other byte above 0x7f is shown as \xNN.
    const size_t length = byte >= 0xf0 && byte <= 0xf4 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc2 ? 2 : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (size_t k = 1; whole && k < length; ++k) {
      whole = (static_cast<unsigned char>(text[i + k]) & 0xc0) == 0x80;
    }
    if (whole) {
      // The bit patterns alone are not enough: E0 80 80 passes the loop above but is overlong,
      // which the decoder reports as U+FFFD.
      const std::wstring wide = Utf8ToWide(std::string(text.substr(i, length)));
      const bool valid = wide.size() == 1 && wide[0] != 0xFFFD;
      const bool c1 = valid && wide[0] >= 0x80 && wide[0] <= 0x9f;
      if (valid && !c1) {
        out.append(text.substr(i, length));
        i += length;
        continue;
      }
      if (!valid) whole = false;
    }
    // A C1 control is escaped as a whole, so U+0085 prints as \xc2\x85. For a malformed sequence
    // only the first byte is escaped, and the scan resumes at the next one.
    const size_t shown = whole ? length : 1;
    for (size_t k = 0; k < shown; ++k) out += Format("\\x%02x", static_cast<unsigned char>(text[i + k]));
    i += shown;
  }
  return out;
}

}  // namespace veldra_host
