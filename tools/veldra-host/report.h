// The end of a run: the summary on the console, summary.txt (one key=value a
// line, for scripts) and report.html (one self-contained page with the
// snapshot and charts of the frame rates and latencies over the job).
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "camera.h"
#include "host_counters.h"
#include "host_objects.h"
#include "results_folder.h"
#include "virtual_camera_output.h"

namespace veldra_host {

// What one run did, gathered at its end.
struct DemoRun {
  // Settings.
  std::string source;  // what the camera showed
  uint32_t fps_num = 30;
  uint32_t fps_den = 1;
  int32_t type = 2;
  double seconds = 0.0;
  uint64_t planned_frames = 0;
  FrameTimes times;  // when the camera takes each frame

  // Start-up clock times (ms).
  int64_t job_start_ms = 0;  // the start result arrived
  int64_t job_end_ms = 0;    // the end result arrived
  int64_t start_result_delay_ms = 0;

  // What happened.
  const HostCounters* counters = nullptr;
  std::map<int32_t, StatSeries> statistics;
  std::vector<LatencySample> latencies;
  std::vector<ResultRecord> end_results;
  uint64_t keep_alives = 0;
  int32_t encoder_kind = -1;
  uint64_t y4m_frames = 0;
  uint64_t output_dropped = 0;
  VirtualCameraOutput::Timing hand_over;  // inside SendVideoFrame, on the plug-in's thread
  VirtualCameraOutput::Timing write;      // the writer thread's write of one frame

  // Files, by their names in the results folder `out` once the run ends:
  // the plain names for a run that succeeded, marked ones ("failed",
  // "interrupted") otherwise.
  std::filesystem::path out;
  std::string mark;
  std::vector<Output> made;      // results written whole so far
  std::string external_logs;     // the log folder when ORVANE_LOG_PATH names it
  std::vector<std::string> removed;  // results not written whole, removed, and why
  bool pushed_exists = false;
  uint64_t pushed_bytes = 0;
  bool snapshot_written = false;

  // How the camera was paced ("its rate", "its timestamps", "a still
  // picture") and what the input's display matrix did.
  std::string pacing;
  std::string orientation;
  int interrupted_signal = 0;  // the signal that ended the job early, 0 when none
  std::string input_error;  // the --input file stopped the camera: why
  std::vector<std::string> failures;  // why the run failed; empty when it did not
};

// Where the planned frames went. Every frame the camera was due to take ends
// in exactly one of these, so they add up to planned_frames.
struct FrameAccount {
  uint64_t camera_late = 0;        // frame periods the camera missed
  uint64_t push_dropped = 0;       // given to the push path but never encoded
  uint64_t encode_failures = 0;    // encoded without a packet
  uint64_t cloud_lost = 0;         // packets that came back as no picture
  uint64_t not_shown = 0;          // pictures or camera frames the virtual camera did not show
  uint64_t shown = 0;              // frames the virtual camera showed
  uint64_t dropped_total = 0;      // planned_frames - shown
};
FrameAccount AccountFrames(const DemoRun& run);

// A host count held against what the plug-in or the cloud library reported.
struct Check {
  std::string what;
  std::string detail;
  bool ok = false;
  bool applicable = true;  // false: nothing to compare; neither agrees nor differs
};
std::vector<Check> CrossCheck(const DemoRun& run);

const char* StatisticName(int32_t key);

// The name `output` will have in the results folder.
std::string PlacedName(const DemoRun& run, Output output);
bool Made(const DemoRun& run, Output output);

// The figures and the checks on the console; then, once the results are in
// place, the files that are there.
void PrintSummary(const DemoRun& run, const FrameAccount& account, const std::vector<Check>& checks);
void PrintFiles(const DemoRun& run, const std::vector<std::filesystem::path>& placed);
// Written to `fd`, a new file, which is closed.
bool WriteSummaryText(const DemoRun& run, const FrameAccount& account, const std::vector<Check>& checks, int fd,
                      std::string* error);
bool WriteReportHtml(const DemoRun& run, const FrameAccount& account, const std::vector<Check>& checks,
                     const std::vector<uint8_t>& snapshot_png, int fd, std::string* error);

}  // namespace veldra_host
