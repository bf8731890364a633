// One demo job from start to end: the plug-in loaded by path, the host's
// objects, the camera, the job itself and the results.
#pragma once

#include <filesystem>

#include "interruption.h"
#include "options.h"
#include "veldra_service.h"

namespace veldra_host {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Checks the inputs, runs the job with the loaded plug-in's entry and writes
// its results into options.out. Returns the exit status: 0 when the job ran
// and every check agrees, 1 when it failed (the console names why), 2 when
// an input was refused before anything was written, 128 + the signal's
// number when a signal ended the job.
int RunDemo(const DemoOptions& options, GetLiveServiceFunction get_live_service, Interruption* interruption);

}  // namespace veldra_host
