// Helpers for the utility library's tests: a latch with a bounded wait, a
// call that must return in time, environment variables that are restored,
// and a temporary folder.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <thread>

#if defined(_WIN32)
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <stdlib.h>
#else
#include <stdlib.h>
#endif

namespace utils_test {

// How long a test waits for something that should happen at once before it
// reports a failure instead of hanging.
inline constexpr std::chrono::seconds kTimeout{10};

class Latch {
 public:
  explicit Latch(int count) : count_(count) {}

  void CountDown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (count_ > 0) --count_;
    }
    changed_.notify_all();
  }

  // True when the count reached zero within the timeout.
  bool WaitFor(std::chrono::milliseconds timeout = kTimeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return count_ == 0; });
  }

  bool IsOpen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_ == 0;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int count_;
};

// Runs `action` on a thread of its own and waits for it to return. A call
// that does not return in time (a deadlock in the library) fails the test and
// ends the program there: the stuck thread keeps what the test's clean-up
// would wait for.
inline void ExpectReturnsWithin(const char* what, const std::function<void()>& action,
                                std::chrono::milliseconds timeout = kTimeout) {
  auto returned = std::make_shared<Latch>(1);
  std::thread caller([action, returned] {
    action();
    returned->CountDown();
  });
  if (!returned->WaitFor(timeout)) {
    ADD_FAILURE() << what << " did not return within " << timeout.count() << " ms";
    std::fflush(stdout);
    std::fprintf(stderr, "%s is stuck: ending the program\n", what);
    std::fflush(stderr);
    std::_Exit(1);
  }
  caller.join();
}

#if defined(_WIN32)
inline std::wstring WidenUtf8(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

inline std::string NarrowUtf8(const std::wstring& text) {
  if (text.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), length, nullptr,
                      nullptr);
  return narrow;
}
#endif

// Sets (value given) or removes (nullopt) an environment variable. An empty
// value stays set and empty.
inline void SetEnvironment(const char* name, const std::optional<std::string>& value) {
#if defined(_WIN32)
  // The library reads the process environment block; the C runtime's copy is
  // kept in step for code that uses getenv.
  const std::wstring wide_name = WidenUtf8(name);
  if (value) {
    const std::wstring wide_value = WidenUtf8(*value);
    _wputenv_s(wide_name.c_str(), wide_value.c_str());
    SetEnvironmentVariableW(wide_name.c_str(), wide_value.c_str());
  } else {
    _wputenv_s(wide_name.c_str(), L"");
    SetEnvironmentVariableW(wide_name.c_str(), nullptr);
  }
#else
  if (value) {
    setenv(name, value->c_str(), 1);
  } else {
    unsetenv(name);
  }
#endif
}

inline std::optional<std::string> GetEnvironment(const char* name) {
#if defined(_WIN32)
  const std::wstring wide_name = WidenUtf8(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD needed = GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  value.resize(length < needed ? length : 0);
  return NarrowUtf8(value);
#else
  const char* value = getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string(value);
#endif
}

// Sets an environment variable for the life of the object.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::optional<std::string>& value)
      : name_(name), previous_(GetEnvironment(name)) {
    SetEnvironment(name, value);
  }
  ~ScopedEnvironment() { SetEnvironment(name_.c_str(), previous_); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// A new empty folder under the system's temporary folder, removed with its
// content at the end.
class TempFolder {
 public:
  TempFolder() {
    static std::atomic<int> sequence{0};
    std::random_device random;
    const std::string name = "utils-tests-" + std::to_string(random()) + "-" + std::to_string(sequence++);
    path_ = std::filesystem::temp_directory_path() / name;
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::wstring wide() const { return path_.wstring(); }

 private:
  std::filesystem::path path_;
};

}  // namespace utils_test
