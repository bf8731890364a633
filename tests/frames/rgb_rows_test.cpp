// The one-pass RGB row pairs against the rows of libyuv's route that they
// stand in for (RGB24ToARGBRow, then ARGBToYRow/ABGRToYRow for each row and
// ARGBToUVRow/ABGRToUVRow for the pair, U and V then interleaved), byte for
// byte, in each form the processor runs, for every combination of the rows
// asked for, at widths around each form's block and its BGR24 slack.
#include <gtest/gtest.h>
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "rgb_rows.h"

namespace {

using Service::RgbLayout;

struct RowCase {
  RgbLayout layout;
  int width;
};

std::string Name(const ::testing::TestParamInfo<RowCase>& info) {
  const char* layout = info.param.layout == RgbLayout::kBgr24 ? "BGR24" : info.param.layout == RgbLayout::kBgra
                                                                              ? "BGRA"
                                                                              : "RGBA";
  return std::string(layout) + "_" + std::to_string(info.param.width);
}

// libyuv's route for one row pair, with its C rows (which, built for x86,
// make the bytes its SIMD rows make).
struct Expected {
  std::vector<uint8_t> y0, y1, uv;
};

Expected Route(RgbLayout layout, const uint8_t* row0, const uint8_t* row1, int width) {
  std::vector<uint8_t> argb0(static_cast<size_t>(width) * 4), argb1(argb0.size());
  const uint8_t* p0 = row0;
  const uint8_t* p1 = row1;
  if (layout == RgbLayout::kBgr24) {
    libyuv::RGB24ToARGBRow_C(row0, argb0.data(), width);
    libyuv::RGB24ToARGBRow_C(row1, argb1.data(), width);
    p0 = argb0.data();
    p1 = argb1.data();
  }
  const int half = (width + 1) / 2;
  Expected e{std::vector<uint8_t>(static_cast<size_t>(width)), std::vector<uint8_t>(static_cast<size_t>(width)),
             std::vector<uint8_t>(static_cast<size_t>(2 * half))};
  std::vector<uint8_t> u(static_cast<size_t>(half)), v(u.size());
  const int stride = static_cast<int>(p1 - p0);
  if (layout == RgbLayout::kRgba) {
    libyuv::ABGRToYRow_C(p0, e.y0.data(), width);
    libyuv::ABGRToYRow_C(p1, e.y1.data(), width);
    libyuv::ABGRToUVRow_C(p0, stride, u.data(), v.data(), width);
  } else {
    libyuv::ARGBToYRow_C(p0, e.y0.data(), width);
    libyuv::ARGBToYRow_C(p1, e.y1.data(), width);
    libyuv::ARGBToUVRow_C(p0, stride, u.data(), v.data(), width);
  }
  libyuv::MergeUVRow_C(u.data(), v.data(), e.uv.data(), half);
  return e;
}

class RgbPairRows : public ::testing::TestWithParam<RowCase> {
 protected:
  void TearDown() override { libyuv::MaskCpuFlags(-1); }
};

TEST_P(RgbPairRows, SameBytesAsLibyuvsRowsInEveryForm) {
  const RowCase c = GetParam();
  const int bpp = c.layout == RgbLayout::kBgr24 ? 3 : 4;
  std::mt19937 random(static_cast<uint32_t>(c.width * 131 + bpp));
  // Each row in a buffer of its own that ends with its last pixel, so that
  // AddressSanitizer sees any read past it.
  std::vector<uint8_t> row0(static_cast<size_t>(c.width) * bpp), row1(row0.size());
  for (uint8_t& b : row0) b = static_cast<uint8_t>(random());
  for (uint8_t& b : row1) b = static_cast<uint8_t>(random());
  const Expected pair = Route(c.layout, row0.data(), row1.data(), c.width);
  // The last row of an odd height is paired with itself.
  const Expected alone = Route(c.layout, row0.data(), row0.data(), c.width);

  struct Form {
    const char* name;
    int mask;
  };
  const Form forms[] = {
      {"AVX2", -1},
      {"SSSE3", libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3}};
  int ran = 0;
  for (const Form& form : forms) {
    libyuv::MaskCpuFlags(form.mask);
    const bool runs = form.mask == -1 ? libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0
                                      : libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0;
    const Service::RgbPairToNV12Row row = Service::ChooseRgbPairToNV12Row(c.layout);
    if (!runs) continue;
    ASSERT_NE(row, nullptr) << form.name;
    ++ran;
    for (int asked = 1; asked < 8; ++asked) {
      SCOPED_TRACE(std::string(form.name) + ", rows asked " + std::to_string(asked));
      const bool want_y0 = (asked & 1) != 0, want_y1 = (asked & 2) != 0, want_uv = (asked & 4) != 0;
      std::vector<uint8_t> y0(pair.y0.size(), 0xEE), y1(pair.y1.size(), 0xEE), uv(pair.uv.size(), 0xEE);
      row(row0.data(), row1.data(), c.width, want_y0 ? y0.data() : nullptr, want_y1 ? y1.data() : nullptr,
          want_uv ? uv.data() : nullptr);
      EXPECT_EQ(y0, want_y0 ? pair.y0 : std::vector<uint8_t>(y0.size(), 0xEE));
      EXPECT_EQ(y1, want_y1 ? pair.y1 : std::vector<uint8_t>(y1.size(), 0xEE));
      EXPECT_EQ(uv, want_uv ? pair.uv : std::vector<uint8_t>(uv.size(), 0xEE));
    }
    std::vector<uint8_t> uv(alone.uv.size(), 0xEE);
    row(row0.data(), row0.data(), c.width, nullptr, nullptr, uv.data());
    EXPECT_EQ(uv, alone.uv) << form.name << ", a row paired with itself";
  }
  if (ran == 0) GTEST_SKIP() << "the processor runs neither form";
}

std::vector<RowCase> Cases() {
  std::vector<RowCase> cases;
  for (RgbLayout layout : {RgbLayout::kBgr24, RgbLayout::kBgra, RgbLayout::kRgba}) {
    for (int width : {1, 2, 3, 15, 16, 17, 18, 19, 31, 32, 33, 34, 35, 47, 48, 63, 64, 65, 66, 641, 1920, 2001}) {
      cases.push_back({layout, width});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, RgbPairRows, ::testing::ValuesIn(Cases()), Name);

}  // namespace
