// Helpers of the frame tests: buffers that end at a page boundary, a capture of
// the log lines, and the colour arithmetic the tests expect of libyuv.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <mutex>
#include <string>
#include <vector>

#include "utils.h"

namespace frames_test {

// `size` bytes that end exactly where an inaccessible page begins (and start
// one page after another one), so a read or write past either end faults
// even without a sanitizer. Falls back to the heap where pages cannot be
// protected.
class GuardedBuffer {
 public:
  explicit GuardedBuffer(size_t size, uint8_t fill = 0);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;

  uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  void* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  std::vector<uint8_t> heap_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

struct LogLine {
  int level;
  std::string function;
  std::wstring text;
};

// Records every log line written while it is alive.
class LogCapture {
 public:
  LogCapture() { SetLogObserver(&Observe, this); }
  ~LogCapture() { SetLogObserver(nullptr, nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.clear();
  }

 private:
  static void Observe(const LogRecord* record, void* user_data) {
    auto* self = static_cast<LogCapture*>(user_data);
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->lines_.push_back({record->level, record->function_name, record->text});
  }

  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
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
