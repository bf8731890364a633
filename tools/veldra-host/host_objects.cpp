/*
 * Implements what the plug-in reaches through HostContext::GetHostObject: the operator manager
 * makes operators, these make items, and the items pass pictures to the shared VirtualCameraOutput
 * or AppletPicture. Operators and items are made with new and count themselves in objects_held
 * from constructor to destructor, while the managers are members of HostContext and live as long
 * as it does. Reports to Statistics are stored beside the host's own counts, which probes read
 * from HostCounters. NotifySink counts pulled media and stores job results under its mutex, where
 * another thread can wait for them.
 */
#include "host_objects.h"

#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "console.h"
#include "h264_encoder.h"
#include "libyuv/convert_argb.h"
#include "utils.h"

namespace veldra_host {
namespace {

constexpr int32_t kAppletItemId = 7001;
constexpr int32_t kAppletCodeNV12 = 3;
constexpr int32_t kAppletCodeI420 = 4;
constexpr int32_t kMaxAppletSide = 4096;

// Turns a missing result or message into an empty string, because neither %s nor std::string takes
// a null pointer.
const char* MessageOf(const JobResult* result) {
  return result != nullptr && result->message != nullptr ? result->message : "";
}

// Copies the message into the record's own string, so the record does not depend on the JobResult
// after the callback. A null result is kept as code -1.
ResultRecord RecordOf(const JobResult* result) {
  ResultRecord record;
  record.code = result != nullptr ? result->code : -1;
  record.message = MessageOf(result);
  record.time_ms = GetStartupElapsedTimeMilliSecond();
  return record;
}

}  // namespace

// --- Stream output operator and virtual camera ---

StreamOutputOperator::StreamOutputOperator(HostCounters* counters, VirtualCameraOutput* output)
    : counters_(counters), output_(output) {
  ++counters_->objects_held;
}
StreamOutputOperator::~StreamOutputOperator() { --counters_->objects_held; }
// The object deletes itself, so it must have been made with new and the caller's pointer is dead
// afterwards. The other Release methods here work the same way.
void StreamOutputOperator::Release() { delete this; }

// The index is only logged. Each call makes a new item, which the caller ends with Release, and
// all items share the one output_.
orvane::IOutputItem* StreamOutputOperator::GetOutputItem(int32_t index) {
  PrintLine("host: stream output operator: output item %d requested", index);
  return new VirtualCameraItem(counters_, output_);
}

VirtualCameraItem::VirtualCameraItem(HostCounters* counters, VirtualCameraOutput* output)
    : counters_(counters), output_(output) {
  ++counters_->objects_held;
}
VirtualCameraItem::~VirtualCameraItem() { --counters_->objects_held; }
void VirtualCameraItem::Release() { delete this; }

bool VirtualCameraItem::StartOutput() {
  const bool started = output_->Start();
  PrintLine("host: virtual camera: start output%s", started ? "" : " refused: no output file");
  return started;
}

void VirtualCameraItem::StopOutput() {
  output_->Stop();
  PrintLine("host: virtual camera: stop output");
}

bool VirtualCameraItem::SendVideoFrame(const VirtualCameraVideoFrame* frame) {
  if (frame == nullptr) {
    ++counters_->virtual_camera_refused;
    return false;
  }
  return output_->SendFrame(*frame);
}

// --- Applet operator and item ---

bool AppletPicture::Store(int32_t width, int32_t height, const uint8_t* data, int32_t format,
                          int32_t line_size) {
  // Even sides give the half-size chroma planes whole samples, and a line size equal to the width
  // means rows without padding, so the byte count below follows from the size alone. The length of
  // `data` cannot be checked here: the caller must supply that many bytes.
  if (data == nullptr || width <= 0 || height <= 0 || width > kMaxAppletSide ||
      height > kMaxAppletSide || width % 2 != 0 || height % 2 != 0 || line_size != width ||
      (format != kAppletCodeNV12 && format != kAppletCodeI420)) {
    return false;
  }
  // Full luma plus chroma of half that size: 1280x720 gives 921600 + 460800 = 1382400 bytes.
  const size_t bytes = static_cast<size_t>(width) * height * 3 / 2;
  std::lock_guard<std::mutex> lock(mutex_);
  // The bytes are copied because they belong to the caller. Size, format and data change under one
  // lock, so ToRgb never pairs a new size with old planes.
  data_.assign(data, data + bytes);
  width_ = width;
  height_ = height;
  format_ = format;
  return true;
}

// Holds the lock through the conversion, so a Store on another thread waits instead of replacing
// the planes midway. Store refuses empty sizes, so empty data_ means that no picture has come yet;
// the outputs are then left untouched.
bool AppletPicture::ToRgb(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (data_.empty()) return false;
  const int w = width_;
  const int h = height_;
  rgb->resize(static_cast<size_t>(w) * h * 3);
  const uint8_t* y = data_.data();
  const uint8_t* chroma = y + static_cast<size_t>(w) * h;
  // libyuv's RAW is R, G, B in memory, the order of a PNG row.
  if (format_ == kAppletCodeNV12) {
    libyuv::NV12ToRAW(y, w, chroma, w, rgb->data(), 3 * w, w, h);
  } else {
    // I420 keeps U and V as separate quarter-size planes, V last: at 640x480 U starts at byte
    // 307200 and V at 307200 + 76800 = 384000. NV12 interleaves them in one plane, hence its
    // chroma stride of w rather than w / 2.
    const uint8_t* v = chroma + static_cast<size_t>(w / 2) * (h / 2);
    libyuv::I420ToRAW(y, w, chroma, w / 2, v, w / 2, rgb->data(), 3 * w, w, h);
  }
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

AppletOperator::AppletOperator(HostCounters* counters, AppletPicture* picture)
    : counters_(counters), picture_(picture) {
  ++counters_->objects_held;
}
AppletOperator::~AppletOperator() { --counters_->objects_held; }
void AppletOperator::Release() { delete this; }

// The owner, parameters and kind are only logged; every item gets the same id and the same
// picture. On success the caller holds the new item and must release it.
bool AppletOperator::AddAppletItem(int32_t owner_id, const AppletItemParam* param,
                                   orvane::IAppletItem** item, int32_t kind) {
  PrintLine("host: applet operator: add item for owner %d, kind %d, value %d", owner_id, kind,
            param != nullptr ? param->value : 0);
  if (item == nullptr) {
    return false;
  }
  *item = new AppletItem(counters_, picture_, kAppletItemId);
  return true;
}

AppletItem::AppletItem(HostCounters* counters, AppletPicture* picture, int32_t item_id)
    : counters_(counters), picture_(picture), item_id_(item_id) {
  ++counters_->objects_held;
}
AppletItem::~AppletItem() { --counters_->objects_held; }
void AppletItem::Release() { delete this; }
int32_t AppletItem::GetItemId() { return item_id_; }

// The three options are logged and accepted but change nothing about how pictures are stored.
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
  if (!picture_->Store(width, height, data, format, line_size)) {
    ++counters_->applet_refused;
    return false;
  }
  // The post-increment gives the old value, which is 0 for exactly one call, so the first picture
  // is logged once even if calls overlap.
  if (counters_->applet_frames++ == 0) {
    PrintLine("host: applet item %d: first picture %dx%d, format %d", item_id_, width, height, format);
  }
  return true;
}

// --- Managers ---

orvane::IOperator* OperatorManager::GetOperator(int32_t kind) {
  PrintLine("host: operator manager: operator of kind %d requested", kind);
  // Every request makes a new operator, which the caller must release; a kind not listed gives
  // null.
  switch (kind) {
    case orvane::kOperatorKindStreamOutput:
      return new StreamOutputOperator(counters_, output_);
    case orvane::kOperatorKindApplet:
      return new AppletOperator(counters_, picture_);
    default:
      return nullptr;
  }
}

// Both place methods only log the request and report success, whatever the ids.
bool SceneManager::PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) {
  PrintLine("host: scene manager: place item %d of owner %d (B, mode %d)", item_id, owner_id, mode);
  return true;
}

bool SceneManager::PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) {
  PrintLine("host: scene manager: place item %d of owner %d (A, mode %d)", item_id, owner_id, mode);
  return true;
}

// --- Statistics ---

void Statistics::ReportIntStat(int32_t key, int32_t value) { Record(key, value, /*integer=*/true); }

void Statistics::ReportDoubleStat(int32_t key, double value) { Record(key, value, /*integer=*/false); }

// Only the pointer is kept, so the counter must outlive this object. A second probe for a key
// replaces the first.
void Statistics::SetProbe(int32_t key, const EventCounter* counter) {
  std::lock_guard<std::mutex> lock(mutex_);
  probes_[key] = counter;
}

// Both report methods end here: a double holds every int32_t exactly, so one sample type serves
// both, and `integer` remembers which kind it was.
void Statistics::Record(int32_t key, double value, bool integer) {
  ++counters_->statistics_reported;
  StatSample sample;
  sample.time_ms = GetStartupElapsedTimeMilliSecond();
  sample.value = value;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    StatSeries& series = series_[key];
    series.integer = integer;
    const auto probe = probes_.find(key);
    // The host's count is read while the report is being stored, so the two can be compared sample
    // by sample. Without a probe host_count stays 0 and `probed` stays false, which tells that 0
    // from a real count.
    if (probe != probes_.end()) {
      series.probed = true;
      sample.host_count = probe->second->count();
    }
    series.samples.push_back(sample);
  }
  // Prints from the arguments after the lock is released, so slow output does not hold up other
  // reports or Snapshot.
  if (verbose_) {
    if (integer) {
      PrintLine("host: statistic %d = %d", key, static_cast<int32_t>(value));
    } else {
      PrintLine("host: statistic %d = %.3f", key, value);
    }
  }
}

// Returns a copy that the caller can walk while reports go on. The whole history is copied under
// the lock, so the cost grows with the number of samples.
std::map<int32_t, StatSeries> Statistics::Snapshot() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return series_;
}

// --- Data source, configuration, encoders ---

int32_t DataSource::RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) {
  if (notify == nullptr) {
    // Handles start at 1, so 0 can only mean that nothing was registered.
    return 0;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  const int32_t handle = next_handle_++;
  // Keeps the pointer without calling or releasing it. Registering the same object twice gives two
  // handles, and each must be unregistered.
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

// Adding half the denominator makes the integer division round to the nearest: 30000/1001 becomes
// 30500 / 1001 = 30. The sum is 64-bit so that it cannot wrap, and the minimum of 1 keeps slow
// rates from becoming 0: 1/3 gives 2 / 3 = 0, raised to 1. A zero denominator takes the numerator
// as it is.
VideoConfigSource::VideoConfigSource(uint32_t fps_num, uint32_t fps_den)
    : fps_num_(fps_num),
      fps_den_(fps_den),
      configured_fps_(fps_den == 0 ? fps_num
                                   : std::max<uint32_t>(1, static_cast<uint32_t>(
                                                               (static_cast<uint64_t>(fps_num) + fps_den / 2) / fps_den))) {}

bool VideoConfigSource::GetLiveVideoConfig(LiveVideoConfig* config) {
  if (config == nullptr) {
    return false;
  }
  *config = LiveVideoConfig{};
  // The whole rate is already worked out, so the denominator is 1; all other fields keep the
  // defaults just assigned.
  config->fps_num = configured_fps_;
  config->fps_den = 1;
  PrintLine("host: video config source: %dx%d, encoder %dx%d, %u/%u fps (the camera's %u/%u), %d kbit/s",
            config->video_width, config->video_height, config->encoder_width, config->encoder_height,
            config->fps_num, config->fps_den, fps_num_, fps_den_, config->bit_rate);
  return true;
}

Core::Encoder* EncoderFactory::CreateEncoder(int32_t kind) {
  if (kind != Core::kEncoderKindSoftware) {
    PrintLine("host: encoder factory: encoder of kind %d requested: none on this host", kind);
    return nullptr;
  }
  PrintLine("host: encoder factory: software H.264 encoder (openh264)");
  return new H264Encoder(counters_);
}

// --- Host context ---

HostContext::HostContext(HostCounters* counters, const HostSetup& setup)
    : counters_(counters),
      operator_manager_(counters, setup.output, setup.applet_picture),
      statistics_(counters, setup.verbose),
      video_config_source_(setup.fps_num, setup.fps_den),
      encoder_factory_(counters) {
  // Rates the plug-in reports for events that the host counts itself.
  statistics_.SetProbe(14, &counters_->encoded);
  // The probes point into *counters_, which must therefore outlive this context. They are set in
  // the constructor, before anyone can get statistics_ from GetHostObject, so even the first
  // report finds them.
  statistics_.SetProbe(24, &counters_->audio_pieces);
  statistics_.SetProbe(25, &counters_->pulled_video);
  statistics_.SetProbe(30, &counters_->virtual_camera_frames);
  statistics_.SetProbe(31, &counters_->push_sent);
}

// The result has lost its type, so the caller must cast it to the one that belongs to the id. It
// points to a member of this context and must not be released or used after the context is gone.
void* HostContext::GetHostObject(int32_t id) {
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
  if (info == nullptr) return;
  // The count is read before Add, since afterwards it could no longer be 0 for the first frame.
  // OnAudioData keeps the same order.
  if (counters_->pulled_video.count() == 0) {
    PrintLine("notify: first pulled video frame %ux%u, format %d", info->width, info->height,
              info->format);
  }
  counters_->pulled_video.Add();
}

void NotifySink::OnAudioData(const AudioDataInfo* info) {
  if (info == nullptr) return;
  if (counters_->audio_pieces.count() == 0) {
    PrintLine("notify: first pulled audio piece (%u Hz, %u channels)", info->value_a, info->value_b);
  }
  counters_->audio_pieces.Add();
}

void NotifySink::OnStartJobResult(const JobResult* result) {
  PrintLine("notify: start job result %d '%s'", result != nullptr ? result->code : -1,
            MessageOf(result));
  std::lock_guard<std::mutex> lock(mutex_);
  // A null result is stored too, as code -1, so it also ends the wait for a start result.
  start_results_.push_back(RecordOf(result));
  changed_.notify_all();
}

void NotifySink::OnKeepAliveResult(const JobResult* result) {
  uint64_t count = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The new total is taken out under the lock, so the decision to print needs no lock and a
    // single call sees 1.
    count = ++keep_alives_;
  }
  if (count == 1 || verbose_) {
    PrintLine("notify: keep alive result %d '%s'", result != nullptr ? result->code : -1,
              MessageOf(result));
  }
}

void NotifySink::OnEndJobResult(const JobResult* result) {
  PrintLine("notify: end job result %d '%s'", result != nullptr ? result->code : -1,
            MessageOf(result));
  std::lock_guard<std::mutex> lock(mutex_);
  end_results_.push_back(RecordOf(result));
  // Wakes every waiter because the waits for start and end results share changed_: waking just one
  // could pick a thread whose condition is still false.
  changed_.notify_all();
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

// Any kind but hardware is logged as software, while the number is kept as reported; the latest
// report wins.
void NotifySink::OnEncoderKind(int32_t kind) {
  PrintLine("notify: encoder kind %d (%s)", kind,
            kind == Core::kEncoderKindHardware ? "hardware" : "software");
  std::lock_guard<std::mutex> lock(mutex_);
  encoder_kind_ = kind;
}

bool NotifySink::WaitForStartResult(std::chrono::milliseconds timeout, ResultRecord* result) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait_for(lock, timeout, [this] { return !start_results_.empty() || interrupted_; });
  // The list decides, not the way the wait ended, so a result that came before an interruption or
  // timeout is still returned. It is not removed: a later call gets the same first result at once.
  if (start_results_.empty()) return false;
  *result = start_results_.front();
  return true;
}

// The flag is never cleared, so later waits for a start result do not block either.
// WaitForEndResults ignores it, so the end of the job can still be waited for after an
// interruption.
void NotifySink::Interrupt() {
  std::lock_guard<std::mutex> lock(mutex_);
  interrupted_ = true;
  changed_.notify_all();
}

// Counts all end results since the sink was made, not since this call: with one already there, a
// count of 2 needs one more, and a count of 0 returns true at once.
bool NotifySink::WaitForEndResults(size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait_for(lock, timeout, [this, count] { return end_results_.size() >= count; });
}

std::vector<ResultRecord> NotifySink::end_results() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return end_results_;
}

uint64_t NotifySink::keep_alives() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return keep_alives_;
}

int32_t NotifySink::encoder_kind() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encoder_kind_;
}

}  // namespace veldra_host
