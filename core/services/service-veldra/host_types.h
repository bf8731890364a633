// Records that the host core and the plug-in exchange: job and initialisation
// arguments, encoded packets, the live video configuration and the encoder
// description. Layouts are the host's (32-bit Windows); see layout_check.h.
#pragma once

#include <cstdint>

#include "layout_check.h"

// Arguments of the controller's Init. Value k sits at byte 4k; the cloud
// library and the host agree on their meaning, the controller only moves them.
struct VeldraInitArgs {
  int32_t values[18] = {};
  uint8_t flag = 0;
};
VELDRA_CHECK_SIZE(VeldraInitArgs, 76);
VELDRA_CHECK_OFFSET(VeldraInitArgs, values, 0);
VELDRA_CHECK_OFFSET(VeldraInitArgs, flag, 72);

// Arguments of StartJob. The job values are opaque to the controller; the
// first must not be 0.
struct StartJobArgs {
  int32_t values[8] = {};        // bytes 0 to 28
  int32_t extra_values[3] = {};  // bytes 32, 36, 40
  bool use_hardware_encoder = false;
  uint8_t flag_value = 0;
};
VELDRA_CHECK_SIZE(StartJobArgs, 48);
VELDRA_CHECK_OFFSET(StartJobArgs, values, 0);
VELDRA_CHECK_OFFSET(StartJobArgs, extra_values, 32);
VELDRA_CHECK_OFFSET(StartJobArgs, use_hardware_encoder, 44);
VELDRA_CHECK_OFFSET(StartJobArgs, flag_value, 45);

// An encoded packet: the encoder's output record, also the layout in which the
// host's data source delivers audio and video packets.
struct EncodedVideoPacket {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  alignas(8) int64_t pts = 0;     // first time value
  alignas(8) int64_t dts = 0;     // second time value
  int32_t param_a = 0;            // 30 before an encode
  int32_t param_b = 0;            // 1 before an encode
  int32_t param_c = 0;            // 1 before an encode
  uint8_t reserved_a[4] = {};
  int32_t frame_flags = 0;        // set by the encoder, passed on first
  uint8_t reserved_b[36] = {};
  alignas(8) int64_t capture_time = 0;
};
VELDRA_CHECK_SIZE(EncodedVideoPacket, 88);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, data, 0);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, size, 4);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, pts, 8);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, dts, 16);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, param_a, 24);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, param_b, 28);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, param_c, 32);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, reserved_a, 36);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, frame_flags, 40);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, reserved_b, 44);
VELDRA_CHECK_OFFSET(EncodedVideoPacket, capture_time, 80);

// The host's live video configuration. The controller pre-fills the defaults
// and lets the configuration source overwrite them.
struct LiveVideoConfig {
  uint32_t fps_num = 30;
  uint32_t fps_den = 1;
  int32_t video_width = 1920;
  int32_t video_height = 1080;
  int32_t encoder_width = 1920;
  int32_t encoder_height = 1080;
  bool flag = true;
  int32_t value_a = 2;
  int32_t value_b = 2;
  int32_t value_c = 2;
  int32_t value_d = 4;
  int32_t bit_rate = 3000;
  int32_t value_e = 0;
};
VELDRA_CHECK_SIZE(LiveVideoConfig, 52);
VELDRA_CHECK_OFFSET(LiveVideoConfig, fps_num, 0);
VELDRA_CHECK_OFFSET(LiveVideoConfig, fps_den, 4);
VELDRA_CHECK_OFFSET(LiveVideoConfig, video_width, 8);
VELDRA_CHECK_OFFSET(LiveVideoConfig, video_height, 12);
VELDRA_CHECK_OFFSET(LiveVideoConfig, encoder_width, 16);
VELDRA_CHECK_OFFSET(LiveVideoConfig, encoder_height, 20);
VELDRA_CHECK_OFFSET(LiveVideoConfig, flag, 24);
VELDRA_CHECK_OFFSET(LiveVideoConfig, value_a, 28);
VELDRA_CHECK_OFFSET(LiveVideoConfig, value_b, 32);
VELDRA_CHECK_OFFSET(LiveVideoConfig, value_c, 36);
VELDRA_CHECK_OFFSET(LiveVideoConfig, value_d, 40);
VELDRA_CHECK_OFFSET(LiveVideoConfig, bit_rate, 44);
VELDRA_CHECK_OFFSET(LiveVideoConfig, value_e, 48);

// What the controller tells a new encoder about the stream.
struct VideoEncoderInfo {
  int32_t fps = 0;
  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_rate = 0;
  bool flag = false;   // always false
  int32_t value = 0;   // always 7
};
VELDRA_CHECK_SIZE(VideoEncoderInfo, 24);
VELDRA_CHECK_OFFSET(VideoEncoderInfo, fps, 0);
VELDRA_CHECK_OFFSET(VideoEncoderInfo, width, 4);
VELDRA_CHECK_OFFSET(VideoEncoderInfo, height, 8);
VELDRA_CHECK_OFFSET(VideoEncoderInfo, bit_rate, 12);
VELDRA_CHECK_OFFSET(VideoEncoderInfo, flag, 16);
VELDRA_CHECK_OFFSET(VideoEncoderInfo, value, 20);

// Second argument of the applet operator's AddAppletItem.
struct AppletItemParam {
  int32_t value = 0;
  const char* text = "";
};
VELDRA_CHECK_SIZE(AppletItemParam, 8);
VELDRA_CHECK_OFFSET(AppletItemParam, value, 0);
VELDRA_CHECK_OFFSET(AppletItemParam, text, 4);

// The host's window information record. Only its presence is tested.
struct WindowInfo;
