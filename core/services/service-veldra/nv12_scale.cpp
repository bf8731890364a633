// Nearest-pixel NV12 scaling, byte-identical to libyuv's NV12Scale with
// kFilterNone (libyuv 1857; the table test in tests/frames compares the two).
//
// Which source pixel libyuv samples, per plane:
//  - Y, same size: a copy.
//  - Y, same width (ScalePlaneVertical): columns unchanged; rows from a 16.16
//    position that starts half a step less half a row into the source when
//    shrinking, or steps so that the last rows meet when growing, and that is
//    clamped to ((H - 1) << 16) - 1.
//  - Y, exactly 3/8 of the width and of the height (ScalePlaneDown38):
//    source pixels 0, 3 and 6 of every 8, in both axes.
//  - UV (two-byte pixels at half size, rounded up), exactly half the width
//    and an even whole step vertically (ScaleUVDown2): here this scaler
//    parts from libyuv 1857 on purpose. That version's row function
//    (ScaleUVRowDown2_C, the one kFilterNone uses on every processor)
//    advances two source pixels per destination pair where four were meant,
//    so a halved picture's chroma is its left half stretched over the whole
//    width. Destination pixel k takes source pixel 2k + 1, as the slope
//    below gives and as the luma of the same picture is sampled.
//  - Otherwise, for both planes unless the same size: the point-sampling
//    slope of ScaleSlope, step (src << 16) / dst and start step / 2.
//    libyuv's other special cases (Y 1/2, 1/4, 3/4, up 2; UV even steps)
//    pick the same pixels as that slope.
// Positions are 16.16 fixed point in 64 bits; libyuv keeps them in int, which
// gives the same values for every size it accepts below 32768.
//
// NV12ScaleNearestStrips uses the same axes on a source handed over in strips:
// the row maps are non-decreasing, so the destination rows a strip serves
// follow each other, and a strip is asked for only when a destination row
// samples one of its rows.
#include "nv12_scale.h"

#include <libyuv/cpu_id.h>
#include <libyuv/scale.h>
#include <libyuv/scale_row.h>
#include <libyuv/version.h>

// The sampling rules above, quirks included, are those of libyuv 1857. The
// own scaler is built only against that version; against any other the
// nearest-pixel scale is libyuv's NV12Scale itself.
#if LIBYUV_VERSION == 1857
#define VELDRA_NV12_SCALE_OWN 1
#endif

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#include <immintrin.h>
#define VELDRA_NV12_SCALE_SSSE3 1
#define VELDRA_TARGET_SSSE3 __attribute__((target("ssse3")))
#define VELDRA_TARGET_AVX2 __attribute__((target("avx2")))
#define VELDRA_TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#include <intrin.h>
#define VELDRA_NV12_SCALE_SSSE3 1
#if defined(__clang__)
// clang-cl, like clang, compiles an intrinsic only in a function built for
// its extension.
#define VELDRA_TARGET_SSSE3 __attribute__((target("ssse3")))
#define VELDRA_TARGET_AVX2 __attribute__((target("avx2")))
#define VELDRA_TARGET_AVX512VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
#else
// MSVC compiles every intrinsic in every function; the processor checks
// choose which function runs.
#define VELDRA_TARGET_SSSE3
#define VELDRA_TARGET_AVX2
#define VELDRA_TARGET_AVX512VBMI
#endif
#endif

namespace Service {
#if defined(VELDRA_NV12_SCALE_OWN)
namespace {

constexpr int kMaxSourceSide = 32768;

int64_t FixedDiv(int64_t num, int64_t div) { return (num << 16) / div; }
int64_t FixedDiv1(int64_t num, int64_t div) { return ((num << 16) - 0x00010001) / (div - 1); }

// Source index of each destination index along one axis.
struct Axis {
  enum class Rule { kStep, kClampedStep, kThreeEighths };
  Rule rule = Rule::kStep;
  int64_t start = 0;  // 16.16
  int64_t step = 0;   // 16.16
  int64_t max = 0;    // 16.16, kClampedStep only

  int64_t At(int64_t i) const {
    switch (rule) {
      case Rule::kStep:
        return (start + i * step) >> 16;
      case Rule::kClampedStep:
        return std::min(start + i * step, max) >> 16;
      case Rule::kThreeEighths:
        return 8 * (i / 3) + 3 * (i % 3);
    }
    return 0;
  }
};

// libyuv's ScaleSlope for point sampling.
void PointSlope(int src_width, int src_height, int dst_width, int dst_height, Axis* cols, Axis* rows) {
  if (dst_width == 1 && src_width >= kMaxSourceSide) dst_width = src_width;
  if (dst_height == 1 && src_height >= kMaxSourceSide) dst_height = src_height;
  cols->step = FixedDiv(src_width, dst_width);
  cols->start = cols->step >> 1;
  rows->step = FixedDiv(src_height, dst_height);
  rows->start = rows->step >> 1;
}

// One plane to scale. Widths count pixels of `bpp` bytes.
struct Plane {
  const uint8_t* src = nullptr;
  ptrdiff_t src_stride = 0;
  int src_width = 0;
  int src_height = 0;
  uint8_t* dst = nullptr;
  ptrdiff_t dst_stride = 0;
  int dst_width = 0;
  int dst_height = 0;
  int bpp = 1;
};

void CopyRows(const Plane& plane) {
  const size_t row_bytes = static_cast<size_t>(plane.dst_width) * plane.bpp;
  const uint8_t* src = plane.src;
  uint8_t* dst = plane.dst;
  for (int row = 0; row < plane.dst_height; ++row) {
    std::memcpy(dst, src, row_bytes);
    src += plane.src_stride;
    dst += plane.dst_stride;
  }
}

// Destination bytes handled per pass over the rows.
constexpr int kChunkBytes = 4096;
constexpr int kBlockBytes = 16;
constexpr int kBlocksPerChunk = kChunkBytes / kBlockBytes;
constexpr int kWideBytes = 64;
constexpr int kWideBlocksPerChunk = kChunkBytes / kWideBytes;

// Where each destination byte of a chunk comes from, relative to the start
// of the source row.
struct ChunkColumns {
  int bytes = 0;
  int32_t source[kChunkBytes] = {};
};

// The SSSE3 and AVX2 gathers' shuffles for a chunk (see Ssse3Gather).
struct BlockTables {
  // Every other unit from an odd one on: 1 (luma bytes) or 2 (chroma
  // pixels); 0 when the chunk is not such a halving.
  int halving_unit = 0;
  int32_t halving_base = 0;  // where the pairs of units start
  int windows = 1;
  int simd_blocks = 0;
  int32_t base[kBlocksPerChunk] = {};
  // Read with unaligned loads. Per window, the masks of neighbouring blocks
  // follow each other.
  int8_t masks[2][kBlocksPerChunk][kBlockBytes] = {};
  // The AVX2 gather's pairs of blocks that take all 32 bytes from one load
  // (a growing scale): how many pairs from the row's start, where the
  // second block's 16 bytes start in the load (0: both blocks shuffle the
  // same 16 bytes; 8: the second one bytes 8 to 23), and each pair's load
  // and masks.
  int one_load_pairs = 0;
  int pair_shift = 0;
  int32_t pair_base[kBlocksPerChunk / 2] = {};
  int8_t pair_masks[kBlocksPerChunk / 2][2 * kBlockBytes] = {};
};

// The AVX-512 VBMI gather's permutes for a chunk (see Avx512VbmiGather).
struct WideTables {
  bool narrow = false;  // left to the AVX2 gather
  int windows = 1;
  int blocks = 0;
  int tail_bytes = 0;
  int32_t base[kWideBlocksPerChunk] = {};
  uint8_t indices[kWideBlocksPerChunk][kWideBytes] = {};
};

// Everything a plane's gather works from, prepared for one chunk.
struct PlaneTables {
  ChunkColumns columns;
  BlockTables blocks;
  WideTables wide;
};

}  // namespace

struct NV12ScaleTables::Storage {
  PlaneTables luma;
  PlaneTables chroma;
};

namespace {

// Source column of each of `count` destination pixels from `first` on.
template <Axis::Rule kRule>
void FillPixels(const Axis& cols, int64_t first, int count, int32_t* out) {
  if constexpr (kRule == Axis::Rule::kStep) {
    int64_t position = cols.start + first * cols.step;
    for (int i = 0; i < count; ++i, position += cols.step) out[i] = static_cast<int32_t>(position >> 16);
  } else {
    Axis axis = cols;
    axis.rule = kRule;
    for (int i = 0; i < count; ++i) out[i] = static_cast<int32_t>(axis.At(first + i));
  }
}

void FillColumns(const Plane& plane, const Axis& cols, int first_byte, ChunkColumns* columns) {
  // A chunk starts on a pixel (kChunkBytes is a multiple of every pixel
  // size); its pixels' source columns go first into the end of the table,
  // then spread to bytes from the front, which never overtakes them.
  const int bpp = plane.bpp;  // 1 (luma) or 2 (chroma)
  const int first_pixel = first_byte / bpp;
  const int pixels = (columns->bytes + bpp - 1) / bpp;
  int32_t* pixel_columns = columns->source + kChunkBytes - pixels;
  switch (cols.rule) {
    case Axis::Rule::kStep:
      FillPixels<Axis::Rule::kStep>(cols, first_pixel, pixels, pixel_columns);
      break;
    case Axis::Rule::kClampedStep:
      FillPixels<Axis::Rule::kClampedStep>(cols, first_pixel, pixels, pixel_columns);
      break;
    case Axis::Rule::kThreeEighths:
      FillPixels<Axis::Rule::kThreeEighths>(cols, first_pixel, pixels, pixel_columns);
      break;
  }
  if (bpp == 1) {
    std::memmove(columns->source, pixel_columns, static_cast<size_t>(pixels) * sizeof(int32_t));
    return;
  }
  // Chroma: two bytes a pixel.
  const int whole_pixels = columns->bytes / 2;
  int32_t* out = columns->source;
  for (int pixel = 0; pixel < whole_pixels; ++pixel, out += 2) {
    out[0] = 2 * pixel_columns[pixel];
    out[1] = out[0] + 1;
  }
  if (columns->bytes % 2 != 0) out[0] = 2 * pixel_columns[whole_pixels];
}

void GatherPortable(const ChunkColumns& columns, const uint8_t* row, uint8_t* out, int from_byte) {
  for (int b = from_byte; b < columns.bytes; ++b) out[b] = row[columns.source[b]];
}

// A gather: Prepare fills a plane's tables for the chunk its columns
// describe, Gather writes that chunk of one destination row from one source
// row. They keep nothing of their own: the tables are the caller's.
struct PortableGather {
  static void Prepare(PlaneTables&, int) {}
  static void Gather(const PlaneTables& tables, const uint8_t* row, uint8_t* out) {
    GatherPortable(tables.columns, row, out, 0);
  }
};

#if defined(VELDRA_NV12_SCALE_SSSE3)

// Each 16-byte destination block is shuffled out of `windows` 16-byte loads
// of the source row that start at the block's first source byte, or early
// enough to stay in the row. The leading blocks that fit (span at most
// 16 x windows) are shuffled; the bytes after them take the portable loop.
//
// A chunk that takes every other byte from an odd one on (luma halved, the
// 3840 x 2160 camera's case) is packed from the odd bytes of pairs of
// 16-byte loads instead, and one that takes every other two-byte pixel from
// an odd one on (that picture's chroma) from their odd pixels: half the
// shuffles and no table.
struct Ssse3Gather {
  // 1 or 2 when destination byte b of the chunk is byte u of unit 2i + 1
  // (b = u + i * unit), for units of that many bytes; else 0. The last
  // source byte is then 2 x bytes - 1 past the pairs' start, so whole
  // blocks of pairs never load past what the columns sample.
  static int HalvingUnit(const ChunkColumns& columns) {
    if (columns.bytes < 2 * kBlockBytes) return 0;
    for (int unit = 1; unit <= 2; ++unit) {
      const int32_t first = columns.source[0];
      if (first % (2 * unit) != unit || columns.bytes % unit != 0) continue;
      bool every = true;
      for (int b = 1; b < columns.bytes && every; ++b) {
        every = columns.source[b] == first + 2 * unit * (b / unit) + b % unit;
      }
      if (every) return unit;
    }
    return 0;
  }

  static void Prepare(PlaneTables& tables, int src_row_bytes) {
    const ChunkColumns& columns = tables.columns;
    BlockTables& t = tables.blocks;
    t.halving_unit = HalvingUnit(columns);
    if (t.halving_unit != 0) {
      t.halving_base = columns.source[0] - t.halving_unit;  // the pairs' first units, all in the row
      t.simd_blocks = columns.bytes / kBlockBytes;
      return;
    }
    const int blocks = columns.bytes / kBlockBytes;
    t.windows = 1;
    for (int k = 0; k < blocks; ++k) {
      const int32_t* source = columns.source + k * kBlockBytes;
      if (source[kBlockBytes - 1] - source[0] >= 16) t.windows = 2;
    }
    t.simd_blocks = 0;
    for (int k = 0; k < blocks; ++k) {
      const int32_t* source = columns.source + k * kBlockBytes;
      int32_t base = source[0];
      if (source[kBlockBytes - 1] - base >= 16 * t.windows || src_row_bytes < 16 * t.windows) break;
      // Near the end of the row the loads start early enough to stay in it.
      if (base + 16 * t.windows > src_row_bytes) base = src_row_bytes - 16 * t.windows;
      t.base[k] = base;
      for (int b = 0; b < kBlockBytes; ++b) {
        const int32_t offset = source[b] - base;
        t.masks[0][k][b] = static_cast<int8_t>(offset < 16 ? offset : -128);
        t.masks[1][k][b] = static_cast<int8_t>(offset >= 16 ? offset - 16 : -128);
      }
      t.simd_blocks = k + 1;
    }
  }

  static void Gather(const PlaneTables& tables, const uint8_t* row, uint8_t* out) {
    if (tables.blocks.halving_unit == 1) {
      HalveBlocks(tables.blocks, row, out, 0);
    } else if (tables.blocks.halving_unit == 2) {
      HalvePixelBlocks(tables.blocks, row, out, 0);
    } else if (tables.blocks.windows == 1) {
      Blocks<1>(tables.blocks, row, out, 0);
    } else {
      Blocks<2>(tables.blocks, row, out, 0);
    }
    GatherPortable(tables.columns, row, out, tables.blocks.simd_blocks * kBlockBytes);
  }

  // Halving blocks from `first` on: the odd bytes of 32 source bytes.
  VELDRA_TARGET_SSSE3 static void HalveBlocks(const BlockTables& t, const uint8_t* row, uint8_t* out, int first) {
    const uint8_t* from = row + t.halving_base;
    for (int k = first; k < t.simd_blocks; ++k) {
      const __m128i low = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * k)), 8);
      const __m128i high = _mm_srli_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * k + 16)), 8);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * kBlockBytes), _mm_packus_epi16(low, high));
    }
  }

  // Halving blocks of two-byte pixels from `first` on: the odd pixels of
  // 32 source bytes.
  VELDRA_TARGET_SSSE3 static void HalvePixelBlocks(const BlockTables& t, const uint8_t* row, uint8_t* out,
                                                   int first) {
    const uint8_t* from = row + t.halving_base;
    const __m128i odd = _mm_setr_epi8(2, 3, 6, 7, 10, 11, 14, 15, -128, -128, -128, -128, -128, -128, -128, -128);
    for (int k = first; k < t.simd_blocks; ++k) {
      const __m128i low = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * k)), odd);
      const __m128i high =
          _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 32 * k + 16)), odd);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * kBlockBytes), _mm_unpacklo_epi64(low, high));
    }
  }

  // Blocks from `first` on.
  template <int kWindows>
  VELDRA_TARGET_SSSE3 static void Blocks(const BlockTables& t, const uint8_t* row, uint8_t* out, int first) {
    for (int k = first; k < t.simd_blocks; ++k) {
      const uint8_t* from = row + t.base[k];
      __m128i value = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.masks[0][k])));
      if constexpr (kWindows == 2) {
        value = _mm_or_si128(value, _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 16)),
                                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.masks[1][k]))));
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k * kBlockBytes), value);
    }
  }
};

// The SSSE3 gather's blocks two at a time: each 128-bit lane of a 256-bit
// shuffle takes one block from its own loads.
//
// A growing scale takes a pair's 32 bytes from one load instead: where they
// come from 16 source bytes (growing by 2 or more), those are loaded into
// both lanes; where the first block's come from 16 bytes and the second's
// from the 16 that start 8 bytes further (growing by 1.5 or more), 32 bytes
// are loaded and their middle quarters spread to the second lane.
struct Avx2Gather {
  static void Prepare(PlaneTables& tables, int src_row_bytes) {
    Ssse3Gather::Prepare(tables, src_row_bytes);
    BlockTables& t = tables.blocks;
    t.one_load_pairs = 0;
    if (t.halving_unit != 0 || t.windows != 1) return;
    // The load that serves more of the chunk's leading pairs (the 16-byte
    // one where both serve as many): a row's last pairs may fit neither,
    // as their loads start early to stay in the row, and go as the other
    // rows' pairs do.
    const int by_16 = PrepareOneLoad(tables, src_row_bytes, 0);
    if (by_16 == t.simd_blocks / 2) return;
    if (PrepareOneLoad(tables, src_row_bytes, 8) <= by_16) PrepareOneLoad(tables, src_row_bytes, 0);
  }

  // Prepares the leading pairs of whole blocks whose 32 bytes one load
  // with `shift` serves, up to the first that it does not; returns how
  // many.
  static int PrepareOneLoad(PlaneTables& tables, int src_row_bytes, int shift) {
    const ChunkColumns& columns = tables.columns;
    BlockTables& t = tables.blocks;
    const int load = shift == 0 ? 16 : 32;  // bytes each load reads
    const int pairs = t.simd_blocks / 2;
    int fitting = 0;
    if (src_row_bytes >= load) {
      for (; fitting < pairs; ++fitting) {
        const int32_t* source = columns.source + fitting * 2 * kBlockBytes;
        int32_t base = source[0];
        // Near the end of the row the load starts early enough to stay in it.
        if (base + load > src_row_bytes) base = src_row_bytes - load;
        bool fits = true;
        for (int b = 0; b < 2 * kBlockBytes && fits; ++b) {
          const int32_t lane = b < kBlockBytes ? base : base + shift;
          const int32_t offset = source[b] - lane;
          fits = offset >= 0 && offset < 16;
          t.pair_masks[fitting][b] = static_cast<int8_t>(offset);
        }
        if (!fits) break;
        t.pair_base[fitting] = base;
      }
    }
    t.one_load_pairs = fitting;
    t.pair_shift = shift;
    return fitting;
  }

  static void Gather(const PlaneTables& tables, const uint8_t* row, uint8_t* out) {
    if (tables.blocks.one_load_pairs != 0) {
      if (tables.blocks.pair_shift == 0) {
        OneLoadPairs<0>(tables.blocks, row, out);
      } else {
        OneLoadPairs<8>(tables.blocks, row, out);
      }
    } else if (tables.blocks.halving_unit == 1) {
      HalvePairs<1>(tables.blocks, row, out);
    } else if (tables.blocks.halving_unit == 2) {
      HalvePairs<2>(tables.blocks, row, out);
    } else if (tables.blocks.windows == 1) {
      Pairs<1>(tables.blocks, row, out);
    } else {
      Pairs<2>(tables.blocks, row, out);
    }
    GatherPortable(tables.columns, row, out, tables.blocks.simd_blocks * kBlockBytes);
  }

  // kUnit 1: the odd bytes of 64 source bytes at a time; 2: their odd
  // two-byte pixels.
  template <int kUnit>
  VELDRA_TARGET_AVX2 static void HalvePairs(const BlockTables& t, const uint8_t* row, uint8_t* out) {
    const uint8_t* from = row + t.halving_base;
    const int pairs = t.simd_blocks / 2;
    uint8_t* to = out;
    for (int k = 0; k < pairs; ++k, from += 4 * kBlockBytes, to += 2 * kBlockBytes) {
      const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from));
      const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32));
      __m256i packed;
      if constexpr (kUnit == 1) {
        packed = _mm256_packus_epi16(_mm256_srli_epi16(low, 8), _mm256_srli_epi16(high, 8));
      } else {
        packed = _mm256_packus_epi32(_mm256_srli_epi32(low, 16), _mm256_srli_epi32(high, 16));
      }
      // The pack works per 128-bit lane; the permute puts its quarters in order.
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(to), _mm256_permute4x64_epi64(packed, 0xd8));
    }
    if constexpr (kUnit == 1) {
      Ssse3Gather::HalveBlocks(t, row, out, 2 * pairs);
    } else {
      Ssse3Gather::HalvePixelBlocks(t, row, out, 2 * pairs);
    }
  }

  template <int kShift>
  VELDRA_TARGET_AVX2 static void OneLoadPairs(const BlockTables& t, const uint8_t* row, uint8_t* out) {
    const int pairs = t.one_load_pairs;
    for (int p = 0; p < pairs; ++p) {
      __m256i bytes;
      if constexpr (kShift == 0) {
        bytes = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t.pair_base[p])));
      } else {
        // Quarters 0, 1 | 1, 2 of a 32-byte load.
        bytes = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + t.pair_base[p])),
                                         0x94);
      }
      const __m256i value =
          _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.pair_masks[p])));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p * 2 * kBlockBytes), value);
    }
    // The blocks after them as the other rows' pairs go.
    Pairs<1>(t, row, out, 2 * pairs);
  }

  template <int kWindows>
  VELDRA_TARGET_AVX2 static void Pairs(const BlockTables& t, const uint8_t* row, uint8_t* out, int first = 0) {
    int k = first;
    for (; k + 1 < t.simd_blocks; k += 2) {
      __m256i value = Pair(t, row, k, 0);
      if constexpr (kWindows == 2) value = _mm256_or_si256(value, Pair(t, row, k, 1));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k * kBlockBytes), value);
    }
    Ssse3Gather::Blocks<kWindows>(t, row, out, k);
  }

  VELDRA_TARGET_AVX2 static __m256i Pair(const BlockTables& t, const uint8_t* row, int k, int window) {
    const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t.base[k] + 16 * window));
    const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + t.base[k + 1] + 16 * window));
    const __m256i bytes = _mm256_inserti128_si256(_mm256_castsi128_si256(first), second, 1);
    return _mm256_shuffle_epi8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.masks[window][k])));
  }
};

// Each 64-byte destination block is permuted out of one 64-byte load of the
// source row (vpermb) or two (vpermt2b), starting at the block's first source
// byte, or early enough for the loads to stay in the row. A last block
// shorter than 64 bytes is written with a masked store. A chunk whose blocks
// do not all fit (a source row shorter than the loads, or a block spanning
// more than 128 source bytes, as in a steep downscale) is left to the AVX2
// gather.
struct Avx512VbmiGather {
  static void Prepare(PlaneTables& tables, int src_row_bytes) {
    const ChunkColumns& columns = tables.columns;
    WideTables& t = tables.wide;
    const int blocks = (columns.bytes + kWideBytes - 1) / kWideBytes;
    t.windows = 1;
    t.narrow = false;
    for (int k = 0; k < blocks && !t.narrow; ++k) {
      const int first = k * kWideBytes;
      const int last = std::min(columns.bytes, first + kWideBytes) - 1;
      const int32_t span = columns.source[last] - columns.source[first];
      if (span >= 2 * kWideBytes) t.narrow = true;
      if (span >= kWideBytes) t.windows = 2;
    }
    if (src_row_bytes < kWideBytes * t.windows) t.narrow = true;
    if (t.narrow) {
      Avx2Gather::Prepare(tables, src_row_bytes);
      return;
    }
    t.blocks = blocks;
    t.tail_bytes = columns.bytes - (blocks - 1) * kWideBytes;
    for (int k = 0; k < blocks; ++k) {
      const int first = k * kWideBytes;
      const int bytes = k + 1 < blocks ? kWideBytes : t.tail_bytes;
      int32_t base = columns.source[first];
      if (base + kWideBytes * t.windows > src_row_bytes) base = src_row_bytes - kWideBytes * t.windows;
      t.base[k] = base;
      for (int b = 0; b < kWideBytes; ++b) {
        t.indices[k][b] = static_cast<uint8_t>(b < bytes ? columns.source[first + b] - base : 0);
      }
    }
  }

  static void Gather(const PlaneTables& tables, const uint8_t* row, uint8_t* out) {
    if (tables.wide.narrow) return Avx2Gather::Gather(tables, row, out);
    if (tables.wide.windows == 1) {
      Blocks<1>(tables.wide, row, out);
    } else {
      Blocks<2>(tables.wide, row, out);
    }
  }

  template <int kWindows>
  VELDRA_TARGET_AVX512VBMI static void Blocks(const WideTables& t, const uint8_t* row, uint8_t* out) {
    const int full = t.blocks - 1;
    for (int k = 0; k < full; ++k) {
      _mm512_storeu_si512(out + k * kWideBytes, Block<kWindows>(t, row, k));
    }
    const __mmask64 tail = ~0ULL >> (kWideBytes - t.tail_bytes);
    _mm512_mask_storeu_epi8(out + full * kWideBytes, tail, Block<kWindows>(t, row, full));
  }

  template <int kWindows>
  VELDRA_TARGET_AVX512VBMI static __m512i Block(const WideTables& t, const uint8_t* row, int k) {
    const uint8_t* from = row + t.base[k];
    const __m512i indices = _mm512_loadu_si512(t.indices[k]);
    const __m512i low = _mm512_loadu_si512(from);
    if constexpr (kWindows == 1) {
      // The zero-masking form: the plain one starts from an undefined
      // register, which GCC 12 reports as used uninitialised.
      return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, indices, low);
    } else {
      return _mm512_permutex2var_epi8(low, indices, _mm512_loadu_si512(from + kWideBytes));
    }
  }
};

#endif  // VELDRA_NV12_SCALE_SSSE3

template <typename G>
void ScalePlane(const Plane& plane, const Axis& cols, const Axis& rows, PlaneTables& tables) {
  const int dst_row_bytes = plane.dst_width * plane.bpp;
  const int src_row_bytes = plane.src_width * plane.bpp;
  ChunkColumns& columns = tables.columns;
  for (int first = 0; first < dst_row_bytes; first += kChunkBytes) {
    columns.bytes = std::min(kChunkBytes, dst_row_bytes - first);
    FillColumns(plane, cols, first, &columns);
    G::Prepare(tables, src_row_bytes);
    int64_t previous_row = -1;
    const uint8_t* previous_out = nullptr;
    for (int i = 0; i < plane.dst_height; ++i) {
      uint8_t* out = plane.dst + i * plane.dst_stride + first;
      const int64_t source_row = rows.At(i);
      if (source_row == previous_row) {
        // Growing vertically: this row samples the row the one above did.
        std::memcpy(out, previous_out, static_cast<size_t>(columns.bytes));
      } else {
        G::Gather(tables, plane.src + source_row * plane.src_stride, out);
        previous_row = source_row;
      }
      previous_out = out;
    }
  }
}

// The source column and row each destination pixel of the luma plane takes.
// False when the plane is only copied (same size).
bool LumaAxes(const Plane& plane, Axis* cols, Axis* rows) {
  const int sw = plane.src_width, sh = plane.src_height, dw = plane.dst_width, dh = plane.dst_height;
  if (sw == dw && sh == dh) return false;
  if (sw == dw) {
    cols->start = 0;
    cols->step = 1 << 16;
    rows->rule = Axis::Rule::kClampedStep;
    if (dh <= sh) {
      rows->step = FixedDiv(sh, dh);
      rows->start = (rows->step >> 1) - 32768;
    } else if (sh > 1 && dh > 1) {
      rows->step = FixedDiv1(sh, dh);
    }
    rows->max = sh > 1 ? ((int64_t{sh} - 1) << 16) - 1 : 0;
  } else if (dw <= sw && dh <= sh && 8 * dw == 3 * sw && 8 * dh == 3 * sh) {
    cols->rule = Axis::Rule::kThreeEighths;
    rows->rule = Axis::Rule::kThreeEighths;
  } else {
    PointSlope(sw, sh, dw, dh, cols, rows);
  }
  return true;
}

// The same for the chroma plane.
bool ChromaAxes(const Plane& plane, Axis* cols, Axis* rows) {
  if (plane.src_width == plane.dst_width && plane.src_height == plane.dst_height) return false;
  // libyuv's even steps (ScaleUVDown2, ScaleUVDownEven) pick the slope's
  // pixels, but for its faulty halving row (see the top).
  PointSlope(plane.src_width, plane.src_height, plane.dst_width, plane.dst_height, cols, rows);
  return true;
}

// The planes the own gathers write: both, or the chroma alone where libyuv
// has written the luma.
enum class OwnPlanes { kBoth, kChroma };

template <typename G>
int ScaleWhole(const Plane& luma, const Plane& chroma, PlaneTables& tables, OwnPlanes planes) {
  Axis cols;
  Axis rows;
  if (planes == OwnPlanes::kChroma) {
    // the luma is written already
  } else if (LumaAxes(luma, &cols, &rows)) {
    ScalePlane<G>(luma, cols, rows, tables);
  } else {
    CopyRows(luma);
  }
  cols = Axis{};
  rows = Axis{};
  if (ChromaAxes(chroma, &cols, &rows)) {
    ScalePlane<G>(chroma, cols, rows, tables);
  } else {
    CopyRows(chroma);
  }
  return 0;
}

// One plane of a scale fed strip by strip: its axes, and its tables, which
// hold the chunk of destination bytes prepared last.
template <typename G>
class StripPlane {
 public:
  StripPlane(const Plane& plane, bool luma, PlaneTables& tables) : plane_(plane), tables_(tables) {
    scaled_ = luma ? LumaAxes(plane_, &cols_, &rows_) : ChromaAxes(plane_, &cols_, &rows_);
    if (!scaled_) rows_ = Axis{Axis::Rule::kStep, 0, 1 << 16, 0};
    row_bytes_ = plane_.dst_width * plane_.bpp;
    chunks_ = (row_bytes_ + kChunkBytes - 1) / kChunkBytes;
  }

  int rows() const { return plane_.dst_height; }
  // Source row destination row `i` samples.
  int64_t SourceRow(int i) const { return rows_.At(i); }
  int next() const { return next_; }

  // Writes every destination row from next() on that samples a source row
  // below `end`; source row r is at strip + (r - first) * stride.
  void Emit(const uint8_t* strip, ptrdiff_t stride, int64_t first, int64_t end) {
    int last = next_;
    while (last < plane_.dst_height && rows_.At(last) < end) ++last;
    if (last == next_) return;
    if (!scaled_) {
      for (int i = next_; i < last; ++i) {
        std::memcpy(plane_.dst + i * plane_.dst_stride, strip + (rows_.At(i) - first) * stride,
                    static_cast<size_t>(row_bytes_));
      }
      next_ = last;
      return;
    }
    ChunkColumns& columns = tables_.columns;
    for (int chunk = 0; chunk < chunks_; ++chunk) {
      const int first_byte = chunk * kChunkBytes;
      if (prepared_chunk_ != chunk) {
        columns.bytes = std::min(kChunkBytes, row_bytes_ - first_byte);
        FillColumns(plane_, cols_, first_byte, &columns);
        G::Prepare(tables_, plane_.src_width * plane_.bpp);
        prepared_chunk_ = chunk;
      }
      for (int i = next_; i < last; ++i) {
        uint8_t* out = plane_.dst + i * plane_.dst_stride + first_byte;
        const int64_t source_row = rows_.At(i);
        if (i > 0 && rows_.At(i - 1) == source_row) {
          // Growing vertically: the row above sampled the same source row.
          std::memcpy(out, out - plane_.dst_stride, static_cast<size_t>(columns.bytes));
        } else {
          G::Gather(tables_, strip + (source_row - first) * stride, out);
        }
      }
    }
    next_ = last;
  }

 private:
  Plane plane_;
  PlaneTables& tables_;
  Axis cols_;
  Axis rows_;
  bool scaled_ = false;
  int row_bytes_ = 0;
  int chunks_ = 0;
  int prepared_chunk_ = -1;
  int next_ = 0;
};

constexpr int64_t kNoRow = INT64_MAX;

template <typename G>
int ScaleStrips(NV12ScaleTables::Storage& tables, NV12StripSource& source, int src_width, int src_height,
                int strip_rows, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv, int dst_width,
                int dst_height) {
  const Plane luma_plane{nullptr, 0, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height, 1};
  const Plane chroma_plane{nullptr, 0, (src_width + 1) >> 1, (src_height + 1) >> 1,
                           dst_uv, dst_stride_uv, (dst_width + 1) >> 1, (dst_height + 1) >> 1, 2};
  StripPlane<G> luma(luma_plane, true, tables.luma);
  StripPlane<G> chroma(chroma_plane, false, tables.chroma);

  // The next source luma row either plane still needs (a chroma row c needs
  // the row pair 2c, 2c + 1), counting from the cursors `l` and `c`.
  auto needed = [&](int l, int c) {
    const int64_t from_luma = l < luma.rows() ? luma.SourceRow(l) : kNoRow;
    const int64_t from_chroma = c < chroma.rows() ? 2 * chroma.SourceRow(c) : kNoRow;
    return std::min(from_luma, from_chroma);
  };
  while (luma.next() < luma.rows() || chroma.next() < chroma.rows()) {
    // A strip starts at the pair of the next row needed and takes the pairs
    // after it while they are needed too, up to strip_rows rows: the rows a
    // downscale skips are never converted.
    const int64_t first = needed(luma.next(), chroma.next()) & ~int64_t{1};
    int64_t end = std::min<int64_t>(first + 2, src_height);
    int l = luma.next();
    int c = chroma.next();
    for (;;) {
      while (l < luma.rows() && luma.SourceRow(l) < end) ++l;
      while (c < chroma.rows() && 2 * chroma.SourceRow(c) < end) ++c;
      if (end >= src_height || end - first >= strip_rows || needed(l, c) >= end + 2) break;
      end = std::min<int64_t>(end + 2, src_height);
    }
    NV12Strip strip;
    if (!source.Load(static_cast<int>(first), static_cast<int>(end - first), &strip)) return -1;
    const int luma_before = luma.next();
    const int chroma_before = chroma.next();
    luma.Emit(strip.y, strip.y_stride, first, end);
    chroma.Emit(strip.uv, strip.uv_stride, first / 2, (end + 1) / 2);
    // Every strip serves a row: one that served none would be asked for
    // again, for ever.
    if (luma.next() == luma_before && chroma.next() == chroma_before) return -1;
  }
  return 0;
}

// A report a test put in the place of this processor's.
std::atomic<const CpuFeatureReport*> g_report_for_testing{nullptr};

#if defined(VELDRA_NV12_SCALE_SSSE3)

const CpuFeatureReport& CurrentCpuFeatureReport() {
  static const CpuFeatureReport processor = ReadCpuFeatureReport();
  const CpuFeatureReport* chosen = g_report_for_testing.load(std::memory_order_acquire);
  return chosen != nullptr ? *chosen : processor;
}

bool KernelSupportedBy(NV12ScaleKernel kernel, const CpuFeatureReport& report) {
  constexpr uint32_t kSsse3 = 1u << 9;      // leaf 1 ECX
  constexpr uint32_t kOsxsave = 1u << 27;   // leaf 1 ECX
  constexpr uint32_t kAvx2 = 1u << 5;       // leaf 7 EBX
  constexpr uint32_t kAvx512F = 1u << 16;   // leaf 7 EBX
  constexpr uint32_t kAvx512Bw = 1u << 30;  // leaf 7 EBX
  constexpr uint32_t kAvx512Vbmi = 1u << 1;  // leaf 7 ECX
  // XCR0: SSE and AVX state (bits 1, 2); opmask, upper ZMM0-15, ZMM16-31 (5 to 7).
  constexpr uint64_t kYmmStates = 0x6;
  constexpr uint64_t kZmmStates = 0xe6;
  auto saved = [&](uint64_t states) {
    return (report.leaf1_ecx & kOsxsave) != 0 && (report.xcr0 & states) == states;
  };
  const bool leaf7 = report.max_leaf >= 7;
  const bool ssse3 = (report.leaf1_ecx & kSsse3) != 0;
  const bool avx2 = ssse3 && leaf7 && saved(kYmmStates) && (report.leaf7_ebx & kAvx2) != 0;
  switch (kernel) {
    case NV12ScaleKernel::kAuto:
    case NV12ScaleKernel::kPortable:
      return true;
    case NV12ScaleKernel::kSsse3:
      return ssse3;
    case NV12ScaleKernel::kAvx2:
      return avx2;
    case NV12ScaleKernel::kAvx512Vbmi:
      // The wide gather hands what it cannot cover to the AVX2 one.
      return avx2 && saved(kZmmStates) && (report.leaf7_ebx & kAvx512F) != 0 &&
             (report.leaf7_ebx & kAvx512Bw) != 0 && (report.leaf7_ecx & kAvx512Vbmi) != 0;
  }
  return false;
}
#endif  // VELDRA_NV12_SCALE_SSSE3

NV12ScaleKernel Resolve(NV12ScaleKernel kernel) {
  if (kernel != NV12ScaleKernel::kAuto) return kernel;
  for (NV12ScaleKernel fastest : {NV12ScaleKernel::kAvx512Vbmi, NV12ScaleKernel::kAvx2, NV12ScaleKernel::kSsse3}) {
    if (NV12ScaleKernelSupported(fastest)) return fastest;
  }
  return NV12ScaleKernel::kPortable;
}

}  // namespace

NV12SampledRows::NV12SampledRows(int src_width, int src_height, int dst_width, int dst_height) {
  if (src_width <= 0 || src_height <= 0 || dst_width <= 0 || dst_height <= 0) return;  // every row
  auto rows_of = [](const Plane& plane, bool luma, Rows* out) {
    Axis cols;
    Axis rows;
    out->all = !(luma ? LumaAxes(plane, &cols, &rows) : ChromaAxes(plane, &cols, &rows));
    // Growing (a step of at most one row from row 0 on) passes no row.
    if (rows.rule != Axis::Rule::kThreeEighths && rows.step <= (int64_t{1} << 16) && rows.At(0) == 0) out->all = true;
    out->rule = static_cast<int>(rows.rule);
    out->start = rows.start;
    out->step = rows.step;
    out->max = rows.max;
    out->count = plane.dst_height;
  };
  rows_of(Plane{nullptr, 0, src_width, src_height, nullptr, 0, dst_width, dst_height, 1}, true, &luma_);
  rows_of(Plane{nullptr, 0, (src_width + 1) >> 1, (src_height + 1) >> 1, nullptr, 0, (dst_width + 1) >> 1,
                (dst_height + 1) >> 1, 2},
          false, &chroma_);
}

bool NV12SampledRows::Sampled(Rows& rows, int row) {
  const Axis axis{static_cast<Axis::Rule>(rows.rule), rows.start, rows.step, rows.max};
  // The row map is non-decreasing: pass the destination rows that sample
  // rows above this one.
  while (rows.next < rows.count && axis.At(rows.next) < row) ++rows.next;
  return rows.next < rows.count && axis.At(rows.next) == row;
}

CpuFeatureReport ReadCpuFeatureReport() {
  CpuFeatureReport report;
#if defined(VELDRA_NV12_SCALE_SSSE3)
  constexpr uint32_t kOsxsave = 1u << 27;
#if defined(_MSC_VER)
  int info[4] = {};
  __cpuid(info, 0);
  report.max_leaf = static_cast<uint32_t>(info[0]);
  if (report.max_leaf >= 1) {
    __cpuid(info, 1);
    report.leaf1_ecx = static_cast<uint32_t>(info[2]);
  }
  if (report.max_leaf >= 7) {
    __cpuidex(info, 7, 0);
    report.leaf7_ebx = static_cast<uint32_t>(info[1]);
    report.leaf7_ecx = static_cast<uint32_t>(info[2]);
  }
  // xgetbv faults unless the operating system has enabled it (OSXSAVE).
  if ((report.leaf1_ecx & kOsxsave) != 0) report.xcr0 = _xgetbv(0);
#else
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  report.max_leaf = __get_cpuid_max(0, nullptr);
  if (report.max_leaf >= 1 && __get_cpuid(1, &eax, &ebx, &ecx, &edx)) report.leaf1_ecx = ecx;
  if (report.max_leaf >= 7 && __get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) {
    report.leaf7_ebx = ebx;
    report.leaf7_ecx = ecx;
  }
  // xgetbv faults unless the operating system has enabled it (OSXSAVE).
  if ((report.leaf1_ecx & kOsxsave) != 0) {
    unsigned xcr0_low = 0, xcr0_high = 0;
    __asm__ volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    report.xcr0 = uint64_t{xcr0_high} << 32 | xcr0_low;
  }
#endif
#endif  // VELDRA_NV12_SCALE_SSSE3
  return report;
}

void SetCpuFeatureReportForTesting(const CpuFeatureReport* report) {
  g_report_for_testing.store(report, std::memory_order_release);
}

bool NV12ScaleKernelSupported(NV12ScaleKernel kernel) {
#if defined(VELDRA_NV12_SCALE_SSSE3)
  return KernelSupportedBy(kernel, CurrentCpuFeatureReport());
#else
  return kernel == NV12ScaleKernel::kAuto || kernel == NV12ScaleKernel::kPortable;
#endif
}

NV12ScaleKernel NV12ScaleAutoKernel() { return Resolve(NV12ScaleKernel::kAuto); }

namespace {

int ScaleOwn(NV12ScaleKernel kernel, NV12ScaleTables& tables, const uint8_t* src_y, int src_stride_y,
             const uint8_t* src_uv, int src_stride_uv, int src_width, int src_height, uint8_t* dst_y,
             int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv, int dst_width, int dst_height, OwnPlanes planes) {
  if (src_y == nullptr || src_uv == nullptr || src_width <= 0 || src_height == 0 ||
      src_width > kMaxSourceSide || src_height > kMaxSourceSide || dst_y == nullptr || dst_uv == nullptr ||
      dst_width <= 0 || dst_height <= 0 || !tables.prepared()) {
    return -1;
  }
  kernel = Resolve(kernel);
  if (!NV12ScaleKernelSupported(kernel)) return -1;

  Plane luma{src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height, 1};
  // Chroma sides are halves rounded up (libyuv's SUBSAMPLE).
  const int src_height_abs = src_height < 0 ? -src_height : src_height;
  Plane chroma{src_uv, src_stride_uv, (src_width + 1) >> 1, (src_height_abs + 1) >> 1,
               dst_uv, dst_stride_uv, (dst_width + 1) >> 1, (dst_height + 1) >> 1, 2};
  if (src_height < 0) {  // bottom-up source
    luma.src_height = src_height_abs;
    luma.src += (luma.src_height - 1) * luma.src_stride;
    luma.src_stride = -luma.src_stride;
    chroma.src += (chroma.src_height - 1) * chroma.src_stride;
    chroma.src_stride = -chroma.src_stride;
  }

  PlaneTables& plane_tables = tables.storage()->luma;
#if defined(VELDRA_NV12_SCALE_SSSE3)
  switch (kernel) {
    case NV12ScaleKernel::kAvx512Vbmi:
      return ScaleWhole<Avx512VbmiGather>(luma, chroma, plane_tables, planes);
    case NV12ScaleKernel::kAvx2:
      return ScaleWhole<Avx2Gather>(luma, chroma, plane_tables, planes);
    case NV12ScaleKernel::kSsse3:
      return ScaleWhole<Ssse3Gather>(luma, chroma, plane_tables, planes);
    default:
      break;
  }
#endif
  return ScaleWhole<PortableGather>(luma, chroma, plane_tables, planes);
}

}  // namespace

int NV12ScaleNearestWithKernel(NV12ScaleKernel kernel, NV12ScaleTables& tables, const uint8_t* src_y,
                               int src_stride_y, const uint8_t* src_uv, int src_stride_uv, int src_width,
                               int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv,
                               int dst_width, int dst_height) {
  return ScaleOwn(kernel, tables, src_y, src_stride_y, src_uv, src_stride_uv, src_width, src_height, dst_y,
                  dst_stride_y, dst_uv, dst_stride_uv, dst_width, dst_height, OwnPlanes::kBoth);
}

#else  // another libyuv: its own scaler, whatever the kernel asked for

struct NV12ScaleTables::Storage {};

CpuFeatureReport ReadCpuFeatureReport() { return CpuFeatureReport{}; }

void SetCpuFeatureReportForTesting(const CpuFeatureReport*) {}

bool NV12ScaleKernelSupported(NV12ScaleKernel kernel) {
  return kernel == NV12ScaleKernel::kAuto || kernel == NV12ScaleKernel::kPortable;
}

NV12ScaleKernel NV12ScaleAutoKernel() { return NV12ScaleKernel::kPortable; }

int NV12ScaleNearestWithKernel(NV12ScaleKernel, NV12ScaleTables& tables, const uint8_t* src_y, int src_stride_y,
                               const uint8_t* src_uv, int src_stride_uv, int src_width, int src_height,
                               uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv, int dst_width,
                               int dst_height) {
  if (!tables.prepared()) return -1;
  return libyuv::NV12Scale(src_y, src_stride_y, src_uv, src_stride_uv, src_width, src_height, dst_y, dst_stride_y,
                           dst_uv, dst_stride_uv, dst_width, dst_height, libyuv::kFilterNone);
}

#endif  // VELDRA_NV12_SCALE_OWN

NV12ScaleTables::~NV12ScaleTables() { delete storage_; }

NV12ScaleTables::NV12ScaleTables(NV12ScaleTables&& other) noexcept : storage_(other.storage_) {
  other.storage_ = nullptr;
}

NV12ScaleTables& NV12ScaleTables::operator=(NV12ScaleTables&& other) noexcept {
  if (this != &other) {
    delete storage_;
    storage_ = other.storage_;
    other.storage_ = nullptr;
  }
  return *this;
}

bool NV12ScaleTables::Prepare() {
  if (storage_ != nullptr) return true;
  try {
    storage_ = new Storage();
  } catch (...) {
    storage_ = nullptr;
  }
  return storage_ != nullptr;
}

#if !defined(VELDRA_NV12_SCALE_OWN)
// libyuv's scaler reads the whole picture: every row is sampled.
NV12SampledRows::NV12SampledRows(int, int, int, int) {}
bool NV12SampledRows::Sampled(Rows&, int) { return true; }

// Without the own scaler the rows another libyuv samples are not known here,
// so the source is loaded as one strip of the whole picture (the caller's
// strip buffers are prepared for the whole frame) and scaled by NV12Scale:
// the unfused route itself.
int NV12ScaleNearestStrips(NV12ScaleKernel, NV12ScaleTables& tables, NV12StripSource& source, int src_width,
                           int src_height, int strip_rows, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
                           int dst_stride_uv, int dst_width, int dst_height) {
  if (src_width <= 0 || src_height <= 0 || dst_y == nullptr || dst_uv == nullptr || dst_width <= 0 ||
      dst_height <= 0 || strip_rows < 2 || !tables.prepared()) {
    return -1;
  }
  NV12Strip strip;
  if (!source.Load(0, src_height, &strip)) return -1;
  return libyuv::NV12Scale(strip.y, static_cast<int>(strip.y_stride), strip.uv, static_cast<int>(strip.uv_stride),
                           src_width, src_height, dst_y, dst_stride_y, dst_uv, dst_stride_uv, dst_width, dst_height,
                           libyuv::kFilterNone);
}
#endif

bool NV12ScaleHalvingHandedToLibyuv() {
  // The luma of an exact halving (3840 x 2160 to 1920 x 1080) goes to
  // libyuv (its chroma never: see the top) where its
  // build has the SIMD luma row for it (ScaleRowDown2: scale_row.h sees the
  // flags libyuv was built with), its dispatch may use it, and it measured
  // ahead of the own gathers: in 32-bit builds, where the SSSE3 and AVX2
  // gathers took 1.06-1.1 x libyuv's time for the luma with the chroma the
  // same (with plain-C rows libyuv is far behind them). In 64-bit builds the
  // gathers, which pack halved luma rows as libyuv's row does, took
  // 0.7-0.8 x the time of libyuv's NV12Scale, and the AVX-512 VBMI
  // gather is ahead of it everywhere. The frame benchmark's halving row
  // checks the choice on both word sizes.
#if defined(HAS_SCALEROWDOWN2_SSSE3) && (defined(__i386__) || defined(_M_IX86))
  return libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0 && !NV12ScaleKernelSupported(NV12ScaleKernel::kAvx512Vbmi);
#else
  return false;
#endif
}

int NV12ScaleNearest(NV12ScaleTables& tables, const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv,
                     int src_stride_uv, int src_width, int src_height, uint8_t* dst_y, int dst_stride_y,
                     uint8_t* dst_uv, int dst_stride_uv, int dst_width, int dst_height) {
  if (!tables.prepared()) return -1;
#if defined(VELDRA_NV12_SCALE_OWN)
  if (src_y != nullptr && src_uv != nullptr && dst_y != nullptr && dst_uv != nullptr && src_height > 0 &&
      src_width <= kMaxSourceSide && src_height <= kMaxSourceSide && dst_width > 0 &&
      2 * dst_width == src_width && 2 * dst_height == src_height && NV12ScaleHalvingHandedToLibyuv()) {
    // The luma by libyuv's halving row; the chroma by the own gather, which
    // samples what libyuv's chroma row meant to (see the top).
    libyuv::ScalePlane(src_y, src_stride_y, src_width, src_height, dst_y, dst_stride_y, dst_width, dst_height,
                       libyuv::kFilterNone);
    return ScaleOwn(NV12ScaleKernel::kAuto, tables, src_y, src_stride_y, src_uv, src_stride_uv, src_width,
                    src_height, dst_y, dst_stride_y, dst_uv, dst_stride_uv, dst_width, dst_height,
                    OwnPlanes::kChroma);
  }
#endif
  return NV12ScaleNearestWithKernel(NV12ScaleKernel::kAuto, tables, src_y, src_stride_y, src_uv, src_stride_uv,
                                    src_width, src_height, dst_y, dst_stride_y, dst_uv, dst_stride_uv, dst_width,
                                    dst_height);
}

#if defined(VELDRA_NV12_SCALE_OWN)
int NV12ScaleNearestStrips(NV12ScaleKernel kernel, NV12ScaleTables& tables, NV12StripSource& source, int src_width,
                           int src_height, int strip_rows, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv,
                           int dst_stride_uv, int dst_width, int dst_height) {
  if (src_width <= 0 || src_height <= 0 || src_width > kMaxSourceSide || src_height > kMaxSourceSide ||
      dst_y == nullptr || dst_uv == nullptr || dst_width <= 0 || dst_height <= 0 || strip_rows < 2 ||
      !tables.prepared()) {
    return -1;
  }
  kernel = Resolve(kernel);
  if (!NV12ScaleKernelSupported(kernel)) return -1;
  strip_rows &= ~1;
  NV12ScaleTables::Storage& storage = *tables.storage();
#if defined(VELDRA_NV12_SCALE_SSSE3)
  if (kernel == NV12ScaleKernel::kAvx512Vbmi) {
    return ScaleStrips<Avx512VbmiGather>(storage, source, src_width, src_height, strip_rows, dst_y, dst_stride_y,
                                         dst_uv, dst_stride_uv, dst_width, dst_height);
  }
  if (kernel == NV12ScaleKernel::kAvx2) {
    return ScaleStrips<Avx2Gather>(storage, source, src_width, src_height, strip_rows, dst_y, dst_stride_y, dst_uv,
                                   dst_stride_uv, dst_width, dst_height);
  }
  if (kernel == NV12ScaleKernel::kSsse3) {
    return ScaleStrips<Ssse3Gather>(storage, source, src_width, src_height, strip_rows, dst_y, dst_stride_y, dst_uv,
                                    dst_stride_uv, dst_width, dst_height);
  }
#endif
  return ScaleStrips<PortableGather>(storage, source, src_width, src_height, strip_rows, dst_y, dst_stride_y, dst_uv,
                                     dst_stride_uv, dst_width, dst_height);
}
#endif  // VELDRA_NV12_SCALE_OWN

#if defined(VELDRA_NV12_SCALE_OWN)
namespace {

// Where, in 16 bytes (four pixel pairs) of a packed 4:2:2 row, the four
// destination bytes of a halving come from: the odd pixels' Y, or the odd
// pairs' U and V. `Pick` writes them from four such 16-byte chunks.
struct PackedPick {
  uint8_t at[4];
};

PackedPick LumaPick(bool uyvy) {
  const uint8_t y = uyvy ? 3 : 2;  // Y1 of a pair: U Y0 V Y1, or Y0 U Y1 V
  return {{y, static_cast<uint8_t>(y + 4), static_cast<uint8_t>(y + 8), static_cast<uint8_t>(y + 12)}};
}

PackedPick ChromaPick(bool uyvy) {
  const uint8_t u = uyvy ? 0 : 1;
  const uint8_t v = uyvy ? 2 : 3;
  return {{static_cast<uint8_t>(u + 4), static_cast<uint8_t>(v + 4), static_cast<uint8_t>(u + 12),
           static_cast<uint8_t>(v + 12)}};
}

// Destination bytes [from, bytes) of one row: luma from `row`, or chroma
// from `row` and `next` averaged (rounding up, as libyuv's row pairs are).
void PickPortable(const PackedPick& pick, const uint8_t* row, const uint8_t* next, uint8_t* out, int from,
                  int bytes) {
  for (int b = from; b < bytes; ++b) {
    const int at = 16 * (b / 4) + pick.at[b % 4];
    out[b] = next == nullptr ? row[at] : static_cast<uint8_t>((row[at] + next[at] + 1) >> 1);
  }
}

#if defined(VELDRA_NV12_SCALE_SSSE3)
// Shuffle masks: chunk q's four bytes to bytes 4q..4q+3.
struct PickMasks {
  alignas(16) int8_t mask[4][16];
  explicit PickMasks(const PackedPick& pick) {
    for (int q = 0; q < 4; ++q) {
      for (int b = 0; b < 16; ++b) mask[q][b] = static_cast<int8_t>(b / 4 == q ? pick.at[b % 4] : -128);
    }
  }
};

VELDRA_TARGET_SSSE3 inline __m128i Chunk16(const uint8_t* row, const uint8_t* next, int at) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + at));
  if (next == nullptr) return bytes;
  return _mm_avg_epu8(bytes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(next + at)));
}

// 16 destination bytes from 64 source bytes at a time, from block `first` on;
// returns the first byte left.
VELDRA_TARGET_SSSE3 int PickSsse3(const PickMasks& m, const uint8_t* row, const uint8_t* next, uint8_t* out,
                                  int first, int bytes) {
  const __m128i m0 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[0]));
  const __m128i m1 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[1]));
  const __m128i m2 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[2]));
  const __m128i m3 = _mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[3]));
  int b = first;
  for (; b + 16 <= bytes; b += 16) {
    const int at = 4 * b;
    const __m128i low = _mm_or_si128(_mm_shuffle_epi8(Chunk16(row, next, at), m0),
                                     _mm_shuffle_epi8(Chunk16(row, next, at + 16), m1));
    const __m128i high = _mm_or_si128(_mm_shuffle_epi8(Chunk16(row, next, at + 32), m2),
                                      _mm_shuffle_epi8(Chunk16(row, next, at + 48), m3));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + b), _mm_or_si128(low, high));
  }
  return b;
}

VELDRA_TARGET_AVX2 inline __m256i Chunk32(const uint8_t* row, const uint8_t* next, int at) {
  const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + at));
  if (next == nullptr) return bytes;
  return _mm256_avg_epu8(bytes, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(next + at)));
}

// 32 destination bytes from 128 source bytes at a time: each lane shuffles
// its own chunks, the permute puts their four-byte groups in order.
VELDRA_TARGET_AVX2 int PickAvx2(const PickMasks& m, const uint8_t* row, const uint8_t* next, uint8_t* out,
                                int bytes) {
  const __m256i m0 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[0])));
  const __m256i m1 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[1])));
  const __m256i m2 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[2])));
  const __m256i m3 = _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(m.mask[3])));
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int b = 0;
  for (; b + 32 <= bytes; b += 32) {
    const int at = 4 * b;
    const __m256i low = _mm256_or_si256(_mm256_shuffle_epi8(Chunk32(row, next, at), m0),
                                        _mm256_shuffle_epi8(Chunk32(row, next, at + 32), m1));
    const __m256i high = _mm256_or_si256(_mm256_shuffle_epi8(Chunk32(row, next, at + 64), m2),
                                         _mm256_shuffle_epi8(Chunk32(row, next, at + 96), m3));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + b),
                        _mm256_permutevar8x32_epi32(_mm256_or_si256(low, high), order));
  }
  return b;
}
#endif  // VELDRA_NV12_SCALE_SSSE3

// One plane's pick and, where the SIMD rows run, its shuffle masks: made
// once a call, not once a row.
struct Picker {
  PackedPick pick;
#if defined(VELDRA_NV12_SCALE_SSSE3)
  PickMasks masks;
  explicit Picker(const PackedPick& p) : pick(p), masks(p) {}
#else
  explicit Picker(const PackedPick& p) : pick(p) {}
#endif
};

void PickRow(NV12ScaleKernel kernel, const Picker& picker, const uint8_t* row, const uint8_t* next, uint8_t* out,
             int bytes) {
  int done = 0;
#if defined(VELDRA_NV12_SCALE_SSSE3)
  if (kernel != NV12ScaleKernel::kPortable) {
    if (kernel == NV12ScaleKernel::kAvx2) done = PickAvx2(picker.masks, row, next, out, bytes);
    done = PickSsse3(picker.masks, row, next, out, done, bytes);
  }
#else
  static_cast<void>(kernel);
#endif
  PickPortable(picker.pick, row, next, out, done, bytes);
}

}  // namespace
#endif  // VELDRA_NV12_SCALE_OWN

int NV12HalvePacked422(NV12ScaleKernel kernel, bool uyvy, const uint8_t* src, ptrdiff_t src_stride, int src_width,
                       int src_height, uint8_t* dst_y, ptrdiff_t dst_stride_y, uint8_t* dst_uv,
                       ptrdiff_t dst_stride_uv, int dst_width, int dst_height) {
#if defined(VELDRA_NV12_SCALE_OWN)
  if (src == nullptr || dst_y == nullptr || dst_uv == nullptr || dst_width <= 0 || dst_height <= 0 ||
      dst_width % 2 != 0 || dst_height % 2 != 0 || src_width != 2 * dst_width || src_height != 2 * dst_height ||
      src_width > kMaxSourceSide || src_height > kMaxSourceSide) {
    return -1;
  }
  kernel = Resolve(kernel);
  if (!NV12ScaleKernelSupported(kernel)) return -1;
  // The 64-byte gather has no row of its own here: AVX2's, which it implies.
  if (kernel == NV12ScaleKernel::kAvx512Vbmi) kernel = NV12ScaleKernel::kAvx2;
  const Picker luma(LumaPick(uyvy));
  const Picker chroma(ChromaPick(uyvy));
  // Luma row i is source row 2i + 1's odd pixels. Chroma row j is chroma
  // row 2j + 1 of the converted picture, which averages source rows 4j + 2
  // and 4j + 3, at its odd pixel pairs.
  for (int i = 0; i < dst_height; ++i) {
    PickRow(kernel, luma, src + (2 * static_cast<ptrdiff_t>(i) + 1) * src_stride, nullptr, dst_y + i * dst_stride_y,
            dst_width);
  }
  for (int j = 0; j < dst_height / 2; ++j) {
    const uint8_t* row = src + (4 * static_cast<ptrdiff_t>(j) + 2) * src_stride;
    PickRow(kernel, chroma, row, row + src_stride, dst_uv + j * dst_stride_uv, dst_width);
  }
  return 0;
#else
  static_cast<void>(kernel);
  static_cast<void>(uyvy);
  static_cast<void>(src);
  static_cast<void>(src_stride);
  static_cast<void>(src_width);
  static_cast<void>(src_height);
  static_cast<void>(dst_y);
  static_cast<void>(dst_stride_y);
  static_cast<void>(dst_uv);
  static_cast<void>(dst_stride_uv);
  static_cast<void>(dst_width);
  static_cast<void>(dst_height);
  return -1;
#endif
}

}  // namespace Service
