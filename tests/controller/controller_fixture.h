// A controller made the way the host makes it (provider Create on zero-filled
// storage) against fake host objects and the fake cloud library, with the log
// captured. Tests that need another set-up change the fakes before Create().
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "controller_test_peer.h"
#include "fake_controller_notify.h"
#include "fake_host_context.h"
#include "fake_sync.h"
#include "fake_veldra_control.h"
#include "fake_veldra_library.h"
#include "log_capture.h"
#include "utils.h"
#include "veldra.h"
#include "veldra_log.h"
#include "veldra_provider.h"

namespace controller_test {

// Sets an environment variable for the scope of a test.
class ScopedEnvironment {
 public:
  ScopedEnvironment(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    Set(value.c_str());
  }
  ~ScopedEnvironment() { Set(old_ ? old_->c_str() : nullptr); }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  void Set(const char* value) {
#if defined(_WIN32)
    _putenv_s(name_, value ? value : "");
#else
    if (value) {
      setenv(name_, value, 1);
    } else {
      unsetenv(name_);
    }
#endif
  }
  const char* name_;
  std::optional<std::string> old_;
};

// A clock for the utility library that moves only when the test says so.
class ManualClock {
 public:
  ManualClock() { SetStartupClockForTesting(&ManualClock::Now, this); }
  ~ManualClock() { SetStartupClockForTesting(nullptr, nullptr); }
  void Set(int64_t ms) { now_ms_.store(ms); }
  void Advance(int64_t ms) { now_ms_.fetch_add(ms); }
  int64_t now() const { return now_ms_.load(); }

 private:
  static int64_t Now(void* self) { return static_cast<ManualClock*>(self)->now_ms_.load(); }
  std::atomic<int64_t> now_ms_{1000};
};

// Waits until `condition` holds, for state another thread changes without a
// notification to wait on (a worker's ready flag). False on timeout.
template <typename Condition>
bool WaitUntil(Condition condition, std::chrono::milliseconds timeout = fakes::kFakeWaitTimeout) {
  const auto deadline = std::chrono::steady_clock::now() + fakes::WaitBudget(timeout);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) {
      fakes::NoteWaitRanOut();
      return false;
    }
    std::this_thread::yield();
  }
  return true;
}

inline constexpr int32_t kOwnerId = 21;
inline constexpr int32_t kItemValue = 100;

class ControllerTest : public ::testing::Test {
 protected:
  // `root` chooses the SDK root folder the loader sees (the fake cloud library
  // by default).
  explicit ControllerTest(std::string root = VELDRA_TEST_SDK_ROOT) : root_(std::move(root)) {}

  void SetUp() override {
    Service::ServiceVeldra::ResetProcessCountersForTesting();
    pumper_misuse_before_ = GetTaskPumperMisuseCountForTesting();
    environment_ = std::make_unique<ScopedEnvironment>("ORVANE_ROOT_PATH", root_);
    cloud_ = std::make_unique<fakes::FakeVeldraLibrary>(fakes::FakeSdkRoot());
    ASSERT_NE(cloud(), nullptr) << cloud_->error();
  }

  void TearDown() override {
    if (controller_ != nullptr) Release();
    // A teardown handed to the plug-in's own thread has finished.
    Service::ServiceVeldra::WaitForDeferredReleases();
    // A strict utility library would have deadlocked or touched freed memory.
    EXPECT_EQ(GetTaskPumperMisuseCountForTesting(), pumper_misuse_before_)
        << "the task pumper refused a call (a stop from its own thread, or a post to a destroyed pumper)";
    cloud_.reset();
    environment_.reset();
  }

  // Creates the controller through the provider, as the host does.
  Service::ServiceVeldra* Create(orvane::IHostContext* host_context, int32_t first = kOwnerId,
                                 int32_t second = kItemValue) {
    Core::VeldraProvider provider(host_context);
    Service::IServiceObject* object = provider.Create(first, second);
    controller_ = static_cast<Service::ServiceVeldra*>(object);
    return controller_;
  }
  Service::ServiceVeldra* Create() { return Create(&host_); }

  // The controller Init with a zeroed argument record and the recording sink.
  int32_t InitController() {
    VeldraInitArgs args{};
    return controller_->Init(&args, &notify_);
  }

  void Release() {
    if (controller_ == nullptr) return;
    static_cast<Service::IServiceObject*>(controller_)->Release();
    controller_ = nullptr;
  }

  // Runs a task on the pumper and waits for it: every task posted before it
  // has run. Gives the pumper's thread.
  std::thread::id RunPostedTasks() {
    // Shared with the task, which may still be inside CountDown when Wait
    // returns here.
    struct Probe {
      fakes::Latch ran;
      std::thread::id thread;
    };
    auto probe = std::make_shared<Probe>();
    peer().PostTask([probe] {
      probe->thread = std::this_thread::get_id();
      probe->ran.CountDown();
    });
    EXPECT_TRUE(probe->ran.Wait());
    return probe->thread;
  }

  Service::IServiceControllerVeldra* controller() { return controller_; }
  Veldra::IVeldraNotify* cloud_notify() { return controller_; }
  Service::ServiceVeldraTestPeer peer() { return Service::ServiceVeldraTestPeer(controller_); }
  fake_veldra::FakeVeldraControl* cloud() { return cloud_ ? cloud_->control() : nullptr; }

  // Log texts of one function, in order.
  std::vector<std::wstring> TextsOf(const std::string& function) const {
    std::vector<std::wstring> texts;
    for (const fakes::CapturedLogLine& line : log_.LinesFromFunction(function)) texts.push_back(line.text);
    return texts;
  }

  std::string root_;
  std::unique_ptr<ScopedEnvironment> environment_;
  std::unique_ptr<fakes::FakeVeldraLibrary> cloud_;
  fakes::FakeHostContext host_;
  fakes::FakeControllerNotify notify_;
  fakes::LogCapture log_;
  Service::ServiceVeldra* controller_ = nullptr;
  uint64_t pumper_misuse_before_ = 0;
};

}  // namespace controller_test
