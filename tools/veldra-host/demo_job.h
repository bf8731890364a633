// One demo job from start to end: the plug-in loaded by path, the host's
// objects, the camera, the job itself and the results.
#pragma once

#include <filesystem>

#include "options.h"

namespace veldra_host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Runs the job and writes its results into options.out. Returns the exit
// status.
int RunDemo(const DemoOptions& options, const std::filesystem::path& plugin_path);

}  // namespace veldra_host
