// What the host's virtual camera shows: every 1920 x 1080 NV12 frame that the
// plug-in sends while the output runs is written as I420 to a Y4M file and,
// when one was named, to a V4L2 loopback device. As a real virtual camera,
// SendFrame returns at once: it copies the frame into one of a few prepared
// slots and a writer thread of its own does the writing. When every slot is
// still waiting for the writer, the frame is dropped and counted, never
// waited for.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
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
  // Frames that may wait for the writer: about 130 ms at 60 fps.
  static constexpr size_t kQueueSlots = 8;

  explicit VirtualCameraOutput(HostCounters* counters) : counters_(counters) {}
  ~VirtualCameraOutput();
  VirtualCameraOutput(const VirtualCameraOutput&) = delete;
  VirtualCameraOutput& operator=(const VirtualCameraOutput&) = delete;

  // Opens the V4L2 device that is fed as well; done before anything is
  // written, so that a device that cannot be used leaves nothing behind.
  bool OpenDevice(const std::filesystem::path& v4l2_device, std::string* error);
  // Writes the Y4M file to `fd` (a new, empty file, which it takes over),
  // prepares the slots and room for `expected_frames` latency samples and
  // starts the writer. Done before the job.
  bool Open(int fd, uint32_t fps_num, uint32_t fps_den, uint64_t expected_frames, std::string* error);
  bool Start();
  void Stop();
  // Refused (false) while the output is stopped, after a write failed or for
  // a frame without its planes. Otherwise the frame is taken (true): queued
  // for the writer or, with every slot busy, dropped and counted.
  bool SendFrame(const VirtualCameraVideoFrame& frame);
  // Writes what is queued, ends the writer and closes the file; false, with
  // the reason, when a write failed.
  bool Close(std::string* error);

  uint64_t frames_written() const;
  uint64_t frames_dropped() const;  // taken but dropped for a full queue
  std::vector<LatencySample> latencies() const;
  // How long SendFrame kept its caller (the plug-in's thread), and how long
  // the writer took per frame: microseconds, mean and most.
  struct Timing {
    uint64_t calls = 0;
    uint64_t total_us = 0;
    uint64_t max_us = 0;
  };
  Timing hand_over_timing() const;
  Timing write_timing() const;

  // Tests: holds the writer before its next write until released.
  void HoldWriterForTest(bool hold);
  // Tests: runs on the writer's thread in every write, just before the
  // picture goes to the file.
  void SetWriteHookForTest(std::function<void()> hook);

 private:
  void WriterLoop();

  HostCounters* counters_;
  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  bool started_ = false;
  bool closing_ = false;
  bool hold_ = false;
  bool write_failed_ = false;
  Y4mWriter writer_;
  std::optional<V4l2Output> v4l2_;
  // A ring: the writer takes slots_[head_], producers fill the slot after
  // the `queued_` ones; a slot counts as queued until written.
  std::vector<std::vector<uint8_t>> slots_;
  size_t head_ = 0;
  size_t queued_ = 0;
  uint64_t written_ = 0;
  Timing hand_over_;
  Timing write_;
  uint64_t dropped_ = 0;
  std::vector<LatencySample> latencies_;
  std::function<void()> write_hook_;  // set before the writer runs
  std::thread thread_;
};

}  // namespace veldra_host
