// The demo host's command line: frame rates as whole numbers or fractions,
// and text from outside shown without raw control characters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console.h"
#include "options.h"

namespace veldra_host {
namespace {

struct RateCase {
  const char* text;
  bool ok;
  uint32_t num;
  uint32_t den;
};

TEST(DemoOptionsTest, FrameRates) {
  const RateCase cases[] = {
      {"30", true, 30, 1},          {"30000/1001", true, 30000, 1001}, {"60/1", true, 60, 1},
      {"1", true, 1, 1},            {"120", true, 120, 1},             {"120000/1000", true, 120, 1},
      {"0", false, 0, 0},           {"121", false, 0, 0},              {"30000/0", false, 0, 0},
      {"1/2", false, 0, 0},         {"4294967295/4294967295", true, 1, 1},
      {"4294967295/1", false, 0, 0}, {"30/", false, 0, 0},             {"/1001", false, 0, 0},
      {"29.97", false, 0, 0},       {"-30", false, 0, 0},              {"30/1/1", false, 0, 0},
  };
  for (const RateCase& c : cases) {
    uint32_t num = 7;
    uint32_t den = 7;
    EXPECT_EQ(ParseFrameRate(c.text, &num, &den), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(num, c.num) << c.text;
      EXPECT_EQ(den, c.den) << c.text;
    } else {
      EXPECT_EQ(num, 7u) << c.text;  // untouched
    }
  }
}

TEST(DemoOptionsTest, FractionalFpsOptionAndRefusalWithoutRawControlCharacters) {
  std::vector<std::string> args = {"veldra-host", "--fps", "30000/1001"};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  DemoOptions options;
  std::string error;
  ASSERT_TRUE(ParseDemoOptions(static_cast<int>(argv.size()), argv.data(), &options, &error)) << error;
  EXPECT_EQ(options.fps_num, 30000u);
  EXPECT_EQ(options.fps_den, 1001u);
  EXPECT_TRUE(options.fps_given);

  std::vector<std::string> bad = {"veldra-host", "--fps", "3\x1b[2J\r0"};
  argv.clear();
  for (std::string& a : bad) argv.push_back(a.data());
  DemoOptions refused;
  EXPECT_FALSE(ParseDemoOptions(static_cast<int>(argv.size()), argv.data(), &refused, &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_EQ(error.find('\r'), std::string::npos) << error;
  EXPECT_NE(error.find("3\\x1b[2J\\x0d0"), std::string::npos) << error;
}

TEST(DemoOptionsTest, PrintableEscapesControlCharactersOnly) {
  EXPECT_EQ(Printable("C420jpeg\r"), "C420jpeg\\x0d");
  EXPECT_EQ(Printable(std::string("a\0b", 3)), "a\\x00b");
  EXPECT_EQ(Printable("tab\there\x7f"), "tab\\x09here\\x7f");
  EXPECT_EQ(Printable("back\\slash"), "back\\\\slash");
  EXPECT_EQ(Printable("caf\xc3\xa9 ok"), "caf\xc3\xa9 ok");  // UTF-8 stays
}

}  // namespace
}  // namespace veldra_host
