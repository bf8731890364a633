// Records exchanged with the cloud library and relayed to the host's
// notification sink. Every record is the caller's and valid only during the
// call that passes it. Layouts are 32-bit Windows ones; see layout_check.h.
#pragma once

#include <cstdint>

#include "layout_check.h"

// Cloud video format codes of a pulled frame.
enum CloudVideoFormat : int32_t {
  kCloudVideoFormatI420 = 3,
  kCloudVideoFormatNV12 = 7,
  kCloudVideoFormatRGBA = 19,
  kCloudVideoFormatPacked32 = 20,
};

// Cloud initialisation record, built by the controller from VeldraInitArgs.
struct VeldraInitConfig {
  int32_t value_0 = 0;
  int32_t reserved = 0;       // takes nothing from the host; always 0
  int32_t value_2 = 0;
  int32_t value_3 = 0;
  int32_t value_4 = 0;
  int32_t values_8_to_17[10] = {};
  uint8_t flag = 0;
  int32_t value_5 = 0;
};
VELDRA_CHECK_SIZE(VeldraInitConfig, 68);
VELDRA_CHECK_OFFSET(VeldraInitConfig, value_0, 0);
VELDRA_CHECK_OFFSET(VeldraInitConfig, reserved, 4);
VELDRA_CHECK_OFFSET(VeldraInitConfig, value_2, 8);
VELDRA_CHECK_OFFSET(VeldraInitConfig, value_3, 12);
VELDRA_CHECK_OFFSET(VeldraInitConfig, value_4, 16);
VELDRA_CHECK_OFFSET(VeldraInitConfig, values_8_to_17, 20);
VELDRA_CHECK_OFFSET(VeldraInitConfig, flag, 60);
VELDRA_CHECK_OFFSET(VeldraInitConfig, value_5, 64);

// The start request for the cloud object.
struct StartJobInfo {
  int32_t values[8] = {};          // StartJobArgs bytes 0 to 28
  int32_t reserved = 0;            // always 0
  int32_t video_width = 0;
  int32_t video_height = 0;
  uint32_t fps = 0;
  int32_t bit_rate = 0;
  int32_t audio_channels = 0;      // always 2
  int32_t audio_sample_rate = 0;   // always 44100
  int32_t init_value = 0;
  int32_t extra_values[3] = {};    // StartJobArgs bytes 32, 36, 40
  uint8_t flag_value = 0;          // StartJobArgs byte 45
};
VELDRA_CHECK_SIZE(StartJobInfo, 80);
VELDRA_CHECK_OFFSET(StartJobInfo, values, 0);
VELDRA_CHECK_OFFSET(StartJobInfo, reserved, 32);
VELDRA_CHECK_OFFSET(StartJobInfo, video_width, 36);
VELDRA_CHECK_OFFSET(StartJobInfo, video_height, 40);
VELDRA_CHECK_OFFSET(StartJobInfo, fps, 44);
VELDRA_CHECK_OFFSET(StartJobInfo, bit_rate, 48);
VELDRA_CHECK_OFFSET(StartJobInfo, audio_channels, 52);
VELDRA_CHECK_OFFSET(StartJobInfo, audio_sample_rate, 56);
VELDRA_CHECK_OFFSET(StartJobInfo, init_value, 60);
VELDRA_CHECK_OFFSET(StartJobInfo, extra_values, 64);
VELDRA_CHECK_OFFSET(StartJobInfo, flag_value, 76);

// The result of a job operation.
struct JobResult {
  int32_t code = 0;               // 0 for success
  const char* message = nullptr;  // NUL-terminated, may be absent
};
VELDRA_CHECK_SIZE(JobResult, 8);
VELDRA_CHECK_OFFSET(JobResult, code, 0);
VELDRA_CHECK_OFFSET(JobResult, message, 4);

// An encoded video packet for the cloud object.
struct VideoPacketInfo {
  int32_t frame_flags = 0;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  alignas(8) int64_t pts = 0;
  alignas(8) int64_t dts = 0;
  alignas(8) int64_t capture_time = 0;
};
VELDRA_CHECK_SIZE(VideoPacketInfo, 40);
VELDRA_CHECK_OFFSET(VideoPacketInfo, frame_flags, 0);
VELDRA_CHECK_OFFSET(VideoPacketInfo, data, 4);
VELDRA_CHECK_OFFSET(VideoPacketInfo, size, 8);
VELDRA_CHECK_OFFSET(VideoPacketInfo, pts, 16);
VELDRA_CHECK_OFFSET(VideoPacketInfo, dts, 24);
VELDRA_CHECK_OFFSET(VideoPacketInfo, capture_time, 32);

// An encoded audio packet for the cloud object.
struct AudioPacketInfo {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  alignas(8) int64_t pts = 0;
  alignas(8) int64_t capture_time = 0;
};
VELDRA_CHECK_SIZE(AudioPacketInfo, 24);
VELDRA_CHECK_OFFSET(AudioPacketInfo, data, 0);
VELDRA_CHECK_OFFSET(AudioPacketInfo, size, 4);
VELDRA_CHECK_OFFSET(AudioPacketInfo, pts, 8);
VELDRA_CHECK_OFFSET(AudioPacketInfo, capture_time, 16);

// Pass-through requests from the host to the cloud object.
struct RequestAInfo {
  int32_t value_a = 0;
  int32_t value_b = 0;
  int32_t value_c = 0;
  uint8_t value_d = 0;
  uint8_t padding[3] = {};    // not copied
  uint8_t block[16] = {};
  int32_t value_e = 0;
  int32_t value_f = 0;
};
VELDRA_CHECK_SIZE(RequestAInfo, 40);
VELDRA_CHECK_OFFSET(RequestAInfo, value_a, 0);
VELDRA_CHECK_OFFSET(RequestAInfo, value_b, 4);
VELDRA_CHECK_OFFSET(RequestAInfo, value_c, 8);
VELDRA_CHECK_OFFSET(RequestAInfo, value_d, 12);
VELDRA_CHECK_OFFSET(RequestAInfo, block, 16);
VELDRA_CHECK_OFFSET(RequestAInfo, value_e, 32);
VELDRA_CHECK_OFFSET(RequestAInfo, value_f, 36);

struct RequestBInfo {
  uint8_t value_a = 0;
  int32_t value_b = 0;
  int32_t value_c = 0;
  uint8_t value_d = 0;
  uint8_t value_e = 0;
};
VELDRA_CHECK_SIZE(RequestBInfo, 16);
VELDRA_CHECK_OFFSET(RequestBInfo, value_a, 0);
VELDRA_CHECK_OFFSET(RequestBInfo, value_b, 4);
VELDRA_CHECK_OFFSET(RequestBInfo, value_c, 8);
VELDRA_CHECK_OFFSET(RequestBInfo, value_d, 12);
VELDRA_CHECK_OFFSET(RequestBInfo, value_e, 13);

struct RequestCInfo {
  int32_t value_a = 0;
  int32_t value_b = 0;
  int32_t value_c = 0;
};
VELDRA_CHECK_SIZE(RequestCInfo, 12);
VELDRA_CHECK_OFFSET(RequestCInfo, value_a, 0);
VELDRA_CHECK_OFFSET(RequestCInfo, value_b, 4);
VELDRA_CHECK_OFFSET(RequestCInfo, value_c, 8);

struct RequestDInfo {
  int32_t value_a = 0;
  int32_t value_b = 0;
};
VELDRA_CHECK_SIZE(RequestDInfo, 8);
VELDRA_CHECK_OFFSET(RequestDInfo, value_a, 0);
VELDRA_CHECK_OFFSET(RequestDInfo, value_b, 4);

struct RequestEInfo {
  int32_t value_a = 0;
};
VELDRA_CHECK_SIZE(RequestEInfo, 4);
VELDRA_CHECK_OFFSET(RequestEInfo, value_a, 0);

// Events relayed from the cloud library to the host's notification sink.
struct EventAInfo {
  int32_t value_a = 0;
  int32_t value_b = 0;
};
VELDRA_CHECK_SIZE(EventAInfo, 8);
VELDRA_CHECK_OFFSET(EventAInfo, value_a, 0);
VELDRA_CHECK_OFFSET(EventAInfo, value_b, 4);

struct EventBInfo {
  uint8_t value_a = 0;
  int32_t value_b = 0;
  int32_t value_c = 0;
};
VELDRA_CHECK_SIZE(EventBInfo, 12);
VELDRA_CHECK_OFFSET(EventBInfo, value_a, 0);
VELDRA_CHECK_OFFSET(EventBInfo, value_b, 4);
VELDRA_CHECK_OFFSET(EventBInfo, value_c, 8);

// A pulled video frame; its planes are stored one after another at `data`.
struct VideoDataInfo {
  uint32_t timestamp = 0;   // ms, start-up clock, zero-extended where used
  uint8_t* data = nullptr;
  uint32_t data_size = 0;
  uint32_t width = 0;       // also the first plane's line size
  uint32_t height = 0;
  int32_t format = 0;       // CloudVideoFormat code
  alignas(8) int64_t elapsed_time_ms = 0;
};
VELDRA_CHECK_SIZE(VideoDataInfo, 32);
VELDRA_CHECK_OFFSET(VideoDataInfo, timestamp, 0);
VELDRA_CHECK_OFFSET(VideoDataInfo, data, 4);
VELDRA_CHECK_OFFSET(VideoDataInfo, data_size, 8);
VELDRA_CHECK_OFFSET(VideoDataInfo, width, 12);
VELDRA_CHECK_OFFSET(VideoDataInfo, height, 16);
VELDRA_CHECK_OFFSET(VideoDataInfo, format, 20);
VELDRA_CHECK_OFFSET(VideoDataInfo, elapsed_time_ms, 24);

// A pulled video frame as the host's notification sink receives it.
struct VideoDataNotifyInfo {
  uint32_t timestamp = 0;
  uint8_t* data = nullptr;
  uint32_t data_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t format = 0;       // sink code: 0 packed, 1 NV12, 2 I420
};
VELDRA_CHECK_SIZE(VideoDataNotifyInfo, 24);
VELDRA_CHECK_OFFSET(VideoDataNotifyInfo, timestamp, 0);
VELDRA_CHECK_OFFSET(VideoDataNotifyInfo, data, 4);
VELDRA_CHECK_OFFSET(VideoDataNotifyInfo, data_size, 8);
VELDRA_CHECK_OFFSET(VideoDataNotifyInfo, width, 12);
VELDRA_CHECK_OFFSET(VideoDataNotifyInfo, height, 16);
VELDRA_CHECK_OFFSET(VideoDataNotifyInfo, format, 20);

// A pulled piece of audio; relayed to the sink field by field.
struct AudioDataInfo {
  uint32_t value_a = 0;
  uint32_t value_b = 0;
  uint32_t value_c = 0;
  float value_d = 0.0f;
};
VELDRA_CHECK_SIZE(AudioDataInfo, 16);
VELDRA_CHECK_OFFSET(AudioDataInfo, value_a, 0);
VELDRA_CHECK_OFFSET(AudioDataInfo, value_b, 4);
VELDRA_CHECK_OFFSET(AudioDataInfo, value_c, 8);
VELDRA_CHECK_OFFSET(AudioDataInfo, value_d, 12);
