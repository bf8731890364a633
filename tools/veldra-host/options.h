// The command line of veldra-host.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "video_frame_types.h"

namespace veldra_host {

struct DemoOptions {
  std::optional<std::filesystem::path> plugin;
  std::optional<std::filesystem::path> sdk_root;
  double seconds = 10.0;
  VideoFormat format = kVideoFormatYUY2;
  bool format_given = false;
  uint32_t width = 1280;
  uint32_t height = 720;
  bool size_given = false;
  // Frames per second as a fraction, e.g. 30000/1001.
  uint32_t fps_num = 30;
  uint32_t fps_den = 1;
  bool fps_given = false;
  int32_t type = 2;
  std::optional<std::filesystem::path> input;
  std::filesystem::path out = "out";
  std::optional<std::filesystem::path> v4l2;
  bool verbose = false;
  bool help = false;
};

// The text of --help.
std::string DemoUsage();

// Parses a frame rate "N" or "N/D" from 1 to 120 frames per second.
bool ParseFrameRate(const std::string& text, uint32_t* num, uint32_t* den);

// Parses the arguments. On a bad command line returns false and says why in
// `error` (one line, without the program's name).
bool ParseDemoOptions(int argc, char** argv, DemoOptions* options, std::string* error);

}  // namespace veldra_host
