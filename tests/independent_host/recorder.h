// Call recording shared by the independent host and its cloud library: every
// call is kept with the id of the thread it came on, and a waiter can block
// (for a bounded time) until a call of a given name has arrived.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace ihost {

inline uint64_t CurrentThreadId() {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  return static_cast<uint64_t>(syscall(SYS_gettid));
#endif
}

struct Call {
  std::string name;
  uint64_t thread = 0;
  std::vector<int64_t> args;
  double real = 0.0;
  std::vector<uint8_t> bytes;  // a record or data copied during the call
};

template <typename T>
std::vector<uint8_t> BytesOf(const T* record) {
  std::vector<uint8_t> bytes(sizeof(T));
  if (record != nullptr) std::memcpy(bytes.data(), record, sizeof(T));
  return bytes;
}

class Recorder {
 public:
  void Add(Call call) {
    call.thread = CurrentThreadId();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      calls_.push_back(std::move(call));
    }
    changed_.notify_all();
  }
  void Add(const char* name, std::vector<int64_t> args = {}, std::vector<uint8_t> bytes = {}) {
    Call call;
    call.name = name;
    call.args = std::move(args);
    call.bytes = std::move(bytes);
    Add(std::move(call));
  }
  std::vector<Call> Calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<Call> Named(const std::string& name) const {
    std::vector<Call> out;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Call& call : calls_) {
      if (call.name == name) out.push_back(call);
    }
    return out;
  }
  size_t Count(const std::string& name) const { return Named(name).size(); }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  // Waits until `count` calls named `name` have arrived, at most `seconds`.
  bool WaitFor(const std::string& name, size_t count = 1, double seconds = 5.0) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] {
      size_t n = 0;
      for (const Call& call : calls_) n += call.name == name ? 1 : 0;
      return n >= count;
    });
  }
  // Waits at most `seconds` for the next change of the log.
  void WaitForChange(double seconds) const {
    std::unique_lock<std::mutex> lock(mutex_);
    size_t before = calls_.size();
    changed_.wait_for(lock, std::chrono::duration<double>(seconds),
                      [&] { return calls_.size() != before; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
};

}  // namespace ihost
