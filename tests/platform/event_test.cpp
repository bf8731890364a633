#include "platform/event.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

namespace platform {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// How long a waiter that must stay blocked is watched before the test goes
// on. A correct event never depends on it; a wrong wake-up within it fails.
constexpr auto kStillBlockedGrace = 20ms;

// An event with background threads waiting on it. The test observes through
// a condition variable how many waits have returned, so it never sleeps to
// let a wake-up happen.
class PlatformEventTest : public ::testing::Test {
 protected:
  void SetUp() override {
    event_ = CreateAutoResetEvent();
    ASSERT_NE(event_, nullptr);
  }

  void TearDown() override {
    // After a failure waiters may still be blocked: release them one by one
    // so that they can be joined.
    std::unique_lock<std::mutex> lock(mutex_);
    while (results_.size() < threads_.size()) {
      const std::size_t returned = results_.size();
      SignalEvent(event_);
      changed_.wait(lock, [&] { return results_.size() > returned; });
    }
    lock.unlock();
    for (std::thread& thread : threads_) {
      thread.join();
    }
    CloseEvent(event_);
  }

  // Starts `count` threads that each wait once, and returns when all of them
  // are about to call WaitEvent.
  void StartWaiters(int count) {
    for (int i = 0; i < count; ++i) {
      threads_.emplace_back([this] {
        {
          std::lock_guard<std::mutex> lock(mutex_);
          ++entering_;
        }
        changed_.notify_all();
        const WaitResult result = WaitEvent(event_);
        {
          std::lock_guard<std::mutex> lock(mutex_);
          results_.push_back(result);
        }
        changed_.notify_all();
      });
    }
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return entering_ == threads_.size(); });
  }

  void AwaitReturned(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return results_.size() >= count; });
  }

  // True when, over the grace period, no more than `count` waits returned.
  bool StillReturned(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    return !changed_.wait_for(lock, kStillBlockedGrace, [&] { return results_.size() > count; });
  }

  std::vector<WaitResult> Results() {
    std::lock_guard<std::mutex> lock(mutex_);
    return results_;
  }

  EventHandle event_ = nullptr;

 private:
  std::vector<std::thread> threads_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t entering_ = 0;         // Guarded by `mutex_`.
  std::vector<WaitResult> results_;  // Guarded by `mutex_`.
};

TEST_F(PlatformEventTest, OneSignalReleasesExactlyOneOfTwoWaiters) {
  StartWaiters(2);

  ASSERT_TRUE(SignalEvent(event_));
  AwaitReturned(1);
  EXPECT_TRUE(StillReturned(1)) << "one signal released both waiters";

  ASSERT_TRUE(SignalEvent(event_));
  AwaitReturned(2);
  EXPECT_THAT(Results(), ElementsAre(WaitResult::kSignaled, WaitResult::kSignaled));
}

TEST_F(PlatformEventTest, SignalBeforeTheWaitIsKept) {
  ASSERT_TRUE(SignalEvent(event_));
  EXPECT_EQ(WaitEvent(event_), WaitResult::kSignaled);  // Would block if the signal were lost.
}

TEST_F(PlatformEventTest, SignalsBeforeAWaitCountOnce) {
  ASSERT_TRUE(SignalEvent(event_));
  ASSERT_TRUE(SignalEvent(event_));
  ASSERT_EQ(WaitEvent(event_), WaitResult::kSignaled);

  StartWaiters(1);
  EXPECT_TRUE(StillReturned(0)) << "the second signal was kept";

  ASSERT_TRUE(SignalEvent(event_));
  AwaitReturned(1);
  EXPECT_THAT(Results(), Each(WaitResult::kSignaled));
}

// Two threads hand a turn back and forth: any lost or duplicated wake-up
// either hangs the exchange or breaks the strict alternation.
TEST(PlatformEvent, TurnsPassedBackAndForthAreNeverLost) {
  constexpr int kRounds = 2000;
  EventHandle ping = CreateAutoResetEvent();
  EventHandle pong = CreateAutoResetEvent();
  ASSERT_NE(ping, nullptr);
  ASSERT_NE(pong, nullptr);
  int turns_taken = 0;  // Written by each side only during its own turn.
  std::atomic<bool> alternated{true};

  std::thread partner([&] {
    for (int round = 0; round < kRounds; ++round) {
      if (WaitEvent(ping) != WaitResult::kSignaled || turns_taken != 2 * round + 1) {
        alternated = false;
      }
      ++turns_taken;
      SignalEvent(pong);
    }
  });
  for (int round = 0; round < kRounds; ++round) {
    if (turns_taken != 2 * round) {
      alternated = false;
    }
    ++turns_taken;
    SignalEvent(ping);
    if (WaitEvent(pong) != WaitResult::kSignaled) {
      alternated = false;
    }
  }
  partner.join();

  EXPECT_TRUE(alternated);
  EXPECT_EQ(turns_taken, 2 * kRounds);
  CloseEvent(ping);
  CloseEvent(pong);
}

// Several threads wait again and again on one event while single signals
// follow each other: every signal must release exactly one of them, also when
// it arrives while others are just going to sleep or just woke up. A lost
// wake-up fails the bounded wait; a signal releasing two shows in the count.
TEST(PlatformEvent, EverySignalReleasesOneOfManyRepeatedWaiters) {
  constexpr int kWaiters = 4;
  constexpr int kWaitsEach = 250;
  constexpr int kSignals = kWaiters * kWaitsEach;
  EventHandle event = CreateAutoResetEvent();
  ASSERT_NE(event, nullptr);
  std::mutex mutex;
  std::condition_variable returned_changed;
  int returned = 0;  // Guarded by `mutex`.
  std::vector<std::thread> waiters;
  for (int i = 0; i < kWaiters; ++i) {
    waiters.emplace_back([&] {
      for (int wait = 0; wait < kWaitsEach; ++wait) {
        if (WaitEvent(event) != WaitResult::kSignaled) return;
        {
          std::lock_guard<std::mutex> lock(mutex);
          ++returned;
        }
        returned_changed.notify_all();
      }
    });
  }
  int signals = 0;
  bool in_step = true;
  for (; signals < kSignals && in_step; ++signals) {
    ASSERT_TRUE(SignalEvent(event));
    std::unique_lock<std::mutex> lock(mutex);
    in_step = returned_changed.wait_for(lock, 5s, [&] { return returned >= signals + 1; }) && returned == signals + 1;
  }
  EXPECT_TRUE(in_step) << "after signal " << signals << " the waits returned " << returned << " times";
  // Release whoever still waits after a failure, so that the threads can be joined.
  for (int i = signals; i < kSignals + kWaiters * kWaitsEach; ++i) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (returned >= kSignals) break;
    }
    SignalEvent(event);
    std::unique_lock<std::mutex> lock(mutex);
    returned_changed.wait_for(lock, 1s, [&] { return returned > i; });
  }
  for (std::thread& waiter : waiters) waiter.join();
  CloseEvent(event);
}

// The usual hand-off: the waiter owns the event and closes it right after
// its wait returns, possibly while SignalEvent is still running elsewhere.
// A signaller that touched the event after releasing the waiter would use
// freed memory; the ThreadSanitizer build reports that race.
TEST(PlatformEvent, WaiterMayCloseTheEventAsSoonAsItsWaitReturns) {
  for (int i = 0; i < 200; ++i) {
    EventHandle event = CreateAutoResetEvent();
    ASSERT_NE(event, nullptr);
    WaitResult result = WaitResult::kFailed;
    std::thread waiter([event, &result] {
      result = WaitEvent(event);
      CloseEvent(event);
    });
    EXPECT_TRUE(SignalEvent(event));
    waiter.join();
    EXPECT_EQ(result, WaitResult::kSignaled);
  }
}

TEST(PlatformEvent, NullHandleIsRefused) {
  EXPECT_EQ(WaitEvent(nullptr), WaitResult::kFailed);  // Returns at once.
  EXPECT_FALSE(SignalEvent(nullptr));
  CloseEvent(nullptr);
}

class PlatformEventCreationTest : public ::testing::Test {
 protected:
  void TearDown() override { FailNextEventCreationsForTesting(0); }
};

TEST_F(PlatformEventCreationTest, FailsExactlyTheRequestedNumberOfTimes) {
  FailNextEventCreationsForTesting(2);
  EXPECT_EQ(CreateAutoResetEvent(), nullptr);
  EXPECT_EQ(CreateAutoResetEvent(), nullptr);

  EventHandle event = CreateAutoResetEvent();
  EXPECT_NE(event, nullptr);
  // A real event that works after the injected failures.
  EXPECT_TRUE(SignalEvent(event));
  EXPECT_EQ(WaitEvent(event), WaitResult::kSignaled);
  CloseEvent(event);
}

TEST_F(PlatformEventCreationTest, ZeroCancelsPendingFailures) {
  FailNextEventCreationsForTesting(3);
  FailNextEventCreationsForTesting(0);
  EventHandle event = CreateAutoResetEvent();
  EXPECT_NE(event, nullptr);
  CloseEvent(event);
}

}  // namespace
}  // namespace platform
