// One demo job from start to end: the plug-in loaded by path, the host's
// objects, the camera, the job itself and the results.
#pragma once

#include <filesystem>

#include "options.h"
#include "veldra_service.h"

namespace veldra_host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Checks the inputs, runs the job with the loaded plug-in's entry and writes
// its results into options.out. Returns the exit status.
int RunDemo(const DemoOptions& options, GetLiveServiceFunction get_live_service);

}  // namespace veldra_host
