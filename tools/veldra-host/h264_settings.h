// The openh264 settings of the demo host's encoder, shared with its
// benchmark (bench/encoder_bench.cpp) so that what is measured is what runs.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>

namespace veldra_host {

struct H264Settings {
  int32_t width = 1920;
  int32_t height = 1080;
  int32_t fps = 30;
  int32_t kbps = 3000;
  // Worker threads of the codec, and slices per picture: threads only help
  // with as many slices (one slice is coded by one thread).
  int32_t threads = 1;
  int32_t slices = 1;
  // Leaves out scene-change and background detection and adaptive
  // quantisation, which cost time and matter little for a live camera.
  bool lean = false;
};

// The settings of the host's encoder: 4 threads (fewer on a machine with
// fewer CPUs) and twice as many slices, lean.
H264Settings HostH264Settings(int32_t width, int32_t height, int32_t fps, int32_t kbps);

// Fills `param` (which GetDefaultParams has filled first) for one spatial
// and temporal layer, constrained baseline, bit-rate control without frame
// skipping and a key frame every `key_frame_seconds`.
void FillH264Params(const H264Settings& settings, int key_frame_seconds, SEncParamExt* param);

}  // namespace veldra_host
