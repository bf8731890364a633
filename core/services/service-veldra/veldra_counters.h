// The controller's process-wide message counters and rate logs, shared by all
// controllers of the process.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#include "veldra_log.h"

namespace Service::counters {

extern veldra_log::CountedMessage virtual_camera_loss;          // frames dropped by SendVirtualCameraVideo
extern veldra_log::CountedMessage virtual_camera_send_failure;  // frames the output item refused
extern veldra_log::CountedMessage virtual_camera_rejected;      // unsafe camera frames
extern veldra_log::CountedMessage cloud_frame_loss;             // frames dropped by SendVeldraVideo
extern veldra_log::CountedMessage cloud_rejected;               // unsafe camera frames
extern veldra_log::CountedMessage encode_failure;               // failed encodes (limit 1000)
extern veldra_log::CountedMessage pull_rejected;                // unsafe pulled frames
extern veldra_log::CountedMessage call_after_release;           // host calls once a Release began

// The arrival-rate log of a pulled stream: due once per 1001 calls, with the
// average interval since the last report (or since the first call).
class PullRateLog {
 public:
  // Counts one call; true with the figures when a report is due. An average
  // below one millisecond reports 0 frames per second.
  bool Tick(int64_t* average_interval_ms, int32_t* frames_per_second);
  void ResetForTesting();

 private:
  std::atomic<uint32_t> calls_{0};
  std::atomic<int64_t> last_report_ms_{0};
  std::atomic<bool> started_{false};
  std::mutex start_mutex_;
};

extern PullRateLog pull_video_rate;
extern PullRateLog pull_audio_rate;

}  // namespace Service::counters
