// What the demo host counts on its own side of the plug-in, to show while the
// job runs and to hold against the statistics that the plug-in reports.
#pragma once

#include <atomic>
#include <cstdint>

#include "utils.h"

namespace veldra_host {

// A count of events and the start-up clock times of the first and the last.
class EventCounter {
 public:
  void Add() {
    const int64_t now = GetStartupElapsedTimeMilliSecond();
    int64_t unset = -1;
    first_ms_.compare_exchange_strong(unset, now);
    last_ms_.store(now);
    count_.fetch_add(1);
  }
  uint64_t count() const { return count_.load(); }
  int64_t first_ms() const { return first_ms_.load(); }  // -1 before the first event
  int64_t last_ms() const { return last_ms_.load(); }    // -1 before the first event

 private:
  std::atomic<uint64_t> count_{0};
  std::atomic<int64_t> first_ms_{-1};
  std::atomic<int64_t> last_ms_{-1};
};

struct HostCounters {
  std::atomic<int32_t> objects_held{0};  // operators, items and encoders not released yet

  // Camera.
  std::atomic<uint64_t> camera_frames{0};  // pictures taken
  std::atomic<uint64_t> camera_late{0};    // frame periods skipped because the camera thread was late
  std::atomic<uint64_t> camera_bunched{0};  // frames handed on less than half a period after the one before
  EventCounter push_sent;                  // frames given to SendVeldraVideo
  std::atomic<uint64_t> push_rejected{0};  // ... that it refused (result not 0)
  std::atomic<uint64_t> camera_path_sent{0};      // frames given to SendVirtualCameraVideo
  std::atomic<uint64_t> camera_path_rejected{0};  // ... that it refused

  // Encoder.
  std::atomic<uint64_t> encode_calls{0};
  EventCounter encoded;                    // calls that produced a packet
  std::atomic<uint64_t> encode_failures{0};
  std::atomic<uint64_t> key_frames{0};
  std::atomic<uint64_t> encoded_bytes{0};
  std::atomic<uint64_t> encode_us{0};

  // Virtual camera, applet item, notification sink.
  EventCounter virtual_camera_frames;      // frames accepted by the virtual camera
  std::atomic<uint64_t> virtual_camera_refused{0};
  std::atomic<uint64_t> applet_frames{0};
  std::atomic<uint64_t> applet_refused{0};
  EventCounter pulled_video;
  EventCounter audio_pieces;
  std::atomic<uint64_t> statistics_reported{0};
};

}  // namespace veldra_host
