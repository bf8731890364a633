// Nearest-pixel NV12 scaling whose output is byte-identical to libyuv's
// NV12Scale(..., kFilterNone), without libyuv's per-pixel C column loop: the
// columns a row needs are worked out once per call and gathered with byte
// shuffles, and a destination row that samples the same source row as the
// one before it is copied.
#pragma once

#include <cstdint>

namespace Service {

// Same arguments, checks and result as libyuv::NV12Scale with kFilterNone:
// 0 on success, -1 (nothing written) when a pointer is null, a source side is
// 0 or above 32768, or a destination side is not positive. A negative source
// height reads the source bottom-up.
int NV12ScaleNearest(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
                     int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
                     int dst_stride_uv, int dst_width, int dst_height);

// The row gather NV12ScaleNearest uses. kAuto picks the fastest this
// processor runs; tests name each one to compare all of them with libyuv.
enum class NV12ScaleKernel { kAuto, kPortable, kSsse3 };
bool NV12ScaleKernelSupported(NV12ScaleKernel kernel);
int NV12ScaleNearestWithKernel(NV12ScaleKernel kernel, const uint8_t* src_y, int src_stride_y,
                               const uint8_t* src_uv, int src_stride_uv, int src_width, int src_height,
                               uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv,
                               int dst_width, int dst_height);

}  // namespace Service
