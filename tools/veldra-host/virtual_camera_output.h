// What the host's virtual camera shows: every 1920 x 1080 NV12 frame that the
// plug-in sends while the output runs is written as I420 to a Y4M file and,
// when one was named, to a V4L2 loopback device.
#pragma once

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host_counters.h"
#include "video_frame_types.h"
#include "y4m.h"

namespace veldra_host {

// A V4L2 output device (v4l2loopback) fed with write(2) in YUV 4:2:0.
class V4l2Output {
 public:
  V4l2Output() = default;
  ~V4l2Output();
  V4l2Output(const V4l2Output&) = delete;
  V4l2Output& operator=(const V4l2Output&) = delete;

  // The device must be an existing character device that accepts the
  // format; on failure `error` says why.
  bool Open(const std::filesystem::path& device, uint32_t width, uint32_t height, std::string* error);
  bool Write(const uint8_t* i420, size_t bytes);
  void Close();

 private:
  int fd_ = -1;
};

// One frame's trip: when the virtual camera got it and how long after its
// capture.
struct LatencySample {
  int64_t time_ms = 0;
  int64_t latency_ms = 0;
};

class VirtualCameraOutput {
 public:
  static constexpr uint32_t kWidth = 1920;
  static constexpr uint32_t kHeight = 1080;

  explicit VirtualCameraOutput(HostCounters* counters) : counters_(counters) {}

  // Creates the Y4M file (and opens the device). Done before the job.
  bool Open(const std::filesystem::path& y4m_path, uint32_t fps_num, uint32_t fps_den,
            const std::optional<std::filesystem::path>& v4l2_device, std::string* error);
  bool Start();
  void Stop();
  // Refused (false) while the output is stopped or the file failed.
  bool SendFrame(const VirtualCameraVideoFrame& frame);
  // Closes the file; false when a write failed.
  bool Close(std::string* error);

  uint64_t frames_written() const;
  std::vector<LatencySample> latencies() const;

 private:
  HostCounters* counters_;
  mutable std::mutex mutex_;  // guards everything below
  bool started_ = false;
  bool write_failed_ = false;
  Y4mWriter writer_;
  std::optional<V4l2Output> v4l2_;
  std::vector<uint8_t> i420_;
  std::vector<LatencySample> latencies_;
};

}  // namespace veldra_host
