/*
 * Runs one job of a Veldra plug-in from checked options to published results. RunDemo refuses bad
 * input first, opens temporary result files, then passes the entry function to RunPlugin, which
 * obtains service, provider and controller in turn and lends the controller to DemoJob::Run. There
 * a camera pushes frames while the calling thread shows progress, drains the pipeline and ends the
 * job. The threads meet in the shared HostCounters and NotifySink, while DemoRun gathers failures
 * and figures. Only after the plug-in is released are outputs closed, compared, reported and put
 * in place, so the figures are final by then.
 */
#include "demo_job.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "camera.h"
#include "console.h"
#include "host_counters.h"
#include "host_interfaces.h"
#include "host_objects.h"
#include "host_types.h"
#include "platform/native_library.h"
#include "png_writer.h"
#include "report.h"
#include "service_interfaces.h"
#include "utils.h"
#include "veldra_service.h"
#include "virtual_camera_output.h"
#include "interruption.h"
#include "media_source.h"
#include "results_folder.h"
#include "y4m.h"

namespace fs = std::filesystem;

namespace veldra_host {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The controller's arguments of Create: the owner and the item value.
constexpr int32_t kOwnerId = 1;
constexpr int32_t kItemValue = 100;
constexpr int32_t kVeldraControllerKind = 0;
constexpr int32_t kJobId = 1;  // the first job value, which must not be 0

// The failure messages in Run and EndJob spell these limits out as "5 s", so a changed value needs
// its text changed too.
constexpr milliseconds kStartResultTimeout{5000};
constexpr milliseconds kEndResultTimeout{5000};
// After the controller's own end result, how long the cloud library's may take.
constexpr milliseconds kCloudEndResultTimeout{1000};
// After the camera's last frame: how long the pipeline may take to empty, and
// how long nothing must move before it counts as empty.
constexpr milliseconds kDrainTimeout{3000};
// Must stay shorter than kDrainTimeout, or Drain could never see a long enough quiet spell before
// its deadline.
constexpr milliseconds kDrainQuiet{200};

// RunDemo points this variable at the temporary file of Output::kPushed before the plug-in is
// entered, and later compares that file's size with the encoder's byte count.
constexpr char kRecordVariable[] = "VELDRA_LOOPBACK_RECORD";

// Replaces a value the variable already has, on both platforms. Windows takes wide strings, hence
// the conversion from UTF-8. False means the environment was not changed.
bool SetEnvironment(const char* name, const std::string& value) {
#if defined(_WIN32)
  return _wputenv_s(Utf8ToWide(name).c_str(), Utf8ToWide(value).c_str()) == 0;
#else
  return setenv(name, value.c_str(), 1) == 0;
#endif
}

// Passing a null pointer for %s is undefined in printf-style formatting, so text from the plug-in
// goes through here before it is printed.
const char* OrNull(const char* text) { return text != nullptr ? text : "(null)"; }

// The status line: what the job has done so far.
class StatusLine {
 public:
  // The first sample says that no frame had been shown at the start. It gives the first call of
  // Text something to measure the rate against.
  StatusLine(const HostCounters& counters, int64_t start_ms) : counters_(counters), start_ms_(start_ms) {
    recent_.emplace_back(start_ms, 0);
  }

  // Every call adds a sample to the window, so calling it changes later rates. The rate is the
  // growth of the virtual camera's count between the oldest kept sample and now.
  std::string Text() {
    const int64_t now_ms = GetStartupElapsedTimeMilliSecond();
    const uint64_t shown = counters_.virtual_camera_frames.count();
    recent_.emplace_back(now_ms, shown);
    while (recent_.size() > 2 && now_ms - recent_[1].first >= 1000) recent_.pop_front();
    // The loop above leaves as the front the newest sample at least 1000 ms old, if there is one.
    // With samples every 250 ms, the call at 1250 ms drops the sample of 0 and keeps that of 250.
    // 30 frames shown since then give 30 * 1000 / 1000 = 30.0 fps. A span of 0 gives 0 instead of
    // a division by zero.
    const double span_ms = static_cast<double>(now_ms - recent_.front().first);
    const double fps = span_ms > 0 ? static_cast<double>(shown - recent_.front().second) * 1000.0 / span_ms : 0.0;
    // The counters move while they are read, so the figures of one line can be a frame or so
    // apart.
    const uint64_t pushed = counters_.push_sent.count();
    const uint64_t encode_calls = counters_.encode_calls.load();
    // One frame may be in the encoder's hands right now.
    const uint64_t dropped =
        counters_.camera_late.load() + (pushed > encode_calls + 1 ? pushed - encode_calls - 1 : 0);
    // With 2 late frames, 100 pushed and 97 encode calls, the dropped figure is 2 + (100 - 97 - 1)
    // = 4. The comparison before the subtraction keeps the unsigned result from wrapping round
    // when the encoder has kept up.
    return Format("%6.1f s | pushed %llu | dropped %llu | encoded %llu | pulled %llu | virtual camera %llu | %.1f fps",
                  static_cast<double>(now_ms - start_ms_) / 1000.0, static_cast<unsigned long long>(pushed),
                  static_cast<unsigned long long>(dropped),
                  static_cast<unsigned long long>(counters_.encoded.count()),
                  static_cast<unsigned long long>(counters_.pulled_video.count()),
                  static_cast<unsigned long long>(shown), fps);
  }

 private:
  const HostCounters& counters_;
  const int64_t start_ms_;
  std::deque<std::pair<int64_t, uint64_t>> recent_;
};

// Carries one controller through its job and writes what happens into the DemoRun. Failures are
// collected instead of thrown, so RunPlugin can still release the plug-in's objects after any of
// them.
class DemoJob {
 public:
  DemoJob(const DemoOptions& options, DemoRun* run, HostCounters* counters, NotifySink* sink,
          const Interruption* interruption)
      : options_(options), run_(run), counters_(counters), sink_(sink), interruption_(interruption) {}

  // Init, type, start, camera, end: everything between the controller's
  // creation and its release. An interruption ends it as a host ends a job:
  // the camera stops, EndJob is called, and the controller is released.
  void Run(Service::IServiceControllerVeldra* controller, std::unique_ptr<FrameSource> source) {
    const VeldraInitArgs init_args{};
    const int32_t init = controller->Init(&init_args, sink_);
    PrintLine("controller: Init -> %d", init);
    // No job exists yet at this point, so a failed Init returns without EndJob. The same holds for
    // the interruption check before StartJob and for a StartJob that is refused.
    if (init != 0) {
      Fail(Format("the controller's Init returned %d", init));
      return;
    }
    PrintLine("controller: SetAppletVideoEnabled(true) -> %d", controller->SetAppletVideoEnabled(true));
    PrintLine("controller: SetVirtualCameraVideoType(%d) -> %d", options_.type,
              controller->SetVirtualCameraVideoType(options_.type));

    if (interruption_->interrupted()) return;
    StartJobArgs args{};
    args.values[0] = kJobId;
    // This host has no hardware encoder: asking for one first takes the
    // plug-in's fallback to software.
    args.use_hardware_encoder = true;
    // Taken before the call, so the start delay includes the time StartJob itself needs.
    const int64_t requested_ms = GetStartupElapsedTimeMilliSecond();
    const int32_t started = controller->StartJob(&args);
    PrintLine("controller: StartJob -> %d", started);
    if (started != 0) {
      Fail(Format("StartJob returned %d", started));
      return;
    }
    ResultRecord start_result;
    // StartJob only accepts the request; the outcome arrives through the sink. The wait also gives
    // up on an interruption, which is why only an uninterrupted one counts as a failure. From here
    // on every way out goes through EndJob, because the job was accepted.
    if (!sink_->WaitForStartResult(kStartResultTimeout, &start_result)) {
      if (!interruption_->interrupted()) Fail("no start result within 5 s");
      EndJob(controller);
      return;
    }
    run_->start_result_delay_ms = start_result.time_ms - requested_ms;
    if (start_result.code != 0) {
      Fail(Format("the start result was %d '%s'", start_result.code, start_result.message.c_str()));
      EndJob(controller);
      return;
    }
    run_->job_start_ms = GetStartupElapsedTimeMilliSecond();
    // A signal may have come between the start result and here. The job is then ended before a
    // camera is made.
    if (interruption_->interrupted()) {
      EndJob(controller);
      return;
    }
    PrintLine("job: started %lld ms after the request; the camera runs for %.2f s (%llu frames)",
              static_cast<long long>(run_->start_result_delay_ms), options_.seconds,
              static_cast<unsigned long long>(run_->planned_frames));

    // The camera takes over the frame source. On the earlier returns the source is destroyed with
    // this function's parameter, without a frame having been read from it.
    Camera camera(std::move(source), run_->times, run_->planned_frames, counters_);
    const int32_t type = options_.type;
    HostCounters* counters = counters_;
    // The callback runs while this thread is in ShowProgress, so it captures plain copies and
    // touches only the controller and the counters. The controller must therefore stay alive until
    // Join has returned.
    camera.Start([controller, type, counters](const VideoFrameData& frame) {
      // For the camera type each frame goes out twice: once straight to the virtual camera and
      // once to the job with to_virtual_camera false. For the none type a single call serves both,
      // with the flag true. Any other type sends the frame to the job alone.
      if (type == kVirtualCameraVideoCamera) {
        ++counters->camera_path_sent;
        if (controller->SendVirtualCameraVideo(&frame) != 0) ++counters->camera_path_rejected;
      }
      // Counted before the call, so a frame that is already inside the plug-in is never missing
      // from the pushed figure when an encode call is counted for it.
      counters->push_sent.Add();
      if (controller->SendVeldraVideo(&frame, /*to_virtual_camera=*/type == kVirtualCameraVideoNone) != 0) {
        ++counters->push_rejected;
      }
    });
    ShowProgress(camera);
    // Join comes before the error is read and before EndJob: after it no callback can still send a
    // frame to a job that is ending.
    camera.Join();
    if (!camera.error().empty()) {
      // Set only when there is an input file. RunDemo relies on this when it dereferences
      // options.input to print the error; a test pattern's failure is reported as a general
      // failure alone.
      if (options_.input) run_->input_error = camera.error();
      Fail("the camera stopped: " + camera.error());
    }
    // An interrupted job skips the wait, and frames still under way are given up so that the end
    // comes quickly.
    if (!interruption_->interrupted()) Drain();
    EndStatus();
    EndJob(controller);
  }

  // Adds a reason and goes on. One entry is enough to make the exit status kExitFailed, unless a
  // signal ended the run.
  void Fail(const std::string& why) { run_->failures.push_back(why); }

 private:
  // Returns when the camera has finished by itself or has been told to stop. The caller still has
  // to join it.
  void ShowProgress(Camera& camera) {
    StatusLine status(*counters_, run_->job_start_ms);
    // A terminal gets the line four times a second; output that goes to a file or a pipe gets it
    // once a second, which keeps a log short.
    const milliseconds tick = StdoutIsTerminal() ? milliseconds(250) : milliseconds(1000);
    Clock::time_point next = Clock::now() + tick;
    while (camera.running()) {
      // This sleep bounds how late an interruption or the camera's end is noticed, independently
      // of how often the line is shown.
      std::this_thread::sleep_for(milliseconds(20));
      if (interruption_->interrupted()) {
        camera.Stop();
        PrintLine("host: camera stopped (%s)", Interruption::Name(interruption_->signal()));
        break;
      }
      if (Clock::now() >= next) {
        ShowStatus(status.Text());
        // Counted on from the planned time and not from now, so the delay of each poll does not
        // add up over a long job.
        next += tick;
      }
    }
    // Shows the state at the end, which the last tick may have missed by almost a whole interval.
    ShowStatus(status.Text());
  }

  // Waits until the frames still in the plug-in and the cloud have come out.
  void Drain() {
    // Two clocks run here: the deadline is fixed, while quiet_since starts again at each change.
    // If the last counter moves 150 ms after the start, the wait ends at about 350 ms, well before
    // the 3 s limit.
    const Clock::time_point deadline = Clock::now() + kDrainTimeout;
    Clock::time_point quiet_since = Clock::now();
    // A change in any of these four counts means a frame is still moving. Refused frames belong
    // here too, since a refusal is also a frame reaching the end of its way.
    auto state = [this] {
      return std::make_tuple(counters_->encode_calls.load(), counters_->pulled_video.count(),
                             counters_->virtual_camera_frames.count(), counters_->virtual_camera_refused.load());
    };
    auto last = state();
    while (Clock::now() < deadline && !interruption_->interrupted()) {
      std::this_thread::sleep_for(milliseconds(10));
      const auto now_state = state();
      if (now_state != last) {
        last = now_state;
        quiet_since = Clock::now();
      }
      // For the pull type silence is not enough: with 300 frames encoded and 290 pulled, the wait
      // goes on even if nothing moved for 200 ms, because the missing 10 may still be on their
      // way. The other types depend on the quiet time alone.
      const bool pulled_all = options_.type != kVirtualCameraVideoPull ||
                              counters_->pulled_video.count() >= counters_->encoded.count();
      if (pulled_all && Clock::now() - quiet_since >= kDrainQuiet) return;
    }
    PrintLine("job: frames were still under way %lld ms after the camera stopped",
              static_cast<long long>(kDrainTimeout.count()));
  }

  void EndJob(Service::IServiceControllerVeldra* controller) {
    PrintLine("controller: EndJob -> %d", controller->EndJob());
    // The number is the total of end results to wait for, so the later call with 2 asks for one
    // more and not for two more. That second wait's outcome is ignored: a missing result from the
    // cloud library does not fail the run.
    if (!sink_->WaitForEndResults(1, kEndResultTimeout)) {
      Fail("no end result within 5 s");
    } else {
      // The controller reports the end itself; the cloud library's own
      // result, with its final figures before it, follows.
      sink_->WaitForEndResults(2, kCloudEndResultTimeout);
    }
    // Taken after the waits, so the job's end includes the time the end results took, also when
    // none came.
    run_->job_end_ms = GetStartupElapsedTimeMilliSecond();
  }

  // Nothing here is owned. RunDemo holds the objects behind these members and keeps them until the
  // job object is gone.
  const DemoOptions& options_;
  DemoRun* run_;
  HostCounters* counters_;
  NotifySink* sink_;
  const Interruption* interruption_;
};

// Takes one controller of the loaded plug-in through the job and releases
// everything again.
void RunPlugin(GetLiveServiceFunction get_live_service, HostContext* host_context, DemoJob* job,
               std::unique_ptr<FrameSource> source) {
  // Releases run in reverse order of creation: first the controller object, then the service. Each
  // failure falls through to the releases of what was already obtained; only a missing service
  // returns at once, as there is nothing to release.
  Service::IService* service = get_live_service();
  if (service == nullptr) {
    job->Fail("GetLiveService gave no service");
    return;
  }
  PrintLine("service: kind %d, id '%s', name '%s', version '%s'", service->GetKind(), OrNull(service->GetId()),
            OrNull(service->GetName()), OrNull(service->GetVersion()));
  PrintLine("service: Init -> %s", service->Init(host_context) ? "true" : "false");

  Core::IProvider* provider = service->GetProvider(0);
  if (provider == nullptr) {
    job->Fail("the service gave no provider");
  } else {
    PrintLine("provider: id '%s', name '%s'", OrNull(provider->GetId()), OrNull(provider->GetName()));
    Service::IServiceObject* object = provider->Create(kOwnerId, kItemValue);
    if (object == nullptr) {
      job->Fail("the provider created no controller");
    } else {
      PrintLine("controller: name '%s', kind %d", OrNull(object->GetName()), object->GetKind());
      // Kind 0 is the Veldra controller: the object hands out that interface.
      auto* controller =
          static_cast<Service::IServiceControllerVeldra*>(object->QueryController(kVeldraControllerKind));
      if (controller == nullptr) {
        job->Fail("the controller object gave no Veldra controller");
      } else {
        // Run returns only after its camera thread has been joined or was never started, so no
        // frame can reach the controller once the object below is released.
        job->Run(controller, std::move(source));
      }
      // Reached also when the object handed out no controller, since the object itself was created
      // either way. The controller pointer must not be used after this.
      object->Release();
      PrintLine("controller: released");
    }
  }
  service->Release();
  PrintLine("service: released");
}

// Why `out` cannot be a folder to write in, or empty when it can. Nothing
// is created: a folder that does not exist yet must be one that can be made.
std::string FolderProblem(const fs::path& out, fs::path* existing) {
  // Walks up from the wanted folder to the nearest path that exists. For /data/a/b with only /data
  // present, it tries b, then a, and stops at /data, which becomes the folder to test for space
  // and write access.
  std::error_code error;
  fs::path probe = out;
  while (true) {
    const fs::file_status status = fs::status(probe, error);
    // Checked before the error code, because a missing path may set that code as well and is an
    // expected case here. Any other error ends the search.
    if (status.type() == fs::file_type::not_found) {
      // A root is its own parent and a one-part relative path has none. Without this test the loop
      // would not end for them.
      if (!probe.has_parent_path() || probe.parent_path() == probe) return "no folder of it exists";
      probe = probe.parent_path();
      continue;
    }
    if (error) return error.message();
    if (status.type() != fs::file_type::directory) {
      return probe == out ? "it is not a folder" : "'" + Printable(PathToUtf8(probe)) + "' is not a folder";
    }
    break;
  }
  *existing = probe;
#if !defined(_WIN32)
  // Making an entry in a folder takes both write and search permission, so both are asked for.
  if (access(probe.c_str(), W_OK | X_OK) != 0) {
    return (probe == out ? std::string("it cannot be written: ")
                         : "'" + Printable(PathToUtf8(probe)) + "' cannot be written: ") +
           std::strerror(errno);
  }
#endif
  return {};
}

// The input is not a file the run would replace or remove.
std::string SameAsAResult(const InputFile& input, const fs::path& out) {
  // Compares ids and not paths, so the input is recognised even when it was named by a different
  // path from the result's.
  for (const auto& [id, name] : ResultFiles(out)) {
    if (id == input.id()) {
      return "it is " + Printable(name) + " in --out, which this run would replace or remove: copy it elsewhere first";
    }
  }
  return {};
}

// The results written whole, by what is in their temporary files now.
void FileOutput(ResultsFolder* results, Output output, const std::vector<uint8_t>& bytes, DemoRun* run) {
  std::string error;
  // A negative descriptor skips the write, and both failures leave their reason in the same
  // string. The output then goes on two lists: failures, which decides the exit status, and
  // removed, which tells the reader which result is missing.
  const int fd = results->CreateTemp(output, &error);
  if (fd >= 0 && WriteFileBytes(fd, bytes, &error)) {
    run->made.push_back(output);
    return;
  }
  results->RemoveTemp(output);
  run->failures.push_back(Format("%s: %s", OutputName(output), error.c_str()));
  run->removed.push_back(Format("%s: not written whole (%s)", OutputName(output), error.c_str()));
}

}  // namespace

int RunDemo(const DemoOptions& options, GetLiveServiceFunction get_live_service, Interruption* interruption) {
  HostCounters counters;
  DemoRun run;
  run.counters = &counters;
  run.type = options.type;
  run.seconds = options.seconds;

  // Everything is checked before anything is written: a refused run leaves
  // the results of the one before untouched and nothing of its own.
  std::error_code fs_error;
  // Made absolute for all later work, while messages show the path as the caller wrote it.
  const fs::path out = fs::absolute(options.out, fs_error);
  const std::string shown_out = Printable(PathToUtf8(options.out));
  fs::path existing_folder;
  {
    const std::string problem = fs_error ? fs_error.message() : FolderProblem(out, &existing_folder);
    if (!problem.empty()) {
      PrintErrorLine("veldra-host: --out '%s': %s", shown_out.c_str(), problem.c_str());
      return kExitUsage;
    }
  }
  // A log folder of the caller's must take the plug-in's and the encoder's
  // logs: the encoder cannot start without its log file.
  const char* log_variable = std::getenv("ORVANE_LOG_PATH");
  // An empty variable counts as unset: the logs then go to a folder among this run's results.
  const bool own_logs = log_variable == nullptr || *log_variable == '\0';
  if (!own_logs) {
    fs::path ignored;
    const fs::path logs = fs::absolute(PathFromUtf8(log_variable), fs_error);
    std::string problem = fs_error ? fs_error.message() : FolderProblem(logs, &ignored);
    const fs::path log_file = logs / "orvane_sdk.log";
    // symlink_status looks at a link itself, so a link to a missing target counts as present and
    // fails the access test that follows. A log file that does not exist yet is no problem, as the
    // folder has already been checked.
    if (problem.empty() && fs::exists(fs::symlink_status(log_file, fs_error)) &&
        access(log_file.c_str(), W_OK) != 0) {
      problem = "its orvane_sdk.log cannot be written: " + std::string(std::strerror(errno));
    }
    if (!problem.empty()) {
      PrintErrorLine("veldra-host: ORVANE_LOG_PATH '%s': %s", Printable(log_variable).c_str(), problem.c_str());
      return kExitUsage;
    }
    run.external_logs = log_variable;
  }

  // The camera.
  std::unique_ptr<FrameSource> source;
  InputFile input;
  run.times.fps_num = options.fps_num;
  run.times.fps_den = options.fps_den;
  run.pacing = "the rate";
  if (options.input) {
    const std::string shown_input = Printable(PathToUtf8(*options.input));
    MediaInfo info;
    std::string error;
    // The order matters: the file must be open before its id can be compared, and the costlier
    // check of its content comes last. The first step that fails ends the chain, so the message is
    // its own.
    if (!input.Open(*options.input, &error) || !(error = SameAsAResult(input, out)).empty() ||
        !CheckMediaFile(input, options.seconds, options.fps_given ? options.fps_num : 0, options.fps_den, &info,
                        &error)) {
      PrintErrorLine("veldra-host: --input '%s': %s", shown_input.c_str(), Printable(error).c_str());
      return kExitUsage;
    }
    // A rate given by the caller wins over the file's, and the defaults set above remain when the
    // file names none.
    if (!options.fps_given && info.fps_num != 0) {
      run.times.fps_num = info.fps_num;
      run.times.fps_den = info.fps_den;
    }
    if (info.still) {
      run.pacing = Format("a still picture, held at %s", options.fps_given ? "the --fps rate" : "the default rate");
    } else if (info.timed) {
      // A file with a variable rate is paced by its own time offsets instead of by even steps.
      run.times.offsets = info.offsets;
      run.times.pass_seconds = info.pass_seconds;
      run.pacing = "its timestamps (a variable rate; the rate shown is their mean)";
    } else {
      run.pacing = options.fps_given ? "the --fps rate" : "the rate " + info.rate_origin;
    }
    run.orientation = info.orientation;
    const VideoFormat format = options.format_given ? options.format : info.format;
    source = OpenMediaSource(input, info, format, &error);
    if (source == nullptr) {
      PrintErrorLine("veldra-host: --input '%s': %s", shown_input.c_str(), Printable(error).c_str());
      return kExitUsage;
    }
    run.source = Format("file %s (%s %s %ux%u, as %s)", Printable(PathToUtf8(options.input->filename())).c_str(),
                        info.codec.c_str(), info.pixel_format.c_str(), info.width, info.height,
                        CameraFormatName(format));
    PrintLine("host: --input checked: %llu frames decode", static_cast<unsigned long long>(info.frames_checked));
    if (!info.orientation.empty()) PrintLine("host: --input: %s", info.orientation.c_str());
  } else {
    source = MakePatternSource(options.format, options.width, options.height);
    run.source = Format("test pattern %s %ux%u", CameraFormatName(options.format), options.width, options.height);
  }
  // Copied only now, after the input may have changed the rate. The video file, the host setup and
  // the planned frame count must agree on it.
  run.fps_num = run.times.fps_num;
  run.fps_den = run.times.fps_den;
  run.planned_frames = run.times.FramesWithin(options.seconds);

  // Raw 1080p pictures take 3 MB each: a job that cannot fit is not begun.
  const uint64_t y4m_bytes =
      run.planned_frames * (static_cast<uint64_t>(VirtualCameraOutput::kWidth) * VirtualCameraOutput::kHeight * 3 / 2 + 6);
  // Asks about the nearest existing folder, since --out may not exist yet. At 1920 x 1080 a frame
  // takes 3110406 bytes, so 300 frames need 933121800, and the sixteenth on top raises the limit
  // to 991441912. If the free space cannot be read, the check is skipped.
  const fs::space_info space = fs::space(existing_folder, fs_error);
  if (!fs_error && space.available < y4m_bytes + (y4m_bytes >> 4)) {
    PrintErrorLine("veldra-host: --out '%s': virtual_camera.y4m would take %.1f GB, there are %.1f GB free: "
                   "choose fewer --seconds",
                   shown_out.c_str(), static_cast<double>(y4m_bytes) / 1e9,
                   static_cast<double>(space.available) / 1e9);
    return kExitUsage;
  }

  // The virtual camera's device.
  VirtualCameraOutput output(&counters);
  // Opened before the results folder is created, so a device that is refused leaves no folder
  // behind.
  if (options.v4l2) {
    std::string error;
    if (!output.OpenDevice(*options.v4l2, &error)) {
      PrintErrorLine("veldra-host: --v4l2 '%s': V4L2 device: %s", Printable(PathToUtf8(*options.v4l2)).c_str(),
                     Printable(error).c_str());
      return kExitUsage;
    }
  }

  // One run at a time per folder.
  ResultsFolder results;
  {
    std::string error;
    std::string holder;
    if (!results.Open(out, &error, &holder)) {
      // With a holder the folder belongs to another run that is still working in it, so nothing is
      // removed. Otherwise the folders made by this attempt are taken away again.
      if (holder.empty()) results.RemoveCreatedFolders();
      PrintErrorLine("veldra-host: --out '%s': %s%s", shown_out.c_str(), error.c_str(),
                     holder.empty() ? "" : ": wait for it to end, or choose another --out");
      return kExitUsage;
    }
  }
  // From here on a signal ends the job as a host would; a second one ends
  // the run at once, with its unfinished files removed. The results are put
  // in place whole, under this lock, which a second signal waits for.
  std::mutex placing;
  NotifySink sink(&counters, options.verbose);
  interruption->SetHandlers(
      [&](int signal) {
        PrintLine("host: %s: ending the job (camera, EndJob, Release); a second signal ends the run at once",
                  Interruption::Name(signal));
        // Wakes a wait in the sink, so DemoJob need not sit out its timeout before it sees the
        // interruption.
        sink.Interrupt();
      },
      [&](int signal) {
        // If the results are being published, this waits until they are all in place; without the
        // lock temporary files could vanish halfway through.
        std::lock_guard<std::mutex> lock(placing);
        results.RemoveTempsNow();
        PrintErrorLine("veldra-host: %s again: ended at once; its unfinished results were removed, the earlier "
                       "ones stay", Interruption::Name(signal));
      });
  // The handlers refer to placing, sink and results. This object is declared after them and so
  // destroyed before them, which clears the handlers on every return before their targets go.
  struct Unhandle {
    Interruption* interruption;
    ~Unhandle() { interruption->SetHandlers(nullptr, nullptr); }
  } unhandle{interruption};
  run.out = out;

  // The results' temporary files.
  {
    std::string error;
    const int y4m_fd = results.CreateTemp(Output::kVirtualCamera, &error);
    const int pushed_fd = y4m_fd >= 0 ? results.CreateTemp(Output::kPushed, &error) : -1;
    // Only the file's name is needed, for whoever opens it through the record variable, so the
    // descriptor is closed at once.
    if (pushed_fd >= 0) close(pushed_fd);
    const bool logs_ok = pushed_fd >= 0 && (!own_logs || results.CreateTempFolder(Output::kLogs, &error));
    if (!logs_ok || !output.Open(y4m_fd, run.fps_num, run.fps_den, run.planned_frames, &error)) {
      // Before output.Open has been called the descriptor is still this function's to close. From
      // that call on it is left to the output.
      if (y4m_fd >= 0 && !logs_ok) close(y4m_fd);
      results.RemoveTempsNow();
      PrintErrorLine("veldra-host: --out '%s': %s", shown_out.c_str(), Printable(error).c_str());
      return kExitFailed;
    }
  }
  // Libraries are given the temporary names by the folder's descriptor:
  // ASCII whatever bytes --out holds.
  if (own_logs) SetLogFilePath(Utf8ToWide(results.DescriptorPath(Output::kLogs)).c_str());
  if (!SetEnvironment(kRecordVariable, results.DescriptorPath(Output::kPushed))) {
    results.RemoveTempsNow();
    PrintErrorLine("veldra-host: cannot set %s", kRecordVariable);
    return kExitFailed;
  }
  PrintLine("host: results go to '%s'", Printable(PathToUtf8(out)).c_str());

  AppletPicture applet_picture;
  HostSetup setup;
  setup.output = &output;
  setup.applet_picture = &applet_picture;
  setup.fps_num = run.fps_num;
  setup.fps_den = run.fps_den;
  setup.verbose = options.verbose;
  // The setup points at output and applet_picture, which are declared earlier and therefore
  // outlive the context that uses them.
  HostContext host_context(&counters, setup);
  DemoJob job(options, &run, &counters, &sink, interruption);

  const Clock::time_point started = Clock::now();
  RunPlugin(get_live_service, &host_context, &job, std::move(source));
  const double wall_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Read once, so the report's mark, the checks and the exit status all speak of the same signal,
  // or of none.
  run.interrupted_signal = interruption->signal();

  // What the job left behind.
  std::string error;
  // Closed only after the plug-in is released, when no more frames can come from it. A failed
  // close keeps the file off the made list, which is what Publish works from.
  if (output.Close(&error)) {
    run.made.push_back(Output::kVirtualCamera);
  } else {
    run.failures.push_back("virtual camera: " + error);
    run.removed.push_back("virtual_camera.y4m: not written whole (" + error + ")");
  }
  run.y4m_frames = output.frames_written();
  run.output_dropped = output.frames_dropped();
  run.hand_over = output.hand_over_timing();
  run.write = output.write_timing();
  run.latencies = output.latencies();
  run.statistics = host_context.statistics().Snapshot();
  run.end_results = sink.end_results();
  run.keep_alives = sink.keep_alives();
  run.encoder_kind = sink.encoder_kind();
  // The file was created empty above, so its presence proves nothing; only a size over zero shows
  // that something was recorded.
  run.pushed_exists = results.TempSize(Output::kPushed, &run.pushed_bytes) && run.pushed_bytes > 0;

  std::vector<uint8_t> snapshot_png;
  {
    std::vector<uint8_t> rgb;
    uint32_t width = 0;
    uint32_t height = 0;
    // No picture from the applet is not a failure; the snapshot is then simply absent. The encoded
    // bytes are kept for the report even if writing the separate file fails.
    if (applet_picture.ToRgb(&rgb, &width, &height)) {
      if (!EncodePng(rgb.data(), width, height, width * 3, &snapshot_png, &error)) {
        run.failures.push_back("snapshot: " + error);
        snapshot_png.clear();
      } else {
        FileOutput(&results, Output::kSnapshot, snapshot_png, &run);
        run.snapshot_written = Made(run, Output::kSnapshot);
      }
    }
  }
  // The plug-in has released its controller and service by now, so any object or notification
  // still counted was never given back.
  if (counters.objects_held.load() != 0 || host_context.data_source().registered() != 0) {
    run.failures.push_back(Format("the plug-in kept %d host object(s) and %u data notification(s)",
                                  counters.objects_held.load(),
                                  static_cast<unsigned>(host_context.data_source().registered())));
  }
  // Added only when nothing else went wrong: after another failure or an interruption, the lack of
  // frames is a consequence and would hide the cause.
  if (run.failures.empty() && counters.virtual_camera_frames.count() == 0 && run.interrupted_signal == 0) {
    run.failures.push_back("the virtual camera showed no frame");
  }

  const FrameAccount account = AccountFrames(run);
  const std::vector<Check> checks = CrossCheck(run);
  for (const Check& check : checks) {
    // These enter the failures before the report is written, so its mark takes them into account.
    // Checks that do not apply to this kind of run are passed over.
    if (check.applicable && !check.ok) run.failures.push_back("check " + check.what + " differs: " + check.detail);
  }
  // The pushed stream is whole when it holds every byte the encoder made.
  if (run.pushed_exists && run.pushed_bytes == counters.encoded_bytes.load()) {
    run.made.push_back(Output::kPushed);
  } else if (run.pushed_exists) {
    run.removed.push_back(Format("pushed.h264: not whole (%llu of the %llu bytes the encoder made)",
                                 static_cast<unsigned long long>(run.pushed_bytes),
                                 static_cast<unsigned long long>(counters.encoded_bytes.load())));
  }
  if (own_logs) run.made.push_back(Output::kLogs);

  // The report, then the summary, each naming the files as they will be;
  // a report or summary that cannot be written fails the run, and the other
  // is written again to say so.
  for (int attempt = 0; attempt < 2; ++attempt) {
    // Worked out anew on each pass. If the summary fails on the first, the second writes the
    // report again under the mark "failed", unless the run was interrupted.
    run.mark = run.interrupted_signal != 0 ? "interrupted" : run.failures.empty() ? "" : "failed";
    const size_t failures_before = run.failures.size();
    // A second pass writes both files again, so their entries from the first are dropped;
    // otherwise a file could be listed twice or listed although its rewrite failed.
    run.made.erase(std::remove_if(run.made.begin(), run.made.end(),
                                  [](Output o) { return o == Output::kReport || o == Output::kSummary; }),
                   run.made.end());
    std::string write_error;
    int fd = results.CreateTemp(Output::kReport, &write_error);
    if (fd >= 0 && WriteReportHtml(run, account, checks, snapshot_png, fd, &write_error)) {
      run.made.push_back(Output::kReport);
    } else {
      results.RemoveTemp(Output::kReport);
      run.failures.push_back("report.html: " + write_error);
    }
    fd = results.CreateTemp(Output::kSummary, &write_error);
    if (fd >= 0 && WriteSummaryText(run, account, checks, fd, &write_error)) {
      run.made.push_back(Output::kSummary);
    } else {
      results.RemoveTemp(Output::kSummary);
      run.failures.push_back("summary.txt: " + write_error);
    }
    // No new failure means both files are written and say the same. Failures of a first pass stay
    // on the list, so the run counts as failed even when the second pass succeeds.
    if (run.failures.size() == failures_before) break;
    if (attempt == 1) {
      for (const Output o : {Output::kReport, Output::kSummary}) {
        if (!Made(run, o)) run.removed.push_back(Format("%s: not written whole", OutputName(o)));
      }
    }
  }
  PrintSummary(run, account, checks);
  std::vector<fs::path> placed;
  {
    std::lock_guard<std::mutex> lock(placing);
    std::vector<std::string> problems;
    // Problems met here come after the report and summary were written, so they show on the
    // console and in the exit status.
    placed = results.Publish(run.made, run.mark, &problems);
    for (const std::string& problem : problems) run.failures.push_back(problem);
  }
  PrintFiles(run, placed);
  PrintLine("host: done in %.1f s", wall_seconds);
  for (const std::string& failure : run.failures) {
    PrintErrorLine("veldra-host: failed: %s", Printable(failure).c_str());
  }
  if (!run.input_error.empty()) {
    PrintErrorLine("veldra-host: --input '%s': %s", Printable(PathToUtf8(*options.input)).c_str(),
                   Printable(run.input_error).c_str());
  }
  // A signal takes precedence over failures: SIGINT, number 2, gives 130 even if something else
  // failed as well.
  if (run.interrupted_signal != 0) return 128 + run.interrupted_signal;
  return run.failures.empty() ? kExitOk : kExitFailed;
}

}  // namespace veldra_host
