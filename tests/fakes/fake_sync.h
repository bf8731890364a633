// Synchronisation helpers for deterministic concurrency tests: a Gate that a
// fake passes through inside a call (and can be held closed by the test), and
// a one-shot Latch. Every wait has a generous timeout; a wait that runs out
// records a test failure and returns false instead of hanging the run.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace fakes {

// Long enough for the slowest sanitizer build, short enough that a forgotten
// Open() shows up as a failure well before the test runner's timeout.
inline constexpr std::chrono::milliseconds kFakeWaitTimeout{10000};

// The time a wait of the running test may take: `timeout`, or none once one
// of its waits has run out. A fault that stops every hand-off then fails the
// test within one timeout, not one per wait. Reset when each test starts.
std::chrono::milliseconds WaitBudget(std::chrono::milliseconds timeout);
// Called by a wait that ran out. Should the test then not end within 15 s (a
// thread of the code under test is stuck, and the clean-up waits for it),
// the program ends with a message rather than at the runner's time limit.
void NoteWaitRanOut();

// A gate that calls pass through. While open, Pass() returns at once; while
// closed, it blocks until the test opens it. Every Pass() counts as an entry
// the moment it starts, so the test can wait until a call is inside.
class Gate {
 public:
  // `name` appears in failure messages.
  explicit Gate(std::string name = "gate", bool open = true);
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  void Close();
  void Open();
  bool IsOpen() const;

  // Called by a fake inside the operation it holds. Returns false (and
  // records a failure) when the gate stayed closed for `timeout`.
  bool Pass(std::chrono::milliseconds timeout = kFakeWaitTimeout);

  // Waits until at least `count` calls have entered Pass() since
  // construction or the last ResetCounts(). Records a failure on timeout.
  bool WaitEntered(size_t count = 1, std::chrono::milliseconds timeout = kFakeWaitTimeout);

  // Runs `action` once, on the thread of the next call that passes, after it
  // passed and outside the gate's lock: the test acts from inside the fake's
  // operation, on the caller's thread.
  void RunOnNextPass(std::function<void()> action);

  size_t entered() const;  // calls that entered Pass()
  size_t waiting() const;  // calls blocked in Pass() right now
  void ResetCounts();

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool open_;
  size_t entered_ = 0;
  size_t waiting_ = 0;
  std::function<void()> on_next_pass_;
};

// A count-down latch: Wait() returns once CountDown() was called `count`
// times.
class Latch {
 public:
  explicit Latch(size_t count = 1, std::string name = "latch");
  Latch(const Latch&) = delete;
  Latch& operator=(const Latch&) = delete;

  void CountDown();
  bool IsReady() const;
  // Records a failure on timeout.
  bool Wait(std::chrono::milliseconds timeout = kFakeWaitTimeout);

 private:
  const std::string name_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  size_t remaining_;
};

}  // namespace fakes
