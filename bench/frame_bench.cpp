// The frame paths' conversions as a frame path runs them, at the word size
// it is built for: the 64-bit Linux build, the 32-bit Linux build and the
// 32-bit Windows build run under wine (the code the DLL carries, natively).
// No Google Benchmark (it has no i686 Windows build here): a small harness
// of its own.
//
//  - camera: FormatCameraVideoToNV12 for 15 formats x 4 camera sizes to NV12
//    1920 x 1080, against bare libyuv's route on the same source (convert at
//    the source size, then NV12Scale with kFilterNone), swscale's SWS_POINT
//    where this build has swscale, and the traffic limit (a memcpy of
//    (bytes read + bytes written) / 2); the floor: the plug-in's conversion
//    rows alone on one strip that stays in cache, once per strip, and for a
//    scaled case the scale alone (the strips' gather on an NV12 picture of
//    the source size); and the destination's write alone, in plain stores,
//    which bounds every case from below;
//  - the fused strips against the same strips through the route's planar
//    calls;
//  - the exact-halving hand-off of the scaler (NV12 3840 x 2160 to
//    1920 x 1080): the rule as it ships against the own gather and libyuv;
//  - pulled I420 1280 x 720 and 1920 x 1080 to the virtual camera's
//    1920 x 1080 against the whole staging copy, I420ToNV12 and NV12Scale,
//    and the traffic limit; the floor: the staging copy and the destination
//    write, each alone.
// Every subject writes a destination of its own (separate buffers, not a
// destination evicted between calls): a 30-60 fps path writes its
// destination once a frame, 16-33 ms after the last time, when other work
// has run in between; a destination that another subject has just written
// would be in cache and flatter whoever follows. The sources are warm, as a
// staged frame is right after its staging copy.
//
// Each round runs every subject once per iteration, in a new random order,
// for a fixed number of iterations; the figure of a subject is the median of
// its per-round means, and the spread is (max - min) / median of the ratio
// over the rounds.
//
//   veldra_frame_bench [--smoke] [--rounds=N] [--filter=TEXT] [--ssse3] [--profile]
//   --ssse3: libyuv limited to SSSE3 (MaskCpuFlags) and the gather to SSSE3.
//   --profile: only the plug-in's subject of each row runs (for perf record);
//   the ratios printed then mean nothing.
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/cpu_id.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>
#include <libyuv/version.h>

#if defined(VELDRA_BENCH_SWSCALE)
extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}
#endif

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
#include <cpuid.h>
#endif
#include <emmintrin.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "format_names.h"
#include "nv12_scale.h"
#include "pair_rows.h"
#include "veldra.h"
#include "veldra_frames.h"

namespace {

using bench::FormatName;
using Service::NV12ScaleKernel;
using Service::ServiceVeldra;

constexpr uint32_t kDestWidth = 1920;
constexpr uint32_t kDestHeight = 1080;
constexpr uint64_t kDestBytes = uint64_t{kDestWidth} * kDestHeight * 3 / 2;

struct Options {
  bool smoke = false;
  bool ssse3 = false;
  bool profile = false;
  int rounds = 7;
  std::string filter;
};
Options g_options;

// Keeps the compiler from dropping work whose result is not read.
volatile uint8_t g_sink;
void Touch(const uint8_t* p) { g_sink = static_cast<uint8_t>(g_sink + *p); }

using Clock = std::chrono::steady_clock;

// --- The processor. ---

std::string CpuModel() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  unsigned int regs[12] = {};
  for (unsigned int i = 0; i < 3; ++i) {
    if (!__get_cpuid(0x80000002u + i, &regs[4 * i], &regs[4 * i + 1], &regs[4 * i + 2], &regs[4 * i + 3])) {
      return "unknown";
    }
  }
  char text[49] = {};
  std::memcpy(text, regs, 48);
  std::string model(text);
  model.erase(0, model.find_first_not_of(' '));
  while (!model.empty() && model.back() == ' ') model.pop_back();
  return model;
#else
  return "unknown";
#endif
}

std::string VectorExtensions() {
  struct Flag {
    int flag;
    const char* name;
  };
  const Flag flags[] = {{libyuv::kCpuHasSSE2, "SSE2"},         {libyuv::kCpuHasSSSE3, "SSSE3"},
                        {libyuv::kCpuHasSSE41, "SSE4.1"},      {libyuv::kCpuHasAVX, "AVX"},
                        {libyuv::kCpuHasAVX2, "AVX2"},         {libyuv::kCpuHasAVX512BW, "AVX-512 BW"},
                        {libyuv::kCpuHasAVX512VBMI, "AVX-512 VBMI"}};
  std::string text;
  for (const Flag& f : flags) {
    if (libyuv::TestCpuFlag(f.flag) == 0) continue;
    if (!text.empty()) text += ", ";
    text += f.name;
  }
  return text.empty() ? "none" : text;
}

const char* KernelName(NV12ScaleKernel kernel) {
  switch (kernel) {
    case NV12ScaleKernel::kAuto: return "auto";
    case NV12ScaleKernel::kPortable: return "portable";
    case NV12ScaleKernel::kSsse3: return "SSSE3";
    case NV12ScaleKernel::kAvx2: return "AVX2";
    case NV12ScaleKernel::kAvx512Vbmi: return "AVX-512 VBMI";
  }
  return "?";
}

// The gather kAuto takes: the widest the processor runs.
NV12ScaleKernel AutoKernel() {
  for (NV12ScaleKernel k : {NV12ScaleKernel::kAvx512Vbmi, NV12ScaleKernel::kAvx2, NV12ScaleKernel::kSsse3}) {
    if (Service::NV12ScaleKernelSupported(k)) return k;
  }
  return NV12ScaleKernel::kPortable;
}

NV12ScaleKernel BenchKernel() { return g_options.ssse3 ? NV12ScaleKernel::kSsse3 : NV12ScaleKernel::kAuto; }

// --- Interleaved subjects. ---

struct Result {
  std::vector<double> medians;  // seconds per call, per subject
  double spread = 0;            // of subject 0 / subject `reference`
};

double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Reads every cache line of `bytes` bytes at `p`, as the core that converts a
// frame finds it: just staged.
void Warm(const uint8_t* p, size_t bytes) {
  uint8_t sum = 0;
  for (size_t i = 0; i < bytes; i += 64) sum = static_cast<uint8_t>(sum + p[i]);
  g_sink = static_cast<uint8_t>(g_sink + sum);
}

// Runs `subjects` `iterations` times per round, each iteration in a new
// random order; the spread is that of subject 0 over subject `reference`.
// `warm[i]`, where there is one, runs untimed right before subject i: it
// reads the subject's source, as a frame path converts a frame it has just
// staged.
Result RunSide(const std::vector<std::function<void()>>& subjects, int iterations, size_t reference,
               const std::vector<std::function<void()>>& warm = {}) {
  const int rounds = g_options.smoke ? 1 : g_options.rounds;
  if (g_options.smoke) iterations = 1;
  std::vector<std::vector<double>> per_round(subjects.size());
  std::vector<size_t> order(subjects.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::minstd_rand random(12345);
  if (g_options.profile) {
    for (int it = 0; it < rounds * iterations; ++it) subjects[0]();
    Result result;
    result.medians.assign(subjects.size(), 1.0);
    return result;
  }
  for (const auto& subject : subjects) subject();  // first touch of every buffer
  for (int round = 0; round < rounds; ++round) {
    std::vector<double> totals(subjects.size(), 0);
    for (int it = 0; it < iterations; ++it) {
      std::shuffle(order.begin(), order.end(), random);
      for (size_t index : order) {
        if (index < warm.size() && warm[index]) warm[index]();
        const Clock::time_point start = Clock::now();
        subjects[index]();
        totals[index] += std::chrono::duration<double>(Clock::now() - start).count();
      }
    }
    for (size_t i = 0; i < subjects.size(); ++i) per_round[i].push_back(totals[i] / iterations);
  }
  Result result;
  for (const auto& values : per_round) result.medians.push_back(Median(values));
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) ratios.push_back(per_round[0][round] / per_round[reference][round]);
  const double median = Median(ratios);
  if (median > 0) {
    result.spread = (*std::max_element(ratios.begin(), ratios.end()) - *std::min_element(ratios.begin(), ratios.end())) /
                    median;
  }
  return result;
}

// Iterations of a round for work of about `bytes` bytes moved per subject:
// rounds of some tens of milliseconds.
int IterationsFor(uint64_t bytes) {
  const uint64_t per_round = uint64_t{200} << 20;
  return static_cast<int>(std::clamp<uint64_t>(per_round / std::max<uint64_t>(bytes, 1), 3, 200));
}

// --- Buffers. ---

struct Copy {
  std::vector<uint8_t> from, to;
  explicit Copy(size_t bytes) : from(bytes, 0x5a), to(bytes, 0xa5) {}
  void WarmSource() const { Warm(from.data(), from.size()); }
  void Run() {
    std::memcpy(to.data(), from.data(), from.size());
    Touch(to.data() + to.size() - 1);
  }
};

// The destination's write alone, with the plain 16-byte stores a conversion
// makes (a memset may take another way to memory): the least any conversion
// to that destination costs.
struct DestinationWrite {
  std::vector<uint8_t> to;
  explicit DestinationWrite(size_t bytes) : to(bytes / 16 * 16, 0xa5) {}
  void Run() {
    const __m128i value = _mm_set1_epi8(static_cast<char>(g_sink));
    for (size_t i = 0; i < to.size(); i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(to.data() + i), value);
    Touch(to.data() + to.size() - 1);
  }
};

uint32_t FirstPlaneBytesPerPixel(VideoFormat format) {
  switch (format) {
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
    case kVideoFormatUYVY:
      return 2;
    case kVideoFormatRGBA:
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
      return 4;
    case kVideoFormatBGR24:
      return 3;
    default:
      return 1;
  }
}

// Bytes of each plane of a tightly packed frame, alpha planes included.
std::vector<uint64_t> PlaneBytes(VideoFormat format, uint32_t width, uint32_t height) {
  const uint64_t s = uint64_t{width} * height;
  switch (format) {
    case kVideoFormatI420: return {s, s / 4, s / 4};
    case kVideoFormatNV12: return {s, s / 2};
    case kVideoFormatI444: return {s, s, s};
    case kVideoFormatI422: return {s, s / 2, s / 2};
    case kVideoFormatI420A: return {s, s / 4, s / 4, s};
    case kVideoFormatI422A: return {s, s / 2, s / 2, s};
    case kVideoFormatI444A: return {s, s, s, s};
    default: return {s * FirstPlaneBytesPerPixel(format)};
  }
}

Service::RgbLayout RgbLayoutOf(VideoFormat format) {
  return format == kVideoFormatRGBA    ? Service::RgbLayout::kRgba
         : format == kVideoFormatBGR24 ? Service::RgbLayout::kBgr24
                                       : Service::RgbLayout::kBgra;
}

bool HasAlpha(VideoFormat format) {
  return format == kVideoFormatI420A || format == kVideoFormatI422A || format == kVideoFormatI444A;
}

// What a conversion must read: every plane but alpha.
uint64_t BytesRead(VideoFormat format, uint32_t width, uint32_t height) {
  std::vector<uint64_t> planes = PlaneBytes(format, width, height);
  if (HasAlpha(format)) planes.pop_back();
  uint64_t total = 0;
  for (uint64_t bytes : planes) total += bytes;
  return total;
}

int Stride(const VideoTmpData& tmp, int plane) { return static_cast<int>(tmp.line_size[plane]); }

// A staged camera frame with its intermediates and a destination: one
// subject's buffers.
struct CameraSet {
  VideoFrameData header{};
  VideoTmpData src;
  ConvertTmpData i420;
  ConvertTmpData nv12;
  Service::NV12ScaleTables tables;
  VideoTmpData dest;

  CameraSet(VideoFormat format, uint32_t width, uint32_t height) {
    VideoFrameData host{};
    std::vector<std::vector<uint8_t>> planes;
    uint64_t state = 0x9e3779b97f4a7c15ull * (width + height + static_cast<uint64_t>(format));
    for (uint64_t bytes : PlaneBytes(format, width, height)) {
      planes.emplace_back(bytes);
      for (uint8_t& b : planes.back()) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        b = static_cast<uint8_t>(state >> 56);
      }
      host.data[planes.size() - 1] = planes.back().data();
    }
    host.line_size[0] = width * FirstPlaneBytesPerPixel(format);
    host.width = width;
    host.height = height;
    host.format = format;
    ServiceVeldra::InitVideoTmpData(host.line_size[0], format, width, height, src);
    ServiceVeldra::InitVideoTmpData(kDestWidth, kVideoFormatNV12, kDestWidth, kDestHeight, dest);
    ServiceVeldra::CopyCustomVideoTmpData(&host, src);
    header.format = format;
    header.width = width;
    header.height = height;
    // The intermediates the route needs, prepared as the path prepares them.
    Plugin();
    ServiceVeldra::InitVideoTmpData(width, kVideoFormatI420, width, height, bare_i420);
    ServiceVeldra::InitVideoTmpData(width, kVideoFormatNV12, width, height, bare_nv12);
  }

  // The staged source's planes, alpha included (the conversions skip it,
  // but a staging copy has just written it).
  void WarmSource() const {
    const std::vector<uint64_t> bytes = PlaneBytes(header.format, header.width, header.height);
    for (size_t p = 0; p < bytes.size(); ++p) Warm(src.data[p], static_cast<size_t>(bytes[p]));
  }

  void Plugin() {
    Service::FormatCameraVideoToNV12InStrips(&header, kDestWidth, kDestHeight, i420, nv12, tables, src, dest,
                                             Service::CameraStripRows(header.width), BenchKernel());
    Touch(dest.data[1]);
  }

  // Bare libyuv's route: the planar conversion at the source size, then
  // NV12Scale with kFilterNone.
  void BareLibyuv() {
    const int w = static_cast<int>(header.width);
    const int h = static_cast<int>(header.height);
    const bool same = header.width == kDestWidth && header.height == kDestHeight;
    VideoTmpData& n = same ? dest : bare_nv12;
    if (header.format == kVideoFormatNV12) {
      if (!same) Scale(src, w, h);
      return;
    }
    Steps(n, h);
    if (!same) Scale(bare_nv12, w, h);
    Touch(dest.data[1]);
  }

  // The plug-in's conversion rows alone, on the first strip of the source,
  // which stays in cache: as many times as the frame has strips. They are
  // libyuv's rows of the route (for the 32-bit RGB formats, BGR24, UYVY and
  // I422's chroma the plug-in's one-pass row pairs, which make the same
  // bytes, where the processor runs them), less what the plug-in leaves
  // out: the luma
  // copy of the formats whose luma is NV12's as it is (a scale samples it
  // where it is staged; at the destination size it is copied once), Gray8's
  // chroma but one row, and where only the rows the scale samples are
  // converted (the 32-bit RGB formats, BGR24 and packed 4:2:2 halved: about
  // one Y row and half a chroma row a pair) the rows of half the strips.
  // A packed 4:2:2 frame halved (3840 x 2160): no strips and no scale,
  // the kept bytes are picked from the source.
  static bool PickedStraight(VideoFormat f) {
    return f == kVideoFormatYUY2 || f == kVideoFormatPacked422 || f == kVideoFormatUYVY;
  }

  void RowsInCache() {
    const int w = static_cast<int>(header.width);
    const int h = static_cast<int>(header.height);
    const int rows = std::min(Service::CameraStripRows(header.width), h);
    const bool same = header.width == kDestWidth && header.height == kDestHeight;
    const bool halved = 2 * kDestWidth == header.width && 2 * kDestHeight == header.height;
    const VideoFormat f = header.format;
    const bool skips_rows = f == kVideoFormatRGBA || f == kVideoFormatBGRA || f == kVideoFormatBGRX ||
                            f == kVideoFormatBGR24 || f == kVideoFormatYUY2 || f == kVideoFormatPacked422 ||
                            f == kVideoFormatUYVY;
    VideoTmpData& n = same ? dest : bare_nv12;
    const int strips = (h + rows - 1) / rows;
    const int halfwidth = (w + 1) / 2;
    const VideoTmpData& s = src;
    if (halved && PickedStraight(f)) {
      // The halving picks from the source straight into the destination: its
      // rows on the first strip again and again, as many times as it takes
      // to write the destination's rows.
      for (int done = 0; done < static_cast<int>(kDestHeight); done += rows / 2) {
        Service::NV12HalvePacked422(BenchKernel(), f == kVideoFormatUYVY, s.data[0], Stride(s, 0), w, rows,
                                    dest.data[0], Stride(dest, 0), dest.data[1], Stride(dest, 1), w / 2, rows / 2);
      }
      return;
    }
    for (int strip = 0; strip < (halved && skips_rows ? strips / 2 : strips); ++strip) {
      switch (f) {
        case kVideoFormatI420:
        case kVideoFormatI420A:
        case kVideoFormatGray8:
        case kVideoFormatI422:
        case kVideoFormatI422A:
        case kVideoFormatI444:
        case kVideoFormatI444A:
          if (same) libyuv::CopyPlane(s.data[0], Stride(s, 0), n.data[0], Stride(n, 0), w, rows);
          if (f == kVideoFormatI444 || f == kVideoFormatI444A) {
            libyuv::HalfMergeUVPlane(s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), n.data[1], Stride(n, 1), w,
                                     rows);
          } else if (f == kVideoFormatGray8) {
            libyuv::SetPlane(n.data[1], Stride(n, 1), 2 * halfwidth, same ? (rows + 1) / 2 : 1, 128);
          } else if (f == kVideoFormatI420 || f == kVideoFormatI420A) {
            libyuv::MergeUVPlane(s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), n.data[1], Stride(n, 1), halfwidth,
                                 (rows + 1) / 2);
          } else if (const Service::I422ChromaToUVRow pair = Service::ChooseI422ChromaToUVRow();
                     pair != nullptr && halfwidth > 1 && rows % 2 == 0) {
            // The plug-in's one pass over each chroma row pair.
            for (int y = 0; y < rows; y += 2) {
              const uint8_t* u = s.data[1] + static_cast<ptrdiff_t>(y) * Stride(s, 1);
              const uint8_t* v = s.data[2] + static_cast<ptrdiff_t>(y) * Stride(s, 2);
              pair(u, u + Stride(s, 1), v, v + Stride(s, 2), n.data[1] + static_cast<ptrdiff_t>(y / 2) * Stride(n, 1),
                   halfwidth);
            }
          } else {
            const VideoTmpData& i = bare_i420;
            libyuv::I422ToI420(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), nullptr, 0,
                               i.data[1], Stride(i, 1), i.data[2], Stride(i, 2), w, rows);
            libyuv::MergeUVPlane(i.data[1], Stride(i, 1), i.data[2], Stride(i, 2), n.data[1], Stride(n, 1), halfwidth,
                                 (rows + 1) / 2);
          }
          break;
        case kVideoFormatUYVY:
        case kVideoFormatRGBA:
        case kVideoFormatBGRA:
        case kVideoFormatBGRX:
        case kVideoFormatBGR24:
          // The plug-in's one-pass row pairs, where the processor runs them.
          if (const Service::RgbPairToNV12Row pair = f == kVideoFormatUYVY
                                                         ? Service::ChooseUyvyPairToNV12Row()
                                                         : Service::ChooseRgbPairToNV12Row(RgbLayoutOf(f))) {
            for (int y = 0; y + 1 < rows; y += 2) {
              const uint8_t* row = s.data[0] + static_cast<ptrdiff_t>(y) * Stride(s, 0);
              pair(row, row + Stride(s, 0), w, n.data[0] + static_cast<ptrdiff_t>(y) * Stride(n, 0),
                   n.data[0] + static_cast<ptrdiff_t>(y + 1) * Stride(n, 0),
                   n.data[1] + static_cast<ptrdiff_t>(y / 2) * Stride(n, 1));
            }
            break;
          }
          Steps(n, rows);
          break;
        default:
          Steps(n, rows);
          break;
      }
    }
  }

  // The strips as they were before their rows were fused: the route's planar
  // libyuv calls on each strip (into the first rows of the intermediates, or
  // straight into the destination at its size), scaled by the plug-in's
  // strip scaler with the same gather.
  void PlanarStrips() {
    const int w = static_cast<int>(header.width);
    const int h = static_cast<int>(header.height);
    const int strip_rows = Service::CameraStripRows(header.width);
    if (header.width == kDestWidth && header.height == kDestHeight) {
      for (int first = 0; first < h; first += strip_rows) {
        VideoTmpData rows;
        rows.data[0] = dest.data[0] + static_cast<ptrdiff_t>(first) * Stride(dest, 0);
        rows.data[1] = dest.data[1] + static_cast<ptrdiff_t>(first / 2) * Stride(dest, 1);
        rows.line_size[0] = dest.line_size[0];
        rows.line_size[1] = dest.line_size[1];
        Steps(rows, std::min(strip_rows, h - first), first);
      }
    } else {
      struct Source final : Service::NV12StripSource {
        CameraSet& set;
        explicit Source(CameraSet& s) : set(s) {}
        bool Load(int first_row, int rows, Service::NV12Strip* strip) override {
          set.Steps(set.bare_nv12, rows, first_row);
          strip->y = set.bare_nv12.data[0];
          strip->y_stride = Stride(set.bare_nv12, 0);
          strip->uv = set.bare_nv12.data[1];
          strip->uv_stride = Stride(set.bare_nv12, 1);
          return true;
        }
      } source(*this);
      if (!tables.Prepare()) throw std::runtime_error("no scale tables");
      Service::NV12ScaleNearestStrips(BenchKernel(), tables, source, w, h, strip_rows, dest.data[0], Stride(dest, 0),
                                      dest.data[1], Stride(dest, 1), kDestWidth, kDestHeight);
    }
    Touch(dest.data[1]);
  }

  VideoTmpData bare_i420;
  VideoTmpData bare_nv12;

 private:
  void Scale(const VideoTmpData& from, int w, int h) {
    libyuv::NV12Scale(from.data[0], Stride(from, 0), from.data[1], Stride(from, 1), w, h, dest.data[0],
                      Stride(dest, 0), dest.data[1], Stride(dest, 1), kDestWidth, kDestHeight, libyuv::kFilterNone);
  }

  // The planar conversion of `rows` rows from row `first` (even) into the
  // first rows of `n` (through the I420 intermediate's first rows where the
  // route goes through I420).
  void Steps(VideoTmpData& n, int rows, int first = 0) {
    const int w = static_cast<int>(header.width);
    VideoTmpData s;
    for (int p = 0; p < kMaxVideoPlanes; ++p) {
      if (src.data[p] == nullptr) continue;
      const bool half_rows = p > 0 && p < 3 &&
                             (header.format == kVideoFormatI420 || header.format == kVideoFormatI420A);
      s.data[p] = src.data[p] + static_cast<ptrdiff_t>(half_rows ? first / 2 : first) * Stride(src, p);
      s.line_size[p] = src.line_size[p];
    }
    VideoTmpData& i = bare_i420;
    switch (header.format) {
      case kVideoFormatI420:
      case kVideoFormatI420A:
        libyuv::I420ToNV12(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), n.data[0],
                           Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
        return;
      case kVideoFormatPacked422:
      case kVideoFormatYUY2:
        libyuv::YUY2ToNV12(s.data[0], Stride(s, 0), n.data[0], Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
        return;
      case kVideoFormatUYVY:
        libyuv::UYVYToNV12(s.data[0], Stride(s, 0), n.data[0], Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
        return;
      case kVideoFormatRGBA:
        libyuv::ABGRToNV12(s.data[0], Stride(s, 0), n.data[0], Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
        return;
      case kVideoFormatBGRA:
      case kVideoFormatBGRX:
        libyuv::ARGBToNV12(s.data[0], Stride(s, 0), n.data[0], Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
        return;
      case kVideoFormatI444:
      case kVideoFormatI444A:
        libyuv::I444ToNV12(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), n.data[0],
                           Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
        return;
      case kVideoFormatGray8:
        libyuv::I400ToI420(s.data[0], Stride(s, 0), i.data[0], Stride(i, 0), i.data[1], Stride(i, 1), i.data[2],
                           Stride(i, 2), w, rows);
        break;
      case kVideoFormatBGR24:
        libyuv::RGB24ToI420(s.data[0], Stride(s, 0), i.data[0], Stride(i, 0), i.data[1], Stride(i, 1), i.data[2],
                            Stride(i, 2), w, rows);
        break;
      case kVideoFormatI422:
      case kVideoFormatI422A:
        libyuv::I422ToI420(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), i.data[0],
                           Stride(i, 0), i.data[1], Stride(i, 1), i.data[2], Stride(i, 2), w, rows);
        break;
      default:
        return;
    }
    libyuv::I420ToNV12(i.data[0], Stride(i, 0), i.data[1], Stride(i, 1), i.data[2], Stride(i, 2), n.data[0],
                       Stride(n, 0), n.data[1], Stride(n, 1), w, rows);
  }
};

#if defined(VELDRA_BENCH_SWSCALE)
AVPixelFormat SwsFormat(VideoFormat format) {
  switch (format) {
    case kVideoFormatI420: return AV_PIX_FMT_YUV420P;
    case kVideoFormatNV12: return AV_PIX_FMT_NV12;
    case kVideoFormatPacked422:
    case kVideoFormatYUY2: return AV_PIX_FMT_YUYV422;
    case kVideoFormatUYVY: return AV_PIX_FMT_UYVY422;
    case kVideoFormatRGBA: return AV_PIX_FMT_RGBA;
    case kVideoFormatBGRA: return AV_PIX_FMT_BGRA;
    case kVideoFormatBGRX: return AV_PIX_FMT_BGR0;
    case kVideoFormatGray8: return AV_PIX_FMT_GRAY8;
    case kVideoFormatI444: return AV_PIX_FMT_YUV444P;
    case kVideoFormatBGR24: return AV_PIX_FMT_BGR24;
    case kVideoFormatI422: return AV_PIX_FMT_YUV422P;
    case kVideoFormatI420A: return AV_PIX_FMT_YUVA420P;
    case kVideoFormatI422A: return AV_PIX_FMT_YUVA422P;
    case kVideoFormatI444A: return AV_PIX_FMT_YUVA444P;
    default: return AV_PIX_FMT_NONE;
  }
}

// swscale's nearest pixel, one thread, from a set's staged source into its
// destination.
class Sws {
 public:
  Sws(VideoFormat format, int width, int height)
      : context_(sws_getContext(width, height, SwsFormat(format), kDestWidth, kDestHeight, AV_PIX_FMT_NV12, SWS_POINT,
                                nullptr, nullptr, nullptr)),
        height_(height) {}
  ~Sws() { sws_freeContext(context_); }
  Sws(const Sws&) = delete;
  Sws& operator=(const Sws&) = delete;
  bool ok() const { return context_ != nullptr; }
  void Run(CameraSet& set) {
    const uint8_t* src[4];
    int src_stride[4];
    for (int i = 0; i < 4; ++i) {
      src[i] = set.src.data[i];
      src_stride[i] = Stride(set.src, i);
    }
    uint8_t* dst[4] = {set.dest.data[0], set.dest.data[1], nullptr, nullptr};
    int dst_stride[4] = {Stride(set.dest, 0), Stride(set.dest, 1), 0, 0};
    sws_scale(context_, src, src_stride, 0, height_, dst, dst_stride);
  }

 private:
  SwsContext* context_;
  int height_;
};
#endif

std::string Fixed(double value, int digits = 2) {
  char text[32];
  std::snprintf(text, sizeof(text), "%.*f", digits, value);
  return text;
}

bool Selected(const std::string& name) { return g_options.filter.empty() || name.find(g_options.filter) != std::string::npos; }

struct Tally {
  int cases = 0;
  int within_target = 0;
  int floor_above_target = 0;  // of the cases above the target
  int write_above_target = 0;  // of the cases above the target
  int faster_than_swscale = 0;
  int swscale_cases = 0;
};

void CameraTable(double target, Tally& tally) {
  constexpr VideoFormat kFormats[] = {
      kVideoFormatI420,  kVideoFormatNV12, kVideoFormatPacked422, kVideoFormatYUY2,  kVideoFormatUYVY,
      kVideoFormatRGBA,  kVideoFormatBGRA, kVideoFormatBGRX,      kVideoFormatGray8, kVideoFormatI444,
      kVideoFormatBGR24, kVideoFormatI422, kVideoFormatI420A,     kVideoFormatI422A, kVideoFormatI444A,
  };
  constexpr uint32_t kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  std::printf("| camera case | ÷ traffic limit | ÷ libyuv route | swscale ÷ | floor ÷ traffic limit | scale alone ÷ "
              "traffic limit | destination write alone ÷ traffic limit | spread |\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|\n");
  for (VideoFormat format : kFormats) {
    for (const auto& size : kSizes) {
      const uint32_t w = size[0], h = size[1];
      const std::string name = std::string(FormatName(format)) + " " + std::to_string(w) + "×" + std::to_string(h);
      if (!Selected(name)) continue;
      if (format == kVideoFormatNV12 && w == kDestWidth && h == kDestHeight) {
        std::printf("| %s | — | — | — | — | — | — | — (nothing to do: the source is the result) |\n", name.c_str());
        continue;
      }
      // One set per subject: every subject writes its own destination.
      CameraSet plugin(format, w, h), bare(format, w, h), floor(format, w, h);
      const uint64_t traffic_bytes = (BytesRead(format, w, h) + kDestBytes) / 2;
      Copy traffic(static_cast<size_t>(traffic_bytes));
      std::vector<std::function<void()>> subjects = {[&] { plugin.Plugin(); }, [&] { bare.BareLibyuv(); },
                                                     [&] { traffic.Run(); }};
      std::vector<std::function<void()>> warm = {[&] { plugin.WarmSource(); }, [&] { bare.WarmSource(); },
                                                 [&] { traffic.WarmSource(); }};
      DestinationWrite write(static_cast<size_t>(kDestBytes));
      const size_t write_index = subjects.size();
      subjects.push_back([&] { write.Run(); });
      warm.emplace_back();
      const bool has_floor = format != kVideoFormatNV12;
      if (has_floor) {
        subjects.push_back([&] { floor.RowsInCache(); });
        warm.emplace_back();  // its one strip stays in cache
      }
      // The scale alone: the gather of the plug-in's strips on an NV12
      // picture of the source size (the route's, made once), into a
      // destination of its own.
      const bool scaled = (w != kDestWidth || h != kDestHeight) &&
                          !(2 * kDestWidth == w && 2 * kDestHeight == h && CameraSet::PickedStraight(format));
      CameraSet scale_set(format, w, h);
      const VideoTmpData& picture = format == kVideoFormatNV12 ? scale_set.src : scale_set.bare_nv12;
      if (scaled && format != kVideoFormatNV12) scale_set.BareLibyuv();
      if (scaled && !scale_set.tables.Prepare()) throw std::runtime_error("no scale tables");
      const size_t scale_index = subjects.size();
      if (scaled) {
        subjects.push_back([&] {
          Service::NV12ScaleNearestWithKernel(BenchKernel(), scale_set.tables, picture.data[0], Stride(picture, 0),
                                              picture.data[1],
                                              Stride(picture, 1), static_cast<int>(w), static_cast<int>(h),
                                              scale_set.dest.data[0], Stride(scale_set.dest, 0),
                                              scale_set.dest.data[1], Stride(scale_set.dest, 1), kDestWidth,
                                              kDestHeight);
          Touch(scale_set.dest.data[1]);
        });
        warm.push_back([&] {
          Warm(picture.data[0], static_cast<size_t>(Stride(picture, 0)) * h);
          Warm(picture.data[1], static_cast<size_t>(Stride(picture, 1)) * ((h + 1) / 2));
        });
      }
#if defined(VELDRA_BENCH_SWSCALE)
      CameraSet sws_set(format, w, h);
      Sws sws(format, static_cast<int>(w), static_cast<int>(h));
      const size_t sws_index = subjects.size();
      if (sws.ok()) {
        subjects.push_back([&] { sws.Run(sws_set); });
        warm.push_back([&] { sws_set.WarmSource(); });
      }
#endif
      const Result r = RunSide(subjects, IterationsFor(2 * traffic_bytes), 2, warm);
      const double ratio = r.medians[0] / r.medians[2];
      std::string sws_cell = "—";
#if defined(VELDRA_BENCH_SWSCALE)
      if (sws.ok()) {
        const double sws_ratio = r.medians[sws_index] / r.medians[0];
        sws_cell = Fixed(sws_ratio);
        ++tally.swscale_cases;
        if (sws_ratio > 1) ++tally.faster_than_swscale;
      }
#endif
      ++tally.cases;
      const size_t rows_index = write_index + 1;
      const double rows_floor = has_floor ? r.medians[rows_index] / r.medians[2] : 0;
      const double write_floor = r.medians[write_index] / r.medians[2];
      const double scale_floor = scaled ? r.medians[scale_index] / r.medians[2] : 0;
      if (ratio <= target) {
        ++tally.within_target;
      } else {
        if (rows_floor + scale_floor > target) ++tally.floor_above_target;
        if (write_floor > target) ++tally.write_above_target;
      }
      std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", name.c_str(), Fixed(ratio).c_str(),
                  Fixed(r.medians[0] / r.medians[1]).c_str(), sws_cell.c_str(),
                  has_floor ? Fixed(rows_floor).c_str() : "—", scaled ? Fixed(scale_floor).c_str() : "—",
                  Fixed(write_floor).c_str(), Fixed(r.spread).c_str());
      std::fflush(stdout);
    }
  }
}

// The strips whose rows the plug-in fuses (luma sampled or copied where it
// is staged, RGB rows converted straight into the strip) against the same
// strips through the route's planar calls, each into a destination of its
// own: the fused rows must never be the slower. The same code run on two sets
// of buffers differs by up to 5 % here (where each set's buffers fall in the
// caches), so a case counts as slower beyond that.
constexpr double kSameCodeSpread = 1.05;
void FusedTable(int& slower, int& rows) {
  constexpr VideoFormat kFormats[] = {kVideoFormatI420,  kVideoFormatGray8, kVideoFormatI422,  kVideoFormatI420A,
                                      kVideoFormatI422A, kVideoFormatI444,  kVideoFormatI444A, kVideoFormatRGBA,
                                      kVideoFormatBGRA,  kVideoFormatBGRX,  kVideoFormatBGR24, kVideoFormatYUY2,
                                      kVideoFormatPacked422, kVideoFormatUYVY};
  constexpr uint32_t kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};
  bool header = false;
  for (VideoFormat format : kFormats) {
    for (const auto& size : kSizes) {
      const uint32_t w = size[0], h = size[1];
      const std::string name = "fused " + std::string(FormatName(format)) + " " + std::to_string(w) + "×" +
                               std::to_string(h);
      if (!Selected(name)) continue;
      if (!header) {
        std::printf("\n| fused strips | ÷ the route's planar calls on the same strips | spread |\n|---|---:|---:|\n");
        header = true;
      }
      CameraSet fused(format, w, h), planar(format, w, h);
      const uint64_t bytes = BytesRead(format, w, h) + kDestBytes;
      const Result r = RunSide({[&] { fused.Plugin(); }, [&] { planar.PlanarStrips(); }}, IterationsFor(bytes), 1,
                               {[&] { fused.WarmSource(); }, [&] { planar.WarmSource(); }});
      const double ratio = r.medians[0] / r.medians[1];
      ++rows;
      if (ratio > kSameCodeSpread) ++slower;
      std::printf("| %s | %s | %s |\n", name.c_str(), Fixed(ratio).c_str(), Fixed(r.spread).c_str());
      std::fflush(stdout);
    }
  }
}

// How the destination's stores should be made: plain stores, as the
// conversions make them, against non-temporal ones (which skip reading each
// line before it is written, and leave it in memory rather than in cache),
// each alone and with the consumer that reads the destination next (the host
// encoder), with the destination left warm by the frame before and evicted
// by other work in between (a 64 MiB copy, not timed). Each subject has a
// destination of its own the size of an NV12 1920 x 1080 frame.
void StoresTable() {
  if (!Selected("stores")) return;
  static constexpr size_t bytes = static_cast<size_t>(kDestBytes) / 64 * 64;
  struct Aligned {
    std::vector<uint8_t> storage;
    uint8_t* data;
    explicit Aligned(size_t n) : storage(n + 64, 1) {
      data = storage.data() + (64 - reinterpret_cast<uintptr_t>(storage.data()) % 64) % 64;
    }
  };
  auto store = [](uint8_t* to, bool streaming) {
    const __m128i value = _mm_set1_epi8(static_cast<char>(g_sink));
    for (size_t i = 0; i < bytes; i += 16) {
      if (streaming) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(to + i), value);
      } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to + i), value);
      }
    }
    _mm_sfence();
  };
  auto read = [](const uint8_t* from) {
    __m128i sum = _mm_setzero_si128();
    for (size_t i = 0; i < bytes; i += 16) {
      sum = _mm_add_epi64(sum, _mm_sad_epu8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i)),
                                            _mm_setzero_si128()));
    }
    g_sink = static_cast<uint8_t>(g_sink + _mm_cvtsi128_si32(sum));
  };
  std::vector<Aligned> dest;
  for (int i = 0; i < 4; ++i) dest.emplace_back(bytes);
  const std::vector<std::function<void()>> subjects = {
      [&] { store(dest[0].data, false); },
      [&] { store(dest[1].data, true); },
      [&] {
        store(dest[2].data, false);
        read(dest[2].data);
      },
      [&] {
        store(dest[3].data, true);
        read(dest[3].data);
      }};
  Copy other(size_t{32} << 20);
  std::printf("\n| destination stores (%zu bytes) | plain | non-temporal | plain, then read | non-temporal, then read "
              "|\n|---|---:|---:|---:|---:|\n",
              bytes);
  for (bool evicted : {false, true}) {
    const int rounds = g_options.smoke ? 1 : g_options.rounds;
    const int iterations = g_options.smoke ? 1 : 40;
    std::vector<std::vector<double>> per_round(subjects.size());
    std::vector<size_t> order = {0, 1, 2, 3};
    std::minstd_rand random(777);
    for (const auto& subject : subjects) subject();
    for (int round = 0; round < rounds; ++round) {
      std::vector<double> totals(subjects.size(), 0);
      for (int it = 0; it < iterations; ++it) {
        std::shuffle(order.begin(), order.end(), random);
        for (size_t index : order) {
          if (evicted) other.Run();
          const Clock::time_point start = Clock::now();
          subjects[index]();
          totals[index] += std::chrono::duration<double>(Clock::now() - start).count();
        }
      }
      for (size_t i = 0; i < subjects.size(); ++i) per_round[i].push_back(totals[i] / iterations);
    }
    std::vector<double> medians;
    for (const auto& values : per_round) medians.push_back(Median(values));
    std::printf("| %s, µs | %.0f | %.0f | %.0f | %.0f |\n",
                evicted ? "destination evicted in between" : "destination warm from the frame before",
                medians[0] * 1e6, medians[1] * 1e6, medians[2] * 1e6, medians[3] * 1e6);
  }
}

// The scaler's exact-halving case: NV12 3840 x 2160 to 1920 x 1080 with
// NV12ScaleNearest (whose rule may hand it to libyuv), the own gather, and
// libyuv's NV12Scale, each into a destination of its own.
void HalvingTable() {
  const int w = 3840, h = 2160;
  if (!Selected("halving")) return;
  std::vector<uint8_t> y(size_t(w) * h), uv(size_t(w) * h / 2);
  for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  for (size_t i = 0; i < uv.size(); ++i) uv[i] = static_cast<uint8_t>(i * 5 + i / 999);
  struct Dest {
    std::vector<uint8_t> y = std::vector<uint8_t>(size_t(kDestWidth) * kDestHeight);
    std::vector<uint8_t> uv = std::vector<uint8_t>(size_t(kDestWidth) * kDestHeight / 2);
  };
  Dest rule, own, lib;
  Service::NV12ScaleTables rule_tables, own_tables;
  if (!rule_tables.Prepare() || !own_tables.Prepare()) throw std::runtime_error("no scale tables");
  const NV12ScaleKernel kernel = g_options.ssse3 ? NV12ScaleKernel::kSsse3 : AutoKernel();
  std::vector<std::function<void()>> subjects = {
      [&] {
        Service::NV12ScaleNearest(rule_tables, y.data(), w, uv.data(), w, w, h, rule.y.data(), kDestWidth,
                                  rule.uv.data(), kDestWidth, kDestWidth, kDestHeight);
      },
      [&] {
        Service::NV12ScaleNearestWithKernel(kernel, own_tables, y.data(), w, uv.data(), w, w, h, own.y.data(),
                                            kDestWidth, own.uv.data(), kDestWidth, kDestWidth, kDestHeight);
      },
      [&] {
        libyuv::NV12Scale(y.data(), w, uv.data(), w, w, h, lib.y.data(), kDestWidth, lib.uv.data(), kDestWidth,
                          kDestWidth, kDestHeight, libyuv::kFilterNone);
      }};
  const auto warm_source = [&] {
    Warm(y.data(), y.size());
    Warm(uv.data(), uv.size());
  };
  const Result r = RunSide(subjects, IterationsFor(2 * kDestBytes), 2, {warm_source, warm_source, warm_source});
  std::printf("\n| NV12 3840×2160 → 1920×1080 (exact halving) | ÷ libyuv NV12Scale | spread |\n|---|---:|---:|\n");
  std::printf("| NV12ScaleNearest as it ships (%s) | %s | %s |\n",
              Service::NV12ScaleHalvingHandedToLibyuv() ? "handed to libyuv" : "own gather", Fixed(r.medians[0] / r.medians[2]).c_str(),
              Fixed(r.spread).c_str());
  std::printf("| own %s gather | %s | — |\n", KernelName(kernel), Fixed(r.medians[1] / r.medians[2]).c_str());
}

// A pulled I420 frame to the virtual camera's NV12 1920 x 1080: the
// plug-in's conversion from the record (staging copy included) against the
// whole staging copy, I420ToNV12 and NV12Scale, and the traffic limit. The
// floor: the staging copy the staging record must hold after the call, and
// the write of the destination (a memset), each alone into buffers of their
// own; the traffic limit counts the frame's bytes once, the path writes them
// twice.
void PullTable(double target, Tally& tally) {
  std::printf("\n| pulled I420 → NV12 1920×1080 | ÷ traffic limit | floor ÷ traffic limit (staging copy + destination "
              "write) | ÷ whole copy, I420ToNV12, NV12Scale | spread |\n");
  std::printf("|---|---:|---:|---:|---:|\n");
  for (const auto& size : {std::pair<int, int>{1280, 720}, std::pair<int, int>{1920, 1080}}) {
    const int w = size.first, h = size.second;
    const std::string name = "pull I420 " + std::to_string(w) + "×" + std::to_string(h);
    if (!Selected(name)) continue;
    const size_t frame_bytes = size_t(w) * h * 3 / 2;
    std::vector<uint8_t> frame(frame_bytes);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13 + i / 1024);
    VideoDataInfo info{};
    info.data = frame.data();
    info.data_size = static_cast<uint32_t>(frame_bytes);
    info.width = static_cast<uint32_t>(w);
    info.height = static_cast<uint32_t>(h);
    info.format = kCloudVideoFormatI420;
    struct PullSet {
      VideoTmpData src, out;
      ConvertTmpData nv12;
      Service::NV12ScaleTables tables;
      PullSet(int w, int h) {
        if (!tables.Prepare()) throw std::runtime_error("no scale tables");
        ServiceVeldra::InitVideoTmpData(w, kVideoFormatI420, w, h, src);
        ServiceVeldra::InitVideoTmpData(w, kVideoFormatNV12, w, h, nv12);
        ServiceVeldra::InitVideoTmpData(kDestWidth, kVideoFormatNV12, kDestWidth, kDestHeight, out);
      }
    };
    PullSet plugin(w, h), bare(w, h), staging(w, h), write(w, h);
    const bool same = w == int(kDestWidth) && h == int(kDestHeight);
    Copy traffic((frame_bytes + kDestBytes) / 2);
    std::vector<std::function<void()>> subjects = {
        [&] {
          Service::ConvertPulledI420ToNV12(&info, plugin.src, plugin.nv12, plugin.tables, plugin.out, kDestWidth,
                                           kDestHeight);
          Touch(plugin.out.data[1]);
        },
        [&] {
          ServiceVeldra::CopyPullVideoTmpData(&info, bare.src);
          VideoTmpData& n = same ? bare.out : bare.nv12;
          libyuv::I420ToNV12(bare.src.data[0], Stride(bare.src, 0), bare.src.data[1], Stride(bare.src, 1),
                             bare.src.data[2], Stride(bare.src, 2), n.data[0], Stride(n, 0), n.data[1], Stride(n, 1),
                             w, h);
          if (!same) {
            libyuv::NV12Scale(n.data[0], Stride(n, 0), n.data[1], Stride(n, 1), w, h, bare.out.data[0],
                              Stride(bare.out, 0), bare.out.data[1], Stride(bare.out, 1), kDestWidth, kDestHeight,
                              libyuv::kFilterNone);
          }
          Touch(bare.out.data[1]);
        },
        [&] { traffic.Run(); },
        [&] {
          ServiceVeldra::CopyPullVideoTmpData(&info, staging.src);
          Touch(staging.src.data[2]);
        },
        [&] {
          std::memset(write.out.block.get(), static_cast<int>(g_sink), write.out.block.size());
          Touch(write.out.data[1]);
        }};
    // The pulled record is read just after the cloud library wrote it.
    const auto warm_frame = [&] { Warm(frame.data(), frame.size()); };
    const Result r = RunSide(subjects, IterationsFor(frame_bytes + kDestBytes), 2,
                             {warm_frame, warm_frame, [&] { traffic.WarmSource(); }, warm_frame, {}});
    const double ratio = r.medians[0] / r.medians[2];
    ++tally.cases;
    if (ratio <= target) ++tally.within_target;
    std::printf("| %s | %s | %s | %s | %s |\n", name.c_str(), Fixed(ratio).c_str(),
                Fixed((r.medians[3] + r.medians[4]) / r.medians[2]).c_str(), Fixed(r.medians[0] / r.medians[1]).c_str(),
                Fixed(r.spread).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--smoke") {
      g_options.smoke = true;
    } else if (arg == "--ssse3") {
      g_options.ssse3 = true;
    } else if (arg == "--profile") {
      g_options.profile = true;
    } else if (arg.rfind("--rounds=", 0) == 0) {
      g_options.rounds = std::max(1, std::atoi(arg.c_str() + 9));
    } else if (arg.rfind("--filter=", 0) == 0) {
      g_options.filter = arg.substr(9);
    } else {
      std::fprintf(stderr, "usage: %s [--smoke] [--ssse3] [--profile] [--rounds=N] [--filter=TEXT]\n", argv[0]);
      return 2;
    }
  }
  if (g_options.ssse3) {
    libyuv::MaskCpuFlags(libyuv::kCpuInitialized | libyuv::kCpuHasX86 | libyuv::kCpuHasSSE2 | libyuv::kCpuHasSSSE3);
  }
  const double target = g_options.ssse3 ? 2.0 : 1.5;
#if defined(_WIN32)
  const char* system = "Windows (mingw-w64 i686 build, the DLL's code)";
#elif defined(__x86_64__)
  const char* system = "Linux x86-64";
#else
  const char* system = "Linux i386";
#endif
  std::printf("%d-bit, %s; %s; libyuv %d sees: %s; gather: %s%s; rounds: %d\n\n", static_cast<int>(sizeof(void*) * 8),
              system, CpuModel().c_str(), LIBYUV_VERSION, VectorExtensions().c_str(), KernelName(BenchKernel() == NV12ScaleKernel::kAuto ? AutoKernel() : BenchKernel()),
              BenchKernel() == NV12ScaleKernel::kAuto ? " (kAuto)" : " (capped)", g_options.smoke ? 1 : g_options.rounds);
  Tally camera, pull;
  CameraTable(target, camera);
  int fused_slower = 0, fused_rows = 0;
  FusedTable(fused_slower, fused_rows);
  HalvingTable();
  PullTable(target, pull);
  StoresTable();
  std::printf("\nWithin %.1f × the traffic limit: %d of %d camera cases, %d of %d pulled cases", target,
              camera.within_target, camera.cases, pull.within_target, pull.cases);
  if (camera.swscale_cases > 0) {
    std::printf("; faster than swscale SWS_POINT in %d of %d", camera.faster_than_swscale, camera.swscale_cases);
  }
  std::printf(".\n");
  if (camera.cases > camera.within_target) {
    std::printf("Of the %d camera cases above %.1f ×, %d have a floor (conversion rows alone + scale alone) above it "
                "too, and %d the destination write alone.\n",
                camera.cases - camera.within_target, target, camera.floor_above_target, camera.write_above_target);
  }
  if (fused_rows > 0) {
    std::printf("Fused strips more than %.0f %% slower than the planar calls on the same strips in %d of %d cases.\n",
                (kSameCodeSpread - 1) * 100, fused_slower, fused_rows);
  }
  return 0;
}
