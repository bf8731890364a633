#include "host_objects.h"

#include <cinttypes>

#include "console.h"

namespace veldra_host {
namespace {

constexpr int32_t kAppletItemId = 7001;

// Frames are counted; only the first one of each stream is printed.
bool IsFirst(uint64_t count_before) { return count_before == 0; }

const char* MessageOf(const JobResult* result) {
  return result != nullptr && result->message != nullptr ? result->message : "";
}

}  // namespace

// --- Stream output operator and virtual camera ---

StreamOutputOperator::StreamOutputOperator(HostCounters* counters) : counters_(counters) {
  ++counters_->objects_held;
}
StreamOutputOperator::~StreamOutputOperator() { --counters_->objects_held; }
void StreamOutputOperator::Release() { delete this; }

orvane::IOutputItem* StreamOutputOperator::GetOutputItem(int32_t index) {
  PrintLine("host: stream output operator: output item %d requested", index);
  return new VirtualCameraItem(counters_);
}

VirtualCameraItem::VirtualCameraItem(HostCounters* counters) : counters_(counters) {
  ++counters_->objects_held;
}
VirtualCameraItem::~VirtualCameraItem() { --counters_->objects_held; }
void VirtualCameraItem::Release() { delete this; }

bool VirtualCameraItem::StartOutput() {
  PrintLine("host: virtual camera: start output");
  return true;
}

void VirtualCameraItem::StopOutput() { PrintLine("host: virtual camera: stop output"); }

bool VirtualCameraItem::SendVideoFrame(const VirtualCameraVideoFrame* frame) {
  if (frame == nullptr) {
    return false;
  }
  if (IsFirst(counters_->virtual_camera_frames++)) {
    PrintLine("host: virtual camera: first frame, timestamp %" PRId64, frame->timestamp);
  }
  return true;
}

// --- Applet operator and item ---

AppletOperator::AppletOperator(HostCounters* counters) : counters_(counters) {
  ++counters_->objects_held;
}
AppletOperator::~AppletOperator() { --counters_->objects_held; }
void AppletOperator::Release() { delete this; }

bool AppletOperator::AddAppletItem(int32_t owner_id, const AppletItemParam* param,
                                   orvane::IAppletItem** item, int32_t kind) {
  PrintLine("host: applet operator: add item for owner %d, kind %d, value %d", owner_id, kind,
            param != nullptr ? param->value : 0);
  if (item == nullptr) {
    return false;
  }
  *item = new AppletItem(counters_, kAppletItemId);
  return true;
}

AppletItem::AppletItem(HostCounters* counters, int32_t item_id)
    : counters_(counters), item_id_(item_id) {
  ++counters_->objects_held;
}
AppletItem::~AppletItem() { --counters_->objects_held; }
void AppletItem::Release() { delete this; }
int32_t AppletItem::GetItemId() { return item_id_; }

bool AppletItem::SetOptionA(int32_t value) {
  PrintLine("host: applet item %d: option A = %d", item_id_, value);
  return true;
}
bool AppletItem::SetOptionB(int32_t value) {
  PrintLine("host: applet item %d: option B = %d", item_id_, value);
  return true;
}
bool AppletItem::SetOptionC(int32_t value) {
  PrintLine("host: applet item %d: option C = %d", item_id_, value);
  return true;
}

bool AppletItem::SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t format,
                              int32_t line_size, int32_t /*flags*/) {
  if (data == nullptr) {
    return false;
  }
  if (IsFirst(counters_->applet_frames++)) {
    PrintLine("host: applet item %d: first frame %dx%d, format %d, line size %d", item_id_, width,
              height, format, line_size);
  }
  return true;
}

// --- Managers ---

orvane::IOperator* OperatorManager::GetOperator(int32_t kind) {
  PrintLine("host: operator manager: operator of kind %d requested", kind);
  switch (kind) {
    case orvane::kOperatorKindStreamOutput:
      return new StreamOutputOperator(counters_);
    case orvane::kOperatorKindApplet:
      return new AppletOperator(counters_);
    default:
      return nullptr;
  }
}

bool SceneManager::PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) {
  PrintLine("host: scene manager: place item %d of owner %d (B, mode %d)", item_id, owner_id, mode);
  return true;
}

bool SceneManager::PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) {
  PrintLine("host: scene manager: place item %d of owner %d (A, mode %d)", item_id, owner_id, mode);
  return true;
}

void Statistics::ReportIntStat(int32_t key, int32_t value) {
  ++counters_->statistics_reported;
  PrintLine("host: statistic %d = %d", key, value);
}

void Statistics::ReportDoubleStat(int32_t key, double value) {
  ++counters_->statistics_reported;
  PrintLine("host: statistic %d = %.3f", key, value);
}

int32_t DataSource::RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) {
  if (notify == nullptr) {
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t handle = next_handle_++;
  notifies_[handle] = notify;
  PrintLine("host: data source: notification of kind %d registered as %d", kind, handle);
  return handle;
}

void DataSource::UnregisterDataNotify(int32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  const bool known = notifies_.erase(handle) != 0;
  PrintLine("host: data source: notification %d unregistered%s", handle, known ? "" : " (unknown)");
}

size_t DataSource::registered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifies_.size();
}

bool VideoConfigSource::GetLiveVideoConfig(LiveVideoConfig* config) {
  if (config == nullptr) {
    return false;
  }
  config->fps_num = 30;
  config->fps_den = 1;
  config->video_width = 1280;
  config->video_height = 720;
  config->encoder_width = 1280;
  config->encoder_height = 720;
  config->bit_rate = 2500;
  PrintLine("host: video config source: 1280x720 at 30 fps, 2500 kbit/s");
  return true;
}

Core::Encoder* EncoderFactory::CreateEncoder(int32_t kind) {
  PrintLine("host: encoder factory: encoder of kind %d requested, none available", kind);
  return nullptr;
}

// --- Host context ---

HostContext::HostContext() : operator_manager_(&counters_), statistics_(&counters_) {}

orvane::IHostObject* HostContext::GetHostObject(int32_t id) {
  switch (id) {
    case orvane::kHostObjectEncoderFactory:
      return &encoder_factory_;
    case orvane::kHostObjectVideoConfigSource:
      return &video_config_source_;
    case orvane::kHostObjectSceneManager:
      return &scene_manager_;
    case orvane::kHostObjectDisplayManager:
      return &display_manager_;
    case orvane::kHostObjectStatistics:
      return &statistics_;
    case orvane::kHostObjectOperatorManager:
      return &operator_manager_;
    case orvane::kHostObjectDataSource:
      return &data_source_;
    default:
      PrintLine("host: host object %d requested: none", id);
      return nullptr;
  }
}

// --- Notification sink ---

void NotifySink::OnVideoData(const VideoDataNotifyInfo* info) {
  if (info != nullptr && IsFirst(video_frames_++)) {
    PrintLine("notify: first video frame %ux%u, format %d", info->width, info->height,
              info->format);
  }
}

void NotifySink::OnAudioData(const AudioDataInfo* info) {
  if (info != nullptr && IsFirst(audio_pieces_++)) {
    PrintLine("notify: first audio data");
  }
}

void NotifySink::OnStartJobResult(const JobResult* result) {
  PrintLine("notify: start job result %d '%s'", result != nullptr ? result->code : -1,
            MessageOf(result));
}

void NotifySink::OnKeepAliveResult(const JobResult* result) {
  PrintLine("notify: keep alive result %d '%s'", result != nullptr ? result->code : -1,
            MessageOf(result));
}

void NotifySink::OnEndJobResult(const JobResult* result) {
  PrintLine("notify: end job result %d '%s'", result != nullptr ? result->code : -1,
            MessageOf(result));
}

void NotifySink::OnEventA(const EventAInfo* event) {
  if (event != nullptr) {
    PrintLine("notify: event A %d %d", event->value_a, event->value_b);
  }
}

void NotifySink::OnHandShakeReady() { PrintLine("notify: hand shake ready"); }

void NotifySink::OnEventB(const EventBInfo* event) {
  if (event != nullptr) {
    PrintLine("notify: event B %u %d %d", static_cast<unsigned>(event->value_a), event->value_b,
              event->value_c);
  }
}

void NotifySink::OnEventC(int32_t value) { PrintLine("notify: event C %d", value); }

void NotifySink::OnEncoderKind(int32_t kind) { PrintLine("notify: encoder kind %d", kind); }

}  // namespace veldra_host
