// The startup clock and the rate calculators built on it.
#include <atomic>
#include <chrono>
#include <mutex>

#include "utils.h"

namespace {

std::chrono::steady_clock::time_point LoadTime() {
  static const std::chrono::steady_clock::time_point load_time = std::chrono::steady_clock::now();
  return load_time;
}

// Taken while the library is loaded, so that the clock counts from then and
// not from its first use.
[[maybe_unused]] const bool g_load_time_taken = (LoadTime(), true);

constexpr int64_t kWindowMs = 1000;

// The testing clock. The flag keeps the real clock's path lock-free; the
// function and its user data are read together under the mutex.
std::atomic<bool> g_testing_clock_installed{false};
std::mutex g_testing_clock_mutex;
StartupClock g_testing_clock = nullptr;
void* g_testing_clock_data = nullptr;

}  // namespace

int64_t GetStartupElapsedTimeMilliSecond() {
  if (g_testing_clock_installed.load(std::memory_order_acquire)) {
    StartupClock clock = nullptr;
    void* user_data = nullptr;
    {
      std::lock_guard<std::mutex> lock(g_testing_clock_mutex);
      clock = g_testing_clock;
      user_data = g_testing_clock_data;
    }
    // Called outside the lock: a testing clock may block.
    if (clock != nullptr) {
      try {
        return clock(user_data);
      } catch (...) {
        // Fall back to the real clock.
      }
    }
  }
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                               LoadTime())
      .count();
}

void SetStartupClockForTesting(StartupClock clock, void* user_data) {
  try {
    std::lock_guard<std::mutex> lock(g_testing_clock_mutex);
    g_testing_clock = clock;
    g_testing_clock_data = user_data;
    g_testing_clock_installed.store(clock != nullptr, std::memory_order_release);
  } catch (...) {
  }
}

bool FpsCalc(uint32_t* counter, int64_t* time_ms, double* result) {
  if (counter == nullptr || time_ms == nullptr || result == nullptr) return false;
  const int64_t now = GetStartupElapsedTimeMilliSecond();
  if (*time_ms == 0) {
    *time_ms = now;
    *counter = 0;
    return false;
  }
  ++*counter;
  const int64_t elapsed = now - *time_ms;
  if (elapsed < kWindowMs) return false;
  *result = *counter * 1000.0 / static_cast<double>(elapsed);
  *counter = 0;
  *time_ms = now;
  return true;
}

bool PerTimeCalc(uint32_t* counter, int64_t* accumulated_ms, int64_t* time_ms, double* result) {
  if (counter == nullptr || accumulated_ms == nullptr || time_ms == nullptr || result == nullptr) {
    return false;
  }
  const int64_t now = GetStartupElapsedTimeMilliSecond();
  ++*counter;
  if (*time_ms == 0) {
    *time_ms = now;
    return false;
  }
  if (now - *time_ms < kWindowMs) return false;
  *result = static_cast<double>(*accumulated_ms) / *counter;
  *counter = 0;
  *accumulated_ms = 0;
  *time_ms = now;
  return true;
}
