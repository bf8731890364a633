#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "test_support.h"
#include "utils.h"

namespace {

using utils_test::Latch;
using utils_test::ScopedEnvironment;
using utils_test::TempFolder;

constexpr int kLevel = 20000;

// Holds its own string copies, so a test can read them after the observer call has returned.
struct Captured {
  int level;
  std::string source_file;
  int source_line;
  std::string function_name;
  std::wstring text;
};

// Sends the log to a fresh folder and captures what the observer receives.
class LogFixture : public ::testing::Test {
 protected:
  // The old folder is saved before the assertion, because GoogleTest runs TearDown even when SetUp
  // fails, and TearDown needs the saved value.
  void SetUp() override {
    previous_folder_ = GetLogFilePath();
    ASSERT_TRUE(SetLogFilePath(folder_.wide().c_str()));
    SetLogObserver(&LogFixture::Capture, this);
  }
  // The observer is removed because the library holds a raw pointer to this fixture, which is
  // about to be destroyed. Members die after TearDown, so the log has already left folder_ when
  // that folder is cleaned up.
  void TearDown() override {
    SetLogObserver(nullptr, nullptr);
    SetLogFilePath(previous_folder_.c_str());
  }

  // Runs with the library's log lock held, so no lock of its own.
  static void Capture(const LogRecord* record, void* self) {
    static_cast<LogFixture*>(self)->records_.push_back(
        {record->level, record->source_file, record->source_line, record->function_name, record->text});
  }

  // Binary mode keeps the bytes as written, so a stray carriage return would show up in a
  // comparison. A missing file gives an empty vector, since the first getline fails.
  std::vector<std::string> ReadLogFile() const {
    std::ifstream file(folder_.path() / "orvane_sdk.log", std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) lines.push_back(line);
    return lines;
  }

  std::wstring previous_folder_;
  TempFolder folder_;
  std::vector<Captured> records_;
};

using UtilsLog = LogFixture;

TEST_F(UtilsLog, DeliversTheRecordToTheObserverThenToTheFile) {
  WriteLog(30000, "src/module.cpp", 77, "Ns::Class::Run", L"caf\u00e9 %d\n", 5);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, 30000);
  EXPECT_EQ(records_[0].source_file, "src/module.cpp");
  EXPECT_EQ(records_[0].source_line, 77);
  EXPECT_EQ(records_[0].function_name, "Ns::Class::Run");
  EXPECT_EQ(records_[0].text, L"caf\u00e9 5");  // no trailing line break

  // From here on only the file may grow: one record stays in memory while the file gets a second
  // line.
  SetLogObserver(nullptr, nullptr);
  WriteLog(40000, "b.cpp", 1, "F", L"second");
  EXPECT_EQ(records_.size(), 1u);

  // The file is read straight after WriteLog returned, so a line still sitting in a buffer would
  // fail the test.
  const std::vector<std::string> lines = ReadLogFile();
  ASSERT_EQ(lines.size(), 2u);
  // [date time.ms] [level] [thread] source:line function: text, in UTF-8.
  const std::regex first(
      R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] \[30000\] \[\d+\] src/module\.cpp:77 Ns::Class::Run: caf\xC3\xA9 5$)");
  EXPECT_TRUE(std::regex_match(lines[0], first)) << lines[0];
  EXPECT_NE(lines[1].find("[40000]"), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("b.cpp:1 F: second"), std::string::npos) << lines[1];
}

TEST_F(UtilsLog, ConcurrentWritersLoseNoLineAndInterleaveNone) {
  constexpr int kThreads = 16;
  constexpr int kLinesEach = 500;
  const std::wstring padding(120, L'x');  // long lines, so a torn write would show
  // Holds the writers back until the last thread exists, so that their calls overlap.
  Latch go(1);
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      go.WaitFor();
      for (int i = 0; i < kLinesEach; ++i) WriteLog(kLevel, "w.cpp", t, "W", L"writer %d line %d %ls", t, i, padding.c_str());
    });
  }
  go.CountDown();
  // The joins make it valid to read records_ below without a lock.
  for (std::thread& writer : writers) writer.join();

  // The observer: every line whole, each writer's lines in its order.
  ASSERT_EQ(records_.size(), static_cast<size_t>(kThreads * kLinesEach));
  std::vector<std::pair<int, int>> observed;
  for (const Captured& record : records_) {
    int t = -1;
    int i = -1;
    // The two numbers are parsed first and the whole text is then rebuilt from them. A record with
    // a piece of another line mixed in could still parse, but would not equal the rebuilt text.
    ASSERT_EQ(std::swscanf(record.text.c_str(), L"writer %d line %d", &t, &i), 2) << record.text;
    ASSERT_TRUE(t >= 0 && t < kThreads);
    ASSERT_EQ(record.text, L"writer " + std::to_wstring(t) + L" line " + std::to_wstring(i) + L" " + padding);
    observed.emplace_back(t, i);
  }
  // The file: the same lines in the same total order.
  const std::vector<std::string> lines = ReadLogFile();
  ASSERT_EQ(lines.size(), observed.size());
  const std::string narrow_padding(padding.begin(), padding.end());
  std::vector<int> next(kThreads, 0);
  for (size_t n = 0; n < lines.size(); ++n) {
    // Line n of the file is checked against record n, so both must have seen the 16 * 500 = 8000
    // lines in one common order.
    const auto [t, i] = observed[n];
    const std::string expected_end =
        "W: writer " + std::to_string(t) + " line " + std::to_string(i) + " " + narrow_padding;
    // Guards the subtraction in the next line: on a shorter line it would wrap around and substr
    // would throw.
    ASSERT_GE(lines[n].size(), expected_end.size());
    ASSERT_EQ(lines[n].substr(lines[n].size() - expected_end.size()), expected_end) << "line " << n;
    // Each writer must count 0, 1, 2 and so on without a gap or a repeat. Together with the total
    // this rules out a lost line being hidden by a doubled one.
    ASSERT_EQ(i, next[t]) << "writer " << t;
    next[t] = i + 1;
  }
}

TEST_F(UtilsLog, ObserverThatLogsDoesNotDeadlock) {
  SetLogObserver(
      [](const LogRecord* record, void* self) {
        WriteLog(kLevel, "nested.cpp", 1, "Nested", L"nested");  // dropped
        LogFixture::Capture(record, self);
      },
      static_cast<LogFixture*>(this));
  utils_test::ExpectReturnsWithin("WriteLog with an observer that logs",
                                  [] { WriteLog(kLevel, "outer.cpp", 2, "Outer", L"outer"); });
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, L"outer");
  EXPECT_EQ(ReadLogFile().size(), 1u);
}

TEST_F(UtilsLog, ChosenFolderIsCreatedAndEarlierPathsStayValid) {
  // Keeps the raw pointer on purpose, with a copy of its text to compare against once the folder
  // has changed.
  const wchar_t* before = GetLogFilePath();
  const std::wstring before_copy = before;
  EXPECT_FALSE(SetLogFilePath(nullptr));
  EXPECT_FALSE(SetLogFilePath(L""));
  EXPECT_EQ(std::wstring(GetLogFilePath()), before_copy);

  const std::filesystem::path nested = folder_.path() / "a" / "b";
  ASSERT_TRUE(SetLogFilePath(nested.wstring().c_str()));
  // An explicitly chosen folder exists as soon as the call returns, with its missing parents,
  // before a line is written.
  EXPECT_TRUE(std::filesystem::is_directory(nested));
  EXPECT_EQ(std::wstring(GetLogFilePath()), nested.wstring());
  EXPECT_EQ(std::wstring(before), before_copy);  // the old pointer is still valid

  WriteLog(kLevel, "n.cpp", 3, "N", L"into the nested folder");
  std::ifstream file(nested / "orvane_sdk.log");
  std::string line;
  ASSERT_TRUE(std::getline(file, line));
  EXPECT_NE(line.find("into the nested folder"), std::string::npos);
  EXPECT_TRUE(ReadLogFile().empty());
}

TEST_F(UtilsLog, FailuresOfTheFileDoNotFailTheCaller) {
  // A folder that cannot be created (its parent is a file) is refused.
  const std::filesystem::path file_as_parent = folder_.path() / "plain-file";
  std::ofstream(file_as_parent) << "x";
  EXPECT_FALSE(SetLogFilePath((file_as_parent / "logs").wstring().c_str()));
  EXPECT_EQ(std::wstring(GetLogFilePath()), folder_.wide());

  // A log file that cannot be opened (a folder holds its name) is skipped.
  const std::filesystem::path blocked = folder_.path() / "blocked";
  // The folder itself is usable, so SetLogFilePath succeeds and the failure comes only when the
  // log file is opened.
  std::filesystem::create_directories(blocked / "orvane_sdk.log");
  ASSERT_TRUE(SetLogFilePath(blocked.wstring().c_str()));
  WriteLog(kLevel, "f.cpp", 4, "F", L"still delivered");
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, L"still delivered");
}

// Each case writes one line through WriteLog and names the text it must give.
struct FormatCase {
  const char* name;
  // A plain function pointer: the lambdas in the table capture nothing, so they convert to it and
  // carry their arguments inside.
  void (*write)();
  const wchar_t* expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.name; }

#define LOG_FORMAT(...) WriteLog(kLevel, "format.cpp", 1, "Format", __VA_ARGS__)

const FormatCase kFormatCases[] = {
    {"IntegersAndStrings",
     [] { LOG_FORMAT(L"%d %u %hs %ls %I64d %lld", -42, 42u, "narrow", L"wide", int64_t{-9000000000}, 1234567890123LL); },
     L"-42 42 narrow wide -9000000000 1234567890123"},
    // The Microsoft runtime's rules for wide formats: %s and %c are wide,
    // %hs, %hc, %S and %C narrow, %ls, %lc, %ws and %wc wide.
    // Wide texts hold several characters and wide characters lie beyond one
    // byte, so that one read as narrow text would show.
    {"MicrosoftWideRules",
     [] { LOG_FORMAT(L"%s|%hs|%S|%ls|%I64d|%c|%hc", L"aa", "b", "c", L"dd", 5LL, L'\u20ac', 'f'); },
     L"aa|b|c|dd|5|\u20ac|f"},
    {"MicrosoftWideRulesUpperCaseAndOverrides",
     [] {
       LOG_FORMAT(L"%C|%hS|%lS|%lC|%hC|%ws|%wc|%wS|%wC|%I32d", 'g', "h", L"ii", L'\u4e2d', 'k', L"ll", L'\u20ac',
                  L"nn", L'\u0151', int32_t{-6});
     },
     L"g|h|ii|\u4e2d|k|ll|\u20ac|nn|\u0151|-6"},
    {"FlagsWidthPrecision",
     [] { LOG_FORMAT(L"[%5.2f] [%-6d] [%06.1f] [%+d] [% d] [%5s] [%-5hs] [%.2s] [%.3d]", 3.14159, 42, 2.5, 7, 7, L"ab", "ab", L"abc", 5); },
     L"[ 3.14] [42    ] [0002.5] [+7] [ 7] [   ab] [ab   ] [ab] [005]"},
    // A '0' flag pads every conversion with zeros, unless '-' is given.
    {"ZeroFlagPadsTextToo",
     [] {
       LOG_FORMAT(L"[%05s] [%05hs] [%03c] [%-05s] [%05d] [%05.1d]", L"ab", "cd", static_cast<wint_t>(L'e'), L"f", -42,
                  7);
     },
     L"[000ab] [000cd] [00e] [f    ] [-0042] [    7]"},
    {"StarWidthAndPrecision",
     [] { LOG_FORMAT(L"[%*d] [%-*d] [%*d] [%.*f] [%.*hs] [%.*d]", 4, 7, 3, 8, -3, 9, 2, 2.5678, 2, "xyz", -1, 6); },
     L"[   7] [8  ] [9  ] [2.57] [xy] [6]"},
    {"PercentAndRadix",
     [] { LOG_FORMAT(L"100%% %x %X %#x %o %#o %i", 255, 255u, 255, 8, 8, -3); },
     L"100% ff FF 0xff 10 010 -3"},
    {"LengthModifiers",
     [] {
       // The short forms cut the value to their size: 255 as a signed char is -1, 65537 as a short
       // is 1, 257 as an unsigned char is 1 and 65541 as an unsigned short is 5.
       LOG_FORMAT(L"%hhd %hd %hhu %hu %ld %lu %zu %zd %jd %td %I32d %I64u %Id %Iu %llx", 255, 65537, 257, 65541, -5L, 5UL,
                  size_t{12}, ptrdiff_t{-12}, intmax_t{-3}, ptrdiff_t{4}, int32_t{-7}, UINT64_MAX, ptrdiff_t{-9},
                  size_t{9}, 0xabcLL);
     },
     L"-1 1 1 5 -5 5 12 -12 -3 4 -7 18446744073709551615 -9 9 abc"},
    {"FloatingPoint",
     [] { LOG_FORMAT(L"%f %e %E %g %G %F %Lf %.0f %a", 1.5, 12345.678, 0.00012, 0.0001, 1e20, 2.5, 2.25L, 3.0, 1.0); },
     L"1.500000 1.234568e+04 1.200000E-04 0.0001 1E+20 2.500000 2.250000 3 0x1p+0"},
    {"Characters",
     [] { LOG_FORMAT(L"%hc%c %lc %C [%3c] [%-2hc]", 'o', static_cast<wint_t>(L'k'), static_cast<wint_t>(L'W'), 'Z', static_cast<wint_t>(L'x'), 'y'); },
     L"ok W Z [  x] [y ]"},
    {"NullStrings",
     [] { LOG_FORMAT(L"%hs|%ls|%S|%.3s", static_cast<const char*>(nullptr), static_cast<const wchar_t*>(nullptr), static_cast<const char*>(nullptr), L"abcdef"); },
     L"(null)|(null)|(null)|abc"},
    // Narrow text is converted a byte at a time, as the "C" locale does: UTF-8
    // is not decoded. Wide text is taken as it is.
    {"NarrowTextIsWidenedByteByByte",
     [] {
       LOG_FORMAT(L"%hs|%ls|%.1hs|%hc|%C|%3S|%S", "\xC3\xA9", L"\u00e9\u20ac\U0001F600", "\xC3\xA9x", '\xE9', '\x80',
                  "\xC3\xA9", "\x7F\xFF");
     },
     L"\u00c3\u00a9|\u00e9\u20ac\U0001F600|\u00c3|\u00e9|\u0080| \u00c3\u00a9|\u007f\u00ff"},
    {"CountedStrings",
     [] {
       struct Narrow {
         unsigned short length, maximum_length;
         const char* buffer;
       };
       struct Wide {
         unsigned short length, maximum_length;
         const wchar_t* buffer;
       };
       static const Narrow narrow{3, 8, "abcdef"};
       static const Wide wide{static_cast<unsigned short>(2 * sizeof(wchar_t)), 8, L"\u20acxyz"};
       LOG_FORMAT(L"%Z|%wZ|%hZ", &narrow, &wide, static_cast<const Narrow*>(nullptr));
     },
     L"abc|\u20acx|(null)"},
    // As the Microsoft runtime prints addresses: upper-case, every digit.
    {"Pointers",
     [] { LOG_FORMAT(L"%p [%10p]", reinterpret_cast<void*>(uintptr_t{0xabc}), static_cast<void*>(nullptr)); },
     sizeof(void*) == 8 ? L"0000000000000ABC [0000000000000000]" : L"00000ABC [  00000000]"},
    {"TrailingLineBreaksAreDropped", [] { LOG_FORMAT(L"text\r\n\n"); }, L"text"},
};

// LogFixture already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class UtilsLogFormat : public LogFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(UtilsLogFormat, FormatsAlikeOnEveryPlatform) {
  GetParam().write();
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, GetParam().expected);
}

// What the Microsoft runtime refuses as an invalid parameter is not
// formatted at all, and no argument is read: the line says so.
TEST_F(UtilsLog, FormatsTheRuntimeRefusesAreReportedWhole) {
  const wchar_t* const refused[] = {L"%d then %", L"%5%", L"%-%", L"%d %y", L"%5k", L"%n", L"%1$d", L"%.", L"%ll",
                                    L"%I64"};
  for (const wchar_t* format : refused) {
    SCOPED_TRACE(testing::PrintToString(std::wstring(format)));
    records_.clear();
    // A pointer that would fault if a conversion read it as a string.
    WriteLog(kLevel, "f.cpp", 1, "F", format, 7, reinterpret_cast<const wchar_t*>(uintptr_t{1}));
    ASSERT_EQ(records_.size(), 1u);
    EXPECT_EQ(records_[0].text, std::wstring(L"Invalid log format: ") + format);
  }
  records_.clear();
  WriteLog(kLevel, "f.cpp", 1, "F", L"100%% and %%5 %d%%", 3);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].text, L"100% and %5 3%");
}

INSTANTIATE_TEST_SUITE_P(Cases, UtilsLogFormat, ::testing::ValuesIn(kFormatCases),
                         [](const ::testing::TestParamInfo<FormatCase>& param_info) {
                           return std::string(param_info.param.name);
                         });

// The default folder is chosen once per process, so each case runs in a new
// process (a death test in the "threadsafe" style re-runs this binary).
struct DefaultFolderCase {
  const char* name;
  // No value means the variable is absent, an empty string that it is present but empty. "custom"
  // is replaced by a folder under the test's own root.
  std::optional<std::string> log_path;  // ORVANE_LOG_PATH
  std::optional<std::string> tmpdir;    // TMPDIR
  std::string expected;                 // "" : the value of ORVANE_LOG_PATH
};

void PrintTo(const DefaultFolderCase& c, std::ostream* out) { *out << c.name; }

class UtilsLogDefaultFolder : public ::testing::TestWithParam<DefaultFolderCase> {};

TEST_P(UtilsLogDefaultFolder, FollowsTheEnvironment) {
  const DefaultFolderCase& c = GetParam();
#if defined(_WIN32)
  if (!c.expected.empty()) GTEST_SKIP() << "Windows takes the temporary folder from GetTempPathW";
#endif
  // The child runs the test from its start and so makes a root of its own, which is why the
  // expected path is worked out inside the child.
  TempFolder root;
  const std::filesystem::path custom = root.path() / "custom-logs";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Both variables are set before the first GetLogFilePath call, since that call may settle the
  // folder for good. The exit code tells what went wrong: 1 for another folder, 2 for a folder
  // that existed before the first line, 3 for no log file after it.
  EXPECT_EXIT(
      {
        const std::optional<std::string> log_path = c.log_path && *c.log_path == "custom" ? custom.string() : c.log_path;
        utils_test::SetEnvironment("ORVANE_LOG_PATH", log_path);
        utils_test::SetEnvironment("TMPDIR", c.tmpdir);
        const std::filesystem::path expected = c.expected.empty() ? custom : std::filesystem::path(c.expected);
        int failure = 0;
        if (std::wstring(GetLogFilePath()) != expected.wstring()) {
          failure = 1;
        } else if (c.expected.empty()) {
          // Created when the first line is written.
          const bool existed_before = std::filesystem::exists(custom);
          // A line is written only in the case whose folder lies under root; the other cases name
          // shared places where a file would be left behind.
          WriteLog(kLevel, "d.cpp", 1, "D", L"first line");
          if (existed_before) failure = 2;
          else if (!std::filesystem::exists(custom / "orvane_sdk.log")) failure = 3;
        }
        std::error_code ignored;
        std::filesystem::remove_all(root.path(), ignored);  // exit skips the destructor
        std::exit(failure);
      },
      ::testing::ExitedWithCode(0), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UtilsLogDefaultFolder,
    ::testing::Values(DefaultFolderCase{"FromOrvaneLogPath", "custom", "/ignored", ""},
                      DefaultFolderCase{"EmptyLogPathFallsBackToTmpdir", "", "/var/tmp-x/", "/var/tmp-x/orvane-logs"},
                      DefaultFolderCase{"WithoutBothUsesTmp", std::nullopt, std::nullopt, "/tmp/orvane-logs"}),
    [](const ::testing::TestParamInfo<DefaultFolderCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
