// A row pair of a packed RGB or UYVY picture to NV12 rows in one pass.
//
// libyuv's route for these pictures (ARGBToNV12, ABGRToNV12, RGB24ToI420
// then I420ToNV12) runs a pass per step: BGR24 rows to ARGB rows, the pair's
// U and V rows, each row's Y row, then U and V interleaved. These functions
// make the same bytes from registers, reading each source row once: the
// arithmetic is that of libyuv 1857's x86 rows (and of its C rows built for
// x86, which mimic them): Y = (66 R + 129 G + 25 B + 0x1080) >> 8 per
// pixel; U and V from each 2 x 2 block averaged as two rounding byte
// averages, the two rows first, then the two pixels, and
// U = (112 B - 74 G - 38 R + 0x8000) >> 8, V = (112 R - 94 G - 18 B + 0x8000)
// >> 8, truncated; an odd width's last chroma sample averages its column
// of the two rows only.
#pragma once

#include <cstdint>

namespace Service {

// Byte order of a pixel in memory.
enum class RgbLayout {
  kBgr24,  // B, G, R (libyuv's RGB24)
  kBgra,   // B, G, R, A or X (libyuv's ARGB)
  kRgba,   // R, G, B, A (libyuv's ABGR)
};

// Converts `width` pixels of the source rows `row0` and `row1` (the same
// row for the last row of an odd height, as libyuv's planar functions pass
// it) into the Y row of each where `y0` or `y1` is not null, and the pair's
// interleaved U and V bytes into `uv` ((width + 1) / 2 pairs) where it is
// not null. Reads no byte past either row's `width` pixels.
using RgbPairToNV12Row = void (*)(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                                  uint8_t* uv);

// The fastest form for `layout` that libyuv's CPU flags allow (so
// MaskCpuFlags caps it as it caps libyuv's own rows): AVX2 or SSSE3, or null
// where neither runs (there the route's own libyuv rows make the bytes).
RgbPairToNV12Row ChooseRgbPairToNV12Row(RgbLayout layout);

// A UYVY row pair (U, Y0, V, Y1 a pixel pair) as libyuv 1857's UYVYToNV12
// makes it (SplitUVRow on each row, then InterpolateRow at one half): each
// row's odd bytes are its Y row, and the rounding byte average of the two
// rows' even bytes the pair's UV row ((width + 1) / 2 pairs); for the last
// row of an odd height, passed as both rows, that row's even bytes. Null
// outputs are not written. Reads the (width + 1) / 2 pixel pairs of each row.
using UyvyPairToNV12Row = void (*)(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                                   uint8_t* uv);

// AVX2 or SSE2 as libyuv's CPU flags allow, or null.
UyvyPairToNV12Row ChooseUyvyPairToNV12Row();

// Two rows of I422 chroma planes to one NV12 UV row, as libyuv 1857's
// I422ToI420 halves an even height (a bilinear vertical scale by one half:
// the rounding byte average of the rows) and MergeUVPlane interleaves the
// result: uv[2 x] = avg(u0[x], u1[x]), uv[2 x + 1] = avg(v0[x], v1[x]) for
// `pairs` samples. (libyuv does not filter chroma one sample wide, and
// halves an odd height otherwise: neither is this.)
using I422ChromaToUVRow = void (*)(const uint8_t* u0, const uint8_t* u1, const uint8_t* v0, const uint8_t* v1,
                                   uint8_t* uv, int pairs);

// AVX2 or SSE2 as libyuv's CPU flags allow, or null.
I422ChromaToUVRow ChooseI422ChromaToUVRow();

}  // namespace Service
