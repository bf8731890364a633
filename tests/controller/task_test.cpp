// What a posted task costs and what the plug-in's catch logs: one allocation
// per task whatever the callable carries, and the caller's own line on an
// "Unexpected exception" line. This program counts the allocations of the
// calling thread through a replaced operator new.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "controller_fixture.h"

namespace {

thread_local bool counting = false;
thread_local size_t allocations = 0;

// Counts the allocations of the calling thread while it lives.
class CountAllocations {
 public:
  CountAllocations() {
    allocations = 0;
    counting = true;
  }
  ~CountAllocations() { counting = false; }
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;
  size_t count() const { return allocations; }
};

}  // namespace

// Every plain form is replaced, so that each pair allocates and frees alike.
// Optimised builds inline these into their callers and then see malloc'd
// blocks given to operator delete; the pairs match, so that warning is off.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
void* operator new(std::size_t size) {
  if (counting) ++allocations;
  if (void* block = std::malloc(size != 0 ? size : 1)) return block;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (counting) ++allocations;
  return std::malloc(size != 0 ? size : 1);
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return ::operator new(size, tag); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace controller_test {
namespace {

class TaskTest : public ControllerTest {};

// A callable far larger than any function object keeps inline, as the job
// results' copies are: the task is still one block.
TEST_F(TaskTest, APostedTaskIsOneAllocation) {
  ASSERT_NE(Create(), nullptr);
  struct Payload {
    int64_t values[16];
  };
  Payload payload{};
  payload.values[15] = 42;
  auto seen = std::make_shared<int64_t>(0);
  std::shared_ptr<std::function<void()>> task;
  size_t count = 0;
  {
    CountAllocations scope;
    task = peer().MakeTask([payload, seen] { *seen = payload.values[15]; });
    count = scope.count();
  }
  EXPECT_EQ(count, 1u);
  ASSERT_NE(task, nullptr);
  (*task)();
  EXPECT_EQ(*seen, 42);

  // Posted, the same kind of task runs on the pumper as before.
  // Shared with the task, which may still be inside CountDown when Wait
  // returns here.
  auto ran = std::make_shared<fakes::Latch>(1, "posted task");
  peer().PostTask([payload, ran] {
    if (payload.values[15] == 42) ran->CountDown();
  });
  EXPECT_TRUE(ran->Wait(std::chrono::seconds(10)));
}

TEST(CatchAllTest, UnexpectedExceptionNamesTheCallersLine) {
  fakes::LogCapture log;
  const int with_result = __LINE__ + 1;
  const int result = veldra_log::CatchAll("source", "Fn::A", 7, []() -> int { throw std::runtime_error("boom"); });
  const int without_result = __LINE__ + 1;
  veldra_log::CatchAll("source", "Fn::B", [] { throw 3; });

  EXPECT_EQ(result, 7);
  const std::vector<fakes::CapturedLogLine> lines = log.LinesContaining(L"Unexpected exception");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].function, "Fn::A");
  EXPECT_EQ(lines[0].text, L"Unexpected exception: boom.");
  EXPECT_EQ(lines[0].source_line, with_result);
  EXPECT_EQ(lines[1].function, "Fn::B");
  EXPECT_EQ(lines[1].source_line, without_result);
}

}  // namespace
}  // namespace controller_test
