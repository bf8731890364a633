#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "test_support.h"
#include "utils.h"

namespace {

using utils_test::kTimeout;
using utils_test::Latch;

// Keeps no reference of its own, so a refused task, with what it captured, is gone by the time
// this returns.
bool Post(TaskPumperHandle pumper, std::function<void()> function) {
  return PostTaskNow(pumper, std::make_shared<Task>(std::move(function)));
}

// A token whose release (the last reference dropped) counts a latch down.
std::shared_ptr<int> ReleaseToken(const std::shared_ptr<Latch>& released) {
  // The deleter holds the latch by value, so the latch lives at least as long as the token, even
  // when the token dies on the pumper's thread.
  return std::shared_ptr<int>(new int(0), [released](int* value) {
    delete value;
    released->CountDown();
  });
}

// Destroys the pumper at the end of a test that did not do it itself.
class ScopedPumper {
 public:
  ScopedPumper() : handle_(CreateTaskPumper()) {}
  ~ScopedPumper() { DestroyTaskPumper(handle_); }
  // A copy would destroy the same pumper twice.
  ScopedPumper(const ScopedPumper&) = delete;
  ScopedPumper& operator=(const ScopedPumper&) = delete;

  TaskPumperHandle get() const { return handle_; }
  // Leaves null behind, so the destructor then passes null to DestroyTaskPumper, which has to
  // accept it.
  TaskPumperHandle Release() { return std::exchange(handle_, nullptr); }

 private:
  TaskPumperHandle handle_;
};

// Set when the thread that touched it ends (thread-local destructors run
// before a join returns).
struct ThreadEndFlag {
  // Each thread has its own flag object. It stays null, and does nothing at the thread's end,
  // unless code on that thread sets it.
  std::atomic<bool>* ended = nullptr;
  ~ThreadEndFlag() {
    if (ended != nullptr) ended->store(true);
  }
};
thread_local ThreadEndFlag t_thread_end;

TEST(UtilsTaskPumper, RunsEachTaskOnceInPostingOrderOnItsOwnThread) {
  ScopedPumper pumper;
  ASSERT_NE(pumper.get(), nullptr);
  ASSERT_TRUE(StartTaskPumper(pumper.get()));

  constexpr int kTasks = 1000;
  // Written without a lock, because the pumper's single thread is the only writer.
  std::vector<int> order;
  std::vector<std::thread::id> threads;
  Latch last_ran(1);
  for (int i = 0; i < kTasks; ++i) {
    ASSERT_TRUE(Post(pumper.get(), [&, i] {
      order.push_back(i);
      threads.push_back(std::this_thread::get_id());
      if (i == kTasks - 1) last_ran.CountDown();
    }));
  }
  // Needed before the stop, which would drop tasks still waiting and leave the order incomplete.
  ASSERT_TRUE(last_ran.WaitFor());
  StopTaskPumper(pumper.get());  // joins: everything the tasks wrote is visible

  std::vector<int> expected(kTasks);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(order, expected);
  ASSERT_EQ(threads.size(), static_cast<size_t>(kTasks));
  EXPECT_NE(threads.front(), std::this_thread::get_id());
  for (const std::thread::id& id : threads) EXPECT_EQ(id, threads.front());
}

TEST(UtilsTaskPumper, TasksPostedBeforeStartRunOnlyAfterStart) {
  ScopedPumper pumper;
  std::vector<int> order;
  Latch all_ran(3);
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(Post(pumper.get(), [&, i] {
      order.push_back(i);
      all_ran.CountDown();
    }));
  }
  // Not started: there is no thread that could have run them.
  EXPECT_FALSE(all_ran.IsOpen());

  EXPECT_FALSE(StartTaskPumper(nullptr));
  ASSERT_TRUE(StartTaskPumper(pumper.get()));
  // A pumper starts once: a second start is refused while it runs, and so is a start after it was
  // stopped, at the end of this test.
  EXPECT_FALSE(StartTaskPumper(pumper.get()));
  ASSERT_TRUE(all_ran.WaitFor());
  StopTaskPumper(pumper.get());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
  EXPECT_FALSE(StartTaskPumper(pumper.get()));
}

TEST(UtilsTaskPumper, PostsFromSeveralThreadsKeepEachThreadsOrder) {
  ScopedPumper pumper;
  ASSERT_TRUE(StartTaskPumper(pumper.get()));
  constexpr int kThreads = 4;
  constexpr int kTasksEach = 250;
  std::vector<std::pair<int, int>> ran;  // (poster, sequence), written by the pumper only
  // Failures are counted and checked later, because an ASSERT inside the thread would leave only
  // the lambda, not the test.
  std::atomic<int> refused{0};
  Latch go(1);
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      go.WaitFor();
      for (int i = 0; i < kTasksEach; ++i) {
        if (!Post(pumper.get(), [&ran, t, i] { ran.emplace_back(t, i); })) ++refused;
      }
    });
  }
  go.CountDown();
  for (std::thread& poster : posters) poster.join();
  // Posted after the posters have ended, so in a first-in, first-out queue it runs last; once it
  // has run, the 1000 tasks before it have run too.
  Latch drained(1);
  ASSERT_TRUE(Post(pumper.get(), [&] { drained.CountDown(); }));
  ASSERT_TRUE(drained.WaitFor());
  StopTaskPumper(pumper.get());

  EXPECT_EQ(refused.load(), 0);
  ASSERT_EQ(ran.size(), static_cast<size_t>(kThreads * kTasksEach));
  std::vector<int> next(kThreads, 0);
  for (const auto& [poster, sequence] : ran) {
    // Only the order within one poster is fixed. Posters may mix freely, so each has its own next
    // expected number.
    EXPECT_EQ(sequence, next[poster]) << "poster " << poster;
    next[poster] = sequence + 1;
  }
}

TEST(UtilsTaskPumper, TaskPostedFromATaskRunsAfterItOnTheSameThread) {
  ScopedPumper pumper;
  ASSERT_TRUE(StartTaskPumper(pumper.get()));
  std::vector<std::string> events;
  std::thread::id outer_thread;
  std::thread::id inner_thread;
  bool inner_posted = false;
  Latch inner_ran(1);
  ASSERT_TRUE(Post(pumper.get(), [&] {
    events.push_back("outer begins");
    outer_thread = std::this_thread::get_id();
    // Posting from inside a task must neither block nor run the new task on the spot, so "outer
    // ends" comes before "inner".
    inner_posted = Post(pumper.get(), [&] {
      events.push_back("inner");
      inner_thread = std::this_thread::get_id();
      inner_ran.CountDown();
    });
    events.push_back("outer ends");
  }));
  ASSERT_TRUE(inner_ran.WaitFor());
  StopTaskPumper(pumper.get());
  EXPECT_TRUE(inner_posted);
  EXPECT_EQ(events, (std::vector<std::string>{"outer begins", "outer ends", "inner"}));
  EXPECT_EQ(inner_thread, outer_thread);
}

TEST(UtilsTaskPumper, StopWaitsForTheRunningTaskDropsThePendingOnesAndEndsTheThread) {
  ScopedPumper pumper;
  ASSERT_TRUE(StartTaskPumper(pumper.get()));
  constexpr int kPending = 5;
  Latch first_started(1);
  Latch gate(1);
  std::atomic<bool> first_finished{false};
  std::atomic<bool> thread_ended{false};
  std::atomic<int> pending_ran{0};
  auto pending_released = std::make_shared<Latch>(kPending);

  ASSERT_TRUE(Post(pumper.get(), [&] {
    // Arms the flag on the pumper's own thread, so it turns true when that thread ends and not
    // just when this task does.
    t_thread_end.ended = &thread_ended;
    first_started.CountDown();
    gate.WaitFor();
    first_finished = true;
  }));
  ASSERT_TRUE(first_started.WaitFor());
  // Posting never waits for the running task (it is blocked on the gate).
  for (int i = 0; i < kPending; ++i) {
    // The token makes the drop visible: it is released with the task, while pending_ran would
    // reveal a task that ran after all.
    ASSERT_TRUE(Post(pumper.get(), [&pending_ran, token = ReleaseToken(pending_released)] { ++pending_ran; }));
  }

  std::atomic<bool> stop_returned{false};
  // Stop blocks until the first task is done, and that task waits for a gate this test opens
  // later, so Stop needs a thread of its own.
  std::thread stopper([&] {
    StopTaskPumper(pumper.get());
    stop_returned = true;
  });
  // Released by Stop while the first task still runs: dropped, never run.
  ASSERT_TRUE(pending_released->WaitFor());
  // The released tokens prove that the stop is under way, so this post must be refused. The latch
  // is checked without waiting: the task has to be gone when Post returns.
  auto late_released = std::make_shared<Latch>(1);
  EXPECT_FALSE(Post(pumper.get(), [token = ReleaseToken(late_released)] {}));
  EXPECT_TRUE(late_released->IsOpen());
  // The gate is still closed, so a Stop that had returned by now would not have waited for the
  // running task.
  EXPECT_FALSE(stop_returned.load());

  gate.CountDown();
  stopper.join();
  EXPECT_TRUE(first_finished.load());
  // True right after Stop returned, so Stop waits for the thread itself to end and not merely for
  // the task.
  EXPECT_TRUE(thread_ended.load());
  EXPECT_EQ(pending_ran.load(), 0);

  StopTaskPumper(pumper.get());  // idempotent
  // Release takes the handle away from the ScopedPumper, which would otherwise destroy the pumper
  // a second time.
  DestroyTaskPumper(pumper.Release());
  DestroyTaskPumper(nullptr);
  StopTaskPumper(nullptr);
}

TEST(UtilsTaskPumper, ReleasingADroppedTaskMayStopAndDestroyThePumper) {
  TaskPumperHandle pumper = CreateTaskPumper();
  ASSERT_TRUE(StartTaskPumper(pumper));
  // The latches are shared and captured by value, because a detached stopper thread may outlive
  // this test and its stack.
  auto started = std::make_shared<Latch>(1);
  auto gate = std::make_shared<Latch>(1);
  ASSERT_TRUE(Post(pumper, [started, gate] {
    started->CountDown();
    gate->WaitFor();
  }));
  ASSERT_TRUE(started->WaitFor());
  auto released = std::make_shared<Latch>(1);
  // Runs inside the outer Stop, at the point where it lets go of the pending task. Stop must
  // therefore not hold a lock there that the inner calls need, and must cope with the pumper being
  // destroyed before it is finished.
  std::shared_ptr<int> token(new int(0), [pumper, released](int* value) {
    delete value;
    StopTaskPumper(pumper);  // re-entered from the Stop that drops this task
    DestroyTaskPumper(pumper);
    released->CountDown();
  });
  ASSERT_TRUE(Post(pumper, [token] {}));
  // Drops the test's own reference, so the pending task holds the last one and releasing that task
  // runs the deleter.
  token.reset();

  auto stop_returned = std::make_shared<Latch>(1);
  std::thread stopper([pumper, stop_returned] {
    StopTaskPumper(pumper);
    stop_returned->CountDown();
  });
  // The gate is still closed, so the release has to happen while the first task is running. The
  // gate is opened next whatever the result, to let the pumper's thread end.
  const bool released_in_time = released->WaitFor();
  gate->CountDown();
  const bool returned_in_time = stop_returned->WaitFor();
  if (returned_in_time) {
    stopper.join();
  } else {
    stopper.detach();  // deadlocked: leave it rather than hang the suite
  }
  EXPECT_TRUE(released_in_time);
  EXPECT_TRUE(returned_in_time);
}

TEST(UtilsTaskPumper, ThrowingTaskIsLoggedAndThePumperGoesOn) {
#if defined(__MINGW32__)
  // Linked with -static, every module has its own DWARF unwinder, which
  // knows only that module's frames: an exception thrown by a task of this
  // executable cannot unwind into utils.dll and ends the process instead.
  GTEST_SKIP() << "mingw -static: an exception cannot cross from one DLL into another";
#endif
  struct Lines {
    std::vector<std::wstring> texts;
    static void Capture(const LogRecord* record, void* self) {
      static_cast<Lines*>(self)->texts.emplace_back(record->text);
    }
  } lines;
  SetLogObserver(&Lines::Capture, &lines);
  ScopedPumper pumper;
  ASSERT_TRUE(StartTaskPumper(pumper.get()));
  Latch after_ran(1);
  ASSERT_TRUE(Post(pumper.get(), [] { throw std::runtime_error("task failure 17"); }));
  // Not derived from std::exception, so there is no message to look for; that it was caught and
  // logged shows in the count of two lines.
  ASSERT_TRUE(Post(pumper.get(), [] { throw 17; }));
  ASSERT_TRUE(Post(pumper.get(), [&] { after_ran.CountDown(); }));
  // Kept and checked only after the observer is removed, because returning here would leave the
  // library with a pointer to the local lines.
  const bool ran = after_ran.WaitFor();
  StopTaskPumper(pumper.get());
  SetLogObserver(nullptr, nullptr);

  EXPECT_TRUE(ran);
  ASSERT_EQ(lines.texts.size(), 2u);
  EXPECT_NE(lines.texts[0].find(L"task failure 17"), std::wstring::npos) << lines.texts[0];
}

struct RejectCase {
  const char* name;
  TaskPumperHandle (*make)();  // the pumper posted to
  // False where there is nothing left to destroy: the handle is null or was already destroyed.
  bool destroy_after;
};

void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.name; }

class UtilsTaskPumperRejects : public ::testing::TestWithParam<RejectCase> {};

TEST_P(UtilsTaskPumperRejects, PostReturnsFalseAndReleasesTheTask) {
  const RejectCase& c = GetParam();
  TaskPumperHandle pumper = c.make();
  auto released = std::make_shared<Latch>(1);
  std::atomic<bool> ran{false};
  auto task = std::make_shared<Task>([&ran, token = ReleaseToken(released)] { ran = true; });
  // The task is moved in, so no reference stays here and the token's release can be checked at
  // once. In the "Destroyed" case the handle has already been given up, and the call must still
  // simply return false.
  EXPECT_FALSE(PostTaskNow(pumper, std::move(task)));
  EXPECT_TRUE(released->IsOpen());
  EXPECT_FALSE(ran.load());
  EXPECT_FALSE(PostTaskNow(pumper, nullptr));
  // A Task without a function, as opposed to the null pointer in the line above.
  EXPECT_FALSE(PostTaskNow(pumper, std::make_shared<Task>()));
  if (c.destroy_after) DestroyTaskPumper(pumper);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsTaskPumperRejects,
    ::testing::Values(
        RejectCase{"Null", [] { return TaskPumperHandle{nullptr}; }, false},
        RejectCase{"StoppedBeforeStart",
                   [] {
                     TaskPumperHandle pumper = CreateTaskPumper();
                     StopTaskPumper(pumper);
                     return pumper;
                   },
                   true},
        RejectCase{"StoppedAfterStart",
                   [] {
                     TaskPumperHandle pumper = CreateTaskPumper();
                     StartTaskPumper(pumper);
                     StopTaskPumper(pumper);
                     StopTaskPumper(pumper);
                     return pumper;
                   },
                   true},
        RejectCase{"Destroyed",
                   [] {
                     TaskPumperHandle pumper = CreateTaskPumper();
                     StartTaskPumper(pumper);
                     DestroyTaskPumper(pumper);
                     return pumper;
                   },
                   false}),
    [](const ::testing::TestParamInfo<RejectCase>& param_info) { return std::string(param_info.param.name); });

// A task that stops (or destroys) its own pumper: a pumper that joins its
// thread would wait for itself there. The call is refused, logged as an error
// and counted as misuse; the pumper goes on, and a stop from outside ends it.
class UtilsTaskPumperSelfStop : public ::testing::TestWithParam<bool> {};

TEST_P(UtilsTaskPumperSelfStop, IsRefusedAndLogged) {
  const bool destroy_from_task = GetParam();
  struct Lines {
    std::vector<std::wstring> texts;
    static void Capture(const LogRecord* record, void* self) {
      if (record->level == 40000) static_cast<Lines*>(self)->texts.emplace_back(record->text);
    }
  } lines;
  SetLogObserver(&Lines::Capture, &lines);
  const uint64_t misuse_before = GetTaskPumperMisuseCountForTesting();
  TaskPumperHandle pumper = CreateTaskPumper();
  ASSERT_NE(pumper, nullptr);
  Latch returned(1);
  Latch later_ran(1);
  ASSERT_TRUE(Post(pumper, [pumper, destroy_from_task, &returned] {
    if (destroy_from_task) {
      DestroyTaskPumper(pumper);
    } else {
      StopTaskPumper(pumper);
    }
    returned.CountDown();
  }));
  ASSERT_TRUE(Post(pumper, [&later_ran] { later_ran.CountDown(); }));
  ASSERT_TRUE(StartTaskPumper(pumper));
  const bool returned_in_time = returned.WaitFor();
  const bool later_ran_in_time = later_ran.WaitFor();
  DestroyTaskPumper(pumper);  // from outside: stops and joins
  SetLogObserver(nullptr, nullptr);

  EXPECT_TRUE(returned_in_time);
  EXPECT_TRUE(later_ran_in_time) << "the refused call stopped the pumper";
  EXPECT_EQ(GetTaskPumperMisuseCountForTesting(), misuse_before + 1);
  ASSERT_EQ(lines.texts.size(), 1u);
  EXPECT_NE(lines.texts[0].find(L"pumper's own thread"), std::wstring::npos) << lines.texts[0];
  EXPECT_FALSE(Post(pumper, [] {}));  // destroyed: refused and counted too
  EXPECT_EQ(GetTaskPumperMisuseCountForTesting(), misuse_before + 2);
}

INSTANTIATE_TEST_SUITE_P(Cases, UtilsTaskPumperSelfStop, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& param_info) {
                           return std::string(param_info.param ? "DestroyFromTask" : "StopFromTask");
                         });

}  // namespace
