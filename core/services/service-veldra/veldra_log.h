// One way to write the plug-in's log lines: fills in the source, the line and
// the level, and keeps the rate-limited messages to one small helper.
#pragma once

#include <atomic>
#include <cstdint>

#include "utils.h"

namespace veldra_log {

inline constexpr int kLevelInfo = 20000;     // progress
inline constexpr int kLevelWarning = 30000;  // rejected argument or dropped data
inline constexpr int kLevelError = 40000;    // failure

inline constexpr char kSourceVeldra[] = "core/services/service-veldra/veldra";
inline constexpr char kSourceService[] = "core/services/service-veldra/veldra_service";
inline constexpr char kSourceProvider[] = "core/services/service-veldra/veldra_provider";
inline constexpr char kSourceSdk[] = "core/services/service-veldra/veldra_sdk/veldra_sdk";

// A process-wide occurrence counter for a repeated message: Tick() counts one
// occurrence and answers true when the count exceeds the limit (the message is
// then due) and restarts from 0. With a limit of 100 the message is written on
// the 101st occurrence and after every further 101. Lock-free; an update lost
// between concurrent callers only shifts when the message is written.
class CountedMessage {
 public:
  explicit constexpr CountedMessage(uint32_t limit) : limit_(limit) {}

  bool Tick() {
    if (count_.fetch_add(1) + 1 > limit_) {
      count_.store(0);
      return true;
    }
    return false;
  }
  // For messages about bad input: due on the first occurrence, then once per
  // limit + 1 occurrences, so a single bad frame is never silent.
  bool TickFirstThenEvery() { return count_.fetch_add(1) % (limit_ + 1) == 0; }
  void ResetForTesting() { count_.store(0); }

 private:
  const uint32_t limit_;
  std::atomic<uint32_t> count_{0};
};

// Runs the body of an entry point that the host or the cloud library calls,
// so that no exception crosses the interface: what is caught is logged under
// the entry point's name and `on_error` is returned. The line logged is the
// caller's: __builtin_LINE in a default argument (GCC, clang and MSVC alike;
// clang 14, which builds the fuzz targets, has no std::source_location with
// this standard library).
template <typename Result, typename Body>
Result CatchAll(const char* source, const char* function, Result on_error, Body&& body,
                int caller_line = __builtin_LINE()) noexcept;

template <typename Body>
void CatchAll(const char* source, const char* function, Body&& body,
              int caller_line = __builtin_LINE()) noexcept;

}  // namespace veldra_log

// VELDRA_LOG(source, level, "Ns::Class::Function", L"format", args...)
#define VELDRA_LOG(source, level, function, ...) \
  ::WriteLog((level), (source), __LINE__, (function), __VA_ARGS__)

#include <exception>

template <typename Result, typename Body>
Result veldra_log::CatchAll(const char* source, const char* function, Result on_error, Body&& body,
                            int caller_line) noexcept {
  const int line = caller_line;
  try {
    return body();
  } catch (const std::exception& e) {
    WriteLog(kLevelError, source, line, function, L"Unexpected exception: %hs.", e.what());
  } catch (...) {
    WriteLog(kLevelError, source, line, function, L"Unexpected exception.");
  }
  return on_error;
}

template <typename Body>
void veldra_log::CatchAll(const char* source, const char* function, Body&& body,
                          int caller_line) noexcept {
  const int line = caller_line;
  try {
    body();
  } catch (const std::exception& e) {
    WriteLog(kLevelError, source, line, function, L"Unexpected exception: %hs.", e.what());
  } catch (...) {
    WriteLog(kLevelError, source, line, function, L"Unexpected exception.");
  }
}
