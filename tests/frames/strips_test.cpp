// The strip-by-strip camera conversion against the whole-picture route made
// of bare libyuv calls (convert at the source size into intermediates, then
// libyuv's NV12Scale with kFilterNone), byte for byte over the whole
// destination, stride padding included. Sources hold random bytes, so any
// row or pixel taken from the wrong place shows. Every case also runs on
// libyuv's portable C rows (MaskCpuFlags(1)), whose rounding differs from
// its SIMD rows for some formats, and with each gather of the scaler.
#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "veldra.h"
#include "nv12_scale_reference.h"
#include "veldra_frames.h"

namespace {

using Service::ServiceVeldra;

// One row of the test table. Cases() fills it by position, so the order of these fields must match
// the order of the values in its push_back call.
struct StripCase {
  VideoFormat format;
  uint32_t width;
  uint32_t height;
  bool flip;
  bool padded;  // host line size with padding bytes
  uint32_t dest_width = 1920;
  uint32_t dest_height = 1080;
};

// Gives the format part of a test name. A format added to the table needs its own case here: two
// formats that both fall to "other" would give equal names at equal sizes, and gtest rejects
// duplicate names.
const char* Name(VideoFormat f) {
  switch (f) {
    case kVideoFormatI420: return "I420";
    case kVideoFormatNV12: return "NV12";
    case kVideoFormatPacked422: return "Packed422";
    case kVideoFormatYUY2: return "YUY2";
    case kVideoFormatUYVY: return "UYVY";
    case kVideoFormatRGBA: return "RGBA";
    case kVideoFormatBGRA: return "BGRA";
    case kVideoFormatBGRX: return "BGRX";
    case kVideoFormatGray8: return "Gray8";
    case kVideoFormatI444: return "I444";
    case kVideoFormatBGR24: return "BGR24";
    case kVideoFormatI422: return "I422";
    case kVideoFormatI420A: return "I420A";
    case kVideoFormatI422A: return "I422A";
    case kVideoFormatI444A: return "I444A";
    default: return "other";
  }
}

// Builds names such as NV12_33x17_to_1920x1080_flip_pad. gtest accepts letters, digits and
// underscores here, and each field of the case goes into the name so that no two rows share one.
std::string CaseName(const ::testing::TestParamInfo<StripCase>& info) {
  const StripCase& c = info.param;
  return std::string(Name(c.format)) + "_" + std::to_string(c.width) + "x" + std::to_string(c.height) + "_to_" +
         std::to_string(c.dest_width) + "x" + std::to_string(c.dest_height) + (c.flip ? "_flip" : "") +
         (c.padded ? "_pad" : "");
}

// Bytes in one row of the first plane. With width 33, YUY2 gives 17 * 4 = 68, RGBA 132, BGR24 99
// and the planar formats 33; padding raises these to 80, 152, 108 and 50. The packed formats are
// padded by whole pixels or pixel pairs, while the 17 of the planar ones turns an even width into
// an odd line size.
uint32_t LineSize(VideoFormat f, uint32_t width, bool padded) {
  uint32_t bytes_per_pixel_row = width;
  uint32_t pad = 17;
  switch (f) {
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
      // Two neighbouring pixels share four bytes, so an odd last pixel still takes a full group.
      bytes_per_pixel_row = (width + 1) / 2 * 4;
      pad = 12;
      break;
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
      bytes_per_pixel_row = width * 4;
      pad = 20;
      break;
    case kVideoFormatBGR24:
      bytes_per_pixel_row = width * 3;
      pad = 9;
      break;
    default:
      break;
  }
  return bytes_per_pixel_row + (padded ? pad : 0);
}

int Stride(const VideoTmpData& tmp, int plane) { return static_cast<int>(tmp.line_size[plane]); }

// Sets up an intermediate picture without row padding: the line size passed is the width itself.
void Prepare(ConvertTmpData& tmp, VideoFormat format, uint32_t width, uint32_t height) {
  ServiceVeldra::InitVideoTmpData(width, format, width, height, tmp);
  tmp.width = width;
  tmp.height = height;
}

// The route as one call per step on whole pictures. At the destination size
// the closing NV12Scale is a copy of the rows, the bytes the route's direct
// conversion into the destination gives.
void WholePictureRoute(const VideoFrameData& frame, const VideoTmpData& s, VideoTmpData& dest, int dw, int dh) {
  const int w = static_cast<int>(frame.width);
  const int h = static_cast<int>(frame.height);
  const int first = frame.flip ? -h : h;
  ConvertTmpData i420;
  ConvertTmpData nv12;
  Prepare(nv12, kVideoFormatNV12, frame.width, frame.height);
  VideoTmpData* to_scale = &nv12;
  switch (frame.format) {
    case kVideoFormatNV12:
      to_scale = const_cast<VideoTmpData*>(&s);
      break;
    case kVideoFormatI420:
    case kVideoFormatI420A:
      libyuv::I420ToNV12(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), nv12.data[0],
                         Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w, first);
      break;
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
      libyuv::YUY2ToNV12(s.data[0], Stride(s, 0), nv12.data[0], Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w,
                         first);
      break;
    case kVideoFormatUYVY:
      libyuv::UYVYToNV12(s.data[0], Stride(s, 0), nv12.data[0], Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w,
                         first);
      break;
    case kVideoFormatRGBA:
      libyuv::ABGRToNV12(s.data[0], Stride(s, 0), nv12.data[0], Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w,
                         first);
      break;
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
      libyuv::ARGBToNV12(s.data[0], Stride(s, 0), nv12.data[0], Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w,
                         first);
      break;
    case kVideoFormatI444:
    case kVideoFormatI444A:
      libyuv::I444ToNV12(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), nv12.data[0],
                         Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w, first);
      break;
    default: {
      Prepare(i420, kVideoFormatI420, frame.width, frame.height);
      if (frame.format == kVideoFormatGray8) {
        libyuv::I400ToI420(s.data[0], Stride(s, 0), i420.data[0], Stride(i420, 0), i420.data[1], Stride(i420, 1),
                           i420.data[2], Stride(i420, 2), w, first);
      } else if (frame.format == kVideoFormatBGR24) {
        libyuv::RGB24ToI420(s.data[0], Stride(s, 0), i420.data[0], Stride(i420, 0), i420.data[1], Stride(i420, 1),
                            i420.data[2], Stride(i420, 2), w, first);
      } else {
        libyuv::I422ToI420(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), i420.data[0],
                           Stride(i420, 0), i420.data[1], Stride(i420, 1), i420.data[2], Stride(i420, 2), w, first);
      }
      libyuv::I420ToNV12(i420.data[0], Stride(i420, 0), i420.data[1], Stride(i420, 1), i420.data[2],
                         Stride(i420, 2), nv12.data[0], Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w, h);
      break;
    }
  }
  frames_test::ReferenceNV12Scale(to_scale->data[0], Stride(*to_scale, 0), to_scale->data[1], Stride(*to_scale, 1),
                                  w, h, dest.data[0], Stride(dest, 0), dest.data[1], Stride(dest, 1), dw, dh);
}

class CameraStrips : public ::testing::TestWithParam<StripCase> {
 protected:
  // The CPU mask is global to the process and the test body ends with the C rows selected. Without
  // this reset, later tests in the same binary would run on them too.
  void TearDown() override { libyuv::MaskCpuFlags(-1); }
};

// A destination with padded rows, filled with one value before each run.
struct Dest {
  VideoTmpData tmp;
  Dest(uint32_t width, uint32_t height) {
    // The 24 extra bytes per row are padding that no conversion may touch.
    ServiceVeldra::InitVideoTmpData(width + 24, kVideoFormatNV12, width, height, tmp);
  }
  // Both destinations get the same filler, so bytes that neither route writes compare equal, while
  // a stray write into the padding or a skipped row shows as a difference.
  void Fill() { std::memset(tmp.block.get(), 0xEE, tmp.block.size()); }
  std::vector<uint8_t> Bytes() const { return {tmp.block.get(), tmp.block.get() + tmp.block.size()}; }
};

TEST_P(CameraStrips, SameBytesAsTheWholePictureRoute) {
  const StripCase c = GetParam();
  VideoFrameData frame{};
  frame.format = c.format;
  frame.width = c.width;
  frame.height = c.height;
  frame.flip = c.flip;
  frame.line_size[0] = LineSize(c.format, c.width, c.padded);
  VideoTmpData src;
  ServiceVeldra::InitVideoTmpData(frame.line_size[0], c.format, c.width, c.height, src);
  ASSERT_NE(src.data[0], nullptr);
  std::mt19937 random(c.width * 7919u + c.height * 31u + static_cast<uint32_t>(c.format));
  for (size_t i = 0; i < src.block.size(); ++i) src.block.get()[i] = static_cast<uint8_t>(random());

  const bool same_size = c.width == c.dest_width && c.height == c.dest_height;
  Dest expected(c.dest_width, c.dest_height);
  Dest actual(c.dest_width, c.dest_height);
  for (int cpu_mask : {-1, 1}) {
    SCOPED_TRACE(cpu_mask == 1 ? "libyuv C rows" : "libyuv SIMD rows");
    libyuv::MaskCpuFlags(cpu_mask);
    expected.Fill();
    if (!(c.format == kVideoFormatNV12 && same_size)) {  // else nothing is written
      WholePictureRoute(frame, src, expected.tmp, static_cast<int>(c.dest_width), static_cast<int>(c.dest_height));
    }
    // The plug-in's own strips, then strips of 2 rows, then of 6 rows with
    // each gather the processor runs.
    struct Run {
      int strip_rows;
      Service::NV12ScaleKernel kernel;
    };
    std::vector<Run> runs = {{0, Service::NV12ScaleKernel::kAuto}, {2, Service::NV12ScaleKernel::kAuto}};
    for (Service::NV12ScaleKernel kernel : {Service::NV12ScaleKernel::kPortable, Service::NV12ScaleKernel::kSsse3,
                                            Service::NV12ScaleKernel::kAvx2, Service::NV12ScaleKernel::kAvx512Vbmi}) {
      if (Service::NV12ScaleKernelSupported(kernel)) runs.push_back({6, kernel});
    }
    for (const Run& run : runs) {
      SCOPED_TRACE("strip rows " + std::to_string(run.strip_rows) + ", gather " +
                   std::to_string(static_cast<int>(run.kernel)));
      actual.Fill();
      ConvertTmpData i420_tmp;
      ConvertTmpData nv12_tmp;
      Service::NV12ScaleTables tables;
      const bool result =
          run.strip_rows == 0
              ? ServiceVeldra::FormatCameraVideoToNV12(&frame, c.dest_width, c.dest_height, i420_tmp, nv12_tmp,
                                                       tables, src, actual.tmp)
              : Service::FormatCameraVideoToNV12InStrips(&frame, c.dest_width, c.dest_height, i420_tmp, nv12_tmp,
                                                         tables, src, actual.tmp, run.strip_rows, run.kernel);
      EXPECT_EQ(result, c.format == kVideoFormatNV12 && same_size);
      EXPECT_TRUE(actual.Bytes() == expected.Bytes());
    }
  }
}

std::vector<StripCase> Cases() {
  constexpr VideoFormat kFormats[] = {
      kVideoFormatI420,  kVideoFormatNV12, kVideoFormatPacked422, kVideoFormatYUY2,  kVideoFormatUYVY,
      kVideoFormatRGBA,  kVideoFormatBGRA, kVideoFormatBGRX,      kVideoFormatGray8, kVideoFormatI444,
      kVideoFormatBGR24, kVideoFormatI422, kVideoFormatI420A,     kVideoFormatI422A, kVideoFormatI444A,
  };
  struct Size {
    uint32_t width, height, dest_width, dest_height;
    bool every_layout;  // all four of flipped / padded; else plain and both
  };
  constexpr Size kSizes[] = {
      {640, 480, 1920, 1080, true},     // the plug-in's camera sizes
      {1280, 720, 1920, 1080, true},
      {1920, 1080, 1920, 1080, true},
      {3840, 2160, 1920, 1080, false},
      {33, 17, 1920, 1080, true},       // odd sizes, up
      {641, 361, 1920, 1080, true},
      {2001, 1123, 1920, 1080, true},   // odd, down
      {1920, 1080, 1920, 270, true},    // same width, a quarter of the rows
      {1920, 1080, 720, 405, true},     // libyuv's 3/8 rows and columns
      {1921, 1081, 961, 541, true},     // near halving, odd
      {1000, 300, 500, 150, true},      // exact halving, rows not a multiple of 32 bytes
      {1004, 302, 502, 151, true},      // exact halving to an odd height
      {5, 3, 7, 9, true},               // tiny
      {7, 1, 4, 3, true},               // one row
      {2, 4, 3, 5, true},               // 4:2:x chroma one sample wide
  };
  std::vector<StripCase> cases;
  for (VideoFormat format : kFormats) {
    for (const Size& size : kSizes) {
      for (int layout = 0; layout < 4; ++layout) {
        if (!size.every_layout && layout != 0 && layout != 3) continue;
        cases.push_back({format, size.width, size.height, (layout & 1) != 0, (layout & 2) != 0, size.dest_width,
                         size.dest_height});
      }
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Table, CameraStrips, ::testing::ValuesIn(Cases()), CaseName);

// In NV12 one chroma row serves two luma rows, so a strip with an odd number of rows would split a
// chroma row between two strips. The widths run from 1 to 100000 to hold the lower bound at both
// extremes.
TEST(CameraStripRows, EvenAndAtLeastTwo) {
  for (uint32_t width : {1u, 640u, 1281u, 1920u, 3840u, 16384u, 100000u}) {
    const int rows = Service::CameraStripRows(width);
    EXPECT_GE(rows, 2) << width;
    EXPECT_EQ(rows % 2, 0) << width;
  }
}

}  // namespace
