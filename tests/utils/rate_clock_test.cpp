/*
 * Tests the two once-a-second meters, event rate and mean duration, and the startup clock they
 * read. The fixture replaces that clock with now_ms_, so a test moves time by adding to it and
 * then calls a meter. A meter keeps its state in the caller's variables: the count, the start of
 * the window and, for durations, the running sum. A report needs a window of at least 1000 ms,
 * then clears the count and starts the next window at the current time.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "utils.h"

namespace {

// Drives the startup clock by hand.
class FakeClockTest : public ::testing::Test {
 protected:
  void SetUp() override { SetStartupClockForTesting(&FakeClockTest::Read, this); }
  // The library holds a raw pointer to this fixture, so the hook must be gone before the object
  // is.
  void TearDown() override { SetStartupClockForTesting(nullptr, nullptr); }

  static int64_t Read(void* self) { return static_cast<FakeClockTest*>(self)->now_ms_; }

  // Well above 1000, so a start time of 0 taken at face value would give a report on the first
  // call. The tests expect false there, which means 0 stands for no window yet.
  int64_t now_ms_ = 10'000;
};

using UtilsFpsCalc = FakeClockTest;
using UtilsPerTimeCalc = FakeClockTest;
using UtilsStartupClock = FakeClockTest;

TEST_F(UtilsFpsCalc, SteadyThirtyEventsPerSecondReportAboutThirtyOnceASecond) {
  // A leftover count, which the call that starts the window must throw away.
  uint32_t counter = 5;
  int64_t time_ms = 0;
  double result = -1;
  EXPECT_FALSE(FpsCalc(&counter, &time_ms, &result));  // starts the window
  EXPECT_EQ(time_ms, now_ms_);
  EXPECT_EQ(counter, 0u);

  // Three windows in a row: after a report the next window starts at once.
  for (int window = 0; window < 3; ++window) {
    SCOPED_TRACE(window);
    for (int event = 1; event <= 30; ++event) {
      now_ms_ += event % 2 != 0 ? 33 : 34;  // 29 events take 971 ms, 30 take 1005
      const bool reported = FpsCalc(&counter, &time_ms, &result);
      if (event < 30) {
        ASSERT_FALSE(reported) << "event " << event;
      } else {
        ASSERT_TRUE(reported);
      }
    }
    // The rate uses the true length of the window: 30 events in 1005 ms give about 29.85, not 30.
    EXPECT_DOUBLE_EQ(result, 30 * 1000.0 / 1005);
    EXPECT_NEAR(result, 30.0, 0.5);
    EXPECT_EQ(counter, 0u);
    EXPECT_EQ(time_ms, now_ms_);
  }
}

TEST_F(UtilsFpsCalc, ReportsOnceTheWindowIsASecondOldAndCountsTheWholeWindow) {
  uint32_t counter = 0;
  int64_t time_ms = 0;
  double result = -1;
  FpsCalc(&counter, &time_ms, &result);
  now_ms_ += 500;
  EXPECT_FALSE(FpsCalc(&counter, &time_ms, &result));
  now_ms_ += 500;  // exactly 1000 ms
  EXPECT_TRUE(FpsCalc(&counter, &time_ms, &result));
  // The call that opened the window is not counted: the two later events in 1000 ms give 2.0,
  // where counting it would give 3.0.
  EXPECT_DOUBLE_EQ(result, 2.0);
  now_ms_ += 2000;  // a late event: one event in 2 s
  EXPECT_TRUE(FpsCalc(&counter, &time_ms, &result));
  // The divisor is the whole 2000 ms that passed, so 1 * 1000 / 2000 gives 0.5.
  EXPECT_DOUBLE_EQ(result, 0.5);
}

TEST_F(UtilsPerTimeCalc, ReportsTheMeanOfTheAccumulatedDurationsOnceASecond) {
  uint32_t counter = 0;
  int64_t accumulated_ms = 0;
  int64_t time_ms = 0;
  double result = -1;
  struct Step {
    int64_t advance_ms;
    int64_t duration_ms;
    bool reports;
    double mean;
  };
  // The fourth step comes 1200 ms after the first and reports 100 / 4 = 25. This also restarts the
  // window, so the last two steps form a new one with (7 + 9) / 2 = 8.
  const Step steps[] = {
      {0, 10, false, 0},    // starts the window; the sample counts
      {400, 20, false, 0},
      {400, 30, false, 0},
      {400, 40, true, 25},  // (10 + 20 + 30 + 40) / 4
      {500, 7, false, 0},
      {500, 9, true, 8},    // exactly 1000 ms later
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(now_ms_);
    now_ms_ += step.advance_ms;
    // The caller adds the duration before the call; PerTimeCalc counts the sample and clears the
    // sum when it reports.
    accumulated_ms += step.duration_ms;
    ASSERT_EQ(PerTimeCalc(&counter, &accumulated_ms, &time_ms, &result), step.reports);
    if (step.reports) {
      EXPECT_DOUBLE_EQ(result, step.mean);
      EXPECT_EQ(counter, 0u);
      EXPECT_EQ(accumulated_ms, 0);
      EXPECT_EQ(time_ms, now_ms_);
    }
  }
}

TEST_F(UtilsPerTimeCalc, NullPointersAreRefused) {
  uint32_t counter = 0;
  int64_t a = 0;
  int64_t t = 0;
  double r = 0;
  EXPECT_FALSE(PerTimeCalc(nullptr, &a, &t, &r));
  EXPECT_FALSE(PerTimeCalc(&counter, nullptr, &t, &r));
  EXPECT_FALSE(PerTimeCalc(&counter, &a, nullptr, &r));
  EXPECT_FALSE(PerTimeCalc(&counter, &a, &t, nullptr));
  EXPECT_FALSE(FpsCalc(nullptr, &t, &r));
  EXPECT_FALSE(FpsCalc(&counter, nullptr, &r));
  EXPECT_FALSE(FpsCalc(&counter, &t, nullptr));
  // A refused call must leave the other arguments alone; had one gone ahead, t would now hold the
  // clock's 10,000.
  EXPECT_EQ(counter, 0u);
  EXPECT_EQ(t, 0);
}

TEST_F(UtilsStartupClock, TestingClockIsUsedUntilRemoved) {
  now_ms_ = 123'456;
  // The hook's value comes back as it is, with no start time subtracted.
  EXPECT_EQ(GetStartupElapsedTimeMilliSecond(), 123'456);
  SetStartupClockForTesting(nullptr, nullptr);
  // The real clock counts milliseconds from the library's load.
  const auto before = std::chrono::steady_clock::now();
  const int64_t first = GetStartupElapsedTimeMilliSecond();
  const auto after_first = std::chrono::steady_clock::now();
  // The wait is measured from a time taken after the first reading, so the two readings are at
  // least 30 ms apart.
  while (std::chrono::steady_clock::now() - after_first < std::chrono::milliseconds(30)) {
  }
  const int64_t second = GetStartupElapsedTimeMilliSecond();
  const auto spent =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before).count();
  EXPECT_GE(first, 0);
  EXPECT_GE(second - first, 29);  // whole milliseconds: one may be lost to rounding
  // Both readings lie within the span measured by spent, so it bounds their difference; the 2
  // allows for values cut to whole milliseconds.
  EXPECT_LE(second - first, spent + 2);
}

}  // namespace
