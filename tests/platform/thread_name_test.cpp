#include "platform/thread_name.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#endif

namespace platform {
namespace {

#if defined(__linux__)

// Runs `name_thread` on a fresh thread (so that the test's own thread keeps
// its name) and returns the name the kernel then reports for that thread.
template <typename NameThread>
std::string NameSeenAfter(NameThread name_thread) {
  std::string seen;
  std::thread([&] {
    name_thread();
    char buffer[64] = {};
    if (::pthread_getname_np(::pthread_self(), buffer, sizeof(buffer)) == 0) {
      seen = buffer;
    }
  }).join();
  return seen;
}

struct ThreadNameCase {
  const char* label;
  const char* name;
  const char* expected;

  friend void PrintTo(const ThreadNameCase& c, std::ostream* os) { *os << c.label; }
};

class PlatformThreadName : public ::testing::TestWithParam<ThreadNameCase> {};

TEST_P(PlatformThreadName, KernelReportsTheName) {
  const char* name = GetParam().name;
  EXPECT_EQ(NameSeenAfter([name] { SetCurrentThreadName(name); }), GetParam().expected);
}

// The kernel keeps 15 bytes; a longer name must be cut, not rejected.
INSTANTIATE_TEST_SUITE_P(
    Names, PlatformThreadName,
    ::testing::Values(ThreadNameCase{"Short", "veldra-encoder", "veldra-encoder"},
                      ThreadNameCase{"ExactlyFifteenBytes", "veldra-pull-012", "veldra-pull-012"},
                      ThreadNameCase{"TooLong", "veldra-frame-pump-7", "veldra-frame-pu"},
                      // U+00E9 in bytes 15-16 and U+20AC in bytes 14-16 do not fit whole.
                      ThreadNameCase{"TwoByteCharacterAcrossTheLimit", "abcdefghijklmn\xc3\xa9",
                                     "abcdefghijklmn"},
                      ThreadNameCase{"ThreeByteCharacterAcrossTheLimit",
                                     "abcdefghijklm\xe2\x82\xac", "abcdefghijklm"}),
    [](const ::testing::TestParamInfo<ThreadNameCase>& param_info) { return param_info.param.label; });

TEST(PlatformThreadNameNull, KeepsTheCurrentName) {
  EXPECT_EQ(NameSeenAfter([] {
              SetCurrentThreadName("veldra-before");
              SetCurrentThreadName(nullptr);
            }),
            "veldra-before");
}

#else

TEST(PlatformThreadName, AcceptsAnyName) {
  // Nothing to read back here; the calls must merely be harmless.
  std::thread([] {
    SetCurrentThreadName("veldra-encoder");
    SetCurrentThreadName("a name much longer than any limit an OS puts on thread names");
    SetCurrentThreadName(nullptr);
  }).join();
}

#endif

}  // namespace
}  // namespace platform
