/*
 * Tests three parts of the utils API: the root folder lookup, the search path registry and the
 * memory copy. The root tests set or clear one environment variable through a scoped guard, then
 * check the returned length against what landed in the buffer. The search path tests measure the
 * registry's count relative to its value at the start, so entries already present do not matter,
 * and remove every cookie they add.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utils.h"

namespace {

using utils_test::Latch;
using utils_test::ScopedEnvironment;
using utils_test::TempFolder;

constexpr char kRootVariable[] = "ORVANE_ROOT_PATH";

// A buffer the folder and its terminator fit in gets them and the length;
// a smaller one gets no part of the folder, only an empty string, and the
// capacity needed: a cut folder would name another one.
TEST(UtilsRootPath, EnvironmentValueIsWrittenWholeOrNotAtAll) {
  // UTF-8 in the environment, independent of the C locale.
  ScopedEnvironment root(kRootVariable, std::string("/opt/\xC3\xB6rvane/root"));
  const std::wstring expected = L"/opt/\u00f6rvane/root";
  const auto length = static_cast<uint32_t>(expected.size());
  EXPECT_EQ(OSGetOrvaneRootPathW(nullptr, 100), length + 1);

  // The expected text has 16 characters, so capacity 16 is still one short and must return 17,
  // while 17 fits the terminator too and must return 16.
  const uint32_t capacities[] = {0, 1, 2, 6, length, length + 1, 64};
  for (const uint32_t capacity : capacities) {
    SCOPED_TRACE(capacity);
    constexpr wchar_t kCanary = L'#';
    std::wstring buffer(80, kCanary);
    const bool fits = capacity > length;
    EXPECT_EQ(OSGetOrvaneRootPathW(buffer.data(), capacity), fits ? length : length + 1);
    // With capacity 0 there is no room even for a terminator, so the buffer must stay untouched.
    if (capacity == 0) {
      EXPECT_EQ(buffer, std::wstring(80, kCanary));
      continue;
    }
    const size_t written = fits ? length : 0;
    EXPECT_EQ(buffer.substr(0, written), expected.substr(0, written));
    EXPECT_EQ(buffer[written], L'\0');
    // The buffer is longer than the largest capacity tried, so a write past the terminator shows
    // up as a lost canary.
    EXPECT_EQ(buffer.substr(written + 1), std::wstring(80 - written - 1, kCanary));
  }
}

TEST(UtilsRootPath, EmptyEnvironmentValueGivesAnEmptyRoot) {
  ScopedEnvironment root(kRootVariable, std::string());
  wchar_t buffer[8] = {L'#', L'#'};
  EXPECT_EQ(OSGetOrvaneRootPathW(buffer, 8), 0u);
  EXPECT_EQ(buffer[0], L'\0');
}

TEST(UtilsRootPath, WithoutEnvironmentItIsTheFolderOfTheLibrary) {
  ScopedEnvironment root(kRootVariable, std::nullopt);
  // A call without a buffer gives the size including the terminator, hence the subtraction below
  // for the bare length.
  const uint32_t needed = OSGetOrvaneRootPathW(nullptr, 0);
  ASSERT_GT(needed, 1u);
  const uint32_t length = needed - 1;
  std::wstring folder(needed, L'\0');
  ASSERT_EQ(OSGetOrvaneRootPathW(folder.data(), needed), length);
  folder.resize(length);
  EXPECT_NE(folder.back(), L'/');
  EXPECT_NE(folder.back(), L'\\');
  const std::filesystem::path path(folder);
  EXPECT_TRUE(std::filesystem::exists(path / UTILS_LIBRARY_FILE_NAME)) << path;
  // Compares the folders themselves rather than their spelling, so a differently written path to
  // the same place passes.
  EXPECT_TRUE(std::filesystem::equivalent(path, UTILS_LIBRARY_DIR)) << path;
}

TEST(UtilsSearchPath, AddAndRemoveKeepTheCount) {
  TempFolder first;
  TempFolder second;
  const size_t base = GetSearchPathCountForTesting();
  EXPECT_EQ(AddSearchPath(nullptr), 0);
  EXPECT_EQ(AddSearchPath(L""), 0);
  EXPECT_EQ(GetSearchPathCountForTesting(), base);

  const int32_t a = AddSearchPath(first.wide().c_str());
  const int32_t b = AddSearchPath(second.wide().c_str());
  EXPECT_GT(a, 0);
  EXPECT_GT(b, 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetSearchPathCountForTesting(), base + 2);

  RemoveSearchPath(a);
  EXPECT_EQ(GetSearchPathCountForTesting(), base + 1);
  // The cookie already removed comes first: removing it twice must not take the other entry with
  // it.
  for (const int32_t unknown : {a, 0, -1, b + 1000}) RemoveSearchPath(unknown);
  EXPECT_EQ(GetSearchPathCountForTesting(), base + 1);
  RemoveSearchPath(b);
  EXPECT_EQ(GetSearchPathCountForTesting(), base);
}

TEST(UtilsSearchPath, ConcurrentCallersGetDistinctCookies) {
  constexpr int kThreads = 8;
  constexpr int kEach = 100;
  TempFolder folder;
  const std::wstring name = folder.wide();
  const size_t base = GetSearchPathCountForTesting();
  // Sized up front, so each thread appends only to its own element and needs no lock.
  std::vector<std::vector<int32_t>> cookies(kThreads);
  Latch added(kThreads);
  Latch remove(1);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) cookies[t].push_back(AddSearchPath(name.c_str()));
      added.CountDown();
      remove.WaitFor();
      for (const int32_t cookie : cookies[t]) RemoveSearchPath(cookie);
    });
  }
  // Kept for later instead of asserted here: a fatal assertion would return while the threads are
  // still joinable, which terminates the process.
  const bool all_added = added.WaitFor();
  const size_t count_while_added = GetSearchPathCountForTesting();
  remove.CountDown();
  for (std::thread& thread : threads) thread.join();

  ASSERT_TRUE(all_added);
  // All 800 additions name the same folder, so duplicates must count separately.
  EXPECT_EQ(count_while_added, base + kThreads * kEach);
  std::set<int32_t> distinct;
  for (const auto& each : cookies) distinct.insert(each.begin(), each.end());
  EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
  EXPECT_EQ(distinct.count(0), 0u);
  EXPECT_EQ(GetSearchPathCountForTesting(), base);
}

TEST(UtilsFastMemCpy, CopiesAndReturnsTheDestination) {
  std::vector<unsigned char> source(4099);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<unsigned char>(i * 7);
  // One byte longer than the source; the last 0xEE reveals a copy that runs over.
  std::vector<unsigned char> destination(source.size() + 1, 0xEE);
  EXPECT_EQ(FastMemCpy(destination.data(), source.data(), source.size()), destination.data());
  EXPECT_TRUE(std::equal(source.begin(), source.end(), destination.begin()));
  EXPECT_EQ(destination.back(), 0xEE);
  // A size of zero must accept null pointers and still return the destination.
  EXPECT_EQ(FastMemCpy(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(FastMemCpy(destination.data(), nullptr, 0), destination.data());
}

}  // namespace
