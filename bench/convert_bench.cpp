// Camera conversion: FormatCameraVideoToNV12 on prepared buffers for every
// format and camera size, side by side in every iteration with the bare
// libyuv calls it makes, FFmpeg's swscale (nearest pixel, one thread) and a
// memcpy moving as many bytes. Warm reuses one set of buffers; cold cycles
// through sets that together exceed the last-level cache three times.
#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/scale.h>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "veldra.h"
#include "veldra_frames.h"

namespace bench {
namespace {

using Service::ServiceVeldra;

int Stride(const VideoTmpData& tmp, int plane) { return static_cast<int>(tmp.line_size[plane]); }

void ScaleToDest(const VideoTmpData& nv12, int w, int h, VideoTmpData& dest) {
  libyuv::NV12Scale(nv12.data[0], Stride(nv12, 0), nv12.data[1], Stride(nv12, 1), w, h, dest.data[0],
                    Stride(dest, 0), dest.data[1], Stride(dest, 1), kDestWidth, kDestHeight, libyuv::kFilterNone);
}

// The libyuv calls the plug-in makes for this format and size, made directly
// on the same buffers (no checks, no dispatch). Nothing for NV12 of the
// destination size.
void BareLibyuv(ConversionSet& set) {
  const VideoFormat format = set.header.format;
  const int w = static_cast<int>(set.header.width);
  const int h = static_cast<int>(set.header.height);
  const bool same = set.header.width == kDestWidth && set.header.height == kDestHeight;
  const VideoTmpData& s = set.src;
  VideoTmpData& direct = same ? set.dest : static_cast<VideoTmpData&>(set.nv12_tmp);
  switch (format) {
    case kVideoFormatNV12:
      if (!same) ScaleToDest(s, w, h, set.dest);
      return;
    case kVideoFormatI420:
    case kVideoFormatI420A:
      libyuv::I420ToNV12(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), direct.data[0],
                         Stride(direct, 0), direct.data[1], Stride(direct, 1), w, h);
      break;
    case kVideoFormatPacked422:
    case kVideoFormatYUY2:
      libyuv::YUY2ToNV12(s.data[0], Stride(s, 0), direct.data[0], Stride(direct, 0), direct.data[1], Stride(direct, 1),
                         w, h);
      break;
    case kVideoFormatUYVY:
      libyuv::UYVYToNV12(s.data[0], Stride(s, 0), direct.data[0], Stride(direct, 0), direct.data[1], Stride(direct, 1),
                         w, h);
      break;
    case kVideoFormatRGBA:
      libyuv::ABGRToNV12(s.data[0], Stride(s, 0), direct.data[0], Stride(direct, 0), direct.data[1], Stride(direct, 1),
                         w, h);
      break;
    case kVideoFormatBGRA:
    case kVideoFormatBGRX:
      libyuv::ARGBToNV12(s.data[0], Stride(s, 0), direct.data[0], Stride(direct, 0), direct.data[1], Stride(direct, 1),
                         w, h);
      break;
    case kVideoFormatI444:
    case kVideoFormatI444A:
      libyuv::I444ToNV12(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), direct.data[0],
                         Stride(direct, 0), direct.data[1], Stride(direct, 1), w, h);
      break;
    case kVideoFormatGray8:
    case kVideoFormatBGR24:
    case kVideoFormatI422:
    case kVideoFormatI422A: {
      VideoTmpData& i = set.i420_tmp;
      if (format == kVideoFormatGray8) {
        libyuv::I400ToI420(s.data[0], Stride(s, 0), i.data[0], Stride(i, 0), i.data[1], Stride(i, 1), i.data[2],
                           Stride(i, 2), w, h);
      } else if (format == kVideoFormatBGR24) {
        libyuv::RGB24ToI420(s.data[0], Stride(s, 0), i.data[0], Stride(i, 0), i.data[1], Stride(i, 1), i.data[2],
                            Stride(i, 2), w, h);
      } else {
        libyuv::I422ToI420(s.data[0], Stride(s, 0), s.data[1], Stride(s, 1), s.data[2], Stride(s, 2), i.data[0],
                           Stride(i, 0), i.data[1], Stride(i, 1), i.data[2], Stride(i, 2), w, h);
      }
      libyuv::I420ToNV12(i.data[0], Stride(i, 0), i.data[1], Stride(i, 1), i.data[2], Stride(i, 2), direct.data[0],
                         Stride(direct, 0), direct.data[1], Stride(direct, 1), w, h);
      break;
    }
    default:
      return;
  }
  if (!same) ScaleToDest(set.nv12_tmp, w, h, set.dest);
}

// The route's conversion steps (not the scale) on the first `rows` rows of
// the source, into the first rows of the intermediates (or of the
// destination).
void ConversionSteps(ConversionSet& set, int rows) {
  const VideoFormat format = set.header.format;
  const int w = static_cast<int>(set.header.width);
  const VideoTmpData& s = set.src;
  // At the destination size the steps end in the destination, as the
  // plug-in's do (no NV12 intermediate is prepared then).
  const bool same = set.header.width == kDestWidth && set.header.height == kDestHeight;
  VideoTmpData& n = same ? set.dest : static_cast<VideoTmpData&>(set.nv12_tmp);
  VideoTmpData& i = set.i420_tmp;
  switch (format) {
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

// What the conversion steps cost without memory traffic: the steps on the
// same first strip of rows, which stays in cache, as many times as the frame
// has strips. A bound on the conversion from the row kernels alone.
void ConversionStepsInCache(ConversionSet& set) {
  const int h = static_cast<int>(set.header.height);
  const int rows = std::min(Service::CameraStripRows(set.header.width), h);
  for (int first = 0; first < h; first += rows) ConversionSteps(set, rows);
}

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

// swscale doing the same conversion, from the staged source to the
// destination, with nearest-pixel scaling. One context serves every set of a
// run.
class SwsConversion {
 public:
  SwsConversion(VideoFormat format, int width, int height)
      : context_(sws_getContext(width, height, SwsFormat(format), kDestWidth, kDestHeight, AV_PIX_FMT_NV12,
                                SWS_POINT, nullptr, nullptr, nullptr)),
        height_(height) {
    if (context_ == nullptr) throw std::runtime_error("sws_getContext failed");
  }
  ~SwsConversion() { sws_freeContext(context_); }
  SwsConversion(const SwsConversion&) = delete;
  SwsConversion& operator=(const SwsConversion&) = delete;

  void Run(ConversionSet& set) {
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

bool Plugin(ConversionSet& set) {
  return ServiceVeldra::FormatCameraVideoToNV12(&set.header, kDestWidth, kDestHeight, set.i420_tmp, set.nv12_tmp,
                                                set.scale_tables, set.src, set.dest);
}

struct CameraSize {
  uint32_t width;
  uint32_t height;
};
constexpr CameraSize kCameraSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}};

std::string SizeText(CameraSize size) { return std::to_string(size.width) + "x" + std::to_string(size.height); }

// The buffers of one case. Google Benchmark calls a benchmark several times
// (to find its iteration count, then per repetition): the last case's
// buffers are kept for the calls that follow.
struct CaseBuffers {
  std::string key;
  std::vector<std::unique_ptr<ConversionSet>> sets;
  std::vector<CopyPair> copies;
  std::unique_ptr<SwsConversion> sws;
};

CaseBuffers& BuffersFor(VideoFormat format, CameraSize size, bool cold) {
  static CaseBuffers buffers;
  const std::string key = std::string(FormatName(format)) + SizeText(size) + (cold ? "cold" : "warm");
  if (buffers.key == key) return buffers;
  buffers = CaseBuffers{};  // the previous case's memory goes first
  buffers.sets.push_back(MakeConversionSet(format, size.width, size.height));
  const uint64_t copy_bytes = (BytesReadByConversion(format, size.width, size.height) + kDestBytes) / 2;
  const size_t count = cold ? ColdPoolSize(buffers.sets[0]->bytes + 2 * copy_bytes) : 1;
  while (buffers.sets.size() < count) buffers.sets.push_back(MakeConversionSet(format, size.width, size.height));
  for (size_t i = 0; i < count; ++i) buffers.copies.emplace_back(copy_bytes);
  buffers.sws = std::make_unique<SwsConversion>(format, static_cast<int>(size.width), static_cast<int>(size.height));
  buffers.key = key;
  return buffers;
}

void ConversionBenchmark(benchmark::State& state, VideoFormat format, CameraSize size, bool cold) {
  CaseBuffers& buffers = BuffersFor(format, size, cold);
  SwsConversion& sws = *buffers.sws;
  // Every subject takes the next set of the pool, so in cold mode none finds
  // its buffers in the cache. The subject that goes first changes every
  // iteration, so none always follows the same one.
  size_t next = 0;
  auto set = [&]() -> ConversionSet& { return *buffers.sets[next++ % buffers.sets.size()]; };
  Subjects subjects;
  subjects.Add([&] { benchmark::DoNotOptimize(Plugin(set())); });
  subjects.Add([&] { BareLibyuv(set()); });
  subjects.Add([&] { sws.Run(set()); });
  subjects.Add([&] { buffers.copies[next++ % buffers.copies.size()].Copy(); });
  const bool steps = format != kVideoFormatNV12;
  if (steps) subjects.Add([&] { ConversionStepsInCache(*buffers.sets[0]); });
  for (auto _ : state) state.SetIterationTime(subjects.RunOnce());
  SetAverage(state, "self_ns", subjects.Total(0));
  SetAverage(state, "libyuv_ns", subjects.Total(1));
  SetAverage(state, "swscale_ns", subjects.Total(2));
  SetAverage(state, "memcpy_ns", subjects.Total(3));
  if (steps) SetAverage(state, "steps_in_cache_ns", subjects.Total(4));
}

constexpr VideoFormat kFormats[] = {
    kVideoFormatI420,  kVideoFormatNV12,  kVideoFormatPacked422, kVideoFormatYUY2,  kVideoFormatUYVY,
    kVideoFormatRGBA,  kVideoFormatBGRA,  kVideoFormatBGRX,      kVideoFormatGray8, kVideoFormatI444,
    kVideoFormatBGR24, kVideoFormatI422,  kVideoFormatI420A,     kVideoFormatI422A, kVideoFormatI444A,
};


}  // namespace

void RegisterConversionBenchmarks() {
  for (VideoFormat format : kFormats) {
    for (CameraSize size : kCameraSizes) {
      const std::string base = std::string("convert/") + FormatName(format) + "/" + SizeText(size);
      for (bool cold : {false, true}) {
        benchmark::RegisterBenchmark((base + (cold ? "/cold" : "/warm")).c_str(),
                                     [format, size, cold](benchmark::State& state) {
                                       ConversionBenchmark(state, format, size, cold);
                                     })
            ->UseManualTime()
            ->Unit(benchmark::kMicrosecond);
      }
      const bool free_case = format == kVideoFormatNV12 && size.width == kDestWidth && size.height == kDestHeight;
      TableRow row;
      row.path = "convert";
      row.label = std::string(FormatName(format)) + " " + std::to_string(size.width) + "×" +
                  std::to_string(size.height);
      row.subject = base + "/warm#self_ns";
      row.cold_subject = base + "/cold#self_ns";
      if (!free_case) {
        row.libyuv = base + "/warm#libyuv_ns";
        row.cold_libyuv = base + "/cold#libyuv_ns";
      } else {
        row.note = "nothing to do (source used as is)";
      }
      row.swscale = base + "/warm#swscale_ns";
      row.traffic = base + "/warm#memcpy_ns";
      row.cold_swscale = base + "/cold#swscale_ns";
      row.cold_traffic = base + "/cold#memcpy_ns";
      AddRow(row);
    }
  }
  // The bound of the row kernels, for the formats that are converted.
  for (VideoFormat format : kFormats) {
    if (format == kVideoFormatNV12) continue;
    for (CameraSize size : kCameraSizes) {
      const std::string base = std::string("convert/") + FormatName(format) + "/" + SizeText(size);
      TableRow row;
      row.path = "kernels";
      row.label = std::string(FormatName(format)) + " " + std::to_string(size.width) + "×" +
                  std::to_string(size.height) + ", conversion steps alone on one strip in cache, once per strip";
      row.subject = base + "/warm#steps_in_cache_ns";
      row.traffic = base + "/warm#memcpy_ns";
      AddRow(row);
    }
  }
}

}  // namespace bench
