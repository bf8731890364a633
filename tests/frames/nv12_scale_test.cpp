// NV12ScaleNearest against libyuv's NV12Scale with kFilterNone, byte for byte:
// every destination byte (stride padding included, so nothing is written
// outside the rows) and the result, for every gather kernel this processor
// runs. Source planes are allocated to their last byte, so a read past the
// rows shows under AddressSanitizer.
#include <gtest/gtest.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "nv12_scale.h"
#include "nv12_scale_reference.h"

namespace {

using Service::NV12ScaleKernel;

struct ScaleCase {
  int src_width;
  int src_height;  // negative: bottom-up source
  int dst_width;
  int dst_height;
  int pad = 0;  // bytes added to every stride
};

std::string CaseName(const ScaleCase& c) {
  std::string name = std::to_string(c.src_width) + "x" +
                     (c.src_height < 0 ? "flip" + std::to_string(-c.src_height) : std::to_string(c.src_height)) +
                     "_to_" + std::to_string(c.dst_width) + "x" + std::to_string(c.dst_height);
  if (c.pad != 0) name += "_pad" + std::to_string(c.pad);
  return name;
}

// A plane whose allocation ends with the last byte of its last row.
struct Plane {
  std::vector<uint8_t> bytes;
  int stride = 0;
  Plane(int row_bytes, int rows, int pad, std::mt19937& random) : stride(row_bytes + pad) {
    bytes.resize(static_cast<size_t>(rows - 1) * stride + row_bytes);
    // A xorshift stream seeded from `random`, eight bytes a step: the large
    // planes fill quickly in a debug build too.
    uint64_t state = (uint64_t{random()} << 32 | random()) | 1;
    uint8_t* out = bytes.data();
    for (size_t left = bytes.size(); left > 0;) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      const size_t n = left < 8 ? left : 8;
      std::memcpy(out, &state, n);
      out += n;
      left -= n;
    }
  }
};

std::vector<ScaleCase> FixedCases() {
  return {
      // The camera and pulled sizes of the plug-in, to its destination and back.
      {640, 480, 1920, 1080},
      {1280, 720, 1920, 1080},
      {1920, 1080, 1920, 1080},
      {3840, 2160, 1920, 1080},
      {1920, 1080, 1280, 720},
      {1920, 1080, 640, 480},
      // libyuv's special ratios: 1/2, 1/4, 3/4, 3/8 (height exact and rounded up), up 2, up 3.
      {1280, 720, 640, 360},
      {1280, 720, 640, 180},
      {1280, 720, 320, 360},
      {1284, 720, 641, 360},
      {1280, 722, 640, 361},
      {1280, 720, 320, 180},
      {1280, 720, 960, 540},
      {1280, 720, 480, 270},
      {1280, 721, 480, 271},
      {1280, 723, 480, 272},
      {640, 360, 1280, 720},
      {640, 360, 1920, 1080},
      // Same width (vertical only, shrinking and growing), same height.
      {1920, 1080, 1920, 720},
      {1920, 720, 1920, 1080},
      {1920, 1081, 1920, 1080},
      {1920, 1080, 1920, 1081},
      {17, 9, 17, 1},
      {17, 1, 17, 9},
      {1280, 1080, 1920, 1080},
      // Odd sides, up and down, and tiny planes.
      {641, 481, 1920, 1080},
      {1279, 719, 1921, 1081},
      {1920, 1080, 1919, 1079},
      {3, 5, 5, 3},
      {5, 3, 3, 5},
      {1, 1, 7, 3},
      {2, 2, 1, 1},
      {1, 5, 9, 1},
      {7, 1, 1, 7},
      {2, 2, 3840, 2160},
      {3840, 2160, 2, 2},
      // Padded strides and a bottom-up source.
      {1280, 720, 1920, 1080, 37},
      {641, 481, 1919, 1079, 64},
      {1280, -720, 1920, 1080},
      {1281, -721, 1920, 1080, 5},
      // Luma halved exactly: a destination row of more than one column chunk,
      // and one whose width leaves bytes after the last whole block.
      {9000, 6, 4500, 3},
      {1282, 720, 641, 360, 3},
  };
}

std::vector<ScaleCase> RandomCases() {
  std::mt19937 random(20261222);
  std::uniform_int_distribution<int> width(2, 3840);
  std::uniform_int_distribution<int> height(2, 2160);
  std::uniform_int_distribution<int> pad(0, 3);
  std::vector<ScaleCase> cases;
  for (int i = 0; i < 24; ++i) cases.push_back({width(random), height(random), width(random), height(random), pad(random) * 7});
  return cases;
}

// Hands a whole NV12 picture to NV12ScaleNearestStrips a strip at a time,
// each strip copied into buffers that end with its last row, so a read
// outside the strip shows under AddressSanitizer (and as wrong bytes
// otherwise, the buffers being reused). Records the strips asked for.
class StripsOfPicture final : public Service::NV12StripSource {
 public:
  struct Requested {
    int first;
    int rows;
  };

  StripsOfPicture(const Plane& y, const Plane& uv, int width) : y_(y), uv_(uv), width_(width) {}

  bool Load(int first_row, int rows, Service::NV12Strip* strip) override {
    loads.push_back({first_row, rows});
    const int uv_rows = (rows + 1) / 2;
    const size_t uv_bytes = 2 * static_cast<size_t>((width_ + 1) / 2);
    strip_y_.assign(static_cast<size_t>(rows) * width_, 0);
    strip_uv_.assign(static_cast<size_t>(uv_rows) * uv_bytes, 0);
    for (int r = 0; r < rows; ++r) {
      std::copy_n(y_.bytes.data() + static_cast<size_t>(first_row + r) * y_.stride, width_,
                  strip_y_.data() + static_cast<size_t>(r) * width_);
    }
    for (int r = 0; r < uv_rows; ++r) {
      std::copy_n(uv_.bytes.data() + static_cast<size_t>(first_row / 2 + r) * uv_.stride, uv_bytes,
                  strip_uv_.data() + r * uv_bytes);
    }
    *strip = {strip_y_.data(), width_, strip_uv_.data(), static_cast<ptrdiff_t>(uv_bytes)};
    return true;
  }

  std::vector<Requested> loads;

 private:
  const Plane& y_;
  const Plane& uv_;
  int width_;
  std::vector<uint8_t> strip_y_, strip_uv_;
};

const char* KernelName(NV12ScaleKernel kernel) {
  switch (kernel) {
    case NV12ScaleKernel::kAuto:
      return "Auto";
    case NV12ScaleKernel::kPortable:
      return "Portable";
    case NV12ScaleKernel::kSsse3:
      return "Ssse3";
    case NV12ScaleKernel::kAvx2:
      return "Avx2";
    case NV12ScaleKernel::kAvx512Vbmi:
      return "Avx512Vbmi";
  }
  return "?";
}

Service::NV12ScaleTables PreparedTables() {
  Service::NV12ScaleTables tables;
  EXPECT_TRUE(tables.Prepare());
  return tables;
}

// One case with one gather: the whole picture, then the same picture handed
// over in strips of two sizes.
void ExpectLibyuvBytes(NV12ScaleKernel kernel, const ScaleCase& c, Service::NV12ScaleTables& tables) {
  std::mt19937 random(static_cast<uint32_t>(c.src_width * 7919 + c.dst_width * 31 + c.dst_height));
  const int src_rows = c.src_height < 0 ? -c.src_height : c.src_height;
  const int src_half_width = (c.src_width + 1) / 2;
  const int dst_half_width = (c.dst_width + 1) / 2;
  const Plane src_y(c.src_width, src_rows, c.pad, random);
  const Plane src_uv(2 * src_half_width, (src_rows + 1) / 2, c.pad, random);
  const Plane fill_y(c.dst_width, c.dst_height, c.pad, random);
  const Plane fill_uv(2 * dst_half_width, (c.dst_height + 1) / 2, c.pad, random);

  Plane want_y = fill_y, want_uv = fill_uv;
  const int want = frames_test::ReferenceNV12Scale(src_y.bytes.data(), src_y.stride, src_uv.bytes.data(),
                                                   src_uv.stride, c.src_width, c.src_height, want_y.bytes.data(),
                                                   want_y.stride, want_uv.bytes.data(), want_uv.stride, c.dst_width,
                                                   c.dst_height);
  Plane got_y = fill_y, got_uv = fill_uv;
  const int got = Service::NV12ScaleNearestWithKernel(
      kernel, tables, src_y.bytes.data(), src_y.stride, src_uv.bytes.data(), src_uv.stride, c.src_width,
      c.src_height, got_y.bytes.data(), got_y.stride, got_uv.bytes.data(), got_uv.stride, c.dst_width, c.dst_height);
  EXPECT_EQ(got, want);
  // ASSERT_TRUE on whole planes: a mismatch prints a line, not megabytes.
  ASSERT_TRUE(got_y.bytes == want_y.bytes) << "Y plane differs";
  ASSERT_TRUE(got_uv.bytes == want_uv.bytes) << "UV plane differs";

  if (c.src_height < 0) return;  // a strip source does its own flipping
  for (int strip_rows : {2, 16}) {
    SCOPED_TRACE("strips of " + std::to_string(strip_rows));
    StripsOfPicture strips(src_y, src_uv, c.src_width);
    Plane strip_y = fill_y, strip_uv = fill_uv;
    EXPECT_EQ(Service::NV12ScaleNearestStrips(kernel, tables, strips, c.src_width, c.src_height, strip_rows,
                                              strip_y.bytes.data(), strip_y.stride, strip_uv.bytes.data(),
                                              strip_uv.stride, c.dst_width, c.dst_height),
              want);
    ASSERT_TRUE(strip_y.bytes == want_y.bytes) << "Y plane differs";
    ASSERT_TRUE(strip_uv.bytes == want_uv.bytes) << "UV plane differs";
    for (size_t i = 0; i < strips.loads.size(); ++i) {
      const StripsOfPicture::Requested& load = strips.loads[i];
      EXPECT_EQ(load.first % 2, 0);
      EXPECT_LE(load.rows, strip_rows);
      EXPECT_LE(load.first + load.rows, c.src_height);
      if (i > 0) {
        EXPECT_GE(load.first, strips.loads[i - 1].first + strips.loads[i - 1].rows);
      }
    }
  }
}

// Each gather on every case, where this processor runs it; the ones it
// cannot run are reported as skipped, by name.
class NV12ScaleGatherTest : public ::testing::TestWithParam<NV12ScaleKernel> {};

TEST_P(NV12ScaleGatherTest, MatchesLibyuvFilterNone) {
  const NV12ScaleKernel kernel = GetParam();
  if (!Service::NV12ScaleKernelSupported(kernel)) {
    GTEST_SKIP() << "the " << KernelName(kernel)
                 << " gather is not run: this processor or its operating system does not offer it";
  }
  Service::NV12ScaleTables tables = PreparedTables();
  std::vector<ScaleCase> cases = FixedCases();
  for (const ScaleCase& c : RandomCases()) cases.push_back(c);
  for (const ScaleCase& c : cases) {
    SCOPED_TRACE(CaseName(c));
    ExpectLibyuvBytes(kernel, c, tables);
    if (HasFatalFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Gathers, NV12ScaleGatherTest,
                         ::testing::Values(NV12ScaleKernel::kPortable, NV12ScaleKernel::kSsse3,
                                           NV12ScaleKernel::kAvx2, NV12ScaleKernel::kAvx512Vbmi,
                                           NV12ScaleKernel::kAuto),
                         [](const auto& param_info) { return std::string(KernelName(param_info.param)); });

// A downscale loads only the row pairs a destination row samples: a luma
// row of the pair, or the pair's chroma row. Each source row holds its own
// number, so the destination shows which rows libyuv samples.
// A 3840 x 2160 picture halved to 1920 x 1080 keeps its colours where they
// are: a source whose chroma changes at the middle of each row gives a
// destination whose chroma changes at the middle too, through every entry
// point and gather (libyuv 1857's own halving would stretch the left half).
TEST(NV12ScaleHalvingTest, ChromaStaysWhereTheLumaIs) {
  constexpr int kW = 3840, kH = 2160;
  std::vector<uint8_t> y(size_t{kW} * kH, 0x80);
  std::vector<uint8_t> uv(size_t{kW} * kH / 2);
  for (size_t row = 0; row < kH / 2; ++row) {
    for (size_t x = 0; x < kW / 2; ++x) {
      const bool right = x >= kW / 4;
      uv[row * kW + 2 * x] = right ? 0xC0 : 0x40;      // U
      uv[row * kW + 2 * x + 1] = right ? 0x30 : 0xD0;  // V
    }
  }
  auto expect_halves = [](const std::vector<uint8_t>& out, const std::string& what) {
    size_t wrong = 0;
    for (size_t row = 0; row < 540; ++row) {
      for (size_t x = 0; x < 960; ++x) {
        const bool right = x >= 480;
        wrong += out[row * 1920 + 2 * x] != (right ? 0xC0 : 0x40);
        wrong += out[row * 1920 + 2 * x + 1] != (right ? 0x30 : 0xD0);
      }
    }
    EXPECT_EQ(wrong, 0u) << what << ": chroma bytes not where the source has them";
  };
  Service::NV12ScaleTables tables = PreparedTables();
  std::vector<uint8_t> dst_y(size_t{1920} * 1080), dst_uv(size_t{1920} * 540);
  ASSERT_EQ(Service::NV12ScaleNearest(tables, y.data(), kW, uv.data(), kW, kW, kH, dst_y.data(), 1920,
                                      dst_uv.data(), 1920, 1920, 1080),
            0);
  expect_halves(dst_uv, "NV12ScaleNearest");
  for (NV12ScaleKernel kernel : {NV12ScaleKernel::kPortable, NV12ScaleKernel::kSsse3, NV12ScaleKernel::kAvx2,
                                 NV12ScaleKernel::kAvx512Vbmi}) {
    if (!Service::NV12ScaleKernelSupported(kernel)) continue;
    std::fill(dst_uv.begin(), dst_uv.end(), uint8_t{0});
    ASSERT_EQ(Service::NV12ScaleNearestWithKernel(kernel, tables, y.data(), kW, uv.data(), kW, kW, kH, dst_y.data(),
                                                  1920, dst_uv.data(), 1920, 1920, 1080),
              0);
    expect_halves(dst_uv, "gather " + std::to_string(static_cast<int>(kernel)));
  }
}

TEST(NV12ScaleStripsTest, LoadsOnlyThePairsTheDestinationSamples) {
  struct Sizes {
    int src_width, src_height, dst_width, dst_height;
  };
  for (const Sizes& c : {Sizes{64, 240, 64, 30}, Sizes{200, 250, 50, 21}, Sizes{96, 255, 36, 40},
                         Sizes{160, 240, 60, 90}, Sizes{64, 201, 64, 100}}) {
    SCOPED_TRACE(std::to_string(c.src_width) + "x" + std::to_string(c.src_height) + " to " +
                 std::to_string(c.dst_width) + "x" + std::to_string(c.dst_height));
    std::mt19937 random(1);
    Plane src_y(c.src_width, c.src_height, 0, random);
    Plane src_uv(2 * ((c.src_width + 1) / 2), (c.src_height + 1) / 2, 0, random);
    for (int r = 0; r < c.src_height; ++r) std::fill_n(src_y.bytes.data() + r * src_y.stride, c.src_width, r);
    for (int r = 0; r < (c.src_height + 1) / 2; ++r) {
      std::fill_n(src_uv.bytes.data() + r * src_uv.stride, 2 * ((c.src_width + 1) / 2), r);
    }
    const int dst_uv_rows = (c.dst_height + 1) / 2;
    const int dst_uv_bytes = 2 * ((c.dst_width + 1) / 2);
    std::vector<uint8_t> y(static_cast<size_t>(c.dst_width) * c.dst_height);
    std::vector<uint8_t> uv(static_cast<size_t>(dst_uv_bytes) * dst_uv_rows);
    ASSERT_EQ(libyuv::NV12Scale(src_y.bytes.data(), src_y.stride, src_uv.bytes.data(), src_uv.stride, c.src_width,
                                c.src_height, y.data(), c.dst_width, uv.data(), dst_uv_bytes, c.dst_width,
                                c.dst_height, libyuv::kFilterNone),
              0);
    std::vector<bool> needed((c.src_height + 1) / 2, false);
    for (int i = 0; i < c.dst_height; ++i) needed[y[static_cast<size_t>(i) * c.dst_width] / 2] = true;
    for (int j = 0; j < dst_uv_rows; ++j) needed[uv[static_cast<size_t>(j) * dst_uv_bytes]] = true;

    StripsOfPicture strips(src_y, src_uv, c.src_width);
    std::vector<uint8_t> got_y(y.size()), got_uv(uv.size());
    Service::NV12ScaleTables tables = PreparedTables();
    ASSERT_EQ(Service::NV12ScaleNearestStrips(NV12ScaleKernel::kAuto, tables, strips, c.src_width, c.src_height, 64,
                                              got_y.data(), c.dst_width, got_uv.data(), dst_uv_bytes, c.dst_width,
                                              c.dst_height),
              0);
    EXPECT_TRUE(got_y == y);
    EXPECT_TRUE(got_uv == uv);
    std::vector<bool> loaded(needed.size(), false);
    for (const StripsOfPicture::Requested& load : strips.loads) {
      for (int row = load.first; row < load.first + load.rows; row += 2) loaded[row / 2] = true;
    }
    EXPECT_EQ(loaded, needed);
    EXPECT_NE(std::count(needed.begin(), needed.end(), false), 0);  // the case skips something
  }
}

// Arguments libyuv refuses are refused alike, and nothing is written.
TEST(NV12ScaleArgumentsTest, RefusesWhatLibyuvRefuses) {
  uint8_t src[64] = {1};
  struct Arguments {
    const char* what;
    bool null_src;
    bool null_dst;
    int src_width, src_height, dst_width, dst_height;
  };
  const Arguments table[] = {
      {"null source", true, false, 4, 4, 4, 4},
      {"null destination", false, true, 4, 4, 4, 4},
      {"zero source width", false, false, 0, 4, 4, 4},
      {"negative source width", false, false, -4, 4, 4, 4},
      {"zero source height", false, false, 4, 0, 4, 4},
      {"source wider than 32768", false, false, 32769, 1, 4, 4},
      {"zero destination width", false, false, 4, 4, 0, 4},
      {"negative destination height", false, false, 4, 4, 4, -4},
  };
  for (const Arguments& a : table) {
    SCOPED_TRACE(a.what);
    uint8_t dst[64] = {};
    const uint8_t* s = a.null_src ? nullptr : src;
    uint8_t* d = a.null_dst ? nullptr : dst;
    const int want = libyuv::NV12Scale(s, 4, s, 4, a.src_width, a.src_height, d, 4, d, 4, a.dst_width,
                                       a.dst_height, libyuv::kFilterNone);
    Service::NV12ScaleTables tables = PreparedTables();
    EXPECT_EQ(Service::NV12ScaleNearest(tables, s, 4, s, 4, a.src_width, a.src_height, d, 4, d, 4, a.dst_width,
                                        a.dst_height),
              want);
    EXPECT_EQ(want, -1);
    for (uint8_t byte : dst) EXPECT_EQ(byte, 0);
  }
}

// Tables that were never prepared are refused, and nothing is written.
TEST(NV12ScaleArgumentsTest, RefusesTablesNotPrepared) {
  std::mt19937 random(3);
  const Plane src_y(4, 4, 0, random), src_uv(4, 2, 0, random);
  uint8_t dst[16] = {};
  Service::NV12ScaleTables tables;
  EXPECT_FALSE(tables.prepared());
  EXPECT_EQ(Service::NV12ScaleNearest(tables, src_y.bytes.data(), 4, src_uv.bytes.data(), 4, 4, 4, dst, 2, dst + 8,
                                      2, 2, 2),
            -1);
  StripsOfPicture strips(src_y, src_uv, 4);
  EXPECT_EQ(Service::NV12ScaleNearestStrips(NV12ScaleKernel::kAuto, tables, strips, 4, 4, 2, dst, 2, dst + 8, 2, 2,
                                            2),
            -1);
  EXPECT_TRUE(strips.loads.empty());
  for (uint8_t byte : dst) EXPECT_EQ(byte, 0);
}

// The gathers are chosen from what the processor and the operating system
// report. The seam puts a chosen report in the place of this processor's, so
// every choice is tested on any machine; nothing is scaled with a gather the
// report alone offers.
class ScopedCpuReport {
 public:
  explicit ScopedCpuReport(const Service::CpuFeatureReport& report) : report_(report) {
    Service::SetCpuFeatureReportForTesting(&report_);
  }
  ~ScopedCpuReport() { Service::SetCpuFeatureReportForTesting(nullptr); }
  ScopedCpuReport(const ScopedCpuReport&) = delete;
  ScopedCpuReport& operator=(const ScopedCpuReport&) = delete;

 private:
  const Service::CpuFeatureReport report_;
};

int Rank(NV12ScaleKernel kernel) {
  switch (kernel) {
    case NV12ScaleKernel::kSsse3:
      return 1;
    case NV12ScaleKernel::kAvx2:
      return 2;
    case NV12ScaleKernel::kAvx512Vbmi:
      return 3;
    default:
      return 0;
  }
}

TEST(NV12ScaleCpuTest, GathersAreChosenByCpuidAndTheStatesTheSystemSaves) {
  // CPUID bits, by their documented positions.
  constexpr uint32_t kSsse3 = 1u << 9, kOsxsave = 1u << 27;                   // leaf 1 ECX
  constexpr uint32_t kAvx2 = 1u << 5, kF = 1u << 16, kBw = 1u << 30;          // leaf 7 EBX
  constexpr uint32_t kBmi1 = 1u << 3, kHle = 1u << 4, kSmep = 1u << 7, kBmi2 = 1u << 8;
  constexpr uint32_t kVbmi = 1u << 1;                                          // leaf 7 ECX
  // XCR0: x87 and SSE; with AVX's upper halves; with opmask and ZMM too.
  constexpr uint64_t kSse = 0x3, kYmm = 0x7, kZmm = 0xe7;
  constexpr uint32_t kLeaf1 = kSsse3 | kOsxsave;
  constexpr uint32_t kAvx512 = kAvx2 | kF | kBw;
  struct Case {
    const char* what;
    Service::CpuFeatureReport report;
    NV12ScaleKernel fastest;
  };
  const Case cases[] = {
      {"nothing reported", {}, NV12ScaleKernel::kPortable},
      {"SSSE3", {7, kSsse3, 0, 0, 0}, NV12ScaleKernel::kSsse3},
      {"AVX2, YMM state saved", {7, kLeaf1, kAvx2, 0, kYmm}, NV12ScaleKernel::kAvx2},
      {"AVX2, but the system saves no YMM state", {7, kLeaf1, kAvx2, 0, kSse}, NV12ScaleKernel::kSsse3},
      {"AVX2, but no OSXSAVE: XCR0 means nothing", {7, kSsse3, kAvx2, 0, kYmm}, NV12ScaleKernel::kSsse3},
      {"the bits around AVX2's", {7, kLeaf1, kBmi1 | kHle | kSmep | kBmi2 | (1u << 6), 0, kYmm},
       NV12ScaleKernel::kSsse3},
      {"AVX2 in a leaf 7 the processor does not have", {6, kLeaf1, kAvx2, 0, kYmm}, NV12ScaleKernel::kSsse3},
      {"AVX2 without SSSE3", {7, kOsxsave, kAvx2, 0, kYmm}, NV12ScaleKernel::kPortable},
      {"AVX-512 VBMI, ZMM states saved", {7, kLeaf1, kAvx512, kVbmi, kZmm}, NV12ScaleKernel::kAvx512Vbmi},
      {"AVX-512 VBMI, only the YMM state saved", {7, kLeaf1, kAvx512, kVbmi, kYmm}, NV12ScaleKernel::kAvx2},
      {"AVX-512 VBMI, no opmask state saved", {7, kLeaf1, kAvx512, kVbmi, kZmm & ~uint64_t{0x20}},
       NV12ScaleKernel::kAvx2},
      {"AVX-512 VBMI, upper ZMM registers not saved", {7, kLeaf1, kAvx512, kVbmi, kZmm & ~uint64_t{0x80}},
       NV12ScaleKernel::kAvx2},
      {"AVX-512 without VBMI", {7, kLeaf1, kAvx512, 0, kZmm}, NV12ScaleKernel::kAvx2},
      {"AVX-512 VBMI without BW", {7, kLeaf1, kAvx2 | kF, kVbmi, kZmm}, NV12ScaleKernel::kAvx2},
      {"AVX-512 VBMI without F", {7, kLeaf1, kAvx2 | kBw, kVbmi, kZmm}, NV12ScaleKernel::kAvx2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedCpuReport report(c.report);
    EXPECT_EQ(KernelName(Service::NV12ScaleAutoKernel()), std::string(KernelName(c.fastest)));
    for (NV12ScaleKernel kernel : {NV12ScaleKernel::kPortable, NV12ScaleKernel::kSsse3, NV12ScaleKernel::kAvx2,
                                   NV12ScaleKernel::kAvx512Vbmi}) {
      EXPECT_EQ(Service::NV12ScaleKernelSupported(kernel), Rank(kernel) <= Rank(c.fastest)) << KernelName(kernel);
    }
  }
}

// A gather the report does not offer is refused, not run.
TEST(NV12ScaleCpuTest, AGatherNotOfferedIsRefused) {
  const ScopedCpuReport report(Service::CpuFeatureReport{7, 1u << 9, 0, 0, 0});  // SSSE3 only
  std::mt19937 random(5);
  const Plane src_y(64, 8, 0, random), src_uv(64, 4, 0, random);
  std::vector<uint8_t> dst(48 * 6, 0);
  Service::NV12ScaleTables tables = PreparedTables();
  for (NV12ScaleKernel kernel : {NV12ScaleKernel::kAvx2, NV12ScaleKernel::kAvx512Vbmi}) {
    SCOPED_TRACE(KernelName(kernel));
    EXPECT_EQ(Service::NV12ScaleNearestWithKernel(kernel, tables, src_y.bytes.data(), 64, src_uv.bytes.data(), 64,
                                                  64, 8, dst.data(), 48, dst.data() + 48 * 4, 48, 48, 4),
              -1);
    StripsOfPicture strips(src_y, src_uv, 64);
    EXPECT_EQ(Service::NV12ScaleNearestStrips(kernel, tables, strips, 64, 8, 2, dst.data(), 48, dst.data() + 48 * 4,
                                              48, 48, 4),
              -1);
  }
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 0), static_cast<std::ptrdiff_t>(dst.size()));
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
// This processor's own report leads to the gathers the compiler's runtime
// finds usable here (its checks include the operating system's saved states).
TEST(NV12ScaleCpuTest, ThisProcessorGetsTheGathersTheCompilerRuntimeFinds) {
  __builtin_cpu_init();
  const bool ssse3 = __builtin_cpu_supports("ssse3") != 0;
  const bool avx2 = ssse3 && __builtin_cpu_supports("avx2") != 0;
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512bw") != 0 &&
                      __builtin_cpu_supports("avx512vbmi") != 0;
  EXPECT_EQ(Service::NV12ScaleKernelSupported(NV12ScaleKernel::kSsse3), ssse3);
  EXPECT_EQ(Service::NV12ScaleKernelSupported(NV12ScaleKernel::kAvx2), avx2);
  EXPECT_EQ(Service::NV12ScaleKernelSupported(NV12ScaleKernel::kAvx512Vbmi), avx512);
  std::printf("This processor: SSSE3 %s, AVX2 %s, AVX-512 VBMI %s; kAuto runs the %s gather.\n",
              ssse3 ? "yes" : "no", avx2 ? "yes" : "no", avx512 ? "yes" : "no",
              KernelName(Service::NV12ScaleAutoKernel()));
}
#endif

}  // namespace
