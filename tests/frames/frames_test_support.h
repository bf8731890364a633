// Helpers of the frame tests: buffers that end at a page boundary, log lines
// to compare, and the colour arithmetic the tests expect of libyuv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "log_capture.h"

namespace frames_test {

// `size` bytes that end exactly where an inaccessible page begins, so a read
// or write past the end faults even without a sanitizer (libyuv carries
// none). An inaccessible page also precedes the pages holding them. Falls
// back to the heap where pages cannot be protected.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, uint8_t fill = 0);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
#if !defined(_WIN32)
  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
#endif
  std::vector<uint8_t> heap_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct LogLine {
  int level;
  std::string function;
  std::wstring text;
};

// The shared capture, seen as level, function and text of each line.
class LogCapture {
 public:
  std::vector<LogLine> lines() const {
    std::vector<LogLine> result;
    for (const fakes::CapturedLogLine& line : capture_.lines()) {
      result.push_back({line.level, line.function, line.text});
    }
    return result;
  }
  void Clear() { capture_.Clear(); }

 private:
  fakes::LogCapture capture_;
};

inline bool operator==(const LogLine& a, const LogLine& b) {
  return a.level == b.level && a.function == b.function && a.text == b.text;
}

void PrintTo(const LogLine& line, std::ostream* os);

struct Yuv {
  int y;
  int u;
  int v;
};

// BT.601 limited range, the matrix libyuv's RGB conversions use.
inline Yuv YuvOfRgb(int r, int g, int b) {
  return {((66 * r + 129 * g + 25 * b + 128) >> 8) + 16,
          ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128,
          ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128};
}

}  // namespace frames_test
