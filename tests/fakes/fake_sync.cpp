/*
 * Lets a test hold and follow the threads of the code under test, with waits that end in a test
 * failure instead of a hang. Gate and Latch each guard their state with a mutex and signal changes
 * through one condition variable. Their timed waits take their time from WaitBudget() and report a
 * timeout to NoteWaitRanOut(), which sets a flag shared by the whole program. From then on the
 * waits of that test get no time, until a test event listener clears the flag at the next test's
 * start.
 */
#include "fake_sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>

namespace fakes {

namespace {

std::atomic<bool> wait_ran_out{false};
std::atomic<uint64_t> tests_ended{0};

// A wait that ran out has failed the test. When the thread it waited for is
// stuck (a deadlock in the code under test), the test's clean-up would wait
// for that thread too, until the test runner's time limit: the program ends
// instead when the test is still running this long after.
constexpr std::chrono::seconds kStuckAfterWaitRanOut{15};

class ResetWaitBudget : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo& /*info*/) override { wait_ran_out.store(false); }
  void OnTestEnd(const ::testing::TestInfo& /*info*/) override { tests_ended.fetch_add(1); }
};

void EndTheProgramIfTheTestStaysStuck() {
  // The count of ended tests identifies the running one: if it is 4 now and still 4 after the
  // sleep, the same test is running.
  const uint64_t test = tests_ended.load();
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "the test";
  std::thread([test, name = std::move(name)] {
    std::this_thread::sleep_for(kStuckAfterWaitRanOut);
    if (tests_ended.load() != test) return;
    std::fflush(stdout);
    std::fprintf(stderr, "%s: still running %lld s after a wait ran out; a thread stays stuck: ending the program\n",
                 name.c_str(), static_cast<long long>(kStuckAfterWaitRanOut.count()));
    std::fflush(stderr);
    // _Exit skips static destructors and exit handlers, which might block on the stuck thread. It
    // need not flush stdio either, hence the explicit flushes.
    std::_Exit(1);
  }).detach();
}

// Registered before RUN_ALL_TESTS, in every test program that uses a fake.
const bool registered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ResetWaitBudget);
  return true;
}();

}  // namespace

std::chrono::milliseconds WaitBudget(std::chrono::milliseconds timeout) {
  return wait_ran_out.load() ? std::chrono::milliseconds(0) : timeout;
}

void NoteWaitRanOut() {
  // The exchange lets only the first timed-out wait of a test start the watchdog thread.
  if (!wait_ran_out.exchange(true)) EndTheProgramIfTheTestStaysStuck();
}

Gate::Gate(std::string name, bool open) : name_(std::move(name)), open_(open) {}

void Gate::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A call that Open() has signalled but that has not yet rechecked open_ is held again.
  open_ = false;
}

void Gate::Open() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  changed_.notify_all();
}

bool Gate::IsOpen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return open_;
}

bool Gate::Pass(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++entered_;
  ++waiting_;
  changed_.notify_all();
  // With a budget of 0 ms, wait_for still checks the predicate, so an open gate lets the call
  // through.
  timeout = WaitBudget(timeout);
  const bool opened = changed_.wait_for(lock, timeout, [this] { return open_; });
  --waiting_;
  // Taken under the lock, so one of several concurrent calls gets it, and run after unlocking, so
  // it may use this gate itself. A call that timed out takes it too.
  std::function<void()> action = std::move(on_next_pass_);
  on_next_pass_ = nullptr;
  lock.unlock();
  if (!opened) {
    NoteWaitRanOut();
    ADD_FAILURE() << name_ << ": stayed closed for " << timeout.count()
                  << " ms; the call held in it goes on";
  }
  if (action) action();
  return opened;
}

void Gate::RunOnNextPass(std::function<void()> action) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_next_pass_ = std::move(action);
}

bool Gate::WaitEntered(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  timeout = WaitBudget(timeout);
  // entered_ never drops when a call leaves, so calls already finished count as well.
  const bool reached = changed_.wait_for(lock, timeout, [&] { return entered_ >= count; });
  if (!reached) {
    NoteWaitRanOut();
    const size_t entered = entered_;
    lock.unlock();
    ADD_FAILURE() << name_ << ": " << entered << " call(s) entered within " << timeout.count()
                  << " ms, expected " << count;
  }
  return reached;
}

size_t Gate::entered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return entered_;
}

size_t Gate::waiting() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waiting_;
}

void Gate::ResetCounts() {
  std::lock_guard<std::mutex> lock(mutex_);
  // waiting_ stays: calls still blocked will decrement it, and from zero it would wrap around.
  entered_ = 0;
}

Latch::Latch(size_t count, std::string name) : name_(std::move(name)), remaining_(count) {}

void Latch::CountDown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Extra calls stop at zero; wrapping around would make a ready latch unready.
    if (remaining_ > 0) --remaining_;
  }
  changed_.notify_all();
}

bool Latch::IsReady() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return remaining_ == 0;
}

bool Latch::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  timeout = WaitBudget(timeout);
  const bool ready = changed_.wait_for(lock, timeout, [this] { return remaining_ == 0; });
  if (!ready) {
    NoteWaitRanOut();
    const size_t remaining = remaining_;
    lock.unlock();
    ADD_FAILURE() << name_ << ": " << remaining << " count(s) still missing after "
                  << timeout.count() << " ms";
  }
  return ready;
}

}  // namespace fakes
