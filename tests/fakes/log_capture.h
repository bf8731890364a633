// Captures the log lines written through the utility library while it lives:
// installs an observer with SetLogObserver and removes it in its destructor.
// One capture at a time: the library has a single observer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "fake_sync.h"
#include "utils.h"

namespace fakes {

struct CapturedLogLine {
  int level = 0;
  std::string source_file;
  int source_line = 0;
  std::string function;
  std::wstring text;
  std::thread::id thread;
};

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<CapturedLogLine> lines() const;
  std::vector<std::wstring> Texts() const;
  std::vector<CapturedLogLine> LinesFromFunction(std::string_view function) const;
  std::vector<CapturedLogLine> LinesContaining(std::wstring_view fragment) const;
  size_t CountText(std::wstring_view text) const;  // lines equal to `text`
  size_t CountContaining(std::wstring_view fragment) const;
  // Lines for which `keep` holds, counted in place without copying any.
  size_t CountWhere(const std::function<bool(const CapturedLogLine&)>& keep) const;
  // For lines written on other threads: waits until `count` lines contain
  // `fragment`; records a failure on timeout.
  bool WaitForLineContaining(std::wstring_view fragment, size_t count = 1,
                             std::chrono::milliseconds timeout = kFakeWaitTimeout);
  void Clear();
  // Runs `on_line` on the writing thread for every line from now on, after
  // it was recorded (null: none). Set it while no line is being written.
  void SetOnLine(std::function<void(const CapturedLogLine&)> on_line);

 private:
  static void Observe(const LogRecord* record, void* user_data);
  size_t CountContainingLocked(std::wstring_view fragment) const;

  mutable std::mutex mutex_;
  std::condition_variable added_;
  std::vector<CapturedLogLine> lines_;
  std::function<void(const CapturedLogLine&)> on_line_;
};

}  // namespace fakes
