// The nearest-pixel NV12 scale that the plug-in's pictures are checked
// against: libyuv's NV12Scale with kFilterNone, except where libyuv 1857's
// own row function is at fault. Its chroma halving (ScaleUVDown2 with
// ScaleUVRowDown2_C, used on every processor for kFilterNone) advances two
// source pixels per destination pair where four were meant, so the chroma of
// a halved picture would be its left half stretched over the whole width.
// There the reference samples what ScaleUVDown2 sets out to: destination
// pixel k of row j takes source pixel 2k + 1 of the row libyuv's slope gives
// for j, the pixels the luma of the same picture is sampled at.
#pragma once

#include <libyuv/scale.h>

#include <cstddef>
#include <cstdint>

namespace frames_test {

inline int ReferenceNV12Scale(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
                              int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
                              int dst_stride_uv, int dst_width, int dst_height) {
  const int result = libyuv::NV12Scale(src_y, src_stride_y, src_uv, src_stride_uv, src_width, src_height, dst_y,
                                       dst_stride_y, dst_uv, dst_stride_uv, dst_width, dst_height,
                                       libyuv::kFilterNone);
  if (result != 0) return result;
  const int src_rows = src_height < 0 ? -src_height : src_height;
  const int64_t src_uv_width = (src_width + 1) / 2;
  const int64_t src_uv_rows = (src_rows + 1) / 2;
  const int64_t dst_uv_width = (dst_width + 1) / 2;
  const int64_t dst_uv_rows = (dst_height + 1) / 2;
  if (src_uv_width == dst_uv_width && src_uv_rows == dst_uv_rows) return result;
  // libyuv's point-sampling slope: 16.16 steps, starting half a step in.
  const int64_t dx = (src_uv_width << 16) / dst_uv_width;
  const int64_t dy = (src_uv_rows << 16) / dst_uv_rows;
  if (dx != 0x20000 || dy == 0 || (dy & 0x1ffff) != 0) return result;  // not ScaleUVDown2
  const uint8_t* rows = src_uv;
  ptrdiff_t stride = src_stride_uv;
  if (src_height < 0) {  // bottom-up
    rows += (src_uv_rows - 1) * stride;
    stride = -stride;
  }
  for (int64_t j = 0; j < dst_uv_rows; ++j) {
    const uint8_t* from = rows + ((dy / 2 + j * dy) >> 16) * stride;
    uint8_t* to = dst_uv + j * dst_stride_uv;
    for (int64_t k = 0; k < dst_uv_width; ++k) {
      to[2 * k] = from[2 * (2 * k + 1)];
      to[2 * k + 1] = from[2 * (2 * k + 1) + 1];
    }
  }
  return result;
}

}  // namespace frames_test
