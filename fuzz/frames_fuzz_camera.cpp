// Host camera frames of any format, size, line size and flip: checked,
// staged, copied and converted to NV12 the way the producers do it. The host
// planes are exactly as large as the plane-size rule says and end at a page
// boundary; some inputs stage the frame into a record prepared for another
// line size or height, or leave planes out.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "fuzz_support.h"
#include "veldra.h"
#include "veldra_frames.h"

namespace {

using Service::ServiceVeldra;

constexpr uint64_t kMaxHostBytes = 2u << 20;
constexpr uint8_t kDestFill = 0xEE;

// The host's bytes per plane for first line size `l` and height `h`.
std::vector<uint64_t> HostPlaneSizes(int format, uint64_t l, uint64_t h) {
  const uint64_t s = l * h;
  switch (format) {
    case 1: return {s, s / 4, s / 4};
    case 2: return {s, s / 2};
    case 3: case 4: case 5: return {l / 2 * 2 * h};
    case 6: case 7: case 8: case 16: return {l / 4 * 4 * h};
    case 9: return {s};
    case 10: return {s, s, s};
    case 11: return {l / 3 * 3 * h};
    case 12: return {s, s / 2, s / 2};
    case 13: return {s, s / 4, s / 4, s};
    case 14: return {s, s / 2, s / 2, s};
    case 15: return {s, s, s, s};
    default: return {};
  }
}

// The smallest first line size for `width` pixels.
uint32_t TightLine(int format, uint32_t width) {
  switch (format) {
    case 3: case 4: case 5: return (width + 1) / 2 * 4;
    case 6: case 7: case 8: case 16: return width * 4;
    case 11: return width * 3;
    default: return width;
  }
}

// True when no byte of `dest`'s block outside its two NV12 planes of `height`
// rows changed from kDestFill.
bool OnlyPlanesWritten(const VideoTmpData& dest, uint32_t height) {
  if (dest.data[0] == nullptr) return true;
  const uint8_t* block = dest.block.get();
  const uint64_t luma_end = uint64_t{height} * dest.line_size[0];
  const uint64_t chroma_start = static_cast<uint64_t>(dest.data[1] - block);
  const uint64_t chroma_end = chroma_start + uint64_t{(height + 1) / 2} * dest.line_size[1];
  for (uint64_t i = luma_end; i < chroma_start; ++i) {
    if (block[i] != kDestFill) return false;
  }
  for (uint64_t i = chroma_end; i < dest.block.size(); ++i) {
    if (block[i] != kDestFill) return false;
  }
  return true;
}

void PrepareDest(uint32_t width, uint32_t height, VideoTmpData& dest) {
  ServiceVeldra::InitVideoTmpData(width, kVideoFormatNV12, width, height, dest);
  if (dest.block.get() != nullptr) std::memset(dest.block.get(), kDestFill, dest.block.size());
}

// The bytes of each plane of `src`: up to the next plane or the end of the
// block, cut to whole rows.
uint64_t PlaneExtent(const VideoTmpData& src, int plane) {
  const uint8_t* end = src.block.get() + src.block.size();
  for (int other = 0; other < kMaxVideoPlanes; ++other) {
    if (src.data[other] > src.data[plane] && src.data[other] < end) end = src.data[other];
  }
  const uint64_t bytes = static_cast<uint64_t>(end - src.data[plane]);
  const uint64_t line = src.line_size[plane];
  return line == 0 ? bytes : bytes / line * line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  const int format = static_cast<int8_t>(in.U8()) % 20;  // also negative and unknown ones
  const uint32_t width = in.U16() % 641;
  const uint32_t height = in.U16() % 481;
  const uint8_t flags = in.U8();
  const bool flip = flags & 1;
  const bool raw_line = flags & 2;
  const bool drop_planes = flags & 4;
  const bool restage = flags & 8;
  const uint32_t dest_choice = (flags >> 4) & 7;
  const uint16_t line_bits = in.U16();
  const uint32_t line =
      raw_line ? line_bits
               : static_cast<uint32_t>(std::max<int64_t>(
                     0, int64_t{TightLine(format, width)} + static_cast<int8_t>(line_bits)));
  const uint8_t dropped = in.U8();
  const int8_t restage_line = static_cast<int8_t>(in.U8());
  const int8_t restage_height = static_cast<int8_t>(in.U8());

  const std::vector<uint64_t> sizes = HostPlaneSizes(format, line, height);
  uint64_t total = 0;
  for (uint64_t s : sizes) total += s;
  if (total > kMaxHostBytes) return 0;

  VideoFrameData frame;
  frame.format = static_cast<VideoFormat>(format);
  frame.width = width;
  frame.height = height;
  frame.line_size[0] = line;
  frame.flip = flip;
  // The host's planes, one guarded buffer each, kept from input to input.
  static fuzz::GuardedBuffer planes[kMaxVideoPlanes];
  for (size_t p = 0; p < sizes.size(); ++p) {
    uint8_t* const plane = planes[p].Resize(static_cast<size_t>(sizes[p]));
    fuzz::FillFrom(plane, planes[p].size(), in.rest(), in.rest_size());
    if (!(drop_planes && (dropped >> p) & 1)) frame.data[p] = plane;
  }

  const bool valid = Service::ValidateCameraFrame(&frame);

  // Staged as the producers do; or, to stand for a frame whose size changed
  // without the record being prepared again, for another line size or height.
  const uint32_t staged_line = restage ? static_cast<uint32_t>(std::max(0, int(line) + restage_line))
                                       : line;
  const uint32_t staged_height =
      restage ? static_cast<uint32_t>(std::max(0, int(height) + restage_height)) : height;
  VideoTmpData src;
  ServiceVeldra::InitVideoTmpData(staged_line, frame.format, width, staged_height, src);
  ServiceVeldra::CopyCustomVideoTmpData(&frame, src);
  const bool staged_for_frame = Service::IsStagedFor(src, frame);
  if (valid && !restage) FUZZ_CHECK(staged_for_frame || src.data[0] == nullptr);

  static const uint32_t kDestSizes[8][2] = {{64, 48}, {320, 240}, {0, 0}, {33, 25},
                                            {1, 1},   {0, 0},     {0, 0}, {2, 3}};
  uint32_t dest_width = kDestSizes[dest_choice][0];
  uint32_t dest_height = kDestSizes[dest_choice][1];
  if (dest_choice == 2) dest_width = width, dest_height = height;
  if (dest_choice == 6) dest_width = width + 1, dest_height = height;
  VideoTmpData dest;
  PrepareDest(dest_width, dest_height, dest);

  // Twice, so the second call reuses the intermediates of the first.
  ConvertTmpData i420;
  ConvertTmpData nv12;
  Service::NV12ScaleTables tables;
  for (int round = 0; round < 2; ++round) {
    const bool result = ServiceVeldra::FormatCameraVideoToNV12(&frame, dest_width, dest_height,
                                                               i420, nv12, tables, src, dest);
    FUZZ_CHECK(result == (format == kVideoFormatNV12 && width == dest_width &&
                          height == dest_height));
    FUZZ_CHECK(OnlyPlanesWritten(dest, dest_height));
  }

  // The staged planes copied into page-guarded buffers of the same line
  // sizes: a libyuv read past what the conversion checks faults here.
  if (staged_for_frame && valid) {
    VideoTmpData guarded_src;
    static fuzz::GuardedBuffer guarded[kMaxVideoPlanes];
    for (int p = 0; p < kMaxVideoPlanes && src.data[p] != nullptr; ++p) {
      uint8_t* const plane = guarded[p].Resize(static_cast<size_t>(PlaneExtent(src, p)));
      std::memcpy(plane, src.data[p], guarded[p].size());
      guarded_src.data[p] = plane;
      guarded_src.line_size[p] = src.line_size[p];
    }
    PrepareDest(dest_width, dest_height, dest);
    ServiceVeldra::FormatCameraVideoToNV12(&frame, dest_width, dest_height, i420, nv12, tables,
                                           guarded_src, dest);
    FUZZ_CHECK(OnlyPlanesWritten(dest, dest_height));
  }
  return 0;
}
