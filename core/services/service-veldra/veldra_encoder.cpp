// The host video encoder of the push path: created when a job starts (hardware
// first when asked, then software), configured from the host's live video
// configuration, released at the job's end or at shutdown.
#include <cstring>
#include <utility>

#include "veldra.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::kLevelError;
using veldra_log::kLevelInfo;
using veldra_log::kLevelWarning;
using veldra_log::kSourceVeldra;

constexpr char kFnCreateVideoEncoder[] = "Service::ServiceVeldra::CreateVideoEncoder";
constexpr char kFnReleaseVideoEncoder[] = "Service::ServiceVeldra::ReleaseVideoEncoder";
constexpr wchar_t kEncoderLogFileName[] = L"veldra_video_encoder.log";
constexpr int32_t kEncoderInfoValue = 7;


// Ends an encoder that no other thread can reach any more.
void DestroyDetachedEncoder(Core::Encoder* encoder) {
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnReleaseVideoEncoder, L"Destory video encoder.");
  if (encoder != nullptr) encoder->DestroyEncoder();
}

}  // namespace

bool ServiceVeldra::CreateVideoEncoder(bool use_hardware) {
  if (encoder_factory_ == nullptr || video_config_source_ == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(encoder_mutex_);
    if (video_encoder_ != nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnCreateVideoEncoder, L"Aleray has video encoder, so ignore.");
      return true;
    }
  }

  // Made and set up without a lock of the plug-in: the host may call back
  // into the controller from inside any of these calls. The encoder is
  // published only once it is ready, so the pre-cloud worker never meets a
  // half-made one.
  int32_t kind = Core::kEncoderKindHardware;
  const wchar_t* failure = nullptr;
  Core::Encoder* encoder = nullptr;
  if (use_hardware) {
    encoder = encoder_factory_->CreateEncoder(Core::kEncoderKindHardware);
    if (encoder == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnCreateVideoEncoder,
                 L"Create hard encoder codec failed, now try cpu encoder.");
      encoder = encoder_factory_->CreateEncoder(Core::kEncoderKindSoftware);
      kind = Core::kEncoderKindSoftware;
    }
  } else {
    encoder = encoder_factory_->CreateEncoder(Core::kEncoderKindSoftware);
    kind = Core::kEncoderKindSoftware;
  }

  Core::VideoEncoder* video_encoder = nullptr;
  if (encoder == nullptr) {
    failure = L"Create cpu soft encoder codec failed.";
  } else if (!encoder->InitEncoder(GetLogFilePath(), kEncoderLogFileName)) {
    failure = L"Init video encoder failed.";
  } else if ((video_encoder = dynamic_cast<Core::VideoEncoder*>(encoder)) == nullptr) {
    failure = L"Cloud not transfer to sub_video_encoder obj.";
  } else {
    LiveVideoConfig config;
    video_config_source_->GetLiveVideoConfig(&config);
    VideoEncoderInfo info;
    ZeroRecordBytes(info);
    info.fps = static_cast<int32_t>(config.fps_num);
    info.width = config.encoder_width;
    info.height = config.encoder_height;
    info.bit_rate = config.bit_rate;
    info.flag = false;
    info.value = kEncoderInfoValue;
    if (!video_encoder->SetEncoderInfo(&info)) failure = L"Set encoder info failed.";
  }
  if (failure != nullptr) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnCreateVideoEncoder, failure);
    DestroyDetachedEncoder(encoder);
  } else {
    // A start made from inside one of the calls above may have published
    // one meanwhile: the job keeps that one.
    Core::Encoder* surplus = nullptr;
    {
      std::lock_guard<std::mutex> lock(encoder_mutex_);
      if (video_encoder_ == nullptr) {
        video_encoder_ = encoder;
      } else {
        surplus = encoder;
      }
    }
    if (surplus != nullptr) DestroyDetachedEncoder(surplus);
  }

  // Every attempt that got this far tells the host which kind it took.
  PostTask([this, kind] {
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify != nullptr) notify->OnEncoderKind(kind);
  });
  return failure == nullptr;
}

void ServiceVeldra::ReleaseVideoEncoder() {
  Core::Encoder* encoder = nullptr;
  {
    // Waits for an encode in progress on the pre-cloud worker.
    std::lock_guard<std::mutex> lock(encoder_mutex_);
    encoder = std::exchange(video_encoder_, nullptr);
  }
  DestroyDetachedEncoder(encoder);
}

bool ServiceVeldra::EndJobOfGeneration(uint64_t generation, const JobResult* result) {
  Core::Encoder* encoder = nullptr;
  {
    // The comparison, the job flag and the release are one step under the
    // lock a StartJob takes to count itself, so a job started since keeps
    // its encoder and stays started.
    std::lock_guard<std::mutex> lock(encoder_mutex_);
    if (job_generation_.load() != generation) return false;
    Race(RacePoint::kEndTaskWindow);
    // A failed end leaves the job counted as started.
    if (result != nullptr) job_started_.store(result->code != 0);
    encoder = std::exchange(video_encoder_, nullptr);
  }
  DestroyDetachedEncoder(encoder);
  return true;
}

}  // namespace Service
