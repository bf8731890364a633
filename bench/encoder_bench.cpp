// The demo host's H.264 encoder (openh264) at 1920x1080, 60 fps, 3000 kbit/s,
// as the plug-in drives it: settings held side by side with the reference,
// one thread and one slice with every analysis on (the host's earlier
// settings). Each iteration encodes the same moving picture with both, in
// alternating order. Counters: mean and p99 per frame of both in ms, the
// reference's time over the candidate's (speedup), and the bit rate each
// reached (kbit/s).
//
//   build/linux-release/bench/veldra_encoder_bench --benchmark_repetitions=3
#include <benchmark/benchmark.h>

#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "h264_settings.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFps = 60;
constexpr int kKbps = 3000;

// Bars, a grey ramp scrolling 4 pixels a frame below them, a bouncing box
// and a little noise, as a camera picture upscaled by the plug-in.
class Picture {
 public:
  // One I420 buffer for the whole run, with the full Y plane followed by the quarter-size U and V
  // planes: 1920 × 1080 × 3 / 2 = 3110400 bytes.
  Picture() : i420_(static_cast<size_t>(kWidth) * kHeight * 3 / 2) {}
  // Redraws the same buffer and returns a pointer into it, so a frame is valid only until the next
  // call. The content depends on index alone.
  const uint8_t* Draw(int index) {
    uint8_t* y = i420_.data();
    uint8_t* u = y + kWidth * kHeight;
    uint8_t* v = u + kWidth * kHeight / 4;
    static constexpr uint8_t kBarY[] = {180, 162, 131, 112, 84, 65, 35, 16};
    static constexpr uint8_t kBarU[] = {128, 44, 156, 72, 184, 100, 212, 128};
    static constexpr uint8_t kBarV[] = {128, 142, 44, 58, 198, 212, 114, 128};
    const int bars = kHeight * 2 / 3;
    uint32_t noise = 12345u + static_cast<uint32_t>(index);
    for (int row = 0; row < kHeight; ++row) {
      for (int x = 0; x < kWidth; ++x) {
        noise = noise * 1664525u + 1013904223u;
        // Two bits of the generator give 0 to 3, shifted to -1 to 2. The bar levels of 16 to 180
        // thus stay within 15 to 182 and cannot wrap in a byte.
        const int n = static_cast<int>((noise >> 29) & 3) - 1;
        y[row * kWidth + x] = static_cast<uint8_t>(
            row < bars ? kBarY[x * 8 / kWidth] + n : 16 + ((x + index * 4) % kWidth) * 219 / kWidth);
      }
    }
    for (int row = 0; row < kHeight / 2; ++row) {
      for (int x = 0; x < kWidth / 2; ++x) {
        const bool bar = row * 2 < bars;
        // x counts chroma samples, half as many as luma, hence 16 instead of 8: chroma x 120 gives
        // bar 1, as luma x 240 does.
        u[row * kWidth / 2 + x] = bar ? kBarU[x * 16 / kWidth] : 128;
        v[row * kWidth / 2 + x] = bar ? kBarV[x * 16 / kWidth] : 128;
      }
    }
    const int box = 180;
    // bx and by run over a full there-and-back period, which x0 and y0 fold into a bounce. At
    // index 150, bx is 1800, past the turning point of 1740, so x0 is 3480 - 1800 = 1680. Even
    // positions let the chroma box start at exactly half of them.
    const int bx = (index * 12) % (2 * (kWidth - box));
    const int by = (index * 6) % (2 * (bars - box));
    const int x0 = (bx < kWidth - box ? bx : 2 * (kWidth - box) - bx) & ~1;
    const int y0 = (by < bars - box ? by : 2 * (bars - box) - by) & ~1;
    for (int row = y0; row < y0 + box; ++row) std::memset(y + row * kWidth + x0, 152, box);
    for (int row = y0 / 2; row < (y0 + box) / 2; ++row) {
      std::memset(u + row * kWidth / 2 + x0 / 2, 50, box / 2);
      std::memset(v + row * kWidth / 2 + x0 / 2, 188, box / 2);
    }
    return i420_.data();
  }

 private:
  std::vector<uint8_t> i420_;
};

class Encoder {
 public:
  explicit Encoder(const veldra_host::H264Settings& settings) {
    WelsCreateSVCEncoder(&codec_);
    int trace_level = WELS_LOG_QUIET;
    codec_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
    SEncParamExt param;
    std::memset(&param, 0, sizeof(param));
    // The defaults have to come before FillH264Params, or they would overwrite the settings it
    // writes.
    codec_->GetDefaultParams(&param);
    veldra_host::FillH264Params(settings, 2, &param);
    ok_ = codec_->InitializeExt(&param) == cmResultSuccess;
    int format = videoFormatI420;
    codec_->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  }
  // Uninitialize pairs with a successful InitializeExt only, while the encoder object is destroyed
  // either way.
  ~Encoder() {
    if (ok_) codec_->Uninitialize();
    WelsDestroySVCEncoder(codec_);
  }
  bool ok() const { return ok_; }

  // Seconds the encode took; adds the packet's bytes.
  double Encode(const uint8_t* i420, int64_t timestamp_ms) {
    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = kWidth;
    picture.iPicHeight = kHeight;
    // The planes point into the caller's buffer, which must be packed as Picture lays it out; the
    // cast is needed because pData is not const.
    picture.pData[0] = const_cast<uint8_t*>(i420);
    picture.pData[1] = picture.pData[0] + kWidth * kHeight;
    picture.pData[2] = picture.pData[1] + kWidth * kHeight / 4;
    picture.iStride[0] = kWidth;
    picture.iStride[1] = picture.iStride[2] = kWidth / 2;
    picture.uiTimeStamp = timestamp_ms;
    SFrameBSInfo out;
    std::memset(&out, 0, sizeof(out));
    // The clock spans EncodeFrame alone, leaving out the picture set-up above and the byte count
    // below.
    const Clock::time_point start = Clock::now();
    codec_->EncodeFrame(&picture, &out);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    // A frame reported with no layers adds no bytes but still counts in frames_, which lowers
    // Kbps.
    for (int i = 0; i < out.iLayerNum; ++i) {
      for (int n = 0; n < out.sLayerInfo[i].iNalCount; ++n) bytes_ += out.sLayerInfo[i].pNalLengthInByte[n];
    }
    ++frames_;
    times_.push_back(seconds);
    return seconds;
  }

  double MeanMs() const {
    double sum = 0;
    for (double t : times_) sum += t;
    return times_.empty() ? 0 : sum / times_.size() * 1e3;
  }
  // Sorts times_ in place, so the frame order is lost afterwards. With 600 samples it returns
  // element 594.
  double P99Ms() {
    if (times_.empty()) return 0;
    std::sort(times_.begin(), times_.end());
    return times_[std::min(times_.size() - 1, times_.size() * 99 / 100)] * 1e3;
  }
  // Uses the nominal frame rate, not the time spent encoding: an average of 6250 bytes a frame
  // gives 6250 × 8 × 60 / 1000 = 3000.
  double Kbps() const { return frames_ == 0 ? 0 : bytes_ * 8.0 * kFps / frames_ / 1000.0; }

 private:
  ISVCEncoder* codec_ = nullptr;
  bool ok_ = false;
  uint64_t bytes_ = 0;
  uint64_t frames_ = 0;
  std::vector<double> times_;
};

veldra_host::H264Settings Settings(int threads, int slices, bool lean) {
  veldra_host::H264Settings settings;
  settings.width = kWidth;
  settings.height = kHeight;
  settings.fps = kFps;
  settings.kbps = kKbps;
  settings.threads = threads;
  settings.slices = slices;
  settings.lean = lean;
  return settings;
}

// Arguments: threads, slices, lean.
void BM_H264Encode1080p60(benchmark::State& state) {
  // Fixed for all argument rows. The row {1, 1, 0} gives the candidate the same settings, so its
  // speedup shows how far the measurement itself strays from 1.
  Encoder reference(Settings(1, 1, false));
  Encoder candidate(Settings(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)),
                             state.range(2) != 0));
  if (!reference.ok() || !candidate.ok()) {
    state.SkipWithError("openh264 refused the settings");
    return;
  }
  Picture picture;
  int index = 0;
  for (auto _ : state) {
    const uint8_t* frame = picture.Draw(index);
    // Whole milliseconds, rounded down: 0, 16, 33, 50.
    const int64_t timestamp = index * 1000 / kFps;
    double seconds = 0;
    // The second encoder finds the frame already read into the cache; swapping the order on odd
    // frames shares that advantage evenly.
    if (index % 2 == 0) {
      seconds = candidate.Encode(frame, timestamp);
      reference.Encode(frame, timestamp);
    } else {
      reference.Encode(frame, timestamp);
      seconds = candidate.Encode(frame, timestamp);
    }
    // Only the candidate's time is reported for the iteration, so drawing and the reference encode
    // stay out of it.
    state.SetIterationTime(seconds);
    ++index;
  }
  state.counters["ref_mean_ms"] = reference.MeanMs();
  state.counters["mean_ms"] = candidate.MeanMs();
  state.counters["speedup"] = reference.MeanMs() / std::max(1e-9, candidate.MeanMs());
  state.counters["ref_p99_ms"] = reference.P99Ms();
  state.counters["p99_ms"] = candidate.P99Ms();
  state.counters["ref_kbps"] = reference.Kbps();
  state.counters["kbps"] = candidate.Kbps();
}
// The fixed 600 iterations make each row encode pictures 0 to 599, ten seconds of video, so their
// bit rates compare. UseManualTime makes the library take the time set in the loop.
BENCHMARK(BM_H264Encode1080p60)
    ->ArgNames({"threads", "slices", "lean"})
    ->Args({1, 1, 0})
    ->Args({4, 1, 0})
    ->Args({1, 4, 0})
    ->Args({4, 4, 0})
    ->Args({4, 4, 1})
    ->Args({2, 2, 1})
    ->Args({4, 8, 1})
    ->Args({6, 6, 1})
    ->Args({8, 8, 1})
    ->Iterations(600)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
