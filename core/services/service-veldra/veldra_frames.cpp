// Staging buffers for camera and pulled frames, and the conversion of staged
// camera frames to NV12.
//
// A host frame is copied plane by plane into one block (see InitVideoTmpData
// for the layout); the number of bytes each plane holds follows from the
// frame's first line size and height alone (GetVideoFrameDataPlaneDataSize).
// Neither the host frame nor the pulled record can be trusted to agree with
// the record they are copied into, so every copy is bounded by the staging
// plane it writes, and every libyuv call is made only after checking that
// each plane it reads or writes holds the rows the call touches.
//
// A camera frame that is scaled is converted a strip of rows at a time into
// the first rows of the path's intermediates and scaled from there while the
// strip is in cache (NV12ScaleNearestStrips), rather than converted whole
// into a frame-sized intermediate that the scale reads back. Each strip goes
// through the same libyuv calls as the whole picture would, on a sub-picture
// that starts at an even row, so every 4:2:0 row pair stays whole and the
// bytes are those of the whole-picture route (tests/frames/strips_test.cpp).
#include "veldra_frames.h"

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/version.h>

// The 32-bit RGB and BGR24 routes, and the 4:2:2 packed ones when scaled,
// go a row pair at a time straight into the strip: in one pass from
// registers (pair_rows.h) where libyuv's CPU flags allow its SIMD rows, else
// with libyuv's own row functions, chosen as its planar functions choose
// them (copied from libyuv 1857, so the bytes stay the route's). Another
// libyuv, or a processor family whose choice is not copied here, runs the
// planar functions themselves.
#if LIBYUV_VERSION == 1857 && (defined(__x86_64__) || defined(__i386__) || defined(_M_X64) || defined(_M_IX86))
#define VELDRA_FUSED_RGB_ROWS 1
#include <libyuv/cpu_id.h>
#include <libyuv/row.h>
#endif

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <limits>
#include <utility>

#include "nv12_scale.h"
#include "pair_rows.h"
#include "veldra.h"
#include "veldra_log.h"

namespace Service {
namespace {

constexpr uint64_t kUnbounded = std::numeric_limits<uint64_t>::max();
constexpr uint64_t kIntMax = static_cast<uint64_t>(std::numeric_limits<int>::max());

using PlaneSizes = std::array<uint64_t, kMaxVideoPlanes>;

// Bytes of each plane of a host frame. Only line_size[0] is read: the chroma
// planes are taken to be packed rows of half the first line size (4:2:0 and
// 4:2:2) or of the whole first line size, each plane contiguous. Computed in
// 64 bits, so no product of two 32-bit values wraps.
PlaneSizes GetVideoFrameDataPlaneDataSize(const VideoFrameData& frame) {
  // A function in an unnamed namespace has no class to qualify its log name.
  static constexpr char kFunction[] = "GetVideoFrameDataPlaneDataSize";
  const uint64_t line = frame.line_size[0];
  const uint64_t height = frame.height;
  const uint64_t s = line * height;
  PlaneSizes sizes{};
  switch (frame.format) {
    case kVideoFormatNone:
      VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelWarning, kFunction,
                 L"None video foramt.");
      break;
    case kVideoFormatI420:
      sizes = {s, s / 4, s / 4};
      break;
    case kVideoFormatNV12:
      sizes = {s, s / 2};
      break;
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
      sizes = {line / 2 * 2 * height};
      break;
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
    case kVideoFormatPacked32:
      sizes = {line / 4 * 4 * height};
      break;
    case kVideoFormatGray8:
      sizes = {s};
      break;
    case kVideoFormatI444:
      sizes = {s, s, s};
      break;
    case kVideoFormatBGR24:
      sizes = {line / 3 * 3 * height};
      break;
    case kVideoFormatI422:
      sizes = {s, s / 2, s / 2};
      break;
    case kVideoFormatI420A:
      sizes = {s, s / 4, s / 4, s};
      break;
    case kVideoFormatI422A:
      sizes = {s, s / 2, s / 2, s};
      break;
    case kVideoFormatI444A:
      sizes = {s, s, s, s};
      break;
    default:
      VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelWarning, kFunction,
                 L"Unknown video foramt: %d.", static_cast<int>(frame.format));
      break;
  }
  return sizes;
}

// One plane of a staging record: bytes per row (the line size) and rows.
struct PlaneShape {
  uint64_t line = 0;
  uint64_t rows = 0;
};

// Where InitVideoTmpData puts each plane of a format inside the block.
struct StagingLayout {
  int planes = 0;
  PlaneShape shape[kMaxVideoPlanes] = {};
  uint64_t offset[kMaxVideoPlanes] = {};
  uint64_t block_size = 0;  // kUnbounded when the sum does not fit 64 bits

  uint64_t PlaneSize(int plane) const { return shape[plane].line * shape[plane].rows; }
};

constexpr uint64_t AlignUp32(uint64_t value) { return (value + 31) / 32 * 32; }

// The staging layout of a format, or false for format 0 and unknown formats.
// The chroma planes of 4:2:0 and 4:2:2 formats have (L + 1) / 2 bytes per row
// (NV12: twice that) and 4:2:0 ones (H + 1) / 2 rows: libyuv reads that much
// for an odd width or height, and it is never less than the plane-size rule
// copies into them. For even sizes this is exactly half the first line size
// and half the height.
bool GetStagingLayout(uint32_t line_size_0, VideoFormat format, uint32_t height,
                      StagingLayout* layout) {
  const uint64_t l = line_size_0;
  const uint64_t h = height;
  const uint64_t chroma_line = (l + 1) / 2;
  const uint64_t chroma_rows = (h + 1) / 2;
  *layout = StagingLayout{};
  auto set = [layout](std::initializer_list<PlaneShape> shapes) {
    for (const PlaneShape& shape : shapes) layout->shape[layout->planes++] = shape;
  };
  switch (format) {
    case kVideoFormatI420:
      set({{l, h}, {chroma_line, chroma_rows}, {chroma_line, chroma_rows}});
      break;
    case kVideoFormatNV12:
      set({{l, h}, {chroma_line * 2, chroma_rows}});
      break;
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
      set({{l / 2 * 2, h}});
      break;
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
    case kVideoFormatPacked32:
      set({{l / 4 * 4, h}});
      break;
    case kVideoFormatGray8:
      set({{l, h}});
      break;
    case kVideoFormatI444:
      set({{l, h}, {l, h}, {l, h}});
      break;
    case kVideoFormatBGR24:
      set({{l / 3 * 3, h}});
      break;
    case kVideoFormatI422:
      set({{l, h}, {chroma_line, h}, {chroma_line, h}});
      break;
    case kVideoFormatI420A:
      set({{l, h}, {chroma_line, chroma_rows}, {chroma_line, chroma_rows}, {l, h}});
      break;
    case kVideoFormatI422A:
      set({{l, h}, {chroma_line, h}, {chroma_line, h}, {l, h}});
      break;
    case kVideoFormatI444A:
      set({{l, h}, {l, h}, {l, h}, {l, h}});
      break;
    default:
      return false;
  }
  // Each product is below 2^64 (both factors are at most 2^32); their sum may
  // not be.
  uint64_t total = 0;
  for (int plane = 0; plane < layout->planes; ++plane) {
    layout->offset[plane] = total;
    const uint64_t aligned = AlignUp32(layout->PlaneSize(plane));
    if (aligned > kUnbounded - total) {
      layout->block_size = kUnbounded;
      return true;
    }
    total += aligned;
  }
  layout->block_size = total;
  return true;
}

void ClearPlanes(VideoTmpData& tmp, int first) {
  for (int plane = first; plane < kMaxVideoPlanes; ++plane) {
    tmp.data[plane] = nullptr;
    tmp.line_size[plane] = 0;
  }
}

// The most bytes a write into `plane` may cover: from its pointer up to the
// nearest pointer above it among the first `planes` entries, or to the end of
// the block. 0 when the plane is null or not inside the record's block.
uint64_t WritableBytes(const VideoTmpData& tmp, int plane, int planes) {
  const uintptr_t base = reinterpret_cast<uintptr_t>(tmp.block.get());
  const uintptr_t start = reinterpret_cast<uintptr_t>(tmp.data[plane]);
  if (base == 0 || start < base || start - base >= tmp.block.size()) return 0;
  uintptr_t end = base + tmp.block.size();
  for (int other = 0; other < planes; ++other) {
    const uintptr_t next = reinterpret_cast<uintptr_t>(tmp.data[other]);
    if (next > start && next < end) end = next;
  }
  return end - start;
}

// The most bytes a read of `plane` may cover. Inside the record's block it is
// bounded like a write; a record that owns no block describes memory of the
// caller (a host frame used in place, or a test's buffer), which must hold
// the rows its line sizes describe.
uint64_t ReadableBytes(const VideoTmpData& tmp, int plane) {
  if (tmp.data[plane] == nullptr) return 0;
  if (tmp.block.get() == nullptr) return kUnbounded;
  return WritableBytes(tmp, plane, kMaxVideoPlanes);
}

// A plane a libyuv call touches: bytes of each row it reads or writes, and
// rows. The last row is touched only up to `row_bytes`, not to the stride.
struct PlaneUse {
  int plane = 0;
  uint64_t row_bytes = 0;
  uint64_t rows = 0;
};

struct PlaneUses {
  int count = 0;
  PlaneUse use[3] = {};
};

uint64_t BytesTouched(const PlaneUse& use, uint64_t stride) {
  return use.rows == 0 ? 0 : (use.rows - 1) * stride + use.row_bytes;
}

PlaneUses MakeUses(std::initializer_list<PlaneUse> list) {
  PlaneUses uses;
  for (const PlaneUse& use : list) uses.use[uses.count++] = use;
  return uses;
}

// What the first conversion step reads from a camera source of width x height.
// Chroma of odd sizes: libyuv reads (width + 1) / 2 samples per row and
// (height + 1) / 2 rows; YUY2 and UYVY rows hold whole pixel pairs.
PlaneUses CameraSourceUses(VideoFormat format, uint64_t width, uint64_t height) {
  const uint64_t chroma_width = (width + 1) / 2;
  const uint64_t chroma_rows = (height + 1) / 2;
  switch (format) {
    case kVideoFormatI420:
    case kVideoFormatI420A:
      return MakeUses({{0, width, height},
                       {1, chroma_width, chroma_rows},
                       {2, chroma_width, chroma_rows}});
    case kVideoFormatNV12:
      return MakeUses({{0, width, height}, {1, chroma_width * 2, chroma_rows}});
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
      return MakeUses({{0, chroma_width * 4, height}});
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
      return MakeUses({{0, width * 4, height}});
    case kVideoFormatGray8:
      return MakeUses({{0, width, height}});
    case kVideoFormatI444:
    case kVideoFormatI444A:
      return MakeUses({{0, width, height}, {1, width, height}, {2, width, height}});
    case kVideoFormatBGR24:
      return MakeUses({{0, width * 3, height}});
    case kVideoFormatI422:
    case kVideoFormatI422A:
      return MakeUses({{0, width, height}, {1, chroma_width, height}, {2, chroma_width, height}});
    default:
      return PlaneUses{};
  }
}

PlaneUses NV12Uses(uint64_t width, uint64_t height) {
  return CameraSourceUses(kVideoFormatNV12, width, height);
}

PlaneUses I420Uses(uint64_t width, uint64_t height) {
  return CameraSourceUses(kVideoFormatI420, width, height);
}

enum class Access { kRead, kWrite };

// True when every plane in `uses` is present, has a stride that holds a row
// and fits an int, and holds every row touched.
bool PlanesHold(const VideoTmpData& tmp, const PlaneUses& uses, Access access) {
  for (int i = 0; i < uses.count; ++i) {
    const PlaneUse& use = uses.use[i];
    const uint64_t stride = tmp.line_size[use.plane];
    if (tmp.data[use.plane] == nullptr || stride < use.row_bytes || stride > kIntMax) {
      return false;
    }
    const uint64_t capacity = access == Access::kRead
                                  ? ReadableBytes(tmp, use.plane)
                                  : WritableBytes(tmp, use.plane, kMaxVideoPlanes);
    if (BytesTouched(use, stride) > capacity) return false;
  }
  return true;
}

bool FrameSizeAccepted(uint64_t width, uint64_t height) {
  return width != 0 && height != 0 && width <= kMaxFrameSide && height <= kMaxFrameSide &&
         width * height <= kMaxFramePixels;
}

// Makes `tmp` an I420 or NV12 intermediate of width x height: kept as it is
// when it already is one of that size, else prepared again. On failure the
// record is left empty and forgets its size.
bool PrepareIntermediate(ConvertTmpData& tmp, VideoFormat format, uint32_t width,
                         uint32_t height) {
  const PlaneUses uses =
      format == kVideoFormatI420 ? I420Uses(width, height) : NV12Uses(width, height);
  if (tmp.width == width && tmp.height == height && PlanesHold(tmp, uses, Access::kWrite)) {
    return true;
  }
  ServiceVeldra::InitVideoTmpData(width, format, width, height, tmp);
  if (!PlanesHold(tmp, uses, Access::kWrite)) {
    tmp.width = 0;
    tmp.height = 0;
    return false;
  }
  tmp.width = width;
  tmp.height = height;
  return true;
}

int Stride(const VideoTmpData& tmp, int plane) { return static_cast<int>(tmp.line_size[plane]); }

// Up to three planes a conversion step reads.
struct InPlanes {
  const uint8_t* data[3] = {};
  int stride[3] = {};
};

// The two planes of an NV12 picture, or the three of an I420 one, that a
// step writes.
struct OutPlanes {
  uint8_t* data[3] = {};
  int stride[3] = {};
};

OutPlanes OutOf(VideoTmpData& tmp, int planes) {
  OutPlanes out;
  for (int p = 0; p < planes; ++p) {
    out.data[p] = tmp.data[p];
    out.stride[p] = Stride(tmp, p);
  }
  return out;
}

InPlanes InOf(const OutPlanes& out) {
  InPlanes in;
  for (int p = 0; p < 3; ++p) {
    in.data[p] = out.data[p];
    in.stride[p] = out.stride[p];
  }
  return in;
}

// First step of the formats converted straight to NV12, on `rows` rows of
// `width` (negative `rows`: libyuv flips).
void ConvertToNV12(VideoFormat format, const InPlanes& s, const OutPlanes& d, int width, int rows) {
  switch (format) {
    case kVideoFormatI420:
    case kVideoFormatI420A:
      libyuv::I420ToNV12(s.data[0], s.stride[0], s.data[1], s.stride[1], s.data[2], s.stride[2], d.data[0],
                         d.stride[0], d.data[1], d.stride[1], width, rows);
      break;
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
      libyuv::YUY2ToNV12(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1], d.stride[1], width, rows);
      break;
    case kVideoFormatUYVY:
      libyuv::UYVYToNV12(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1], d.stride[1], width, rows);
      break;
    case kVideoFormatRGBA:  // libyuv names formats by their order in a 32-bit word
      libyuv::ABGRToNV12(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1], d.stride[1], width, rows);
      break;
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
      libyuv::ARGBToNV12(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1], d.stride[1], width, rows);
      break;
    case kVideoFormatI444:
    case kVideoFormatI444A:
      libyuv::I444ToNV12(s.data[0], s.stride[0], s.data[1], s.stride[1], s.data[2], s.stride[2], d.data[0],
                         d.stride[0], d.data[1], d.stride[1], width, rows);
      break;
    default:
      break;
  }
}

// First step of BGR24 where its rows are not fused: to I420.
void ConvertToI420(const InPlanes& s, const OutPlanes& d, int width, int rows) {
  libyuv::RGB24ToI420(s.data[0], s.stride[0], d.data[0], d.stride[0], d.data[1], d.stride[1], d.data[2],
                      d.stride[2], width, rows);
}

void I420ToNV12(const InPlanes& s, const OutPlanes& d, int width, int rows) {
  libyuv::I420ToNV12(s.data[0], s.stride[0], s.data[1], s.stride[1], s.data[2], s.stride[2], d.data[0],
                     d.stride[0], d.data[1], d.stride[1], width, rows);
}

// The source planes as the first step walks them: row 0 is the row it
// writes first. A flipped frame starts at its bottom row and steps up, as
// libyuv does for a negative height, so a strip of rows is a sub-picture
// with a positive height and the same bytes come out.
struct SourceView {
  InPlanes planes;
  bool half_rows[3] = {};  // 4:2:0 chroma: row r / 2 belongs to row r

  // Rows from `first` (even) on.
  InPlanes From(int first) const {
    InPlanes from = planes;
    for (int p = 0; p < 3; ++p) {
      if (from.data[p] == nullptr) continue;
      const ptrdiff_t row = half_rows[p] ? first / 2 : first;
      from.data[p] += row * from.stride[p];
    }
    return from;
  }
};

SourceView ViewOf(VideoFormat format, const VideoTmpData& src, uint32_t width, uint32_t height, bool flip) {
  SourceView view;
  const PlaneUses uses = CameraSourceUses(format, width, height);
  for (int i = 0; i < uses.count; ++i) {
    const int p = uses.use[i].plane;
    const ptrdiff_t stride = Stride(src, p);
    const uint64_t rows = uses.use[i].rows;
    view.half_rows[p] = rows != height;
    view.planes.data[p] = src.data[p];
    view.planes.stride[p] = static_cast<int>(stride);
    if (flip) {
      view.planes.data[p] += static_cast<ptrdiff_t>(rows - 1) * stride;
      view.planes.stride[p] = -view.planes.stride[p];
    }
  }
  return view;
}

// libyuv's I422ToI420 halves the chroma height with a vertical filter whose
// positions depend on the whole height: for an even height it averages row
// pairs, which a strip reproduces, for an odd one it does not.
bool StripsReproduce(VideoFormat format, uint32_t height) {
  return !((format == kVideoFormatI422 || format == kVideoFormatI422A) && height % 2 != 0);
}

// I422's chroma halved to 4:2:0 rows (I422ToI420 without its luma copy).
void I422ChromaToI420(const InPlanes& s, const OutPlanes& d, int width, int rows) {
  libyuv::I422ToI420(s.data[0], s.stride[0], s.data[1], s.stride[1], s.data[2], s.stride[2], nullptr, 0,
                     d.data[1], d.stride[1], d.data[2], d.stride[2], width, rows);
}

// The chroma half of I420ToNV12: U and V rows of `rows` luma rows interleaved.
void MergeChroma(const InPlanes& s, uint8_t* uv, int uv_stride, int width, int rows) {
  libyuv::MergeUVPlane(s.data[1], s.stride[1], s.data[2], s.stride[2], uv, uv_stride, (width + 1) / 2,
                       (rows + 1) / 2);
}

// Formats whose luma is the NV12 luma as it is: a scale samples it where it
// is staged, and a conversion at the destination size copies it once.
bool LumaAsIs(VideoFormat format) {
  switch (format) {
    case kVideoFormatI420:
    case kVideoFormatI420A:
    case kVideoFormatGray8:
    case kVideoFormatI422:
    case kVideoFormatI422A:
      return true;
#if LIBYUV_VERSION == 1857
    case kVideoFormatI444:  // the chroma as libyuv 1857's I444ToNV12 makes it
    case kVideoFormatI444A:
      return true;
#endif
    default:
      return false;
  }
}

#if defined(VELDRA_FUSED_RGB_ROWS)
// The row functions of one 32-bit RGB or BGR24 route, chosen as libyuv 1857's
// ARGBToNV12, ABGRToNV12 and RGB24ToI420 choose them for this width and the
// CPU flags libyuv reports (MaskCpuFlags included).
struct RgbRows {
  void (*to_argb)(const uint8_t* src, uint8_t* dst_argb, int width) = nullptr;  // BGR24 only
  void (*to_uv)(const uint8_t* src, int src_stride, uint8_t* dst_u, uint8_t* dst_v, int width) = nullptr;
  void (*to_y)(const uint8_t* src, uint8_t* dst_y, int width) = nullptr;
  void (*merge_uv)(const uint8_t* src_u, const uint8_t* src_v, uint8_t* dst_uv, int width) = nullptr;
  // The same bytes in one pass over each row pair, where libyuv's flags
  // allow its SIMD rows (the rows above are then not used).
  RgbPairToNV12Row pair = nullptr;
};

RgbRows ChooseRgbRows(VideoFormat format, int width) {
  using namespace libyuv;
  RgbRows rows;
  const bool ssse3 = TestCpuFlag(kCpuHasSSSE3) != 0;
  const bool avx2 = TestCpuFlag(kCpuHasAVX2) != 0;
  const int halfwidth = (width + 1) >> 1;
  static_cast<void>(ssse3);
  static_cast<void>(avx2);
  if (format == kVideoFormatRGBA) {
    rows.to_uv = ABGRToUVRow_C;
    rows.to_y = ABGRToYRow_C;
#if defined(HAS_ABGRTOYROW_SSSE3)
    if (ssse3) rows.to_y = IS_ALIGNED(width, 16) ? ABGRToYRow_SSSE3 : ABGRToYRow_Any_SSSE3;
#endif
#if defined(HAS_ABGRTOUVROW_SSSE3)
    if (ssse3) rows.to_uv = IS_ALIGNED(width, 16) ? ABGRToUVRow_SSSE3 : ABGRToUVRow_Any_SSSE3;
#endif
#if defined(HAS_ABGRTOYROW_AVX2)
    if (avx2) rows.to_y = IS_ALIGNED(width, 32) ? ABGRToYRow_AVX2 : ABGRToYRow_Any_AVX2;
#endif
#if defined(HAS_ABGRTOUVROW_AVX2)
    if (avx2) rows.to_uv = IS_ALIGNED(width, 32) ? ABGRToUVRow_AVX2 : ABGRToUVRow_Any_AVX2;
#endif
  } else {  // BGRA, BGRX, and BGR24 through ARGB rows
    rows.to_uv = ARGBToUVRow_C;
    rows.to_y = ARGBToYRow_C;
#if defined(HAS_ARGBTOYROW_SSSE3)
    if (ssse3) rows.to_y = IS_ALIGNED(width, 16) ? ARGBToYRow_SSSE3 : ARGBToYRow_Any_SSSE3;
#endif
#if defined(HAS_ARGBTOUVROW_SSSE3)
    if (ssse3) rows.to_uv = IS_ALIGNED(width, 16) ? ARGBToUVRow_SSSE3 : ARGBToUVRow_Any_SSSE3;
#endif
#if defined(HAS_ARGBTOYROW_AVX2)
    if (avx2) rows.to_y = IS_ALIGNED(width, 32) ? ARGBToYRow_AVX2 : ARGBToYRow_Any_AVX2;
#endif
#if defined(HAS_ARGBTOUVROW_AVX2)
    if (avx2) rows.to_uv = IS_ALIGNED(width, 32) ? ARGBToUVRow_AVX2 : ARGBToUVRow_Any_AVX2;
#endif
  }
  if (format == kVideoFormatBGR24) {
    rows.to_argb = RGB24ToARGBRow_C;
#if defined(HAS_RGB24TOARGBROW_SSSE3)
    if (ssse3) rows.to_argb = IS_ALIGNED(width, 16) ? RGB24ToARGBRow_SSSE3 : RGB24ToARGBRow_Any_SSSE3;
#endif
  }
  rows.pair = ChooseRgbPairToNV12Row(format == kVideoFormatRGBA    ? RgbLayout::kRgba
                                     : format == kVideoFormatBGR24 ? RgbLayout::kBgr24
                                                                   : RgbLayout::kBgra);
  // Interleaving moves bytes only: every variant gives the same ones.
  rows.merge_uv = MergeUVRow_C;
#if defined(HAS_MERGEUVROW_SSE2)
  if (TestCpuFlag(kCpuHasSSE2)) rows.merge_uv = IS_ALIGNED(halfwidth, 16) ? MergeUVRow_SSE2 : MergeUVRow_Any_SSE2;
#endif
#if defined(HAS_MERGEUVROW_AVX2)
  if (avx2) rows.merge_uv = IS_ALIGNED(halfwidth, 32) ? MergeUVRow_AVX2 : MergeUVRow_Any_AVX2;
#endif
  return rows;
}

// Row buffers of the fused routes, owned by the caller of a conversion, laid
// out as libyuv's planar functions lay out their own: U and V rows (the V row
// after the U row's bytes rounded up to 32), or UYVY's Y row and two UV rows
// of the width rounded up to even. Rows a fixed 8 KiB apart would share their
// addresses' low 12 bits, and the processor then holds loads of one behind
// stores to the other. BGR24's two ARGB rows are in memory the path owns.
struct alignas(64) RowBuffers {
  uint8_t bytes[3 * kMaxFrameSide];
  uint8_t* u() { return bytes; }
  uint8_t* v(int halfwidth) { return bytes + (halfwidth + 31) / 32 * 32; }
};

// ARGB rows of BGR24: two rows of width * 4 bytes, each rounded up to 32 as
// libyuv's RGB24ToI420 lays them out.
uint64_t ArgbRowBytes(uint64_t width) { return (width * 4 + 31) / 32 * 32; }

// `rows` source rows (from the view's row `first`) of a 32-bit RGB or BGR24
// frame to NV12 rows in `out`, a row pair at a time as libyuv's planar
// functions go. With `sampled`, the Y rows and the chroma rows that no
// destination row samples are left out (a downscale's: half of each when
// 3840 x 2160 is halved); their bytes in `out` are never read.
void FusedRgbRows(const RgbRows& fn, const SourceView& view, int first, int rows, const OutPlanes& out, int width,
                  RowBuffers& chroma, uint8_t* argb, NV12SampledRows* sampled) {
  const InPlanes s = view.From(first);
  const uint8_t* src = s.data[0];
  const ptrdiff_t stride = s.stride[0];
  uint8_t* dst_y = out.data[0];
  uint8_t* dst_uv = out.data[1];
  const int halfwidth = (width + 1) >> 1;
  uint8_t* const u = chroma.u();
  uint8_t* const v = chroma.v(halfwidth);
  const ptrdiff_t argb_row = static_cast<ptrdiff_t>(ArgbRowBytes(static_cast<uint64_t>(width)));
  auto luma_used = [&](int y) { return sampled == nullptr || sampled->Luma(first + y); };
  auto chroma_used = [&](int y) { return sampled == nullptr || sampled->Chroma((first + y) / 2); };
  // Rows as the Y and UV row functions read them: the source itself, or
  // ARGB rows made from BGR24 where a Y or UV row reads them.
  auto pair = [&](const uint8_t* row0, bool first_used, bool second_used) -> std::pair<const uint8_t*, ptrdiff_t> {
    if (fn.to_argb == nullptr) return {row0, stride};
    if (first_used) fn.to_argb(row0, argb, width);
    if (second_used) fn.to_argb(row0 + stride, argb + argb_row, width);
    return {argb, argb_row};
  };
  int y = 0;
  if (fn.pair != nullptr) {
    // The last row of an odd height pairs with itself, as libyuv passes it.
    for (; y < rows; y += 2) {
      // `sampled` is asked about rows in order.
      const bool whole = y + 1 < rows;
      const bool y0 = luma_used(y);
      const bool y1 = whole && luma_used(y + 1);
      const bool uv = chroma_used(y);
      fn.pair(src, whole ? src + stride : src, width, y0 ? dst_y : nullptr, y1 ? dst_y + out.stride[0] : nullptr,
              uv ? dst_uv : nullptr);
      if (!whole) break;
      src += 2 * stride;
      dst_y += 2 * static_cast<ptrdiff_t>(out.stride[0]);
      dst_uv += out.stride[1];
    }
    return;
  }
  for (; y < rows - 1; y += 2) {
    const bool y0 = luma_used(y);
    const bool y1 = luma_used(y + 1);
    const bool uv = chroma_used(y);
    const auto [rgb, rgb_stride] = pair(src, y0 || uv, y1 || uv);
    if (uv) {
      fn.to_uv(rgb, static_cast<int>(rgb_stride), u, v, width);
      fn.merge_uv(u, v, dst_uv, halfwidth);
    }
    if (y0) fn.to_y(rgb, dst_y, width);
    if (y1) fn.to_y(rgb + rgb_stride, dst_y + out.stride[0], width);
    src += 2 * stride;
    dst_y += 2 * static_cast<ptrdiff_t>(out.stride[0]);
    dst_uv += out.stride[1];
  }
  if (y < rows) {  // the last row of an odd height
    const bool y0 = luma_used(y);
    const bool uv = chroma_used(y);
    const auto [rgb, rgb_stride] = pair(src, y0 || uv, false);
    static_cast<void>(rgb_stride);
    if (uv) {
      fn.to_uv(rgb, 0, u, v, width);
      fn.merge_uv(u, v, dst_uv, halfwidth);
    }
    if (y0) fn.to_y(rgb, dst_y, width);
  }
}

// The row functions of the YUY2 (and Packed422) and UYVY routes, chosen as
// libyuv 1857's YUY2ToNV12 and UYVYToNV12 choose them.
struct PackedRows {
  void (*yuy2_to_y)(const uint8_t* src, uint8_t* dst_y, int width) = nullptr;
  void (*yuy2_to_uv)(const uint8_t* src, int src_stride, uint8_t* dst_uv, int width) = nullptr;
  void (*split_uv)(const uint8_t* src, uint8_t* dst_u, uint8_t* dst_v, int width) = nullptr;
  void (*interpolate)(uint8_t* dst, const uint8_t* src, ptrdiff_t src_stride, int width, int fraction) = nullptr;
  // UYVY's rows in one pass over each row pair, where libyuv's flags allow
  // its SIMD rows (split_uv and interpolate are then not used).
  UyvyPairToNV12Row uyvy_pair = nullptr;
};

PackedRows ChoosePackedRows(int width) {
  using namespace libyuv;
  PackedRows rows;
  const bool sse2 = TestCpuFlag(kCpuHasSSE2) != 0;
  const bool ssse3 = TestCpuFlag(kCpuHasSSSE3) != 0;
  const bool avx2 = TestCpuFlag(kCpuHasAVX2) != 0;
  static_cast<void>(sse2);
  static_cast<void>(ssse3);
  static_cast<void>(avx2);
  rows.yuy2_to_y = YUY2ToYRow_C;
  rows.yuy2_to_uv = YUY2ToNVUVRow_C;
  rows.split_uv = SplitUVRow_C;
  rows.interpolate = InterpolateRow_C;
#if defined(HAS_YUY2TOYROW_SSE2)
  if (sse2) rows.yuy2_to_y = IS_ALIGNED(width, 16) ? YUY2ToYRow_SSE2 : YUY2ToYRow_Any_SSE2;
#endif
#if defined(HAS_YUY2TOYROW_AVX2)
  if (avx2) rows.yuy2_to_y = IS_ALIGNED(width, 32) ? YUY2ToYRow_AVX2 : YUY2ToYRow_Any_AVX2;
#endif
#if defined(HAS_YUY2TONVUVROW_SSE2)
  if (sse2) rows.yuy2_to_uv = IS_ALIGNED(width, 16) ? YUY2ToNVUVRow_SSE2 : YUY2ToNVUVRow_Any_SSE2;
#endif
#if defined(HAS_YUY2TONVUVROW_AVX2)
  if (avx2) rows.yuy2_to_uv = IS_ALIGNED(width, 32) ? YUY2ToNVUVRow_AVX2 : YUY2ToNVUVRow_Any_AVX2;
#endif
#if defined(HAS_SPLITUVROW_SSE2)
  if (sse2) rows.split_uv = IS_ALIGNED(width, 16) ? SplitUVRow_SSE2 : SplitUVRow_Any_SSE2;
#endif
#if defined(HAS_SPLITUVROW_AVX2)
  if (avx2) rows.split_uv = IS_ALIGNED(width, 32) ? SplitUVRow_AVX2 : SplitUVRow_Any_AVX2;
#endif
#if defined(HAS_INTERPOLATEROW_SSSE3)
  if (ssse3) rows.interpolate = IS_ALIGNED(width, 16) ? InterpolateRow_SSSE3 : InterpolateRow_Any_SSSE3;
#endif
#if defined(HAS_INTERPOLATEROW_AVX2)
  if (avx2) rows.interpolate = IS_ALIGNED(width, 32) ? InterpolateRow_AVX2 : InterpolateRow_Any_AVX2;
#endif
  rows.uyvy_pair = ChooseUyvyPairToNV12Row();
  return rows;
}

// `rows` source rows (from the view's row `first`) of a YUY2, Packed422 or
// UYVY frame to NV12 rows in `out`, as libyuv's YUY2ToNV12 and UYVYToNV12 go,
// leaving out the Y and chroma rows `sampled` (null: none) says no
// destination row takes.
void FusedPackedRows(const PackedRows& fn, VideoFormat format, const SourceView& view, int first, int rows,
                     const OutPlanes& out, int width, RowBuffers& buffers, NV12SampledRows* sampled) {
  const auto luma = [sampled](int row) { return sampled == nullptr || sampled->Luma(row); };
  const auto chroma = [sampled](int row) { return sampled == nullptr || sampled->Chroma(row); };
  const InPlanes s = view.From(first);
  const uint8_t* src = s.data[0];
  const ptrdiff_t stride = s.stride[0];
  uint8_t* dst_y = out.data[0];
  uint8_t* dst_uv = out.data[1];
  const ptrdiff_t y_stride = out.stride[0];
  // UYVY: a Y row and the two rows' UV, `awidth` bytes each.
  const int awidth = (width + 1) / 2 * 2;
  uint8_t* const y_row = buffers.bytes;
  uint8_t* const uv0 = y_row + awidth;
  uint8_t* const uv1 = uv0 + awidth;
  const bool uyvy = format == kVideoFormatUYVY;
  int y = 0;
  if (uyvy && fn.uyvy_pair != nullptr) {
    for (; y < rows; y += 2) {
      // `sampled` is asked about rows in order; the last row of an odd
      // height pairs with itself.
      const bool whole = y + 1 < rows;
      const bool y0 = luma(first + y);
      const bool y1 = whole && luma(first + y + 1);
      const bool uv = chroma((first + y) / 2);
      fn.uyvy_pair(src, whole ? src + stride : src, width, y0 ? dst_y : nullptr, y1 ? dst_y + y_stride : nullptr,
                   uv ? dst_uv : nullptr);
      if (!whole) break;
      src += 2 * stride;
      dst_y += 2 * y_stride;
      dst_uv += out.stride[1];
    }
    return;
  }
  for (; y < rows - 1; y += 2) {
    const bool y0 = luma(first + y);
    const bool y1 = luma(first + y + 1);
    const bool uv = chroma((first + y) / 2);
    if (!uyvy) {
      if (y0) fn.yuy2_to_y(src, dst_y, width);
      if (y1) fn.yuy2_to_y(src + stride, dst_y + y_stride, width);
      if (uv) fn.yuy2_to_uv(src, static_cast<int>(stride), dst_uv, width);
    } else {
      if (y0 || uv) {
        fn.split_uv(src, uv0, y_row, awidth);
        if (y0) std::memcpy(dst_y, y_row, static_cast<size_t>(width));
      }
      if (y1 || uv) {
        fn.split_uv(src + stride, uv1, y_row, awidth);
        if (y1) std::memcpy(dst_y + y_stride, y_row, static_cast<size_t>(width));
      }
      if (uv) fn.interpolate(dst_uv, uv0, awidth, awidth, 128);
    }
    src += 2 * stride;
    dst_y += 2 * y_stride;
    dst_uv += out.stride[1];
  }
  if (y < rows) {  // the last row of an odd height
    const bool y0 = luma(first + y);
    const bool uv = chroma((first + y) / 2);
    if (!uyvy) {
      if (y0) fn.yuy2_to_y(src, dst_y, width);
      if (uv) fn.yuy2_to_uv(src, 0, dst_uv, width);
    } else if (y0 || uv) {
      fn.split_uv(src, uv ? dst_uv : uv0, y_row, awidth);
      if (y0) std::memcpy(dst_y, y_row, static_cast<size_t>(width));
    }
  }
}
#endif

enum class Route {
  kNone,       // not converted
  kScaleOnly,  // NV12: scaled as it is
  kDirect,     // one libyuv call to NV12
  kViaI420,    // to I420 first, then to NV12
};

// The steps of a route run on one strip of rows at a time: the source strip
// goes through the first rows of the caller's intermediates, which stay in
// cache, and the scale gathers the strip's destination rows from there.
// Where the route writes a plane twice, a strip writes it once: luma that is
// NV12's as it is is sampled where it is staged (or copied once), and the
// 32-bit RGB and BGR24 rows go straight into the strip.
class CameraStrips final : public NV12StripSource {
 public:
  // `argb_room`: bytes of the I420 intermediate's luma plane, where the
  // BGR24 route keeps its two ARGB rows (0: none). `sampled`: the rows the
  // scale samples (null: every row is used).
  CameraStrips(Route route, VideoFormat format, const SourceView& view, const OutPlanes* whole_i420,
               const OutPlanes& i420, const OutPlanes& nv12, int width, uint64_t argb_room,
               NV12SampledRows* sampled = nullptr)
      : route_(route), format_(format), view_(view), whole_i420_(whole_i420), i420_(i420), nv12_(nv12),
        width_(width) {
#if defined(VELDRA_FUSED_RGB_ROWS)
    switch (format) {
      case kVideoFormatRGBA:
      case kVideoFormatBGRA:
      case kVideoFormatBGRX:
        fused_ = true;
        break;
      case kVideoFormatBGR24:
        // A picture too small to hold the two rows keeps the planar route.
        argb_ = i420.data[0];
        fused_ = argb_ != nullptr && 2 * ArgbRowBytes(static_cast<uint64_t>(width)) <= argb_room;
        break;
      default:
        break;
    }
    if (fused_) rows_ = ChooseRgbRows(format, width);
    sampled_ = sampled;
    // 4:2:2 packed frames whose scale skips rows: their rows with libyuv's
    // row functions, so that the skipped ones are left out. UYVY always:
    // libyuv's UYVYToNV12 allocates its row buffers on every call, these
    // rows have theirs in the strips. Where every row of YUY2 or Packed422
    // is used (growing, or at the destination size) the planar call per
    // strip stays: the same rows, measured no slower.
    packed_ = format == kVideoFormatUYVY ||
              (sampled != nullptr && !sampled->Every() &&
               (format == kVideoFormatPacked422 || format == kVideoFormatYUY2));
    if (packed_) packed_rows_ = ChoosePackedRows(width);
#else
    static_cast<void>(argb_room);
    static_cast<void>(sampled);
#endif
  }

  // True when the route at the destination size is one libyuv call on the
  // whole picture, which writes every plane once already.
  bool OneCall() const {
#if defined(VELDRA_FUSED_RGB_ROWS)
    if (fused_ || packed_) return false;
#endif
    return route_ == Route::kDirect;
  }

  bool Load(int first_row, int rows, NV12Strip* strip) override {
    if (LumaAsIs(format_)) {
      const InPlanes s = view_.From(first_row);
      strip->y = s.data[0];
      strip->y_stride = s.stride[0];
      if (format_ == kVideoFormatGray8) {
        // Every chroma sample is 128: one row serves them all.
        std::memset(nv12_.data[1], 128, static_cast<size_t>(ChromaRowBytes()));
        strip->uv = nv12_.data[1];
        strip->uv_stride = 0;
        return true;
      }
      ConvertChroma(first_row, rows, nv12_.data[1], nv12_.stride[1]);
    } else {
      ConvertRows(first_row, rows, nv12_);
      strip->y = nv12_.data[0];
      strip->y_stride = nv12_.stride[0];
    }
    strip->uv = nv12_.data[1];
    strip->uv_stride = nv12_.stride[1];
    return true;
  }

  // Source rows [first_row, first_row + rows) as NV12 into `out`.
  void ConvertRows(int first_row, int rows, const OutPlanes& out) {
    if (LumaAsIs(format_)) {
      const InPlanes s = view_.From(first_row);
      libyuv::CopyPlane(s.data[0], s.stride[0], out.data[0], out.stride[0], width_, rows);
      if (format_ == kVideoFormatGray8) {
        libyuv::SetPlane(out.data[1], out.stride[1], ChromaRowBytes(), (rows + 1) / 2, 128);
      } else {
        ConvertChroma(first_row, rows, out.data[1], out.stride[1]);
      }
      return;
    }
#if defined(VELDRA_FUSED_RGB_ROWS)
    if (fused_) {
      FusedRgbRows(rows_, view_, first_row, rows, out, width_, row_buffers_, argb_, sampled_);
      return;
    }
    if (packed_) {
      FusedPackedRows(packed_rows_, format_, view_, first_row, rows, out, width_, row_buffers_, sampled_);
      return;
    }
#endif
    if (route_ == Route::kDirect) {
      ConvertToNV12(format_, view_.From(first_row), out, width_, rows);
      return;
    }
    ConvertToI420(view_.From(first_row), i420_, width_, rows);
    I420ToNV12(InOf(i420_), out, width_, rows);
  }

 private:
  int ChromaRowBytes() const { return (width_ + 1) / 2 * 2; }

  // The NV12 chroma rows of source rows [first_row, first_row + rows) of an
  // I420, I422 or I444 frame.
  void ConvertChroma(int first_row, int rows, uint8_t* uv, int uv_stride) {
    if (format_ == kVideoFormatI420 || format_ == kVideoFormatI420A) {
      MergeChroma(view_.From(first_row), uv, uv_stride, width_, rows);
#if LIBYUV_VERSION == 1857
    } else if (format_ == kVideoFormatI444 || format_ == kVideoFormatI444A) {
      // I444ToNV12's chroma half: each 2 x 2 block averaged, row pair by
      // row pair.
      const InPlanes s = view_.From(first_row);
      libyuv::HalfMergeUVPlane(s.data[1], s.stride[1], s.data[2], s.stride[2], uv, uv_stride, width_, rows);
#endif
    } else if (whole_i420_ != nullptr) {  // the chroma halving ran on the whole picture
      MergeChroma(RowsOf(*whole_i420_, first_row), uv, uv_stride, width_, rows);
#if defined(VELDRA_FUSED_RGB_ROWS)
    } else if (const I422ChromaToUVRow pair = ChooseI422ChromaToUVRow();
               pair != nullptr && rows % 2 == 0 && (width_ + 1) / 2 > 1) {
      // Both steps in one pass over each row pair: for an even height the
      // halving averages row pairs (libyuv samples a row instead where the
      // chroma is one sample wide).
      const InPlanes s = view_.From(first_row);
      const int pairs = (width_ + 1) / 2;
      for (int y = 0; y < rows; y += 2) {
        const uint8_t* u = s.data[1] + static_cast<ptrdiff_t>(y) * s.stride[1];
        const uint8_t* v = s.data[2] + static_cast<ptrdiff_t>(y) * s.stride[2];
        pair(u, u + s.stride[1], v, v + s.stride[2], uv + static_cast<ptrdiff_t>(y / 2) * uv_stride, pairs);
      }
#endif
    } else {
      I422ChromaToI420(view_.From(first_row), i420_, width_, rows);
      MergeChroma(InOf(i420_), uv, uv_stride, width_, rows);
    }
  }

  static InPlanes RowsOf(const OutPlanes& i420, int first_row) {
    InPlanes in = InOf(i420);
    in.data[0] += static_cast<ptrdiff_t>(first_row) * in.stride[0];
    for (int p = 1; p < 3; ++p) in.data[p] += static_cast<ptrdiff_t>(first_row / 2) * in.stride[p];
    return in;
  }

  Route route_;
  VideoFormat format_;
  SourceView view_;
  const OutPlanes* whole_i420_;
  OutPlanes i420_;
  OutPlanes nv12_;
  int width_;
#if defined(VELDRA_FUSED_RGB_ROWS)
  NV12SampledRows* sampled_ = nullptr;
  bool fused_ = false;
  RgbRows rows_;
  uint8_t* argb_ = nullptr;
  PackedRows packed_rows_;
  bool packed_ = false;
  RowBuffers row_buffers_;
#endif
};

Route RouteOf(VideoFormat format) {
  switch (format) {
    case kVideoFormatNV12:
      return Route::kScaleOnly;
    case kVideoFormatI420:
    case kVideoFormatI420A:
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
    case kVideoFormatI444:
    case kVideoFormatI444A:
      return Route::kDirect;
    case kVideoFormatGray8:
    case kVideoFormatBGR24:
    case kVideoFormatI422:
    case kVideoFormatI422A:
      return Route::kViaI420;
    default:
      return Route::kNone;
  }
}

}  // namespace

void ServiceVeldra::InitVideoTmpData(uint32_t line_size_0, VideoFormat format, uint32_t width,
                                     uint32_t height, VideoTmpData& tmp) {
  static constexpr char kFunction[] = "Service::ServiceVeldra::InitVideoTmpData";
  tmp.block.Reset();
  ClearPlanes(tmp, 0);

  if (line_size_0 > width) {
    VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelWarning, kFunction,
               L"line_size_0(%d) more than width(%d), so padding data.",
               static_cast<int>(line_size_0), static_cast<int>(width));
  }
  if (format == kVideoFormatNone) {
    VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelWarning, kFunction,
               L"None video format.");
    return;
  }
  StagingLayout layout;
  if (!GetStagingLayout(line_size_0, format, height, &layout)) {
    VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelError, kFunction,
               L"UnKnown video format: %d.", static_cast<int>(format));
    return;
  }
  // An empty or oversized layout fails like an allocation: the record stays empty.
  if (layout.block_size == 0 || layout.block_size > kMaxStagingBlockBytes) return;
  if (!tmp.block.Allocate(static_cast<size_t>(layout.block_size))) return;
  for (int plane = 0; plane < layout.planes; ++plane) {
    if (layout.PlaneSize(plane) == 0) continue;
    tmp.data[plane] = tmp.block.get() + layout.offset[plane];
    tmp.line_size[plane] = static_cast<uint32_t>(layout.shape[plane].line);
  }
}

void ServiceVeldra::CopyCustomVideoTmpData(const VideoFrameData* frame, VideoTmpData& tmp) {
  if (frame == nullptr || tmp.data[0] == nullptr) {
    VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelError,
               "Service::ServiceVeldra::CopyCustomVideoTmpData",
               L"Invalid video frame data or video data.");
    return;
  }
  const PlaneSizes sizes = GetVideoFrameDataPlaneDataSize(*frame);
  for (int plane = 0; plane < kMaxVideoPlanes; ++plane) {
    // A plane the host did not supply is not read; its staging plane keeps
    // what it had.
    if (sizes[plane] == 0 || frame->data[plane] == nullptr) continue;
    // A frame whose first line size grew since the record was prepared asks
    // for more than the staging plane holds: copy what fits.
    const uint64_t bytes = std::min(sizes[plane], WritableBytes(tmp, plane, kMaxVideoPlanes));
    if (bytes == 0) continue;
    FastMemCpy(tmp.data[plane], frame->data[plane], static_cast<size_t>(bytes));
  }
}

PulledRecordCopy::PulledRecordCopy(const VideoDataInfo* info, VideoTmpData& tmp) : info_(info), tmp_(tmp) {
  if (info == nullptr || info->data == nullptr || info->data_size == 0) {
    VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelError,
               "Service::ServiceVeldra::CopyPullVideoTmpData", L"Invalid video data info.");
    info_ = nullptr;
    return;
  }
  const uint64_t width = info->width;
  const uint64_t height = info->height;
  const uint64_t luma = width * height;
  // Chroma rows: libyuv reads (width + 1) / 2 samples of each and
  // (height + 1) / 2 rows.
  const uint64_t chroma_rows = (height + 1) / 2;
  const uint64_t chroma_samples = (width + 1) / 2;
  switch (info->format) {
    case kCloudVideoFormatPacked32:
      pieces_[used_++] = {0, info->data_size, width * 4, width * 4, width * 4 * height};
      break;
    case kCloudVideoFormatNV12:
      pieces_[used_++] = {0, luma, width, width, luma};
      pieces_[used_++] = {luma, luma / 2, width, chroma_samples * 2, 0};
      break;
    case kCloudVideoFormatI420:
      pieces_[used_++] = {0, luma, width, width, luma};
      pieces_[used_++] = {luma, luma / 4, width / 2, chroma_samples, 0};
      pieces_[used_++] = {luma + luma / 4, luma / 4, width / 2, chroma_samples, 0};
      break;
    default:
      break;
  }
  for (int plane = 0; plane < used_; ++plane) {
    Piece& piece = pieces_[plane];
    // A line size that does not fit is stored as 0 rather than wrapped.
    tmp.line_size[plane] = piece.line <= std::numeric_limits<uint32_t>::max()
                               ? static_cast<uint32_t>(piece.line)
                               : 0;
    // Bounded by what the record holds and by what the planes in use leave
    // for this one.
    const uint64_t available = piece.offset < info->data_size ? info->data_size - piece.offset : 0;
    const uint64_t writable = WritableBytes(tmp, plane, used_);
    const uint64_t whole = piece.bytes;
    piece.bytes = std::min({whole, available, writable});
    // Only a whole piece has its reading tail cleared: a short record keeps
    // the rest of the plane as it was.
    if (plane > 0) piece.reach = chroma_rows == 0 ? 0 : (chroma_rows - 1) * piece.line + piece.row_read;
    piece.reach = piece.bytes < whole ? piece.bytes : std::max(piece.bytes, std::min(piece.reach, writable));
  }
  // The block stays owned by tmp.block; only the descriptions go.
  ClearPlanes(tmp, used_);
}

void PulledRecordCopy::Fill(int plane, uint64_t end) {
  const Piece& piece = pieces_[plane];
  uint64_t& copied = copied_[plane];
  end = std::min(end, piece.reach);
  if (end <= copied) return;
  if (copied < piece.bytes) {
    const uint64_t copy_end = std::min(end, piece.bytes);
    FastMemCpy(tmp_.data[plane] + copied, info_->data + piece.offset + copied, static_cast<size_t>(copy_end - copied));
    copied = copy_end;
  }
  if (end > copied) {
    std::memset(tmp_.data[plane] + copied, 0, static_cast<size_t>(end - copied));
    copied = end;
  }
}

void PulledRecordCopy::CopyRowsBefore(uint32_t end_row) {
  if (info_ == nullptr) return;
  for (int plane = 0; plane < used_; ++plane) {
    const Piece& piece = pieces_[plane];
    // The planes after the first hold a row for each pair of luma rows.
    const uint64_t rows = plane == 0 ? end_row : (uint64_t{end_row} + 1) / 2;
    if (rows != 0) Fill(plane, (rows - 1) * piece.line + piece.row_read);
  }
}

void PulledRecordCopy::CopyRest() {
  if (info_ == nullptr) return;
  for (int plane = 0; plane < used_; ++plane) Fill(plane, pieces_[plane].reach);
}

namespace {

// Rows of a pulled I420 frame as NV12, a strip at a time: each strip's rows
// are copied into the staging record just before they are read there; the
// scale samples the staged luma where it is, and the strip's chroma is
// interleaved into the first rows of the NV12 intermediate.
class PulledI420Strips final : public NV12StripSource {
 public:
  PulledI420Strips(PulledRecordCopy& copy, const VideoTmpData& src, VideoTmpData& nv12, int width)
      : copy_(copy), src_(src), nv12_(nv12), width_(width) {}

  bool Load(int first_row, int rows, NV12Strip* strip) override {
    copy_.CopyRowsBefore(static_cast<uint32_t>(first_row + rows));
    const InPlanes s = RowsOf(src_, first_row);
    MergeChroma(s, nv12_.data[1], Stride(nv12_, 1), width_, rows);
    strip->y = s.data[0];
    strip->y_stride = s.stride[0];
    strip->uv = nv12_.data[1];
    strip->uv_stride = Stride(nv12_, 1);
    return true;
  }

  // Staged rows from `first_row` (even) on.
  static InPlanes RowsOf(const VideoTmpData& src, int first_row) {
    InPlanes in;
    for (int p = 0; p < 3; ++p) {
      in.stride[p] = Stride(src, p);
      in.data[p] = src.data[p] + static_cast<ptrdiff_t>(p == 0 ? first_row : first_row / 2) * in.stride[p];
    }
    return in;
  }

 private:
  PulledRecordCopy& copy_;
  const VideoTmpData& src_;
  VideoTmpData& nv12_;
  int width_;
};

}  // namespace

void ConvertPulledI420ToNV12(const VideoDataInfo* info, VideoTmpData& src, VideoTmpData& nv12,
                             NV12ScaleTables& scale_tables, VideoTmpData& out, int dest_width, int dest_height) {
  PulledRecordCopy copy(info, src);
  if (info != nullptr && src.data[0] != nullptr && src.data[1] != nullptr && src.data[2] != nullptr) {
    const int width = static_cast<int>(info->width);
    const int height = static_cast<int>(info->height);
    const int strip_rows = CameraStripRows(info->width);
    if (width == dest_width && height == dest_height) {
      // The whole copy, then one pass from it (in cache after the copy):
      // measured no slower than strips here.
      copy.CopyRest();
      I420ToNV12(PulledI420Strips::RowsOf(src, 0), OutOf(out, 2), width, height);
    } else {
      PulledI420Strips strips(copy, src, nv12, width);
      NV12ScaleNearestStrips(NV12ScaleKernel::kAuto, scale_tables, strips, width, height, strip_rows, out.data[0],
                             Stride(out, 0), out.data[1], Stride(out, 1), dest_width, dest_height);
    }
  }
  // The rows a downscale skips, so the staging record holds the whole frame
  // either way.
  copy.CopyRest();
}

void ServiceVeldra::CopyPullVideoTmpData(const VideoDataInfo* info, VideoTmpData& tmp) {
  PulledRecordCopy copy(info, tmp);
  copy.CopyRest();
}

VideoFormat ServiceVeldra::ConvertVideoFormatCamera(int32_t code) {
  switch (code) {
    case kCloudVideoFormatI420:
      return kVideoFormatI420;
    case kCloudVideoFormatNV12:
      return kVideoFormatNV12;
    case kCloudVideoFormatRGBA:
      return kVideoFormatRGBA;
    default:
      VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelWarning,
                 "Service::ServiceVeldra::ConvertVideoFormatCamera", L"UnKnown format: %d.",
                 static_cast<int>(code));
      return kVideoFormatNV12;
  }
}

int32_t ServiceVeldra::ConvertVideoFormatCloud(int32_t code) {
  // Sink codes: 0 packed, 1 NV12, 2 I420.
  switch (code) {
    case kCloudVideoFormatI420:
      return 2;
    case kCloudVideoFormatNV12:
      return 1;
    case kCloudVideoFormatRGBA:
    case kCloudVideoFormatPacked32:
      return 0;
    default:
      VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelWarning,
                 "Service::ServiceVeldra::ConvertVideoFormatCloud", L"UnKnown format: %d.",
                 static_cast<int>(code));
      return 1;
  }
}

bool ServiceVeldra::FormatCameraVideoToNV12(const VideoFrameData* frame, uint32_t dest_width,
                                            uint32_t dest_height, ConvertTmpData& i420_tmp,
                                            ConvertTmpData& nv12_tmp, NV12ScaleTables& scale_tables,
                                            const VideoTmpData& src, VideoTmpData& dest) {
  const int strip_rows = frame != nullptr ? CameraStripRows(frame->width) : 2;
  return FormatCameraVideoToNV12InStrips(frame, dest_width, dest_height, i420_tmp, nv12_tmp, scale_tables, src,
                                         dest, strip_rows);
}

int CameraStripRows(uint32_t width) {
  // About 64 KiB of luma per strip: the strip's NV12 rows (and I420 rows on
  // the routes through I420) stay in the core's own cache.
  constexpr uint32_t kStripLumaBytes = 64 * 1024;
  const uint32_t rows = width == 0 ? 2 : kStripLumaBytes / width;
  return static_cast<int>(std::max<uint32_t>(2, rows & ~1u));
}

bool FormatCameraVideoToNV12InStrips(const VideoFrameData* frame, uint32_t dest_width, uint32_t dest_height,
                                     ConvertTmpData& i420_tmp, ConvertTmpData& nv12_tmp,
                                     NV12ScaleTables& scale_tables, const VideoTmpData& src, VideoTmpData& dest,
                                     int strip_rows, NV12ScaleKernel kernel) {
  if (frame == nullptr || strip_rows < 2) return false;
  strip_rows &= ~1;  // strips keep 4:2:0 row pairs whole
  const VideoFormat format = frame->format;
  const uint32_t width = frame->width;
  const uint32_t height = frame->height;
  const bool same_size = width == dest_width && height == dest_height;
  if (format == kVideoFormatNV12 && same_size) return true;  // src is the result

  const Route route = RouteOf(format);
  if (route == Route::kNone) return false;
  // Nothing is written unless every plane read or written holds what the
  // calls touch; the sizes then also fit libyuv's int arguments.
  if (!FrameSizeAccepted(width, height) || !FrameSizeAccepted(dest_width, dest_height) ||
      !PlanesHold(src, CameraSourceUses(format, width, height), Access::kRead) ||
      !PlanesHold(dest, NV12Uses(dest_width, dest_height), Access::kWrite)) {
    return false;
  }
  const int w = static_cast<int>(width);
  const int h = static_cast<int>(height);
  const int dw = static_cast<int>(dest_width);
  const int dh = static_cast<int>(dest_height);
  const bool flip = frame->flip;
  const OutPlanes out = OutOf(dest, 2);

  if (route == Route::kScaleOnly) {
    // Scaled as it is (NV12 input is never flipped); the scale reads only
    // the rows it samples.
    if (!scale_tables.Prepare()) return false;
    NV12ScaleNearest(scale_tables, src.data[0], Stride(src, 0), src.data[1], Stride(src, 1), w, h,
                     out.data[0], out.stride[0], out.data[1], out.stride[1], dw, dh);
    return false;
  }
  const SourceView view = ViewOf(format, src, width, height, flip);
  OutPlanes i420;
  const OutPlanes* whole_i420 = nullptr;
  uint64_t argb_room = 0;
  // Gray8's luma is sampled or copied as it is and its chroma is constant:
  // no I420 rows.
  if (route == Route::kViaI420 && format != kVideoFormatGray8) {
    if (!PrepareIntermediate(i420_tmp, kVideoFormatI420, width, height)) return false;
    i420 = OutOf(i420_tmp, 3);
    argb_room = WritableBytes(i420_tmp, 0, kMaxVideoPlanes);
    if (!StripsReproduce(format, height)) {
      I422ChromaToI420(view.planes, i420, w, h);
      whole_i420 = &i420;
    }
  }
  if (same_size) {  // straight into the destination, a strip at a time
    CameraStrips strips(route, format, view, whole_i420, i420, OutPlanes{}, w, argb_room);
    if (strips.OneCall()) {
      ConvertToNV12(format, view.planes, out, w, h);
      return false;
    }
    for (int first = 0; first < h; first += strip_rows) {
      OutPlanes rows = out;
      rows.data[0] += static_cast<ptrdiff_t>(first) * rows.stride[0];
      rows.data[1] += static_cast<ptrdiff_t>(first / 2) * rows.stride[1];
      strips.ConvertRows(first, std::min(strip_rows, h - first), rows);
    }
    return false;
  }
  if (format == kVideoFormatPacked422 || format == kVideoFormatYUY2 || format == kVideoFormatUYVY) {
    // An exact halving (the 3840 x 2160 camera's case) picks the rows and
    // pixels it keeps straight from the source, with the route's bytes.
    const InPlanes s = view.From(0);
    if (NV12HalvePacked422(kernel, format == kVideoFormatUYVY, s.data[0], s.stride[0], w, h, out.data[0],
                           out.stride[0], out.data[1], out.stride[1], dw, dh) == 0) {
      return false;
    }
  }
  if (!PrepareIntermediate(nv12_tmp, kVideoFormatNV12, width, height) || !scale_tables.Prepare()) {
    return false;
  }
  NV12SampledRows sampled(w, h, dw, dh);
  CameraStrips strips(route, format, view, whole_i420, i420, OutOf(nv12_tmp, 2), w, argb_room, &sampled);
  NV12ScaleNearestStrips(kernel, scale_tables, strips, w, h, strip_rows, out.data[0], out.stride[0], out.data[1],
                         out.stride[1], dw, dh);
  return false;
}

bool ValidateCameraFrame(const VideoFrameData* frame, CameraFrameError* error) {
  auto result = [error](CameraFrameError reason) {
    if (error != nullptr) *error = reason;
    return reason == CameraFrameError::kNone;
  };
  if (frame == nullptr) return result(CameraFrameError::kNoFrame);
  const VideoFormat format = frame->format;
  if (format < kVideoFormatI420 || format > kVideoFormatI444A) {
    return result(CameraFrameError::kFormat);
  }
  const uint64_t width = frame->width;
  const uint64_t height = frame->height;
  if (!FrameSizeAccepted(width, height) || uint64_t{frame->line_size[0]} * height > kMaxFramePlaneBytes) {
    return result(CameraFrameError::kSize);
  }
  // The staged planes (as InitVideoTmpData lays them out for this frame)
  // must hold what the conversion reads; the staged line sizes derive from
  // line_size[0] alone.
  StagingLayout layout;
  GetStagingLayout(frame->line_size[0], format, frame->height, &layout);
  const PlaneUses uses = CameraSourceUses(format, width, height);
  for (int i = 0; i < uses.count; ++i) {
    const PlaneUse& use = uses.use[i];
    const PlaneShape& shape = layout.shape[use.plane];
    if (shape.line < use.row_bytes ||
        BytesTouched(use, shape.line) > layout.PlaneSize(use.plane)) {
      return result(CameraFrameError::kLineSize);
    }
  }
  for (int plane = 0; plane < layout.planes; ++plane) {
    if (frame->data[plane] == nullptr) return result(CameraFrameError::kMissingPlane);
  }
  return result(CameraFrameError::kNone);
}

bool IsStagedFor(const VideoTmpData& tmp, const VideoFrameData& frame) {
  StagingLayout layout;
  if (tmp.data[0] == nullptr ||
      !GetStagingLayout(frame.line_size[0], frame.format, frame.height, &layout) ||
      layout.block_size != tmp.block.size()) {
    return false;
  }
  for (int plane = 0; plane < kMaxVideoPlanes; ++plane) {
    const bool present = plane < layout.planes && layout.PlaneSize(plane) != 0;
    const uint8_t* expected_data = present ? tmp.block.get() + layout.offset[plane] : nullptr;
    const uint64_t expected_line = present ? layout.shape[plane].line : 0;
    if (tmp.data[plane] != expected_data || tmp.line_size[plane] != expected_line) return false;
  }
  return true;
}

}  // namespace Service
