// Job control: starting and ending the remote job, and the results that the
// cloud library reports back, relayed to the host on the task pumper's thread.
#include <cstring>
#include <optional>
#include <string>

#include "veldra.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::CatchAll;
using veldra_log::kLevelError;
using veldra_log::kLevelInfo;
using veldra_log::kLevelWarning;
using veldra_log::kSourceVeldra;

constexpr char kFnStartJob[] = "Service::ServiceVeldra::StartJob";
constexpr char kFnEndJob[] = "Service::ServiceVeldra::EndJob";
constexpr char kFnStartJobCallback[] = "Service::ServiceVeldra::StartJobCallback";
constexpr char kFnKeepAliveCallback[] = "Service::ServiceVeldra::KeepAliveCallback";
constexpr char kFnEndJobCallback[] = "Service::ServiceVeldra::EndJobCallback";
constexpr char kFnSignalHandShakeReady[] = "Service::ServiceVeldra::SignalHandShakeReady";

// StartJob sends these two audio values with each job; unlike the video values, they are not read
// from video_config_source_.
constexpr int32_t kAudioChannels = 2;
constexpr int32_t kAudioSampleRate = 44100;
// Must stay nonzero, because EndJobCallback takes code 0 as the only successful end.
constexpr int32_t kEndJobFailedCode = 4;

// A job result as a task carries it: the code and its own copy of the text.
struct JobResultCopy {
  int32_t code = 0;
  // Empty when the result carried a null message, so that a null and an empty text stay distinct.
  std::optional<std::string> message;

  explicit JobResultCopy(const JobResult& result) : code(result.code) {
    if (result.message != nullptr) message.emplace(result.message);
  }
  // The returned message points into this copy, so the view must not outlive the copy or a change
  // to it.
  JobResult View() const { return JobResult{code, message ? message->c_str() : nullptr}; }
};

}  // namespace

int32_t ServiceVeldra::StartJob(const StartJobArgs* args) {
  return CatchAll(kSourceVeldra, kFnStartJob, 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnStartJob);
      return 8;
    }
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnStartJob, L"Start veldra job.");
    if (args == nullptr || args->values[0] == 0) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnStartJob, L"Invalid start_job args.");
      return 1;
    }
    if (veldra_ == nullptr || virtual_camera_outputer_ == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnStartJob, L"Invalid veldra or virtual camera outputer obj.");
      return 8;
    }
    if (job_started_.load()) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnStartJob, L"Already started job, so ignore.");
      return 0;
    }
    if (!virtual_camera_outputer_->StartOutput()) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnStartJob,
                 L"Start virtual camera output failed, maybe not be registered or exist instance.");
      return 8;
    }
    // A start after an EndJob whose end task has not run yet takes the
    // encoder and the job over: that end task must then leave both alone.
    {
      const std::unique_lock<std::mutex> lock = LockObserved(encoder_mutex_, RacePoint::kJobLockBusy);
      job_generation_.fetch_add(1);
    }
    if (!CreateVideoEncoder(args->use_hardware_encoder)) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnStartJob, L"Create video encoder failed.");
      return 8;
    }
    ZeroRateRecordsForJobStart();

    LiveVideoConfig config;
    video_config_source_->GetLiveVideoConfig(&config);

    StartJobInfo info;
    ZeroRecordBytes(info);
    for (int i = 0; i < 8; ++i) info.values[i] = args->values[i];
    info.reserved = start_job_reserved_;
    info.video_width = config.video_width;
    info.video_height = config.video_height;
    // A denominator of 0 is not divided by: the numerator then stands for the
    // frame rate.
    info.fps = config.fps_den != 0 ? config.fps_num / config.fps_den : config.fps_num;
    info.bit_rate = config.bit_rate;
    info.audio_channels = kAudioChannels;
    info.audio_sample_rate = kAudioSampleRate;
    info.init_value = init_value_;
    for (int i = 0; i < 3; ++i) info.extra_values[i] = args->extra_values[i];
    info.flag_value = args->flag_value;

    if (veldra_->StartJob(&info) == 0) return 0;  // started once the cloud says so

    VELDRA_LOG(kSourceVeldra, kLevelError, kFnStartJob, L"veldra start job failed, so stop to clear resources.");
    StopVirtualCameraOutput();
    return 8;
  });
}

int32_t ServiceVeldra::EndJob() {
  return CatchAll(kSourceVeldra, kFnEndJob, 0, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnEndJob);
      return 0;
    }
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnEndJob, L"End veldra job.");
    if (veldra_ != nullptr) {
      const int32_t end_result = veldra_->EndJob();
      // Reported as the cloud's own end report would be; the report's task
      // runs after this one, so the encoder is gone before the host hears of
      // the end. A job started since is left alone.
      const uint64_t generation = job_generation_.load();
      PostTask([this, end_result, generation] {
        const JobResult result = end_result == 0 ? JobResult{0, "no error."}
                                                 : JobResult{kEndJobFailedCode, "end job failed."};
        IServiceControllerVeldraNotify* notify = controller_notify_.load();
        if (notify != nullptr) DeliverEndJobResult(notify, result);
        if (!EndJobOfGeneration(generation, notify != nullptr ? &result : nullptr)) {
          VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnEndJob, L"Video encoder kept for the job started since.");
        }
      });
    }
    StopVirtualCameraOutput();
    return 0;
  });
}

void ServiceVeldra::StartJobCallback(const JobResult* result) {
  CatchAll(kSourceVeldra, kFnStartJobCallback, [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify == nullptr || result == nullptr) return;
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnStartJobCallback, L"Start job callback result: %d.", result->code);
    PostTask([notify, copy = JobResultCopy(*result)] {
      const JobResult view = copy.View();
      notify->OnStartJobResult(&view);
    });
    job_started_.store(result->code == 0);
  });
}

void ServiceVeldra::KeepAliveCallback(const JobResult* result) {
  CatchAll(kSourceVeldra, kFnKeepAliveCallback, [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify == nullptr || result == nullptr) return;
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnKeepAliveCallback, L"Keep job alive callback result: %d.",
               result->code);
    PostTask([notify, copy = JobResultCopy(*result)] {
      const JobResult view = copy.View();
      notify->OnKeepAliveResult(&view);
    });
  });
}

void ServiceVeldra::EndJobCallback(const JobResult* result) {
  CatchAll(kSourceVeldra, kFnEndJobCallback, [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify == nullptr || result == nullptr) return;
    DeliverEndJobResult(notify, *result);
    // A failed end leaves the job counted as started.
    job_started_.store(result->code != 0);
  });
}

void ServiceVeldra::DeliverEndJobResult(IServiceControllerVeldraNotify* notify, const JobResult& result) {
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnEndJobCallback, L"End job callback result: %d.", result.code);
  PostTask([notify, copy = JobResultCopy(result)] {
    const JobResult view = copy.View();
    notify->OnEndJobResult(&view);
  });
}

void ServiceVeldra::SignalHandShakeReady() {
  CatchAll(kSourceVeldra, kFnSignalHandShakeReady, [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnSignalHandShakeReady, L"Veldra signal hand shake ready.");
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify != nullptr) PostTask([notify] { notify->OnHandShakeReady(); });
  });
}

}  // namespace Service
