// Output of veldra-host: whole lines written under one lock, so that lines
// from the plug-in's threads, the log observer and the main flow never mix,
// and one live status line that stays below them on a terminal.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace veldra_host {

// printf-style; a line break is appended.
void PrintLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;
void PrintErrorLine(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// printf-style formatting into a string.
std::string Format(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// `text` with every control character (below 0x20, 0x7f, and the C1
// controls U+0080 to U+009F) and every byte that is not part of valid UTF-8
// written as \xNN, and backslashes doubled, so that text from a file or the
// command line (a path is bytes) cannot move the cursor, end a line or hide
// part of a message.
std::string Printable(std::string_view text);

// True when standard output is a terminal.
bool StdoutIsTerminal();

// Shows `text` as the live status line. On a terminal it is redrawn in place
// and every printed line appears above it; otherwise it is printed as a line.
void ShowStatus(const std::string& text);
// Ends the live status line; its last text stays on the screen.
void EndStatus();

// UTF-8 and wide text, whatever the C locale. Invalid input becomes U+FFFD.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);

// A path from UTF-8 text and back, the same on every platform.
std::filesystem::path PathFromUtf8(const std::string& utf8);
std::string PathToUtf8(const std::filesystem::path& path);

}  // namespace veldra_host
