#include "pair_rows.h"

#include <libyuv/cpu_id.h>

#include <cstddef>
#include <cstring>

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#define VELDRA_PAIR_ROWS_X86 1
#define VELDRA_TARGET_SSE2 __attribute__((target("sse2")))
#define VELDRA_TARGET_SSSE3 __attribute__((target("ssse3")))
#define VELDRA_TARGET_AVX2 __attribute__((target("avx2")))
#define VELDRA_ALWAYS_INLINE __attribute__((always_inline)) inline
#elif defined(_MSC_VER) && (defined(_M_X64) || defined(_M_IX86))
#include <immintrin.h>
#define VELDRA_PAIR_ROWS_X86 1
#define VELDRA_ALWAYS_INLINE __forceinline
#if defined(__clang__)
// clang-cl, like clang, compiles an intrinsic only in a function built for
// its extension.
#define VELDRA_TARGET_SSE2 __attribute__((target("sse2")))
#define VELDRA_TARGET_SSSE3 __attribute__((target("ssse3")))
#define VELDRA_TARGET_AVX2 __attribute__((target("avx2")))
#else
// MSVC compiles every intrinsic in every function; the processor checks
// choose which function runs.
#define VELDRA_TARGET_SSE2
#define VELDRA_TARGET_SSSE3
#define VELDRA_TARGET_AVX2
#endif
#endif

namespace Service {
namespace {

#if defined(VELDRA_PAIR_ROWS_X86)

constexpr int BytesPerPixel(RgbLayout layout) { return layout == RgbLayout::kBgr24 ? 3 : 4; }

// The three rows' coefficients as four bytes a pixel in memory order (the
// fourth, alpha or padding, weighs 0).
constexpr int PixelBytes(int b0, int b1, int b2) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint8_t>(b0)) |
                          static_cast<uint32_t>(static_cast<uint8_t>(b1)) << 8 |
                          static_cast<uint32_t>(static_cast<uint8_t>(b2)) << 16);
}

struct Weights {
  int y, u, v;
};

// B, G, R order (BGR24 made four bytes a pixel, BGRA, BGRX) or R, G, B.
constexpr Weights WeightsOf(RgbLayout layout) {
  return layout == RgbLayout::kRgba ? Weights{PixelBytes(66, 129, 25), PixelBytes(-38, -74, 112),
                                              PixelBytes(112, -94, -18)}
                                    : Weights{PixelBytes(25, 129, 66), PixelBytes(112, -74, -38),
                                              PixelBytes(-18, -94, 112)};
}

// The outputs of a row pair, as a block's mask of them.
constexpr int kOutY0 = 1, kOutY1 = 2, kOutUV = 4;

// Pixels that must follow a block in the row: BGR24's last load reads 16
// bytes for the 12 of its four pixels.
constexpr int SlackPixels(RgbLayout layout) { return layout == RgbLayout::kBgr24 ? 2 : 0; }

// The pixels from `x` on that a block cannot take straight from the rows
// (its loads would leave them), a block at a time through copies, as
// libyuv's own rows take a width that is not a multiple of theirs. A copy
// of an odd number of pixels repeats its last one, which makes an odd
// width's last chroma sample the average of its column alone.
template <RgbLayout kLayout, int kPixels>
void Tail(void (*block)(const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, uint8_t*), int x, const uint8_t* row0,
          const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* uv) {
  constexpr int bpp = BytesPerPixel(kLayout);
  constexpr int kRowBytes = (kPixels + SlackPixels(kLayout)) * bpp;
  for (; x < width; x += kPixels) {
    const int n = width - x < kPixels ? width - x : kPixels;
    uint8_t in0[kRowBytes] = {}, in1[kRowBytes] = {}, out_y0[kPixels], out_y1[kPixels], out_uv[kPixels];
    std::memcpy(in0, row0 + static_cast<ptrdiff_t>(x) * bpp, static_cast<size_t>(n) * bpp);
    std::memcpy(in1, row1 + static_cast<ptrdiff_t>(x) * bpp, static_cast<size_t>(n) * bpp);
    if (n % 2 != 0) {
      std::memcpy(in0 + n * bpp, in0 + (n - 1) * bpp, bpp);
      std::memcpy(in1 + n * bpp, in1 + (n - 1) * bpp, bpp);
    }
    block(in0, in1, y0 != nullptr ? out_y0 : nullptr, y1 != nullptr ? out_y1 : nullptr,
          uv != nullptr ? out_uv : nullptr);
    if (y0 != nullptr) std::memcpy(y0 + x, out_y0, static_cast<size_t>(n));
    if (y1 != nullptr) std::memcpy(y1 + x, out_y1, static_cast<size_t>(n));
    if (uv != nullptr) std::memcpy(uv + x, out_uv, static_cast<size_t>((n + 1) / 2 * 2));
  }
}

// Sixteen pixels at a time. Luma: the weights are applied to each pixel
// less 128 (as signed bytes, so that 129 fits the unsigned side of the
// multiply) and 0x7e80 (0x1080 + 220 x 128) added back. Chroma: rounding
// byte averages of the two rows, then of even and odd pixels, weighed
// unsigned, shifted arithmetically and offset by 128.
struct Ssse3Rows {
  // Four pixels at p made four bytes each. BGR24 loads 16 bytes for their
  // 12; kLast loads the 16 that end with them instead, for a row's last.
  template <RgbLayout kLayout, bool kLast = false>
  VELDRA_TARGET_SSSE3 static __m128i Load4(const uint8_t* p) {
    if constexpr (kLayout == RgbLayout::kBgr24) {
      constexpr char k = kLast ? 4 : 0;
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p - k));
      return _mm_shuffle_epi8(bytes, _mm_setr_epi8(k + 0, k + 1, k + 2, -128, k + 3, k + 4, k + 5, -128, k + 6, k + 7,
                                                   k + 8, -128, k + 9, k + 10, k + 11, -128));
    } else {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    }
  }

  VELDRA_TARGET_SSSE3 static __m128i LumaSums(__m128i a, __m128i b, __m128i weights) {
    const __m128i flip = _mm_set1_epi8(-128);
    return _mm_hadd_epi16(_mm_maddubs_epi16(weights, _mm_xor_si128(a, flip)),
                          _mm_maddubs_epi16(weights, _mm_xor_si128(b, flip)));
  }

  VELDRA_TARGET_SSSE3 static __m128i Luma(__m128i low, __m128i high) {
    const __m128i bias = _mm_set1_epi16(0x7e80);
    return _mm_packus_epi16(_mm_srli_epi16(_mm_add_epi16(low, bias), 8),
                            _mm_srli_epi16(_mm_add_epi16(high, bias), 8));
  }

  // The 2 x 2 averages of eight pixels of two rows (four in each of a and b).
  VELDRA_TARGET_SSSE3 static __m128i Blocks(__m128i a0, __m128i a1, __m128i b0, __m128i b1) {
    const __m128 v0 = _mm_castsi128_ps(_mm_avg_epu8(a0, b0));
    const __m128 v1 = _mm_castsi128_ps(_mm_avg_epu8(a1, b1));
    return _mm_avg_epu8(_mm_castps_si128(_mm_shuffle_ps(v0, v1, 0x88)), _mm_castps_si128(_mm_shuffle_ps(v0, v1, 0xdd)));
  }

  // U and V of the eight blocks of `low` and `high`, interleaved.
  VELDRA_TARGET_SSSE3 static __m128i Chroma(__m128i low, __m128i high, const Weights& w) {
    const __m128i u_weights = _mm_set1_epi32(w.u);
    const __m128i v_weights = _mm_set1_epi32(w.v);
    const __m128i offset = _mm_set1_epi16(128);
    const __m128i u = _mm_add_epi16(
        _mm_srai_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(low, u_weights), _mm_maddubs_epi16(high, u_weights)), 8),
        offset);
    const __m128i v = _mm_add_epi16(
        _mm_srai_epi16(_mm_hadd_epi16(_mm_maddubs_epi16(low, v_weights), _mm_maddubs_epi16(high, v_weights)), 8),
        offset);
    return _mm_or_si128(u, _mm_slli_epi16(v, 8));
  }

  // Sixteen pixels of each row; kEnd: the last sixteen of the rows;
  // kOutputs as for Avx2Rows::Block.
  template <RgbLayout kLayout, bool kEnd, int kOutputs>
  VELDRA_TARGET_SSSE3 VELDRA_ALWAYS_INLINE static void Block(const uint8_t* p0, const uint8_t* p1, uint8_t* y0,
                                                             uint8_t* y1, uint8_t* uv) {
    constexpr Weights w = WeightsOf(kLayout);
    constexpr int kStep = BytesPerPixel(kLayout) * 4;  // bytes of four pixels
    const __m128i y_weights = _mm_set1_epi32(w.y);
    constexpr bool kY0 = (kOutputs & kOutY0) != 0, kY1 = (kOutputs & kOutY1) != 0, kUV = (kOutputs & kOutUV) != 0;
    __m128i a0 = _mm_setzero_si128(), a1 = a0, b0 = a0, b1 = a0, luma0 = a0, luma1 = a0, blocks = a0;
    if constexpr (kY0 || kUV) {
      a0 = Load4<kLayout>(p0);
      a1 = Load4<kLayout>(p0 + kStep);
    }
    if constexpr (kY1 || kUV) {
      b0 = Load4<kLayout>(p1);
      b1 = Load4<kLayout>(p1 + kStep);
    }
    if constexpr (kY0) luma0 = LumaSums(a0, a1, y_weights);
    if constexpr (kY1) luma1 = LumaSums(b0, b1, y_weights);
    if constexpr (kUV) blocks = Blocks(a0, a1, b0, b1);
    if constexpr (kY0 || kUV) {
      a0 = Load4<kLayout>(p0 + 2 * kStep);
      a1 = Load4<kLayout, kEnd>(p0 + 3 * kStep);
    }
    if constexpr (kY0) _mm_storeu_si128(reinterpret_cast<__m128i*>(y0), Luma(luma0, LumaSums(a0, a1, y_weights)));
    if constexpr (kY1 || kUV) {
      b0 = Load4<kLayout>(p1 + 2 * kStep);
      b1 = Load4<kLayout, kEnd>(p1 + 3 * kStep);
    }
    if constexpr (kY1) _mm_storeu_si128(reinterpret_cast<__m128i*>(y1), Luma(luma1, LumaSums(b0, b1, y_weights)));
    if constexpr (kUV) _mm_storeu_si128(reinterpret_cast<__m128i*>(uv), Chroma(blocks, Blocks(a0, a1, b0, b1), w));
  }

  // A block as a function of its own, for the tail's copies.
  template <RgbLayout kLayout, int kOutputs>
  VELDRA_TARGET_SSSE3 static void OneBlock(const uint8_t* p0, const uint8_t* p1, uint8_t* y0, uint8_t* y1,
                                           uint8_t* uv) {
    Block<kLayout, false, kOutputs>(p0, p1, y0, y1, uv);
  }

  template <RgbLayout kLayout, int kOutputs>
  VELDRA_TARGET_SSSE3 static void Rows(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0,
                                      uint8_t* y1, uint8_t* uv) {
    constexpr ptrdiff_t bpp = BytesPerPixel(kLayout);
    auto at = [](uint8_t* row, int x) { return row != nullptr ? row + x : nullptr; };
    int x = 0;
    for (; width - x >= 16 + SlackPixels(kLayout); x += 16) {
      Block<kLayout, false, kOutputs>(row0 + x * bpp, row1 + x * bpp, at(y0, x), at(y1, x), at(uv, x));
    }
    if (SlackPixels(kLayout) != 0 && width - x >= 16) {
      Block<kLayout, true, kOutputs>(row0 + x * bpp, row1 + x * bpp, at(y0, x), at(y1, x), at(uv, x));
      x += 16;
    }
    Tail<kLayout, 16>(OneBlock<kLayout, kOutputs>, x, row0, row1, width, y0, y1, uv);
  }
};

// Thirty-two pixels at a time, as the SSSE3 rows go in each 128-bit lane:
// lane 0 of each load holds pixels 0-3 of its eight, lane 1 pixels 4-7, and
// a permute puts the packed dwords back in order.
struct Avx2Rows {
  // Eight pixels at p made four bytes each; kLast as for Load4.
  template <RgbLayout kLayout, bool kLast = false>
  VELDRA_TARGET_AVX2 static __m256i Load8(const uint8_t* p) {
    if constexpr (kLayout == RgbLayout::kBgr24) {
      constexpr char k = kLast ? 4 : 0;
      const __m256i bytes = _mm256_inserti128_si256(
          _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 12 - k)), 1);
      return _mm256_shuffle_epi8(bytes, _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,
                                                         k + 0, k + 1, k + 2, -128, k + 3, k + 4, k + 5, -128, k + 6,
                                                         k + 7, k + 8, -128, k + 9, k + 10, k + 11, -128));
    } else {
      return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    }
  }

  VELDRA_TARGET_AVX2 static __m256i InOrder(__m256i packed) {
    return _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
  }

  VELDRA_TARGET_AVX2 static __m256i LumaSums(__m256i a, __m256i b, __m256i weights) {
    const __m256i flip = _mm256_set1_epi8(-128);
    return _mm256_hadd_epi16(_mm256_maddubs_epi16(weights, _mm256_xor_si256(a, flip)),
                             _mm256_maddubs_epi16(weights, _mm256_xor_si256(b, flip)));
  }

  VELDRA_TARGET_AVX2 static __m256i Luma(__m256i low, __m256i high) {
    const __m256i bias = _mm256_set1_epi16(0x7e80);
    return InOrder(_mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(low, bias), 8),
                                       _mm256_srli_epi16(_mm256_add_epi16(high, bias), 8)));
  }

  VELDRA_TARGET_AVX2 static __m256i Blocks(__m256i a0, __m256i a1, __m256i b0, __m256i b1) {
    const __m256 v0 = _mm256_castsi256_ps(_mm256_avg_epu8(a0, b0));
    const __m256 v1 = _mm256_castsi256_ps(_mm256_avg_epu8(a1, b1));
    return _mm256_avg_epu8(_mm256_castps_si256(_mm256_shuffle_ps(v0, v1, 0x88)),
                           _mm256_castps_si256(_mm256_shuffle_ps(v0, v1, 0xdd)));
  }

  VELDRA_TARGET_AVX2 static __m256i Chroma(__m256i low, __m256i high, const Weights& w) {
    const __m256i u_weights = _mm256_set1_epi32(w.u);
    const __m256i v_weights = _mm256_set1_epi32(w.v);
    const __m256i offset = _mm256_set1_epi16(128);
    const __m256i u = _mm256_add_epi16(
        _mm256_srai_epi16(
            _mm256_hadd_epi16(_mm256_maddubs_epi16(low, u_weights), _mm256_maddubs_epi16(high, u_weights)), 8),
        offset);
    const __m256i v = _mm256_add_epi16(
        _mm256_srai_epi16(
            _mm256_hadd_epi16(_mm256_maddubs_epi16(low, v_weights), _mm256_maddubs_epi16(high, v_weights)), 8),
        offset);
    return InOrder(_mm256_or_si256(u, _mm256_slli_epi16(v, 8)));
  }

  // Thirty-two pixels of each row; kEnd: the last thirty-two of the rows.
  // kOutputs: the outputs asked for (a mask of kOutY0, kOutY1, kOutUV),
  // known when the block is compiled, made in an order that keeps few
  // registers live (a 32-bit build has eight): the first sixteen pixels'
  // luma sums and chroma blocks before the rest are loaded, and only the
  // rows an output needs.
  template <RgbLayout kLayout, bool kEnd, int kOutputs>
  VELDRA_TARGET_AVX2 VELDRA_ALWAYS_INLINE static void Block(const uint8_t* p0, const uint8_t* p1, uint8_t* y0,
                                                            uint8_t* y1, uint8_t* uv) {
    constexpr Weights w = WeightsOf(kLayout);
    constexpr int kStep = BytesPerPixel(kLayout) * 8;  // bytes of eight pixels
    const __m256i y_weights = _mm256_set1_epi32(w.y);
    constexpr bool kY0 = (kOutputs & kOutY0) != 0, kY1 = (kOutputs & kOutY1) != 0, kUV = (kOutputs & kOutUV) != 0;
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, b0 = a0, b1 = a0, luma0 = a0, luma1 = a0, blocks = a0;
    if constexpr (kY0 || kUV) {
      a0 = Load8<kLayout>(p0);
      a1 = Load8<kLayout>(p0 + kStep);
    }
    if constexpr (kY1 || kUV) {
      b0 = Load8<kLayout>(p1);
      b1 = Load8<kLayout>(p1 + kStep);
    }
    if constexpr (kY0) luma0 = LumaSums(a0, a1, y_weights);
    if constexpr (kY1) luma1 = LumaSums(b0, b1, y_weights);
    if constexpr (kUV) blocks = Blocks(a0, a1, b0, b1);
    if constexpr (kY0 || kUV) {
      a0 = Load8<kLayout>(p0 + 2 * kStep);
      a1 = Load8<kLayout, kEnd>(p0 + 3 * kStep);
    }
    if constexpr (kY0) _mm256_storeu_si256(reinterpret_cast<__m256i*>(y0), Luma(luma0, LumaSums(a0, a1, y_weights)));
    if constexpr (kY1 || kUV) {
      b0 = Load8<kLayout>(p1 + 2 * kStep);
      b1 = Load8<kLayout, kEnd>(p1 + 3 * kStep);
    }
    if constexpr (kY1) _mm256_storeu_si256(reinterpret_cast<__m256i*>(y1), Luma(luma1, LumaSums(b0, b1, y_weights)));
    if constexpr (kUV) _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv), Chroma(blocks, Blocks(a0, a1, b0, b1), w));
  }

  // A block as a function of its own, for the tail's copies.
  template <RgbLayout kLayout, int kOutputs>
  VELDRA_TARGET_AVX2 static void OneBlock(const uint8_t* p0, const uint8_t* p1, uint8_t* y0, uint8_t* y1,
                                           uint8_t* uv) {
    Block<kLayout, false, kOutputs>(p0, p1, y0, y1, uv);
  }

  template <RgbLayout kLayout, int kOutputs>
  VELDRA_TARGET_AVX2 static void Rows(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0,
                                      uint8_t* y1, uint8_t* uv) {
    constexpr ptrdiff_t bpp = BytesPerPixel(kLayout);
    auto at = [](uint8_t* row, int x) { return row != nullptr ? row + x : nullptr; };
    int x = 0;
    for (; width - x >= 32 + SlackPixels(kLayout); x += 32) {
      Block<kLayout, false, kOutputs>(row0 + x * bpp, row1 + x * bpp, at(y0, x), at(y1, x), at(uv, x));
    }
    if (SlackPixels(kLayout) != 0 && width - x >= 32) {
      Block<kLayout, true, kOutputs>(row0 + x * bpp, row1 + x * bpp, at(y0, x), at(y1, x), at(uv, x));
      x += 32;
    }
    Tail<kLayout, 32>(OneBlock<kLayout, kOutputs>, x, row0, row1, width, y0, y1, uv);
  }
};

// A row pair through the form's block with the outputs asked for. Where no
// chroma is asked for (a downscale's rows that no chroma row samples), each
// luma row asked for goes on its own, so that a row that is not asked for is
// not read.
template <typename Form, RgbLayout kLayout>
void PairRow(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1, uint8_t* uv) {
  if (uv == nullptr) {
    if (y0 != nullptr) Form::template Rows<kLayout, kOutY0>(row0, row0, width, y0, nullptr, nullptr);
    if (y1 != nullptr) Form::template Rows<kLayout, kOutY0>(row1, row1, width, y1, nullptr, nullptr);
  } else if (y0 != nullptr && y1 != nullptr) {
    Form::template Rows<kLayout, kOutY0 | kOutY1 | kOutUV>(row0, row1, width, y0, y1, uv);
  } else if (y0 != nullptr) {
    Form::template Rows<kLayout, kOutY0 | kOutUV>(row0, row1, width, y0, nullptr, uv);
  } else if (y1 != nullptr) {
    Form::template Rows<kLayout, kOutY1 | kOutUV>(row0, row1, width, nullptr, y1, uv);
  } else {
    Form::template Rows<kLayout, kOutUV>(row0, row1, width, nullptr, nullptr, uv);
  }
}

template <typename Form>
RgbPairToNV12Row RowOf(RgbLayout layout) {
  switch (layout) {
    case RgbLayout::kBgr24: return PairRow<Form, RgbLayout::kBgr24>;
    case RgbLayout::kBgra: return PairRow<Form, RgbLayout::kBgra>;
    case RgbLayout::kRgba: return PairRow<Form, RgbLayout::kRgba>;
  }
  return nullptr;
}

// UYVY: 32 pixels (64 bytes) of each row at a time (16 in SSE2), the Y
// bytes packed from the odd ones and the UV bytes from the even ones of the
// rows' rounding average; the pixel pairs after them one at a time.
struct UyvyRows {
  // The pixel pairs from pair `from` on, one at a time.
  static void Rest(int from, const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                   uint8_t* uv) {
    for (int x = 2 * from; x < width; ++x) {
      if (y0 != nullptr) y0[x] = row0[2 * x + 1];
      if (y1 != nullptr) y1[x] = row1[2 * x + 1];
    }
    if (uv == nullptr) return;
    for (int b = 2 * from; b < (width + 1) / 2 * 2; ++b) {
      uv[b] = static_cast<uint8_t>((row0[2 * b] + row1[2 * b] + 1) >> 1);
    }
  }

  VELDRA_TARGET_SSE2 static void Sse2(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                                      uint8_t* uv) {
    const __m128i low_bytes = _mm_set1_epi16(0x00ff);
    int p = 0;
    for (; width - 2 * p >= 16; p += 8) {  // 16 whole pixels, 32 bytes a row
      const __m128i a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 4 * p));
      const __m128i a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + 4 * p + 16));
      const __m128i b0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 4 * p));
      const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + 4 * p + 16));
      if (y0 != nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y0 + 2 * p),
                         _mm_packus_epi16(_mm_srli_epi16(a0, 8), _mm_srli_epi16(a1, 8)));
      }
      if (y1 != nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(y1 + 2 * p),
                         _mm_packus_epi16(_mm_srli_epi16(b0, 8), _mm_srli_epi16(b1, 8)));
      }
      if (uv != nullptr) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * p),
                         _mm_packus_epi16(_mm_and_si128(_mm_avg_epu8(a0, b0), low_bytes),
                                          _mm_and_si128(_mm_avg_epu8(a1, b1), low_bytes)));
      }
    }
    Rest(p, row0, row1, width, y0, y1, uv);
  }

  VELDRA_TARGET_AVX2 static void Avx2(const uint8_t* row0, const uint8_t* row1, int width, uint8_t* y0, uint8_t* y1,
                                      uint8_t* uv) {
    const __m256i low_bytes = _mm256_set1_epi16(0x00ff);
    int p = 0;
    // The packs work per 128-bit lane; the permutes put the quarters in order.
    for (; width - 2 * p >= 32; p += 16) {  // 32 whole pixels, 64 bytes a row
      const __m256i a0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 4 * p));
      const __m256i a1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row0 + 4 * p + 32));
      const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 4 * p));
      const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(row1 + 4 * p + 32));
      if (y0 != nullptr) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(y0 + 2 * p),
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(a0, 8), _mm256_srli_epi16(a1, 8)), 0xd8));
      }
      if (y1 != nullptr) {
        _mm256_storeu_si256(
            reinterpret_cast<__m256i*>(y1 + 2 * p),
            _mm256_permute4x64_epi64(_mm256_packus_epi16(_mm256_srli_epi16(b0, 8), _mm256_srli_epi16(b1, 8)), 0xd8));
      }
      if (uv != nullptr) {
        const __m256i even = _mm256_packus_epi16(_mm256_and_si256(_mm256_avg_epu8(a0, b0), low_bytes),
                                                 _mm256_and_si256(_mm256_avg_epu8(a1, b1), low_bytes));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * p), _mm256_permute4x64_epi64(even, 0xd8));
      }
    }
    Rest(p, row0, row1, width, y0, y1, uv);
  }
};

// I422 chroma: 32 samples of each plane at a time (16 in SSE2), the two
// rows averaged and U and V interleaved; the samples after them one at a
// time.
struct I422ChromaRows {
  static void Rest(int from, const uint8_t* u0, const uint8_t* u1, const uint8_t* v0, const uint8_t* v1, uint8_t* uv,
                   int pairs) {
    for (int x = from; x < pairs; ++x) {
      uv[2 * x] = static_cast<uint8_t>((u0[x] + u1[x] + 1) >> 1);
      uv[2 * x + 1] = static_cast<uint8_t>((v0[x] + v1[x] + 1) >> 1);
    }
  }

  VELDRA_TARGET_SSE2 static void Sse2(const uint8_t* u0, const uint8_t* u1, const uint8_t* v0, const uint8_t* v1,
                                      uint8_t* uv, int pairs) {
    int x = 0;
    for (; pairs - x >= 16; x += 16) {
      const __m128i u = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(u0 + x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(u1 + x)));
      const __m128i v = _mm_avg_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v0 + x)),
                                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(v1 + x)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x), _mm_unpacklo_epi8(u, v));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * x + 16), _mm_unpackhi_epi8(u, v));
    }
    Rest(x, u0, u1, v0, v1, uv, pairs);
  }

  VELDRA_TARGET_AVX2 static void Avx2(const uint8_t* u0, const uint8_t* u1, const uint8_t* v0, const uint8_t* v1,
                                      uint8_t* uv, int pairs) {
    int x = 0;
    for (; pairs - x >= 32; x += 32) {
      const __m256i u = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(u0 + x)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(u1 + x)));
      const __m256i v = _mm256_avg_epu8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(v0 + x)),
                                        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(v1 + x)));
      // The unpacks work per 128-bit lane: lanes 0 of both, then lanes 1.
      const __m256i low = _mm256_unpacklo_epi8(u, v);
      const __m256i high = _mm256_unpackhi_epi8(u, v);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * x), _mm256_permute2x128_si256(low, high, 0x20));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(uv + 2 * x + 32), _mm256_permute2x128_si256(low, high, 0x31));
    }
    Rest(x, u0, u1, v0, v1, uv, pairs);
  }
};

#endif  // VELDRA_PAIR_ROWS_X86

}  // namespace

RgbPairToNV12Row ChooseRgbPairToNV12Row(RgbLayout layout) {
#if defined(VELDRA_PAIR_ROWS_X86)
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0) return RowOf<Avx2Rows>(layout);
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSSE3) != 0) return RowOf<Ssse3Rows>(layout);
#else
  static_cast<void>(layout);
#endif
  return nullptr;
}

UyvyPairToNV12Row ChooseUyvyPairToNV12Row() {
#if defined(VELDRA_PAIR_ROWS_X86)
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0) return UyvyRows::Avx2;
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSE2) != 0) return UyvyRows::Sse2;
#endif
  return nullptr;
}

I422ChromaToUVRow ChooseI422ChromaToUVRow() {
#if defined(VELDRA_PAIR_ROWS_X86)
  if (libyuv::TestCpuFlag(libyuv::kCpuHasAVX2) != 0) return I422ChromaRows::Avx2;
  if (libyuv::TestCpuFlag(libyuv::kCpuHasSSE2) != 0) return I422ChromaRows::Sse2;
#endif
  return nullptr;
}

}  // namespace Service
