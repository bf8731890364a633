// The demo host's command line: frame rates as whole numbers or fractions,
// and text from outside shown without raw control characters.
#include <gtest/gtest.h>

#include <cstdio>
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
  // Accepted rates run from 1 to 120 and come back in lowest terms: 120000/1000 gives 120/1, and
  // 4294967295/4294967295 gives 1/1 although both parts are the largest uint32_t. 1/2 falls below
  // the range and 121 above it.
  const RateCase cases[] = {
      {"30", true, 30, 1},          {"30000/1001", true, 30000, 1001}, {"60/1", true, 60, 1},
      {"1", true, 1, 1},            {"120", true, 120, 1},             {"120000/1000", true, 120, 1},
      {"0", false, 0, 0},           {"121", false, 0, 0},              {"30000/0", false, 0, 0},
      {"1/2", false, 0, 0},         {"4294967295/4294967295", true, 1, 1},
      {"4294967295/1", false, 0, 0}, {"30/", false, 0, 0},             {"/1001", false, 0, 0},
      {"29.97", false, 0, 0},       {"-30", false, 0, 0},              {"30/1/1", false, 0, 0},
  };
  for (const RateCase& c : cases) {
    // No row expects 7, so a stale value can't pass for a parsed one.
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
  // The pointers refer to the strings' own buffers, so `args` must stay unchanged while `argv` is
  // in use.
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
  // The doubled backslashes are literal: the message must spell out \x1b and \x0d as visible text.
  EXPECT_NE(error.find("3\\x1b[2J\\x0d0"), std::string::npos) << error;
}

TEST(DemoOptionsTest, PrintableEscapesControlCharactersOnly) {
  // Every C0 control and DEL, each alone and between letters.
  for (int byte = 0; byte < 0x80; ++byte) {
    // Appending a char rather than a C string keeps byte 0 in the text, which is then three
    // characters long.
    const std::string text = std::string("a") + static_cast<char>(byte) + "b";
    std::string expected;
    if (byte < 0x20 || byte == 0x7f) {
      // An escape needs five chars with its terminator, for example \x1f.
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\x%02x", byte);
      expected = std::string("a") + escaped + "b";
    } else if (byte == '\\') {
      // A backslash is doubled so that a typed \x0d can't be mistaken for an escaped carriage
      // return.
      expected = "a\\\\b";
    } else {
      expected = text;
    }
    EXPECT_EQ(Printable(text), expected) << "byte " << byte;
  }
  EXPECT_EQ(Printable("C420jpeg\r"), "C420jpeg\\x0d");
  EXPECT_EQ(Printable("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5 ok"), "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x8e\xa5 ok");  // UTF-8 stays
  // Bytes of no UTF-8 sequence, a cut sequence and the C1 controls (CSI).
  EXPECT_EQ(Printable("o\xff"), "o\\xff");
  // These are two bytes of a three-byte sequence, and each is escaped by itself.
  EXPECT_EQ(Printable("cut\xe2\x82"), "cut\\xe2\\x82");
  // C2 9B is well-formed UTF-8 for U+009B but is still escaped. The literal is split because a hex
  // escape would otherwise swallow the following 2.
  EXPECT_EQ(Printable("\xc2\x9b" "2J"), "\\xc2\\x9b" "2J");
  EXPECT_EQ(Printable("\xc0\xaf"), "\\xc0\\xaf");  // overlong
}

}  // namespace
}  // namespace veldra_host
