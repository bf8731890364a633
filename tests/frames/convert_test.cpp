// Conversion of camera frames to NV12. Every source plane is a buffer that
// ends at a page boundary and holds exactly the rows the conversion reads, so
// a read past it faults. Sources show four coloured quadrants; the tests work
// out the NV12 values of each quadrant themselves and check where they land.
#include <gtest/gtest.h>
#include <libyuv/cpu_id.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "frames_test_support.h"
#include "veldra.h"

namespace {

using frames_test::GuardedBuffer;
using frames_test::LogCapture;
using frames_test::Yuv;
using frames_test::YuvOfRgb;
using Service::ServiceVeldra;

// Filled over the whole destination block before a conversion, so a byte that still has this value
// afterwards counts as unwritten.
constexpr uint8_t kDestFill = 0xEE;
// Handed to each source buffer when it is created. MakeSource then writes only pixel bytes, so
// whatever lies between the end of a row and the next stride is not picture data.
constexpr uint8_t kStridePadding = 0x5A;

struct Rgb {
  int r;
  int g;
  int b;
};

// Top left, top right, bottom left, bottom right.
constexpr Rgb kQuadrantColours[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};

// MakeSource uses this to write the YUV sources and ExpectQuadrants to work out the expected
// output, so a change here moves both. Grey sources carry no colour, so their chroma is the
// neutral 128: the red quadrant is expected with the luma of red and U = V = 128.
Yuv QuadrantYuv(VideoFormat format, int quadrant) {
  const Rgb c = kQuadrantColours[quadrant];
  Yuv yuv = YuvOfRgb(c.r, c.g, c.b);
  if (format == kVideoFormatGray8) yuv.u = yuv.v = 128;
  return yuv;
}

bool IsPacked422(VideoFormat f) {
  return f == kVideoFormatPacked422 || f == kVideoFormatYUY2 || f == kVideoFormatUYVY;
}
bool IsRgb32(VideoFormat f) {
  return f == kVideoFormatRGBA || f == kVideoFormatBGRA || f == kVideoFormatBGRX;
}
// The alpha variants count as their plain counterparts here and in the next two helpers, because
// Y, U and V are laid out the same way and the alpha plane is not read.
bool Is420(VideoFormat f) { return f == kVideoFormatI420 || f == kVideoFormatI420A; }
bool Is422(VideoFormat f) { return f == kVideoFormatI422 || f == kVideoFormatI422A; }
bool Is444(VideoFormat f) { return f == kVideoFormatI444 || f == kVideoFormatI444A; }

// Smallest first line size of a host frame `width` pixels wide.
uint32_t TightLine(VideoFormat f, uint32_t width) {
  // Two pixels share four bytes, so an odd width still needs a whole last pair: 63 pixels take 64
  // / 2 * 4 = 128 bytes, as many as 64 pixels do.
  if (IsPacked422(f)) return (width + 1) / 2 * 4;
  if (IsRgb32(f)) return width * 4;
  if (f == kVideoFormatBGR24) return width * 3;
  return width;
}

// A first line size with some padding, a whole number of pixels of the format.
uint32_t PaddedLine(VideoFormat f, uint32_t width) {
  if (IsPacked422(f)) return TightLine(f, width) + 16;
  if (IsRgb32(f)) return TightLine(f, width) + 12;
  if (f == kVideoFormatBGR24) return TightLine(f, width) + 9;
  return width + 17;
}

// A plane as the staging gives it for first line size `line`, and the bytes
// libyuv reads from it for width x height: `rows` rows of `row_bytes`.
struct SourcePlane {
  uint32_t stride;
  uint64_t row_bytes;
  uint64_t rows;
};

std::vector<SourcePlane> SourcePlanes(VideoFormat f, uint32_t line, uint64_t w, uint64_t h) {
  const uint32_t chroma_line = (line + 1) / 2;
  const uint64_t cw = (w + 1) / 2;
  const uint64_t ch = (h + 1) / 2;
  if (Is420(f)) return {{line, w, h}, {chroma_line, cw, ch}, {chroma_line, cw, ch}};
  if (f == kVideoFormatNV12) return {{line, w, h}, {chroma_line * 2, cw * 2, ch}};
  if (IsPacked422(f)) return {{line / 2 * 2, cw * 4, h}};
  // Packed strides are cut down to whole pixels: an RGBA line of 255 bytes would give 252. Lines
  // from TightLine and PaddedLine are whole already and stay as they are.
  if (IsRgb32(f)) return {{line / 4 * 4, w * 4, h}};
  if (f == kVideoFormatBGR24) return {{line / 3 * 3, w * 3, h}};
  if (f == kVideoFormatGray8) return {{line, w, h}};
  if (Is444(f)) return {{line, w, h}, {line, w, h}, {line, w, h}};
  if (Is422(f)) return {{line, w, h}, {chroma_line, cw, h}, {chroma_line, cw, h}};
  // Any other format has no planes here. MakeSource must not be given one, because its default
  // branch writes through data[0].
  return {};
}

// A camera source of four quadrants split at an even column and row, in a
// record that owns no block (its planes are the guarded buffers). Alpha
// planes are left null: the conversion must not read them.
struct Source {
  VideoFrameData frame;
  VideoTmpData record;
  // Owns the memory that record.data points into, so the Source has to stay alive until the
  // conversion has returned.
  std::vector<std::unique_ptr<GuardedBuffer>> planes;
  uint32_t split_x = 0;
  uint32_t split_y = 0;

  // Gives an index into kQuadrantColours: 0 and 1 on top, 2 and 3 below, the odd ones on the
  // right. A pixel exactly on a split belongs to the right or bottom side.
  int QuadrantAt(uint32_t x, uint32_t y) const {
    return (y >= split_y ? 2 : 0) + (x >= split_x ? 1 : 0);
  }
};

std::unique_ptr<Source> MakeSource(VideoFormat format, uint32_t width, uint32_t height,
                                   uint32_t line, bool flip) {
  auto source = std::make_unique<Source>();
  source->frame.format = format;
  source->frame.width = width;
  source->frame.height = height;
  source->frame.line_size[0] = line;
  source->frame.flip = flip;
  // Dividing by 4 and doubling keeps the split even, so no 2 x 2 chroma block and no packed pair
  // mixes two colours. Width 63 splits at 15 * 2 = 30 and height 37 at 9 * 2 = 18.
  source->split_x = width / 4 * 2;
  source->split_y = height / 4 * 2;
  const std::vector<SourcePlane> planes = SourcePlanes(format, line, width, height);
  for (size_t p = 0; p < planes.size(); ++p) {
    // The last row ends with its pixels and has no padding after it, so that reading a full stride
    // there would run off the buffer. Padded I420 luma at 63 x 37 has stride 80 and takes 36 * 80
    // + 63 = 2943 bytes, not 37 * 80 = 2960.
    const uint64_t bytes = (planes[p].rows - 1) * planes[p].stride + planes[p].row_bytes;
    source->planes.push_back(
        std::make_unique<GuardedBuffer>(static_cast<size_t>(bytes), kStridePadding));
    source->record.data[p] = source->planes.back()->data();
    source->record.line_size[p] = planes[p].stride;
  }
  uint8_t* const* d = source->record.data;
  const uint32_t* s = source->record.line_size;
  auto yuv_at = [&](uint32_t x, uint32_t y) {
    return QuadrantYuv(format, source->QuadrantAt(std::min(x, width - 1), std::min(y, height - 1)));
  };
  auto rgb_at = [&](uint32_t x, uint32_t y) { return kQuadrantColours[source->QuadrantAt(x, y)]; };
  const uint32_t cw = (width + 1) / 2;
  const uint32_t ch = (height + 1) / 2;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const Yuv c = yuv_at(x, y);
      const Rgb rgb = rgb_at(x, y);
      uint8_t* px;
      // Handles what is stored once per pixel: RGB values, separate luma and the full-size chroma
      // of the 444 formats. Chroma shared between pixels has its own loops, per row for 422 and
      // after all rows for 420 and NV12.
      switch (format) {
        case kVideoFormatRGBA:
          px = d[0] + uint64_t{y} * s[0] + x * 4;
          px[0] = rgb.r, px[1] = rgb.g, px[2] = rgb.b, px[3] = 255;
          break;
        case kVideoFormatBGRA:
        case kVideoFormatBGRX:
          px = d[0] + uint64_t{y} * s[0] + x * 4;
          px[0] = rgb.b, px[1] = rgb.g, px[2] = rgb.r, px[3] = 255;
          break;
        case kVideoFormatBGR24:
          px = d[0] + uint64_t{y} * s[0] + x * 3;
          px[0] = rgb.b, px[1] = rgb.g, px[2] = rgb.r;
          break;
        case kVideoFormatPacked422:
        case kVideoFormatYUY2:
        case kVideoFormatUYVY:
          break;  // written per pixel pair below
        default:
          d[0][uint64_t{y} * s[0] + x] = static_cast<uint8_t>(c.y);
          if (Is444(format)) {
            d[1][uint64_t{y} * s[1] + x] = static_cast<uint8_t>(c.u);
            d[2][uint64_t{y} * s[2] + x] = static_cast<uint8_t>(c.v);
          }
          break;
      }
    }
    if (IsPacked422(format)) {
      for (uint32_t pair = 0; pair < cw; ++pair) {
        const Yuv c = yuv_at(pair * 2, y);  // both pixels of a pair share a quadrant
        uint8_t* px = d[0] + uint64_t{y} * s[0] + pair * 4;
        const uint8_t yy = static_cast<uint8_t>(c.y);
        const uint8_t u = static_cast<uint8_t>(c.u);
        const uint8_t v = static_cast<uint8_t>(c.v);
        // Packed422 takes the else branch and so has the same byte order as YUY2. With an odd
        // width the last pair is still written in full; its second luma lies outside the picture
        // but within the row_bytes that SourcePlanes counts.
        if (format == kVideoFormatUYVY) {
          px[0] = u, px[1] = yy, px[2] = v, px[3] = yy;
        } else {
          px[0] = yy, px[1] = u, px[2] = yy, px[3] = v;
        }
      }
    }
    // 422 halves chroma only across, so there is one chroma row for each picture row.
    if (Is422(format)) {
      for (uint32_t cx = 0; cx < cw; ++cx) {
        const Yuv c = yuv_at(cx * 2, y);
        d[1][uint64_t{y} * s[1] + cx] = static_cast<uint8_t>(c.u);
        d[2][uint64_t{y} * s[2] + cx] = static_cast<uint8_t>(c.v);
      }
    }
  }
  if (Is420(format) || format == kVideoFormatNV12) {
    for (uint32_t cy = 0; cy < ch; ++cy) {
      for (uint32_t cx = 0; cx < cw; ++cx) {
        // The top left pixel can stand for its whole 2 x 2 block because the splits are even. At
        // an odd size the last sample covers a single column or row: with width 63, cx = 31 takes
        // column 62.
        const Yuv c = yuv_at(cx * 2, cy * 2);
        if (format == kVideoFormatNV12) {
          d[1][uint64_t{cy} * s[1] + cx * 2] = static_cast<uint8_t>(c.u);
          d[1][uint64_t{cy} * s[1] + cx * 2 + 1] = static_cast<uint8_t>(c.v);
        } else {
          d[1][uint64_t{cy} * s[1] + cx] = static_cast<uint8_t>(c.u);
          d[2][uint64_t{cy} * s[2] + cx] = static_cast<uint8_t>(c.v);
        }
      }
    }
  }
  return source;
}

// Which side of `split` (in source units) output sample `i` of `dst_n` comes
// from, when `src_n` source samples are scaled to `dst_n`; -1 when it lies
// within `margin` source samples of the split, where sampling phase decides.
int Side(uint32_t i, uint32_t src_n, uint32_t dst_n, double split, double margin) {
  // Output sample `i` covers the source range from a to b. At equal sizes with margin 0 nothing is
  // skipped: for split 30, sample 29 is on side 0 and sample 30 on side 1. From 160 to 1920 with
  // split 80 and margin 1, sample 947 ends at 79 and is on side 0, samples 948 to 971 give -1, and
  // sample 972 starts at 81 and is on side 1.
  const double a = static_cast<double>(i) * src_n / dst_n;
  const double b = static_cast<double>(i + 1) * src_n / dst_n;
  if (a - margin < split && split < b + margin) return -1;
  return a >= split ? 1 : 0;
}

struct Dest {
  VideoTmpData record;
  uint32_t width;
  uint32_t height;
};

std::unique_ptr<Dest> MakeDest(uint32_t width, uint32_t height) {
  auto dest = std::make_unique<Dest>();
  dest->width = width;
  dest->height = height;
  // The line size passed is the width itself, so luma rows are asked for without padding, even at
  // odd widths.
  ServiceVeldra::InitVideoTmpData(width, kVideoFormatNV12, width, height, dest->record);
  if (dest->record.block.get() != nullptr) {
    std::memset(dest->record.block.get(), kDestFill, dest->record.block.size());
  }
  return dest;
}

// An empty range counts as untouched, so planes with nothing between or after them pass the checks
// in ExpectQuadrants.
bool Untouched(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != kDestFill) return false;
  }
  return true;
}

bool DestUntouched(const Dest& dest) {
  return Untouched(dest.record.block.get(), dest.record.block.size());
}

// Compares `dest` with the quadrants of `source`, flipped when `flipped`,
// scaled to the destination size. Also checks that nothing was written
// outside the NV12 planes.
void ExpectQuadrants(const Source& source, bool flipped, const Dest& dest) {
  const VideoFormat format = source.frame.format;
  const uint32_t w = source.frame.width;
  const uint32_t h = source.frame.height;
  const uint32_t dw = dest.width;
  const uint32_t dh = dest.height;
  const bool same = w == dw && h == dh;
  const VideoTmpData& out = dest.record;

  // A flipped frame shows the source's bottom rows at the top.
  const double split_y = flipped ? h - source.split_y : source.split_y;
  // Turns a side of the output into a quadrant of the source. When flipped, the top of the output
  // (row_side 0) comes from the bottom, so its left half is looked up as quadrant 2, blue, instead
  // of 0, red.
  auto quadrant = [&](int column_side, int row_side) {
    const int bottom = flipped ? 1 - row_side : row_side;
    return bottom * 2 + column_side;
  };

  int failures = 0;
  std::ostringstream report;
  // Two levels of difference are accepted, which leaves room for rounding in the colour conversion
  // and scaling. Every mismatch is counted, but only the first eight are described, so a wholly
  // wrong picture does not flood the output.
  auto check = [&](const char* what, uint32_t x, uint32_t y, int actual, int expected) {
    if (std::abs(actual - expected) <= 2) return;
    if (++failures <= 8) {
      report << what << " at (" << x << ", " << y << "): " << actual << ", expected " << expected
             << "\n";
    }
  };
  // Luma: exact at the same size; scaled, one source pixel of slack.
  const double luma_margin = same ? 0.0 : 1.0;
  for (uint32_t y = 0; y < dh; ++y) {
    const int row = Side(y, h, dh, split_y, luma_margin);
    if (row < 0) continue;
    for (uint32_t x = 0; x < dw; ++x) {
      const int column = Side(x, w, dw, source.split_x, luma_margin);
      if (column < 0) continue;
      check("Y", x, y, out.data[0][uint64_t{y} * out.line_size[0] + x],
            QuadrantYuv(format, quadrant(column, row)).y);
    }
  }
  // Chroma: one chroma sample of slack; a flipped odd height shifts the
  // chroma rows against the luma ones.
  const uint32_t cw = (w + 1) / 2;
  const uint32_t ch = (h + 1) / 2;
  const uint32_t dcw = (dw + 1) / 2;
  const uint32_t dch = (dh + 1) / 2;
  for (uint32_t y = 0; y < dch; ++y) {
    // Rows near the split are left out, not compared loosely. A flipped height of 37 has its luma
    // split at 37 - 18 = 19, so the chroma split is 9.5 and rows 8, 9 and 10 of 19 are skipped;
    // unflipped it is 9 and only rows 8 and 9 are.
    const int row = Side(y, ch, dch, split_y / 2, 1.0);
    if (row < 0) continue;
    for (uint32_t x = 0; x < dcw; ++x) {
      const int column = Side(x, cw, dcw, source.split_x / 2.0, 1.0);
      if (column < 0) continue;
      const Yuv expected = QuadrantYuv(format, quadrant(column, row));
      // Each NV12 chroma sample is a U byte followed by its V byte, hence two bytes per step in x.
      const uint8_t* uv = out.data[1] + uint64_t{y} * out.line_size[1] + x * 2;
      check("U", x, y, uv[0], expected.u);
      check("V", x, y, uv[1], expected.v);
    }
  }
  EXPECT_EQ(failures, 0) << report.str();

  // Bytes between and after the planes keep the fill.
  const uint8_t* block = out.block.get();
  const uint64_t luma_end = uint64_t{dh} * out.line_size[0];
  // Offsets are unsigned, so this relies on the chroma plane lying behind the luma plane in the
  // same block.
  const uint64_t chroma_start = static_cast<uint64_t>(out.data[1] - block);
  const uint64_t chroma_end = chroma_start + uint64_t{dch} * out.line_size[1];
  EXPECT_TRUE(Untouched(block + luma_end, chroma_start - luma_end));
  EXPECT_TRUE(Untouched(block + chroma_end, out.block.size() - chroma_end));
}

// ---------------------------------------------------------------------------
// Every converted format: same size, odd sizes, padded lines, flips, scaling.

struct ConvertCase {
  std::string name;
  VideoFormat format;
  uint32_t width;
  uint32_t height;
  uint32_t line;
  bool flip;
  uint32_t dest_width;
  uint32_t dest_height;
};

// Fifteen formats with seven cases each plus two large NV12 ones make 107 cases, and the CPU
// parameter doubles them to 214 tests. Names must stay unique, as they become part of the test
// names.
std::vector<ConvertCase> ConvertCases() {
  const std::pair<VideoFormat, const char*> formats[] = {
      {kVideoFormatI420, "I420"},   {kVideoFormatNV12, "NV12"},   {kVideoFormatPacked422, "Packed422"},
      {kVideoFormatYUY2, "YUY2"},   {kVideoFormatUYVY, "UYVY"},   {kVideoFormatRGBA, "RGBA"},
      {kVideoFormatBGRA, "BGRA"},   {kVideoFormatBGRX, "BGRX"},   {kVideoFormatGray8, "Gray8"},
      {kVideoFormatI444, "I444"},   {kVideoFormatBGR24, "BGR24"}, {kVideoFormatI422, "I422"},
      {kVideoFormatI420A, "I420A"}, {kVideoFormatI422A, "I422A"}, {kVideoFormatI444A, "I444A"},
  };
  std::vector<ConvertCase> cases;
  for (const auto& [f, name] : formats) {
    const std::string n = name;
    cases.push_back({n + "_Same64x48", f, 64, 48, TightLine(f, 64), false, 64, 48});
    cases.push_back({n + "_SameFlipped64x48", f, 64, 48, TightLine(f, 64), true, 64, 48});
    cases.push_back({n + "_SameOdd63x37", f, 63, 37, TightLine(f, 63), false, 63, 37});
    cases.push_back(
        {n + "_SameOddPaddedFlipped63x37", f, 63, 37, PaddedLine(f, 63), true, 63, 37});
    cases.push_back(
        {n + "_ScaledFlipped160x90To1920x1080", f, 160, 90, PaddedLine(f, 160), true, 1920, 1080});
    cases.push_back({n + "_ScaledOdd641x481To320x240", f, 641, 481, TightLine(f, 641), false, 320,
                     240});
    // Flipped as well, with both output sides odd: the destination chroma rounds up to 17 x 13
    // samples.
    cases.push_back({n + "_ScaledOdd64x48To33x25", f, 64, 48, TightLine(f, 64), true, 33, 25});
  }
  cases.push_back({"NV12_Same1920x1080", kVideoFormatNV12, 1920, 1080, 1920, false, 1920, 1080});
  cases.push_back(
      {"NV12_Flipped1280x720To1920x1080", kVideoFormatNV12, 1280, 720, 1280, true, 1920, 1080});
  return cases;
}

// GoogleTest finds this through argument-dependent lookup, so it has to stay in the namespace of
// ConvertCase. Failures then show the case name instead of the raw bytes of the struct.
void PrintTo(const ConvertCase& c, std::ostream* os) { *os << c.name; }

// The second parameter masks libyuv's CPU features: -1 keeps the vector code,
// 1 leaves only the plain C rows.
class FramesConvert : public testing::TestWithParam<std::tuple<ConvertCase, int>> {
 protected:
  void SetUp() override { libyuv::MaskCpuFlags(std::get<1>(GetParam())); }
  // libyuv keeps its CPU mask for the whole process, so the features must be enabled again or
  // later tests would go on running the plain C rows.
  void TearDown() override { libyuv::MaskCpuFlags(-1); }
};

TEST_P(FramesConvert, QuadrantsLandWhereTheyBelong) {
  const ConvertCase& c = std::get<0>(GetParam());
  std::unique_ptr<Source> source = MakeSource(c.format, c.width, c.height, c.line, c.flip);
  std::unique_ptr<Dest> dest = MakeDest(c.dest_width, c.dest_height);
  ConvertTmpData i420;
  ConvertTmpData nv12;
  Service::NV12ScaleTables tables;
  LogCapture log;
  const bool result = ServiceVeldra::FormatCameraVideoToNV12(
      &source->frame, c.dest_width, c.dest_height, i420, nv12, tables, source->record, dest->record);
  EXPECT_TRUE(log.lines().empty());

  const bool same = c.width == c.dest_width && c.height == c.dest_height;
  if (c.format == kVideoFormatNV12 && same) {
    EXPECT_TRUE(result);
    EXPECT_TRUE(DestUntouched(*dest));
    return;
  }
  EXPECT_FALSE(result);
  // NV12 input is only scaled, never flipped.
  ExpectQuadrants(*source, c.flip && c.format != kVideoFormatNV12, *dest);
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FramesConvert, testing::Combine(testing::ValuesIn(ConvertCases()), testing::Values(-1, 1)),
    [](const testing::TestParamInfo<std::tuple<ConvertCase, int>>& param_info) {
      return std::get<0>(param_info.param).name + (std::get<1>(param_info.param) == 1 ? "_PlainC" : "_Vector");
    });

// ---------------------------------------------------------------------------
// Frames that are not converted: false, and nothing written anywhere.

struct Scenario {
  VideoFrameData frame;
  VideoTmpData src;
  std::unique_ptr<Dest> dest;
  uint32_t dest_width;
  uint32_t dest_height;
};

// A YUY2, I420 or other frame staged the way the producers stage it.
std::unique_ptr<Scenario> StagedScenario(VideoFormat format, uint32_t width, uint32_t height,
                                         uint32_t line, uint32_t dest_width,
                                         uint32_t dest_height) {
  // Frame and staged planes agree when this returns. A refused case then changes one side, such as
  // frame.height or src.line_size, so that the mismatch it introduces is the reason to refuse.
  auto s = std::make_unique<Scenario>();
  s->frame.format = format;
  s->frame.width = width;
  s->frame.height = height;
  s->frame.line_size[0] = line;
  ServiceVeldra::InitVideoTmpData(line, format, width, height, s->src);
  if (s->src.block.get() != nullptr) std::memset(s->src.block.get(), 0x40, s->src.block.size());
  s->dest = MakeDest(dest_width, dest_height);
  s->dest_width = dest_width;
  s->dest_height = dest_height;
  return s;
}

struct RefusedCase {
  const char* name;
  // A function rather than a finished Scenario: the buffers are built only when the test runs, and
  // a RefusedCase stays copyable although Scenario holds a unique_ptr.
  std::function<std::unique_ptr<Scenario>()> make;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class FramesConvertRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(FramesConvertRefused, WritesNothing) {
  std::unique_ptr<Scenario> s = GetParam().make();
  ConvertTmpData i420;
  ConvertTmpData nv12;
  Service::NV12ScaleTables tables;
  EXPECT_FALSE(ServiceVeldra::FormatCameraVideoToNV12(&s->frame, s->dest_width, s->dest_height,
                                                      i420, nv12, tables, s->src, s->dest->record));
  EXPECT_TRUE(DestUntouched(*s->dest));
  EXPECT_EQ(i420.data[0], nullptr);
  EXPECT_EQ(nv12.data[0], nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, FramesConvertRefused,
    testing::Values(
        RefusedCase{"Packed32", [] { return StagedScenario(kVideoFormatPacked32, 64, 48, 256, 64, 48); }},
        RefusedCase{"Packed32Scaled",
                    [] { return StagedScenario(kVideoFormatPacked32, 64, 48, 256, 128, 96); }},
        RefusedCase{"None",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 64, 48, 64, 128, 96);
                      s->frame.format = kVideoFormatNone;
                      return s;
                    }},
        RefusedCase{"Format17",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 64, 48, 64, 64, 48);
                      s->frame.format = static_cast<VideoFormat>(17);
                      return s;
                    }},
        // Packed rows shorter than the width needs.
        RefusedCase{"Yuy2ShortLine",
                    [] { return StagedScenario(kVideoFormatYUY2, 64, 48, 126, 64, 48); }},
        RefusedCase{"Yuy2OddWidthShortLine",
                    [] { return StagedScenario(kVideoFormatYUY2, 63, 48, 127, 128, 96); }},
        RefusedCase{"UyvyShortLine",
                    [] { return StagedScenario(kVideoFormatUYVY, 64, 48, 127, 128, 96); }},
        RefusedCase{"RgbaShortLine",
                    [] { return StagedScenario(kVideoFormatRGBA, 64, 48, 255, 64, 48); }},
        RefusedCase{"Bgr24ShortLine",
                    [] { return StagedScenario(kVideoFormatBGR24, 64, 48, 191, 128, 96); }},
        RefusedCase{"GrayShortLine",
                    [] { return StagedScenario(kVideoFormatGray8, 64, 48, 63, 64, 48); }},
        RefusedCase{"I420ShortChromaLine",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 63, 37, 63, 63, 37);
                      s->src.line_size[2] = 31;
                      return s;
                    }},
        RefusedCase{"I444MissingPlane",
                    [] {
                      auto s = StagedScenario(kVideoFormatI444, 64, 48, 64, 128, 96);
                      s->src.data[2] = nullptr;
                      return s;
                    }},
        // Staged for fewer rows than the frame says it has.
        RefusedCase{"I420StagedShorter",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 64, 24, 64, 64, 48);
                      s->frame.height = 48;
                      return s;
                    }},
        RefusedCase{"BgraStagedShorter",
                    [] {
                      auto s = StagedScenario(kVideoFormatBGRA, 64, 24, 256, 128, 96);
                      s->frame.height = 25;
                      return s;
                    }},
        RefusedCase{"Nv12StagedNarrower",
                    [] {
                      auto s = StagedScenario(kVideoFormatNV12, 64, 48, 64, 128, 96);
                      s->frame.width = 66;
                      return s;
                    }},
        // The destination does not hold the size asked for.
        RefusedCase{"DestSmaller",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 64, 48, 64, 32, 24);
                      s->dest_width = 64;
                      s->dest_height = 48;
                      return s;
                    }},
        RefusedCase{"DestNarrowerScaled",
                    [] {
                      auto s = StagedScenario(kVideoFormatNV12, 64, 48, 64, 100, 100);
                      s->dest_width = 101;
                      return s;
                    }},
        RefusedCase{"DestEmpty",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 64, 48, 64, 64, 48);
                      s->dest->record.block.Reset();
                      std::memset(s->dest->record.data, 0, sizeof s->dest->record.data);
                      return s;
                    }},
        RefusedCase{"ZeroWidth",
                    [] {
                      auto s = StagedScenario(kVideoFormatI420, 64, 48, 64, 64, 48);
                      s->frame.width = 0;
                      return s;
                    }},
        RefusedCase{"ZeroDestHeight",
                    [] {
                      auto s = StagedScenario(kVideoFormatGray8, 64, 48, 64, 64, 48);
                      s->dest_height = 0;
                      return s;
                    }},
        RefusedCase{"WiderThanLimit",
                    [] {
                      auto s = StagedScenario(kVideoFormatGray8, 16385, 2, 16385, 64, 48);
                      return s;
                    }}),
    [](const testing::TestParamInfo<RefusedCase>& param_info) { return std::string(param_info.param.name); });

TEST(FramesConvertRefusedNull, NullFrame) {
  ConvertTmpData i420;
  ConvertTmpData nv12;
  Service::NV12ScaleTables tables;
  VideoTmpData src;
  std::unique_ptr<Dest> dest = MakeDest(64, 48);
  EXPECT_FALSE(ServiceVeldra::FormatCameraVideoToNV12(nullptr, 64, 48, i420, nv12, tables, src,
                                                      dest->record));
  EXPECT_TRUE(DestUntouched(*dest));
}

// ---------------------------------------------------------------------------
// Intermediates: prepared just before their first write, kept while the
// source size stays, whatever the format.

class FramesConvertIntermediates : public testing::Test {
 protected:
  // Converts a staged grey-filled frame; the result is not looked at here.
  void Convert(VideoFormat format, uint32_t width, uint32_t height, uint32_t dest_width,
               uint32_t dest_height) {
    std::unique_ptr<Scenario> s =
        StagedScenario(format, width, height, TightLine(format, width), dest_width, dest_height);
    ServiceVeldra::FormatCameraVideoToNV12(&s->frame, dest_width, dest_height, i420_, nv12_, tables_,
                                           s->src, s->dest->record);
  }

  // An unused line size entry: InitVideoTmpData clears it when it prepares
  // the record again.
  static void Mark(ConvertTmpData& tmp) { tmp.line_size[7] = 12345; }
  // The mark shows what the block address cannot: a record prepared again could happen to get the
  // same memory back.
  static bool Marked(const ConvertTmpData& tmp) { return tmp.line_size[7] == 12345; }

  ConvertTmpData i420_;
  Service::NV12ScaleTables tables_;
  ConvertTmpData nv12_;
};

TEST_F(FramesConvertIntermediates, PreparedOnFirstUseAndKeptWhileTheSizeStays) {
  Convert(kVideoFormatI420, 64, 48, 64, 48);  // straight into dest
  EXPECT_EQ(i420_.data[0], nullptr);
  EXPECT_EQ(nv12_.data[0], nullptr);
  EXPECT_EQ(nv12_.width, 0u);

  Convert(kVideoFormatI420, 64, 48, 128, 96);  // through the NV12 intermediate
  EXPECT_EQ(i420_.data[0], nullptr);
  ASSERT_NE(nv12_.data[0], nullptr);
  EXPECT_EQ(nv12_.width, 64u);
  EXPECT_EQ(nv12_.height, 48u);
  EXPECT_EQ(nv12_.line_size[0], 64u);
  EXPECT_EQ(nv12_.line_size[1], 64u);
  const uint8_t* const nv12_block = nv12_.block.get();
  Mark(nv12_);

  Convert(kVideoFormatI422, 64, 48, 128, 96);  // through both
  ASSERT_NE(i420_.data[0], nullptr);
  EXPECT_EQ(i420_.width, 64u);
  EXPECT_EQ(i420_.height, 48u);
  EXPECT_EQ(i420_.line_size[1], 32u);
  const uint8_t* const i420_block = i420_.block.get();
  Mark(i420_);
  EXPECT_EQ(nv12_.block.get(), nv12_block);
  EXPECT_TRUE(Marked(nv12_));

  Convert(kVideoFormatBGR24, 64, 48, 128, 96);  // another format, same size
  EXPECT_EQ(i420_.block.get(), i420_block);
  EXPECT_TRUE(Marked(i420_));
  EXPECT_TRUE(Marked(nv12_));

  Convert(kVideoFormatI422, 80, 48, 80, 48);  // new size: only the I420 one is written
  EXPECT_FALSE(Marked(i420_));
  EXPECT_EQ(i420_.width, 80u);
  EXPECT_EQ(i420_.line_size[0], 80u);
  EXPECT_TRUE(Marked(nv12_));
  EXPECT_EQ(nv12_.width, 64u);
}

TEST_F(FramesConvertIntermediates, OddSizeIntermediatesHoldTheRoundedUpChroma) {
  Convert(kVideoFormatBGR24, 63, 37, 128, 96);
  EXPECT_EQ(i420_.line_size[1], 32u);
  EXPECT_EQ(i420_.line_size[2], 32u);
  EXPECT_EQ(nv12_.line_size[0], 63u);
  EXPECT_EQ(nv12_.line_size[1], 64u);
  // The chroma plane starts at the next multiple of 32: 63 * 37 = 2331 luma bytes round up to
  // 2336, leaving a gap of 5 bytes.
  EXPECT_EQ(static_cast<size_t>(nv12_.data[1] - nv12_.block.get()), (63u * 37u + 31) / 32 * 32);
  // The odd height rounds up as well: 37 rows need 19 chroma rows of 64 bytes, 1216 in all.
  EXPECT_GE(nv12_.block.size() - static_cast<size_t>(nv12_.data[1] - nv12_.block.get()),
            64u * 19u);
}

TEST_F(FramesConvertIntermediates, RecordOfTheRightSizeButWrongLayoutIsPreparedAgain) {
  // Remembers 64 x 48 but holds an NV12 layout: not an I420 intermediate.
  ServiceVeldra::InitVideoTmpData(64, kVideoFormatNV12, 64, 48, i420_);
  i420_.width = 64;
  i420_.height = 48;
  Convert(kVideoFormatI422, 64, 48, 64, 48);
  EXPECT_NE(i420_.data[2], nullptr);
  EXPECT_EQ(i420_.line_size[1], 32u);
}

}  // namespace
