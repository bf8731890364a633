// The closing scale step on its own: NV12 at the camera sizes to NV12
// 1920 x 1080. The plug-in's nearest-pixel scaler against libyuv's NV12Scale
// with kFilterNone (the reference it is byte-identical to), kFilterBilinear
// and kFilterBox, swscale's nearest pixel and a memcpy of as many bytes, in
// the same iterations on warm buffers.
#include <libyuv/scale.h>

extern "C" {
#include <libswscale/swscale.h>
}

#include <stdexcept>
#include <string>
#include <vector>

#include "bench_support.h"
#include "nv12_scale.h"

namespace bench {
namespace {

// The gathers of the own scaler, each named by the benchmark where the
// processor runs it.
struct GatherKernel {
  Service::NV12ScaleKernel kernel;
  const char* counter;
  const char* name;
};
// Table order matters: the supported entries keep it in the kernels vector, in the subjects and in
// the printed rows.
constexpr GatherKernel kGatherKernels[] = {
    {Service::NV12ScaleKernel::kSsse3, "ssse3", "SSSE3"},
    {Service::NV12ScaleKernel::kAvx2, "avx2", "AVX2"},
    {Service::NV12ScaleKernel::kAvx512Vbmi, "avx512vbmi", "AVX-512 VBMI"},
};

// A tightly packed frame, so the stride of both planes equals width. A chroma row holds width / 2
// interleaved two-byte pairs, again width bytes, and there are height / 2 such rows: 640 x 480
// gives 307200 bytes of y and 153600 of uv. Width and height have to be even for these sizes to
// cover the whole picture.
struct Nv12Frame {
  int width;
  int height;
  std::vector<uint8_t> y;
  std::vector<uint8_t> uv;
  Nv12Frame(int w, int h) : width(w), height(h), y(size_t(w) * h, 0x51), uv(size_t(w) * (h / 2), 0x80) {
    // Replaces the constant luma with a pattern that changes from pixel to pixel. The first term
    // repeats every 256 bytes, and the second shifts it by one every 4096 bytes: index 0 gives 0,
    // index 4096 gives 28672 + 1, which truncates to 1. Chroma stays at 0x80.
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(i * 7 + i / 4096);
  }
};

void ScaleBenchmark(benchmark::State& state, int width, int height) {
  const Nv12Frame src(width, height);
  Nv12Frame dst(kDestWidth, kDestHeight);
  // Half of the source bytes plus kDestBytes, because a copy of n bytes reads n and writes n. The
  // memcpy therefore moves about as much memory as a scale that reads the whole source and writes
  // the whole destination. A 640 x 480 source contributes 460800 bytes before the halving.
  const uint64_t copy_bytes = (uint64_t(width) * height * 3 / 2 + kDestBytes) / 2;
  CopyPair copy(copy_bytes);
  // Created once, outside the measured loop, and used by the swscale subject in every round, so it
  // may be freed only after the last RunOnce.
  SwsContext* sws = sws_getContext(width, height, AV_PIX_FMT_NV12, kDestWidth, kDestHeight, AV_PIX_FMT_NV12,
                                   SWS_POINT, nullptr, nullptr, nullptr);
  if (sws == nullptr) throw std::runtime_error("sws_getContext failed");
  // Prepared once and then shared by reference by every subject that runs the own scaler, so their
  // times leave out Prepare.
  Service::NV12ScaleTables tables;
  if (!tables.Prepare()) throw std::runtime_error("no scale tables");

  auto libyuv_scale = [&](libyuv::FilterMode filter) {
    libyuv::NV12Scale(src.y.data(), width, src.uv.data(), width, width, height, dst.y.data(), kDestWidth,
                      dst.uv.data(), kDestWidth, kDestWidth, kDestHeight, filter);
  };
  // The order of the Add calls is the index later passed to Total: 0 is the own scaler, 1 to 3 the
  // libyuv filters, 4 the portable loop, 5 swscale, 6 the memcpy, 7 the set-up, and the gathers
  // start at 8. Inserting a subject shifts all later indices. The lambdas refer to locals of this
  // function, which have to outlive the loop.
  Subjects subjects;
  subjects.Add([&] {
    Service::NV12ScaleNearest(tables, src.y.data(), width, src.uv.data(), width, width, height, dst.y.data(),
                              kDestWidth, dst.uv.data(), kDestWidth, kDestWidth, kDestHeight);
  });
  subjects.Add([&] { libyuv_scale(libyuv::kFilterNone); });
  subjects.Add([&] { libyuv_scale(libyuv::kFilterBilinear); });
  subjects.Add([&] { libyuv_scale(libyuv::kFilterBox); });
  subjects.Add([&] {
    Service::NV12ScaleNearestWithKernel(Service::NV12ScaleKernel::kPortable, tables, src.y.data(), width,
                                        src.uv.data(), width, width, height, dst.y.data(), kDestWidth, dst.uv.data(),
                                        kDestWidth, kDestWidth, kDestHeight);
  });
  subjects.Add([&] {
    // swscale takes arrays of four planes; NV12 fills two, and the rest stay null with stride 0.
    const uint8_t* planes[4] = {src.y.data(), src.uv.data(), nullptr, nullptr};
    const int strides[4] = {width, width, 0, 0};
    uint8_t* out[4] = {dst.y.data(), dst.uv.data(), nullptr, nullptr};
    const int out_strides[4] = {int(kDestWidth), int(kDestWidth), 0, 0};
    sws_scale(sws, planes, strides, 0, height, out, out_strides);
  });
  subjects.Add([&] { copy.Copy(); });
  // The call's fixed set-up (column tables, shuffle masks for both planes)
  // with next to nothing to gather: two rows of luma, one of chroma.
  Nv12Frame setup_dst(kDestWidth, 2);
  subjects.Add([&] {
    Service::NV12ScaleNearest(tables, src.y.data(), width, src.uv.data(), width, width, height, setup_dst.y.data(),
                              kDestWidth, setup_dst.uv.data(), kDestWidth, kDestWidth, 2);
  });
  std::vector<const GatherKernel*> kernels;
  for (const GatherKernel& kernel : kGatherKernels) {
    // Running a gather whose instructions the processor lacks would crash the benchmark, so it
    // gets neither a subject nor an entry in kernels.
    if (!Service::NV12ScaleKernelSupported(kernel.kernel)) continue;
    kernels.push_back(&kernel);
    // The enum value is copied into the lambda, while the buffers and tables are captured by
    // reference.
    subjects.Add([&, kernel = kernel.kernel] {
      Service::NV12ScaleNearestWithKernel(kernel, tables, src.y.data(), width, src.uv.data(), width, width, height,
                                          dst.y.data(), kDestWidth, dst.uv.data(), kDestWidth, kDestWidth,
                                          kDestHeight);
    });
  }
  // The duration comes from RunOnce and not from the library's own clock, which is why the
  // registration asks for UseManualTime.
  for (auto _ : state) state.SetIterationTime(subjects.RunOnce());
  sws_freeContext(sws);
  SetAverage(state, "self_ns", subjects.Total(0));
  SetAverage(state, "none_ns", subjects.Total(1));
  SetAverage(state, "bilinear_ns", subjects.Total(2));
  SetAverage(state, "box_ns", subjects.Total(3));
  SetAverage(state, "portable_ns", subjects.Total(4));
  SetAverage(state, "swscale_ns", subjects.Total(5));
  SetAverage(state, "memcpy_ns", subjects.Total(6));
  SetAverage(state, "setup_ns", subjects.Total(7));
  // kernels and the gather subjects grew in step, so entry k belongs to subject 8 + k. With only
  // SSSE3 and AVX2 supported, the totals read are 8 and 9.
  for (size_t k = 0; k < kernels.size(); ++k) {
    SetAverage(state, std::string(kernels[k]->counter) + "_ns", subjects.Total(8 + k));
  }
}

}  // namespace

void RegisterScaleBenchmarks() {
  const int sizes[][2] = {{640, 480}, {1280, 720}, {3840, 2160}};
  for (const auto& size : sizes) {
    const int w = size[0], h = size[1];
    const std::string name = "scale/NV12/" + std::to_string(w) + "x" + std::to_string(h);
    // Width and height are captured by value because the benchmark runs after this function has
    // returned.
    benchmark::RegisterBenchmark(name.c_str(), [w, h](benchmark::State& state) { ScaleBenchmark(state, w, h); })
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
    const std::string label = "NV12 " + std::to_string(w) + "×" + std::to_string(h) + " → 1920×1080";
    // Builds one table row from references of the form benchmark name, '#', counter name. The part
    // after '#' has to match a name that ScaleBenchmark passes to SetAverage.
    auto row = [&](const std::string& what, const std::string& subject, const std::string& libyuv,
                   const std::string& swscale) {
      TableRow entry;
      entry.path = "scale";
      entry.label = label + ", " + what;
      entry.subject = subject;
      entry.libyuv = libyuv;
      entry.swscale = swscale;
      entry.traffic = name + "#memcpy_ns";
      AddRow(entry);
    };
    row("plug-in scaler (÷ libyuv = ÷ kFilterNone)", name + "#self_ns", name + "#none_ns", name + "#swscale_ns");
    for (const GatherKernel& kernel : kGatherKernels) {
      // The same test as in ScaleBenchmark, so no row refers to a counter that was never set.
      if (!Service::NV12ScaleKernelSupported(kernel.kernel)) continue;
      row(std::string("plug-in scaler's own ") + kernel.name + " gather", name + "#" + kernel.counter + "_ns",
          name + "#none_ns", name + "#swscale_ns");
    }
    row("plug-in scaler, portable loop", name + "#portable_ns", name + "#none_ns", name + "#swscale_ns");
    // Here the libyuv column holds the own scaler's full time, which turns the ratio into the
    // set-up's share of a whole scale.
    row("plug-in scaler's set-up alone: to 1920×2 (÷ libyuv = ÷ the whole plug-in scale)", name + "#setup_ns",
        name + "#self_ns", "");
    row("libyuv kFilterNone", name + "#none_ns", "", name + "#swscale_ns");
    row("libyuv kFilterBilinear (÷ libyuv = ÷ kFilterNone)", name + "#bilinear_ns", name + "#none_ns", "");
    row("libyuv kFilterBox (÷ libyuv = ÷ kFilterNone)", name + "#box_ns", name + "#none_ns", "");
  }
}

}  // namespace bench
