// The one-pass row pairs against the rows of libyuv's route that they stand
// in for, byte for byte, in each form the processor runs, for every
// combination of the rows asked for, at widths around each form's block
// (and BGR24's slack): RGB24ToARGBRow, then ARGBToYRow/ABGRToYRow for each
// row and ARGBToUVRow/ABGRToUVRow for the pair, U and V then interleaved;
// UYVY's SplitUVRow on each row and InterpolateRow at one half; I422's
// chroma halved by I422ToI420 and interleaved by MergeUVRow.
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "pair_rows.h"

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

// Each form the processor runs, as libyuv's flags select it.
struct Form {
  const char* name;
  int mask;
};
constexpr Form kForms[] = {
    {"AVX2", -1}, {"SSSE3", libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3}};

bool FormRuns(const Form& form) {
  return form.mask == -1 ? libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0
                         : libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0;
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

  int ran = 0;
  for (const Form& form : kForms) {
    libyuv::MaskCpuFlags(form.mask);
    if (!FormRuns(form)) continue;
    const Service::RgbPairToNV12Row row = Service::ChooseRgbPairToNV12Row(c.layout);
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

class UyvyPairRows : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { libyuv::MaskCpuFlags(-1); }
};

TEST_P(UyvyPairRows, SameBytesAsLibyuvsRowsInEveryForm) {
  const int width = GetParam();
  const int even = (width + 1) / 2 * 2;  // a UYVY row holds whole pixel pairs
  std::mt19937 random(static_cast<uint32_t>(width * 977));
  std::vector<uint8_t> row0(static_cast<size_t>(even) * 2), row1(row0.size());
  for (uint8_t& b : row0) b = static_cast<uint8_t>(random());
  for (uint8_t& b : row1) b = static_cast<uint8_t>(random());
  // The route: each row split, then the two UV rows blended half and half.
  std::vector<uint8_t> uv0(static_cast<size_t>(even)), uv1(uv0.size()), y0_all(uv0.size()), y1_all(uv0.size());
  libyuv::SplitUVRow_C(row0.data(), uv0.data(), y0_all.data(), even);
  libyuv::SplitUVRow_C(row1.data(), uv1.data(), y1_all.data(), even);
  std::vector<uint8_t> pair_uv(uv0.size());
  libyuv::InterpolateRow_C(pair_uv.data(), uv0.data(), uv1.data() - uv0.data(), even, 128);
  const std::vector<uint8_t> want_y0(y0_all.begin(), y0_all.begin() + width);
  const std::vector<uint8_t> want_y1(y1_all.begin(), y1_all.begin() + width);
  int ran = 0;
  for (const Form& form : kForms) {
    libyuv::MaskCpuFlags(form.mask);
    if (!FormRuns(form)) continue;
    const Service::UyvyPairToNV12Row row = Service::ChooseUyvyPairToNV12Row();
    ASSERT_NE(row, nullptr) << form.name;
    ++ran;
    for (int asked = 1; asked < 8; ++asked) {
      SCOPED_TRACE(std::string(form.name) + ", rows asked " + std::to_string(asked));
      const bool want_a = (asked & 1) != 0, want_b = (asked & 2) != 0, want_uv = (asked & 4) != 0;
      std::vector<uint8_t> y0(want_y0.size(), 0xEE), y1(want_y1.size(), 0xEE), uv(pair_uv.size(), 0xEE);
      row(row0.data(), row1.data(), width, want_a ? y0.data() : nullptr, want_b ? y1.data() : nullptr,
          want_uv ? uv.data() : nullptr);
      EXPECT_EQ(y0, want_a ? want_y0 : std::vector<uint8_t>(y0.size(), 0xEE));
      EXPECT_EQ(y1, want_b ? want_y1 : std::vector<uint8_t>(y1.size(), 0xEE));
      EXPECT_EQ(uv, want_uv ? pair_uv : std::vector<uint8_t>(uv.size(), 0xEE));
    }
    std::vector<uint8_t> uv(uv0.size(), 0xEE);
    row(row0.data(), row0.data(), width, nullptr, nullptr, uv.data());
    EXPECT_EQ(uv, uv0) << form.name << ", a row paired with itself";
  }
  if (ran == 0) GTEST_SKIP() << "the processor runs neither form";
}

INSTANTIATE_TEST_SUITE_P(Table, UyvyPairRows,
                         ::testing::Values(1, 2, 3, 15, 16, 17, 31, 32, 33, 47, 63, 64, 65, 641, 1920, 2001));

class I422ChromaRows : public ::testing::TestWithParam<int> {
 protected:
  void TearDown() override { libyuv::MaskCpuFlags(-1); }
};

TEST_P(I422ChromaRows, SameBytesAsI422ToI420ThenMergeUV) {
  const int width = GetParam();
  const int pairs = (width + 1) / 2;
  std::mt19937 random(static_cast<uint32_t>(width * 389));
  // Two rows of each chroma plane, each in a buffer of its own.
  std::vector<uint8_t> u0(static_cast<size_t>(pairs)), u1(u0.size()), v0(u0.size()), v1(u0.size());
  for (auto* plane : {&u0, &u1, &v0, &v1}) {
    for (uint8_t& b : *plane) b = static_cast<uint8_t>(random());
  }
  // The route on a picture two rows high, its chroma planes' rows at the
  // distance of these buffers.
  std::vector<uint8_t> u(u0.size()), v(u0.size()), want(static_cast<size_t>(2 * pairs));
  std::vector<uint8_t> y(static_cast<size_t>(width) * 2);
  ASSERT_EQ(libyuv::I422ToI420(y.data(), width, u0.data(), static_cast<int>(u1.data() - u0.data()), v0.data(),
                               static_cast<int>(v1.data() - v0.data()), nullptr, 0, u.data(), pairs, v.data(), pairs,
                               width, 2),
            0);
  libyuv::MergeUVRow_C(u.data(), v.data(), want.data(), pairs);
  int ran = 0;
  for (const Form& form : kForms) {
    libyuv::MaskCpuFlags(form.mask);
    if (!FormRuns(form)) continue;
    const Service::I422ChromaToUVRow row = Service::ChooseI422ChromaToUVRow();
    ASSERT_NE(row, nullptr) << form.name;
    ++ran;
    std::vector<uint8_t> uv(want.size(), 0xEE);
    row(u0.data(), u1.data(), v0.data(), v1.data(), uv.data(), pairs);
    EXPECT_EQ(uv, want) << form.name;
  }
  if (ran == 0) GTEST_SKIP() << "the processor runs neither form";
}

// From 3 on: libyuv samples rather than averages chroma one sample wide,
// which the plug-in leaves to it (the strip table covers that).
INSTANTIATE_TEST_SUITE_P(Table, I422ChromaRows, ::testing::Values(3, 4, 31, 32, 33, 63, 64, 65, 66, 641, 1920, 2001));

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
