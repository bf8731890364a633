// The host's software video encoder: H.264 (constrained baseline) with
// openh264. Made by the encoder factory for the software kind; the plug-in
// owns it until DestroyEncoder, which deletes it. EncodeFrame takes the
// plug-in's NV12 picture of the configured size.
#pragma once

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <vector>

#include "host_counters.h"
#include "host_interfaces.h"

class ISVCEncoder;

namespace veldra_host {

class H264Encoder final : public Core::VideoEncoder {
 public:
  explicit H264Encoder(HostCounters* counters);
  H264Encoder(const H264Encoder&) = delete;
  H264Encoder& operator=(const H264Encoder&) = delete;

  // Opens `log_folder`/`log_file_name` for appending and creates the codec.
  bool InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) override;
  // The NV12 picture in `frame` (configured width and height; line sizes at
  // least the width) becomes one packet: its bytes stay this encoder's until
  // the next call, both time values are the picture's timestamp and the
  // frame flags are 1 for a key frame, 0 otherwise.
  bool EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                   bool* got_output) override;
  void DestroyEncoder() override;
  // Size, frame rate and bit rate (kbit/s); the codec is set up here.
  bool SetEncoderInfo(const VideoEncoderInfo* info) override;

 private:
  void WarmUp();
  ~H264Encoder() override;

  void Log(const char* format, ...)
#if defined(__GNUC__)
      __attribute__((format(printf, 2, 3)))
#endif
      ;
  static void OnCodecTrace(void* context, int level, const char* text);

  HostCounters* counters_;
  ISVCEncoder* codec_ = nullptr;
  bool configured_ = false;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<uint8_t> i420_;       // the picture as the codec takes it
  std::vector<uint8_t> bitstream_;  // the last packet's bytes
  uint64_t frames_ = 0;
  uint64_t bytes_ = 0;
  uint64_t key_frames_ = 0;
  uint64_t encode_us_ = 0;
  uint64_t max_us_ = 0;
  uint64_t max_frame_ = 0;  // 1-based index of the slowest frame
  uint64_t key_max_us_ = 0;
  uint64_t slow_frames_ = 0;
  uint64_t slow_key_frames_ = 0;

  std::mutex log_mutex_;  // guards log_
  FILE* log_ = nullptr;
};

}  // namespace veldra_host
