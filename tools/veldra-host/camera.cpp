/*
 * Draws a numbered test picture and runs a thread that hands pictures from a FrameSource to a
 * callback at the times FrameTimes works out. PatternSource composes each picture as I420 from a
 * prepared background and ramp, then converts it into a second buffer where the requested format
 * needs that. For each frame, Camera::Run drops what is already too late, lets the source fill the
 * record, sleeps until the due time and calls back. The stop, running and error state shared with
 * callers is guarded by one mutex. Pattern planes point into the source's own buffers, so a frame
 * must be used before the next is made.
 */
#include "camera.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "libyuv/convert_argb.h"
#include "libyuv/convert_from.h"
#include "platform/thread_name.h"
#include "utils.h"

namespace veldra_host {
namespace {

// One colour in limited-range BT.601 YUV.
struct Yuv {
  uint8_t y, u, v;
};

// 75 % colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                         {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};
constexpr Yuv kBoxColour = {152, 50, 188};  // orange
constexpr uint8_t kWhite = 235;
constexpr uint8_t kBlack = 16;
constexpr int kCounterBits = 16;

// A position that runs from 0 to `range` and back, `step` per frame.
uint32_t Bounce(uint64_t index, uint32_t step, uint32_t range) {
  if (range == 0) return 0;
  const uint64_t period = 2ull * range;
  const uint64_t t = (index * step) % period;
  return static_cast<uint32_t>(t <= range ? t : period - t);
}

// Each picture depends on the index alone, not on the picture before it, so the camera may skip
// indices freely.
class PatternSource final : public FrameSource {
 public:
  PatternSource(VideoFormat format, uint32_t width, uint32_t height)
      : format_(format), width_(width), height_(height) {
    const size_t luma = static_cast<size_t>(width) * height;
    // I420 is a full luma plane followed by two chroma planes of a quarter of its size, hence 3/2
    // bytes per pixel. NextFrame and FillBox compute their plane pointers from this same layout.
    i420_.resize(luma * 3 / 2);
    background_.resize(luma * 3 / 2);
    // Rounded down to even, so that the lower edge of the bars falls between two chroma rows:
    // height 500 gives 333, then 332.
    bars_height_ = (height * 2 / 3) & ~1u;
    // Bars above, mid grey below.
    uint8_t* y = background_.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + luma / 4;
    for (uint32_t row = 0; row < height; ++row) {
      for (uint32_t x = 0; x < width; ++x) {
        // Splits the row into eight equal bars: at width 1280, x = 200 gives 1600 / 1280 = 1, the
        // yellow one.
        const Yuv colour = row < bars_height_ ? kBars[x * 8 / width] : Yuv{128, 128, 128};
        y[row * static_cast<size_t>(width) + x] = colour.y;
        // One chroma sample covers 2x2 pixels and takes the colour of the top left one.
        if (row % 2 == 0 && x % 2 == 0) {
          const size_t c = (row / 2) * static_cast<size_t>(width / 2) + x / 2;
          u[c] = colour.u;
          v[c] = colour.v;
        }
      }
    }
    // Twice the width, so that any scroll offset is one copy.
    ramp_.resize(2ull * width);
    for (uint32_t x = 0; x < 2 * width; ++x) {
      // Runs from 16 at the left edge to 235 at the right, then repeats for the second half. The
      // std::max keeps a width of 1 from dividing by zero.
      ramp_[x] = static_cast<uint8_t>(kBlack + (kWhite - kBlack) * (x % width) / std::max(1u, width - 1));
    }
    // Sized for the largest output, four bytes per pixel; I444 needs three and I422 two.
    converted_.resize(static_cast<size_t>(width) * height * 4);
  }

  VideoFormat format() const override { return format_; }
  uint32_t width() const override { return width_; }
  uint32_t height() const override { return height_; }

  bool NextFrame(uint64_t index, VideoFrameData* frame, std::string* /*error*/) override {
    Draw(index);
    const int w = static_cast<int>(width_);
    const int h = static_cast<int>(height_);
    uint8_t* y = i420_.data();
    uint8_t* u = y + static_cast<size_t>(width_) * height_;
    uint8_t* v = u + static_cast<size_t>(width_) * height_ / 4;
    const int cw = w / 2;
    uint8_t* out = converted_.data();
    *frame = VideoFrameData{};
    frame->width = width_;
    frame->height = height_;
    frame->format = format_;
    auto set_plane = [frame](int plane, uint8_t* data, int line_size) {
      frame->data[plane] = data;
      frame->line_size[plane] = static_cast<uint32_t>(line_size);
    };
    switch (format_) {
      // The drawn picture already has this layout, so the record points straight into i420_
      // without a copy.
      case kVideoFormatI420:
        set_plane(0, y, w);
        set_plane(1, u, cw);
        set_plane(2, v, cw);
        break;
      case kVideoFormatNV12:
        libyuv::I420ToNV12(y, w, u, cw, v, cw, out, w, out + static_cast<size_t>(w) * h, w, w, h);
        set_plane(0, out, w);
        set_plane(1, out + static_cast<size_t>(w) * h, w);
        break;
      case kVideoFormatYUY2:
        libyuv::I420ToYUY2(y, w, u, cw, v, cw, out, 2 * w, w, h);
        set_plane(0, out, 2 * w);
        break;
      case kVideoFormatUYVY:
        libyuv::I420ToUYVY(y, w, u, cw, v, cw, out, 2 * w, w, h);
        set_plane(0, out, 2 * w);
        break;
      case kVideoFormatRGBA:  // R, G, B, A in memory: libyuv's ABGR
        libyuv::I420ToABGR(y, w, u, cw, v, cw, out, 4 * w, w, h);
        set_plane(0, out, 4 * w);
        break;
      case kVideoFormatBGRA:  // B, G, R, A in memory: libyuv's ARGB
      case kVideoFormatBGRX:
        libyuv::I420ToARGB(y, w, u, cw, v, cw, out, 4 * w, w, h);
        set_plane(0, out, 4 * w);
        break;
      case kVideoFormatBGR24:  // B, G, R in memory: libyuv's RGB24
        libyuv::I420ToRGB24(y, w, u, cw, v, cw, out, 3 * w, w, h);
        set_plane(0, out, 3 * w);
        break;
      case kVideoFormatGray8:
        set_plane(0, y, w);
        break;
      case kVideoFormatI422: {
        uint8_t* out_u = out + static_cast<size_t>(w) * h;
        uint8_t* out_v = out_u + static_cast<size_t>(cw) * h;
        libyuv::I420ToI422(y, w, u, cw, v, cw, out, w, out_u, cw, out_v, cw, w, h);
        set_plane(0, out, w);
        set_plane(1, out_u, cw);
        set_plane(2, out_v, cw);
        break;
      }
      case kVideoFormatI444: {
        uint8_t* out_u = out + static_cast<size_t>(w) * h;
        uint8_t* out_v = out_u + static_cast<size_t>(w) * h;
        libyuv::I420ToI444(y, w, u, cw, v, cw, out, w, out_u, w, out_v, w, w, h);
        set_plane(0, out, w);
        set_plane(1, out_u, w);
        set_plane(2, out_v, w);
        break;
      }
      default:
        return false;
    }
    return true;
  }

 private:
  // Clips at the right and bottom edges. x0 must not exceed width_, since the unsigned width_ - x0
  // would wrap. Coordinates and size should be even, or the halved chroma area no longer matches
  // the luma area.
  void FillBox(uint32_t x0, uint32_t y0, uint32_t size, Yuv colour) {
    const size_t luma = static_cast<size_t>(width_) * height_;
    uint8_t* y = i420_.data();
    uint8_t* u = y + luma;
    uint8_t* v = u + luma / 4;
    for (uint32_t row = y0; row < y0 + size && row < height_; ++row) {
      std::memset(y + row * static_cast<size_t>(width_) + x0, colour.y, std::min(size, width_ - x0));
    }
    const uint32_t cx = x0 / 2;
    const uint32_t cs = size / 2;
    for (uint32_t row = y0 / 2; row < (y0 + size) / 2 && row < height_ / 2; ++row) {
      const size_t offset = row * static_cast<size_t>(width_ / 2) + cx;
      std::memset(u + offset, colour.u, std::min(cs, width_ / 2 - cx));
      std::memset(v + offset, colour.v, std::min(cs, width_ / 2 - cx));
    }
  }

  // Later steps paint over earlier ones, so the background has to be restored first; that also
  // erases the box and counter of the previous frame.
  void Draw(uint64_t index) {
    std::memcpy(i420_.data(), background_.data(), i420_.size());
    // The ramp scrolls to the left, 4 pixels a frame.
    const uint32_t offset = static_cast<uint32_t>((index * 4) % width_);
    for (uint32_t row = bars_height_; row < height_; ++row) {
      // The offset is below width_, so the copy ends inside the doubled ramp: at width 640, frame
      // 170 gives 680 % 640 = 40 and reads entries 40 to 679.
      std::memcpy(i420_.data() + row * static_cast<size_t>(width_), ramp_.data() + offset, width_);
    }
    // The box bounces over the bars: a white frame around orange.
    const uint32_t box = std::max<uint32_t>(16, (height_ / 6) & ~1u);
    // A picture too small for the box goes without it; the check also keeps both subtractions
    // below from wrapping.
    if (box + 8 <= width_ && box + 8 <= bars_height_) {
      // Clearing the lowest bit keeps the box on whole chroma samples.
      const uint32_t x = Bounce(index, 12, width_ - box) & ~1u;
      const uint32_t y = Bounce(index, 6, bars_height_ - box) & ~1u;
      FillBox(x, y, box, Yuv{kWhite, 128, 128});
      FillBox(x + 4, y + 4, box - 8, kBoxColour);
    }
    // The frame number, one block per bit, most significant first.
    const uint32_t block = std::max<uint32_t>(8, (width_ / 64) & ~1u);
    const uint32_t top = bars_height_ + 8;
    if (top + block <= height_ && 8 + kCounterBits * block <= width_) {
      for (int bit = 0; bit < kCounterBits; ++bit) {
        // Index 5 paints blocks 13 and 15 white and the others black. Only the low 16 bits are
        // drawn, so the number starts again from 0 after 65535.
        const bool set = ((index >> (kCounterBits - 1 - bit)) & 1) != 0;
        FillBox(8 + static_cast<uint32_t>(bit) * block, top, block,
                Yuv{set ? kWhite : kBlack, 128, 128});
      }
    }
  }

  const VideoFormat format_;
  const uint32_t width_;
  const uint32_t height_;
  uint32_t bars_height_ = 0;
  std::vector<uint8_t> background_;
  std::vector<uint8_t> ramp_;
  std::vector<uint8_t> i420_;
  std::vector<uint8_t> converted_;
};

}  // namespace

const std::vector<CameraFormatEntry>& CameraFormatNames() {
  static const std::vector<CameraFormatEntry> names = {
      {"yuy2", kVideoFormatYUY2}, {"uyvy", kVideoFormatUYVY}, {"nv12", kVideoFormatNV12},
      {"i420", kVideoFormatI420}, {"i422", kVideoFormatI422}, {"i444", kVideoFormatI444},
      {"rgba", kVideoFormatRGBA}, {"bgra", kVideoFormatBGRA}, {"bgrx", kVideoFormatBGRX},
      {"bgr24", kVideoFormatBGR24}, {"gray", kVideoFormatGray8}};
  return names;
}

// The match is exact and case-sensitive; an unknown name gives an empty optional.
std::optional<VideoFormat> CameraFormatFromName(std::string_view name) {
  for (const CameraFormatEntry& entry : CameraFormatNames()) {
    if (name == entry.name) return entry.format;
  }
  return std::nullopt;
}

const char* CameraFormatName(VideoFormat format) {
  for (const CameraFormatEntry& entry : CameraFormatNames()) {
    if (entry.format == format) return entry.name;
  }
  return "?";
}

std::unique_ptr<FrameSource> MakePatternSource(VideoFormat format, uint32_t width, uint32_t height) {
  return std::make_unique<PatternSource>(format, width, height);
}

// Without offsets this is n periods: at 30000/1001, frame 30 is due at 1.001 s. With offsets {0,
// 0.04, 0.08} and a pass of 0.12 s, frame 4 is the second of the second pass, due at 0.12 + 0.04 =
// 0.16 s.
double FrameTimes::Due(uint64_t n) const {
  if (offsets.empty() || pass_seconds <= 0.0) return static_cast<double>(n) * fps_den / fps_num;
  return static_cast<double>(n / offsets.size()) * pass_seconds + offsets[n % offsets.size()];
}

// Counts whole passes, then the offsets strictly below the remainder. With offsets {0, 0.04, 0.08}
// and a pass of 0.12 s, 0.3 s holds 2 passes and a rest of 0.06, so 2 * 3 + 2 = 8 frames. The
// binary search relies on ascending offsets.
uint64_t FrameTimes::FramesWithin(double seconds) const {
  if (offsets.empty() || pass_seconds <= 0.0) {
    return std::max<uint64_t>(1, static_cast<uint64_t>(std::llround(seconds * fps_num / fps_den)));
  }
  const auto passes = static_cast<uint64_t>(seconds / pass_seconds);
  const double rest = seconds - static_cast<double>(passes) * pass_seconds;
  const uint64_t in_rest = static_cast<uint64_t>(
      std::lower_bound(offsets.begin(), offsets.end(), rest) - offsets.begin());
  return std::max<uint64_t>(1, passes * offsets.size() + in_rest);
}

Camera::Camera(std::unique_ptr<FrameSource> source, FrameTimes times, uint64_t frame_count, HostCounters* counters)
    : source_(std::move(source)), times_(std::move(times)), frame_count_(frame_count), counters_(counters) {}

// The thread uses the members through `this`, so it must have ended before they are destroyed.
Camera::~Camera() { Stop(); }

void Camera::Start(FrameCallback on_frame) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A thread that has finished but was not joined still counts as started, so a second Start does
  // nothing until Join or Stop.
  if (thread_.joinable()) return;
  on_frame_ = std::move(on_frame);
  // Set before the thread exists, so running() is already true when Start returns.
  running_ = true;
  thread_ = std::thread([this] { Run(); });
}

// Must not be called from the frame callback, because the camera thread cannot join itself. stop_
// is not cleared again, so a later Start would hand on no frames.
void Camera::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Changed under the mutex so that Run cannot miss the wake-up between testing stop_ and going
    // to sleep.
    stop_ = true;
  }
  wake_.notify_all();
  Join();
}

void Camera::Join() {
  if (thread_.joinable()) thread_.join();
}

bool Camera::running() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_;
}

std::string Camera::error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return error_;
}

void Camera::Run() {
  platform::SetCurrentThreadName("camera");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  auto due_at = [&](uint64_t n) {
    // Each due time is counted from the common start, so delays of single frames do not add up.
    return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(times_.Due(n)));
  };
  VideoFrameData frame;
  Clock::time_point last_handed = start;
  for (uint64_t n = 0; n < frame_count_; ++n) {
    const Clock::time_point due = due_at(n);
    const Clock::time_point next_due = due_at(n + 1);
    // A real camera does not wait for a late reader: a frame whose time has
    // fully passed (the next one is due) is lost.
    if (Clock::now() > next_due) {
      ++counters_->camera_late;
      continue;
    }
    std::string error;
    // The picture is made before the wait, so that the time this takes does not delay the handover
    // unless it runs past the due time.
    if (!source_->NextFrame(n, &frame, &error)) {
      std::lock_guard<std::mutex> lock(mutex_);
      error_ = error;
      break;
    }
    {
      std::unique_lock<std::mutex> lock(mutex_);
      // Sleeps until the due time, but a stop ends the wait at once and the prepared picture is
      // not handed on.
      if (wake_.wait_until(lock, due, [this] { return stop_; })) break;
    }
    frame.timestamp = GetStartupElapsedTimeMilliSecond();
    const Clock::time_point handed = Clock::now();
    // Counts a frame that follows the previous one by less than half a period, under about 16.7 ms
    // at 30 fps, as happens after a late handover.
    if (n > 0 && handed - last_handed < (next_due - due) / 2) ++counters_->camera_bunched;
    last_handed = handed;
    ++counters_->camera_frames;
    // Called without the mutex, so the callback may query running() or error(). A slow callback
    // holds up this loop and makes later frames late.
    on_frame_(frame);
  }
  // Every way out of the loop ends here; the locks taken inside it are already released, as this
  // mutex cannot be locked twice by one thread.
  std::lock_guard<std::mutex> lock(mutex_);
  running_ = false;
}

}  // namespace veldra_host
