// Nearest-pixel NV12 scaling whose output is byte-identical to libyuv's
// NV12Scale(..., kFilterNone) but for one fault of libyuv 1857 that it does
// not copy (a halved chroma plane: see nv12_scale.cpp), without libyuv's
// per-pixel C column loop: the
// columns a row needs are worked out once per call and gathered with byte
// shuffles, and a destination row that samples the same source row as the
// one before it is copied.
#pragma once

#include <cstddef>
#include <cstdint>

namespace Service {

// The column tables and gather masks a scale works from: about 60 KB, which
// is more than a caller's stack can be asked for (a cloud library's thread
// may have 56 KiB in all). A frame path owns one, prepares it with its
// buffers and scales with it from then on without allocating. One thread at
// a time scales with a given object.
class NV12ScaleTables {
 public:
  NV12ScaleTables() = default;
  ~NV12ScaleTables();
  NV12ScaleTables(NV12ScaleTables&& other) noexcept;
  NV12ScaleTables& operator=(NV12ScaleTables&& other) noexcept;
  NV12ScaleTables(const NV12ScaleTables&) = delete;
  NV12ScaleTables& operator=(const NV12ScaleTables&) = delete;

  // Allocates the tables unless they are already; false when that fails.
  bool Prepare();
  bool prepared() const { return storage_ != nullptr; }

  struct Storage;  // nv12_scale.cpp
  Storage* storage() const { return storage_; }

 private:
  Storage* storage_ = nullptr;
};

// Same arguments, checks and result as libyuv::NV12Scale with kFilterNone:
// 0 on success, -1 (nothing written) when a pointer is null, a source side is
// 0 or above 32768, or a destination side is not positive. A negative source
// height reads the source bottom-up. -1 too when `tables` is not prepared.
int NV12ScaleNearest(NV12ScaleTables& tables, const uint8_t* src_y, int src_stride_y, const uint8_t* src_uv,
                     int src_stride_uv, int src_width, int src_height, uint8_t* dst_y, int dst_stride_y,
                     uint8_t* dst_uv, int dst_stride_uv, int dst_width, int dst_height);

// True when NV12ScaleNearest hands the luma of an exact halving to libyuv's
// ScalePlane (for this build of libyuv and this processor) rather than to
// the gather.
bool NV12ScaleHalvingHandedToLibyuv();

// The row gather NV12ScaleNearest uses. kAuto picks the fastest this
// processor runs; tests name each one to compare all of them with libyuv.
// kAvx2 shuffles the 16-byte blocks of kSsse3 two at a time; kAvx512Vbmi
// gathers 64 bytes at a time and hands a row it cannot cover (a short source
// row, a steep downscale) to kAvx2.
enum class NV12ScaleKernel { kAuto, kPortable, kSsse3, kAvx2, kAvx512Vbmi };
bool NV12ScaleKernelSupported(NV12ScaleKernel kernel);
// The gather kAuto stands for.
NV12ScaleKernel NV12ScaleAutoKernel();
int NV12ScaleNearestWithKernel(NV12ScaleKernel kernel, NV12ScaleTables& tables, const uint8_t* src_y,
                               int src_stride_y, const uint8_t* src_uv, int src_stride_uv, int src_width,
                               int src_height, uint8_t* dst_y, int dst_stride_y, uint8_t* dst_uv, int dst_stride_uv,
                               int dst_width, int dst_height);

// A YUY2 (or Packed422, the same byte order) or UYVY frame halved in both
// axes straight to NV12, with the bytes that libyuv's YUY2ToNV12 or
// UYVYToNV12 followed by NV12ScaleNearest give: destination pixel (x, y) is
// source pixel (2x + 1, 2y + 1), destination chroma pixel (x, y) the chroma
// of source pixel pair 2x + 1 averaged over source rows 4y + 2 and 4y + 3
// (the conversion averages row pairs, rounding up). Only for an exact
// halving to even sides (src = 2 x dst); -1 and nothing written otherwise,
// for a null pointer, or when `kernel` is not supported here. A negative
// stride reads the source bottom-up.
int NV12HalvePacked422(NV12ScaleKernel kernel, bool uyvy, const uint8_t* src, ptrdiff_t src_stride, int src_width,
                       int src_height, uint8_t* dst_y, ptrdiff_t dst_stride_y, uint8_t* dst_uv,
                       ptrdiff_t dst_stride_uv, int dst_width, int dst_height);

// What the processor and the operating system report about the extensions
// the gathers use. The gathers are chosen from it: SSSE3 by leaf 1; AVX2 and
// AVX-512 by leaf 7 only when leaf 1 reports OSXSAVE and XCR0 shows that the
// operating system saves the registers they use (XCR0 is read only then; it
// is 0 otherwise, as leaf 7 is on a processor whose highest leaf is below 7).
struct CpuFeatureReport {
  uint32_t max_leaf = 0;   // CPUID leaf 0, EAX
  uint32_t leaf1_ecx = 0;  // CPUID leaf 1
  uint32_t leaf7_ebx = 0;  // CPUID leaf 7, sub-leaf 0
  uint32_t leaf7_ecx = 0;
  uint64_t xcr0 = 0;
};
// This processor's report (all zeros where CPUID does not exist).
CpuFeatureReport ReadCpuFeatureReport();
// Makes the scaler choose its gathers from `report` instead of this
// processor's (nullptr restores it; the object must outlive its use). Tests
// only, with nothing scaling meanwhile: a gather chosen for features the
// processor lacks faults when it runs.
void SetCpuFeatureReportForTesting(const CpuFeatureReport* report);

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

// Which source rows NV12ScaleNearestStrips samples from a picture of these
// sizes, so that a strip source can leave the rows of a strip that no
// destination row samples unconverted. Each plane's rows are asked top
// down (ascending, each at most once).
class NV12SampledRows {
 public:
  NV12SampledRows(int src_width, int src_height, int dst_width, int dst_height);
  // True when a destination luma row samples source luma row `row`.
  bool Luma(int row) { return luma_.all || Sampled(luma_, row); }
  // True when a destination chroma row samples source chroma row `row`,
  // the one of luma rows 2 x row and 2 x row + 1.
  bool Chroma(int row) { return chroma_.all || Sampled(chroma_, row); }
  // True when every row of both planes is sampled (a growing scale).
  bool Every() const { return luma_.all && chroma_.all; }

 private:
  // One plane's row axis as the scaler has it (16.16 positions), and the
  // first destination row that samples no row above the last one asked.
  struct Rows {
    bool all = true;  // every row is sampled (same size, growing, or libyuv's scaler)
    int rule = 0;
    int64_t start = 0;
    int64_t step = 0;
    int64_t max = 0;
    int count = 0;
    int next = 0;
  };
  static bool Sampled(Rows& rows, int row);
  Rows luma_;
  Rows chroma_;
};

// NV12ScaleNearest's result, picture and checks (the source height must be
// positive here; a flip belongs to the source) for a source handed over in
// strips of at most `strip_rows` rows (rounded down to even, at least 2).
// Only the strips holding a row the destination samples are loaded, so a
// downscale skips the others. The rows sampled are NV12Scale's, so the
// destination is byte-identical to a scale of the whole picture.
int NV12ScaleNearestStrips(NV12ScaleKernel kernel, NV12ScaleTables& tables, NV12StripSource& source,
                           int src_width, int src_height, int strip_rows, uint8_t* dst_y, int dst_stride_y,
                           uint8_t* dst_uv, int dst_stride_uv, int dst_width, int dst_height);

}  // namespace Service
