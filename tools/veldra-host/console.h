// Output of veldra-host: whole lines written under one lock, so that lines
// from the plug-in's threads, the log observer and the main flow never mix.
#pragma once

#include <string>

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

// UTF-8 and wide text, whatever the C locale. Invalid input becomes U+FFFD.
std::string WideToUtf8(const std::wstring& wide);
std::wstring Utf8ToWide(const std::string& utf8);

}  // namespace veldra_host
