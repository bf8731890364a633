// Nearest-pixel NV12 scaling whose output is byte-identical to libyuv's
// NV12Scale(..., kFilterNone), without libyuv's per-pixel C column loop: the
// columns a row needs are worked out once per call and gathered with byte
// shuffles, and a destination row that samples the same source row as the
// one before it is copied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Service {

// Same arguments, checks and result as libyuv::NV12Scale with kFilterNone:
// 0 on success, -1 (nothing written) when a pointer is null, a source side is
// 0 or above 32768, or a destination side is not positive. A negative source
// height reads the source bottom-up.
int NV12ScaleNearest(const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv, int src_stride_uv,
                     int src_width, int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
                     int dst_stride_uv, int dst_width, int dst_height);

// True when NV12ScaleNearest hands an exact halving to libyuv's NV12Scale
// (for this build of libyuv and this processor) rather than to the gather.
bool NV12ScaleHalvingHandedToLibyuv();

// The row gather NV12ScaleNearest uses. kAuto picks the fastest this
// processor runs; tests name each one to compare all of them with libyuv.
// kAvx2 shuffles the 16-byte blocks of kSsse3 two at a time; kAvx512Vbmi
// gathers 64 bytes at a time and hands a row it cannot cover (a short source
// row, a steep downscale) to kAvx2.
enum class NV12ScaleKernel { kAuto, kPortable, kSsse3, kAvx2, kAvx512Vbmi };
bool NV12ScaleKernelSupported(NV12ScaleKernel kernel);
int NV12ScaleNearestWithKernel(NV12ScaleKernel kernel, const uint8_t* src_y, int src_stride_y,
                               const uint8_t* src_uv, int src_stride_uv, int src_width, int src_height,
                               uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv,
                               int dst_width, int dst_height);

// Source rows of an NV12 picture, one strip at a time, for
// NV12ScaleNearestStrips: a conversion writes them into a small buffer that
// stays in cache while the strip's destination rows are gathered from it.
struct NV12Strip {
  const uint8_t* y = nullptr;   // luma row `first` (Load's first_row)
  ptrdiff_t y_stride = 0;
  const uint8_t* uv = nullptr;  // chroma row first / 2
  ptrdiff_t uv_stride = 0;
};

class NV12StripSource {
 public:
  // Makes luma rows [first_row, first_row + rows) and the chroma rows of
  // their pairs available. first_row is even; rows is even except for a
  // strip that ends at the last row of an odd height. Strips come top down,
  // each once. False stops the scale (result -1).
  virtual bool Load(int first_row, int rows, NV12Strip* strip) = 0;

 protected:
  ~NV12StripSource() = default;
};

// NV12ScaleNearest's result, picture and checks (the source height must be
// positive here; a flip belongs to the source) for a source handed over in
// strips of at most `strip_rows` rows (rounded down to even, at least 2).
// Only the strips holding a row the destination samples are loaded, so a
// downscale skips the others. The rows sampled are NV12Scale's, so the
// destination is byte-identical to a scale of the whole picture.
int NV12ScaleNearestStrips(NV12ScaleKernel kernel, NV12StripSource& source, int src_width, int src_height,
                           int strip_rows, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv,
                           int dst_width, int dst_height);

}  // namespace Service
