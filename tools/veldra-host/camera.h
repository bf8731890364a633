// The demo's camera: a picture source (a moving test pattern in any of the
// host's common formats, or the pictures of a video file: media_source.h)
// and the thread that takes one picture per frame period by the clock and
// hands it on.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "host_counters.h"
#include "video_frame_types.h"

namespace veldra_host {

// The --format names and their host formats.
struct CameraFormatEntry {
  const char* name;
  VideoFormat format;
};
const std::vector<CameraFormatEntry>& CameraFormatNames();
std::optional<VideoFormat> CameraFormatFromName(std::string_view name);
const char* CameraFormatName(VideoFormat format);

// Fills a frame record whose planes stay valid until the next call.
class FrameSource {
 public:
  virtual ~FrameSource() = default;
  virtual VideoFormat format() const = 0;
  virtual uint32_t width() const = 0;
  virtual uint32_t height() const = 0;
  // False, with the reason, when no picture can be made.
  virtual bool NextFrame(uint64_t index, VideoFrameData* frame, std::string* error) = 0;
};

// The moving test pattern: colour bars, a scrolling grey ramp, a bouncing box
// and the frame number in binary blocks. `width` and `height` are even.
std::unique_ptr<FrameSource> MakePatternSource(VideoFormat format, uint32_t width, uint32_t height);

// When each frame is due, in seconds after the first: every 1/rate, or, for
// a file paced by its timestamps, at the times of one pass through it
// (`offsets`, ascending from 0) again and again every `pass_seconds`.
struct FrameTimes {
  uint32_t fps_num = 30;
  uint32_t fps_den = 1;
  std::vector<double> offsets;
  double pass_seconds = 0.0;

  double Due(uint64_t n) const;
  // The frames due before `seconds` (at least one).
  uint64_t FramesWithin(double seconds) const;
};

class Camera {
 public:
  using FrameCallback = std::function<void(const VideoFrameData& frame)>;

  // Takes `frame_count` pictures when `times` says.
  Camera(std::unique_ptr<FrameSource> source, FrameTimes times, uint64_t frame_count, HostCounters* counters);
  ~Camera();
  Camera(const Camera&) = delete;
  Camera& operator=(const Camera&) = delete;

  // Starts the camera thread; `on_frame` runs on it, with the frame's
  // timestamp set to the start-up clock at the moment the picture is due.
  void Start(FrameCallback on_frame);
  // Ends early; returns once the thread has ended.
  void Stop();
  // Waits until every picture is taken (or the camera stopped).
  void Join();
  bool running() const;
  // The reason the camera stopped early, empty when it did not.
  std::string error() const;

 private:
  void Run();

  std::unique_ptr<FrameSource> source_;
  const FrameTimes times_;
  const uint64_t frame_count_;
  HostCounters* counters_;
  FrameCallback on_frame_;

  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable wake_;
  bool stop_ = false;
  bool running_ = false;
  std::string error_;
  std::thread thread_;
};

}  // namespace veldra_host
