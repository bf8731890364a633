/*
 * Plays the host's operators, output items, managers and data sources with scripted results, and
 * records the calls made to them. FakeOperatorManager starts one chain: GetOperator makes an
 * operator for each successful request and copies the current settings into it, and the operators
 * in turn hand out items. Raw pointers given out stay owned by the fake that made or shares the
 * object, and Release only records, so tests can inspect objects after they were released.
 * FakeDataSource works in the other direction and calls the registered notifies when a test
 * delivers a packet. Each object guards its state with its own mutex_, and gates, armed actions
 * and deliveries run with that mutex released.
 */
#include "fake_host_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace fakes {

// ---------------------------------------------------------------------------
// FakeVirtualCameraItem
// ---------------------------------------------------------------------------

FakeVirtualCameraItem::FakeVirtualCameraItem(std::shared_ptr<HostCallLog> log)
    : FakeObject("VirtualCameraItem", std::move(log)) {}

// Frees nothing: the item is held by shared pointers and can be used again after this call.
void FakeVirtualCameraItem::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("Release");
  // Thrown after recording, so the log shows the attempt even when it fails. The lock guard
  // releases mutex_ as the exception leaves.
  if (release_throws_) throw std::runtime_error("release refused");
}

bool FakeVirtualCameraItem::StartOutput() {
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("StartOutput");
    // Fixed before AfterCall, so an armed action that changes the result affects the next start
    // only.
    result = start_result_;
  }
  AfterCall("StartOutput");
  return result;
}

void FakeVirtualCameraItem::StopOutput() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("StopOutput");
  }
  AfterCall("StopOutput");
}

// Stores the frame first, then throws, or waits at the gate and returns the scripted result. A
// test can therefore see a frame in frames() while its sender is still held.
bool FakeVirtualCameraItem::SendVideoFrame(const VirtualCameraVideoFrame* frame) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A counted call skips the plane copies and the text log entry, but still adds a
    // SentVideoFrame, so frame_count() and frame_timestamps() hold in both modes.
    const bool counted = CountedLocked("SendVideoFrame");
    SentVideoFrame sent;
    sent.thread = std::this_thread::get_id();
    sent.null_frame = frame == nullptr;
    if (frame) {
      // The loop indexes planes by plane number, so the slots must exist first. A counted frame
      // leaves the vector empty.
      if (!counted) sent.planes.resize(kMaxVideoPlanes);
      for (int i = 0; i < kMaxVideoPlanes; ++i) {
        sent.data[i] = frame->data[i];
        sent.line_size[i] = frame->line_size[i];
        // Planes without an entry in plane_rows_ keep their pointer and line size but get no
        // bytes.
        if (!counted && frame->data[i] && static_cast<size_t>(i) < plane_rows_.size()) {
          // A frame carries no row counts, so the size relies on SetPlaneRows: a line size of 640
          // with 360 rows copies 230400 bytes. The cast makes the product a size_t, so it is not
          // computed in 32 bits on a 64-bit build.
          const size_t size = static_cast<size_t>(frame->line_size[i]) * plane_rows_[i];
          sent.planes[i].assign(frame->data[i], frame->data[i] + size);
        }
      }
      sent.kind = frame->kind;
      sent.reserved = frame->reserved;
      sent.timestamp = frame->timestamp;
    }
    if (counted) {
      ReserveForCounting(frames_);
    } else {
      RecordLocked("SendVideoFrame", frame ? FormatArgs({Arg(frame->kind), Arg(frame->timestamp)}) : "null");
    }
    frames_.push_back(std::move(sent));
    // Read under the same lock as the recording, so a change made while the gate holds this call
    // applies to later frames.
    result = send_result_;
    // Comes after the push, so a refused frame still appears in frames(). The throw skips both the
    // gate and AfterCall.
    if (send_throws_) throw std::runtime_error("item refused");
  }
  send_gate_.Pass();
  AfterCall("SendVideoFrame");
  return result;
}

void FakeVirtualCameraItem::SetStartOutputResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  start_result_ = result;
}

void FakeVirtualCameraItem::SetSendResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_result_ = result;
}

void FakeVirtualCameraItem::SetSendThrows(bool throws) {
  std::lock_guard<std::mutex> lock(mutex_);
  send_throws_ = throws;
}

void FakeVirtualCameraItem::SetReleaseThrows(bool throws) {
  std::lock_guard<std::mutex> lock(mutex_);
  release_throws_ = throws;
}

// Holds one row count per plane, in plane order. The counts must not exceed the rows really
// present in the frames sent, because whole planes are read from the caller's memory. An empty
// vector turns the copying off.
void FakeVirtualCameraItem::SetPlaneRows(std::vector<uint32_t> rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  plane_rows_ = std::move(rows);
}

std::vector<SentVideoFrame> FakeVirtualCameraItem::frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<int64_t> FakeVirtualCameraItem::frame_timestamps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> timestamps;
  timestamps.reserve(frames_.size());
  for (const SentVideoFrame& frame : frames_) timestamps.push_back(frame.timestamp);
  return timestamps;
}

size_t FakeVirtualCameraItem::frame_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_.size();
}

// ---------------------------------------------------------------------------
// FakePlainOutputItem, FakeStreamOutputOperator
// ---------------------------------------------------------------------------

FakePlainOutputItem::FakePlainOutputItem(std::shared_ptr<HostCallLog> log)
    : FakeObject("PlainOutputItem", std::move(log)) {}

void FakePlainOutputItem::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("Release");
}

FakeStreamOutputOperator::FakeStreamOutputOperator(std::shared_ptr<FakeVirtualCameraItem> camera,
                                                   std::shared_ptr<HostCallLog> log)
    : FakeObject("StreamOutputOperator", std::move(log)), camera_(std::move(camera)) {}

// Leaves the operator alive; when FakeOperatorManager made it, the manager owns it, and pointers
// to it stay usable.
void FakeStreamOutputOperator::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("Release");
}

// Logs each request, including those answered with null.
orvane::IOutputItem* FakeStreamOutputOperator::GetOutputItem(int32_t index) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("GetOutputItem", Arg(index));
  // Index 3 is the one index that has an item; the mode matters for that index alone.
  if (index != 3) return nullptr;
  switch (item_mode_) {
    case HandOut::kNormal:
      // The camera is shared by all operators from one manager, so frames sent through different
      // operators end up in the same list.
      return camera_.get();
    case HandOut::kAbsent:
      return nullptr;
    case HandOut::kWrongType:
      // Makes a new item for each request. Holding it by unique_ptr keeps its address stable when
      // the vector grows, so pointers handed out earlier remain valid.
      plain_items_.push_back(std::make_unique<FakePlainOutputItem>(log()));
      return plain_items_.back().get();
  }
  return nullptr;
}

void FakeStreamOutputOperator::SetOutputItemMode(HandOut mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  item_mode_ = mode;
}

// The pointers are not owned by the caller and last only as long as this operator.
std::vector<FakePlainOutputItem*> FakeStreamOutputOperator::plain_items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FakePlainOutputItem*> items;
  for (const auto& item : plain_items_) items.push_back(item.get());
  return items;
}

// ---------------------------------------------------------------------------
// FakeAppletItem, FakeAppletOperator
// ---------------------------------------------------------------------------

FakeAppletItem::FakeAppletItem(AppletItemSettings settings, std::shared_ptr<HostCallLog> log)
    : FakeObject("AppletItem", std::move(log)), settings_(settings) {}

void FakeAppletItem::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("Release");
}

int32_t FakeAppletItem::GetItemId() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("GetItemId");
  return settings_.item_id;
}

// Shared body of the three option setters. They differ only in the logged name and all return the
// same option_result.
bool FakeAppletItem::RecordOption(const char* op, int32_t value) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked(op, Arg(value));
  return settings_.option_result;
}

bool FakeAppletItem::SetOptionA(int32_t value) { return RecordOption("SetOptionA", value); }
bool FakeAppletItem::SetOptionB(int32_t value) { return RecordOption("SetOptionB", value); }
bool FakeAppletItem::SetOptionC(int32_t value) { return RecordOption("SetOptionC", value); }

// Records the arguments and, unless the call is counted, a copy of the picture data. The result is
// fixed before the gate, so changing the settings while a call is held affects the next one.
bool FakeAppletItem::SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t format,
                                  int32_t line_size, int32_t flags) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A counted call keeps the sizes, format and flags but copies no bytes and writes no text log
    // entry.
    const bool counted = CountedLocked("SetVideoData");
    AppletVideoData record;
    record.width = width;
    record.height = height;
    record.data_null = data == nullptr;
    record.format = format;
    record.line_size = line_size;
    record.flags = flags;
    record.thread = std::this_thread::get_id();
    if (counted) {
      ReserveForCounting(video_data_);
    } else {
      // A size set in the settings wins over the computed one, and the caller's buffer must hold
      // at least that many bytes.
      size_t size = settings_.video_data_size;
      // Without a set size, only formats 3 and 4 with positive dimensions have a computed one.
      // Other cases leave the size at 0, and no bytes are stored.
      if (size == 0 && (format == 3 || format == 4) && width > 0 && height > 0) {
        // For 640 by 360 this is 230400 * 3 / 2 = 345600 bytes. Widening before the multiplication
        // avoids signed 32-bit overflow, and line_size plays no part in the result.
        size = static_cast<size_t>(width) * static_cast<size_t>(height) * 3 / 2;
      }
      // Null data leaves bytes empty, as an unknown size does; data_null tells the two apart.
      if (data && size > 0) record.bytes.assign(data, data + size);
      RecordLocked("SetVideoData",
                   FormatArgs({Arg(width), Arg(height), Arg(data), Arg(format), Arg(line_size), Arg(flags)}));
    }
    video_data_.push_back(std::move(record));
    result = settings_.video_data_result;
  }
  video_gate_.Pass();
  AfterCall("SetVideoData");
  return result;
}

// Replaces all settings at once for this item, including one that is already handed out.
void FakeAppletItem::SetSettings(const AppletItemSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  settings_ = settings;
}

AppletItemSettings FakeAppletItem::settings() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return settings_;
}

std::vector<AppletVideoData> FakeAppletItem::video_data() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return video_data_;
}

FakeAppletOperator::FakeAppletOperator(std::shared_ptr<HostCallLog> log)
    : FakeObject("AppletOperator", std::move(log)) {}

void FakeAppletOperator::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("Release");
}

// Records the request before looking at the mode, so failed attempts appear in add_item_calls()
// too. On success the operator keeps ownership and the caller gets a plain pointer.
bool FakeAppletOperator::AddAppletItem(int32_t owner_id, const AppletItemParam* param,
                                       orvane::IAppletItem** item, int32_t kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  AddAppletItemCall call;
  call.owner_id = owner_id;
  call.param_null = param == nullptr;
  if (param) {
    call.param_value = param->value;
    // A null text and an empty text both leave param_text empty; this flag keeps them distinct.
    // Without a param the text fields keep their defaults.
    call.param_text_null = param->text == nullptr;
    if (param->text) call.param_text = param->text;
  }
  call.item_out_null = item == nullptr;
  call.kind = kind;
  call.thread = std::this_thread::get_id();
  RecordLocked("AddAppletItem",
               FormatArgs({Arg(owner_id), param ? Arg(param->value) : "null",
                           param && param->text ? "\"" + std::string(param->text) + "\"" : "null",
                           Arg(item), Arg(kind)}));
  add_calls_.push_back(std::move(call));
  // With nowhere to store the item, the call fails in every mode and no item is made.
  if (!item) return false;
  switch (mode_) {
    case AddItemMode::kSucceed:
      // The item gets its own copy of the settings and writes to the same host log. The unique_ptr
      // keeps its address valid as the vector grows.
      items_.push_back(std::make_unique<FakeAppletItem>(item_settings_, log()));
      *item = items_.back().get();
      return true;
    case AddItemMode::kFail:
      return false;
    // Reports success but hands out null, which lets a test check that the caller looks at the
    // pointer as well as the return value.
    case AddItemMode::kSucceedWithoutItem:
      *item = nullptr;
      return true;
  }
  return false;
}

void FakeAppletOperator::SetAddItemMode(AddItemMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  mode_ = mode;
}

// Applies to items added from now on. An existing item is changed through its own SetSettings.
void FakeAppletOperator::SetItemSettings(const AppletItemSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  item_settings_ = settings;
}

std::vector<AddAppletItemCall> FakeAppletOperator::add_item_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return add_calls_;
}

std::vector<FakeAppletItem*> FakeAppletOperator::items() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<FakeAppletItem*> items;
  for (const auto& item : items_) items.push_back(item.get());
  return items;
}

// ---------------------------------------------------------------------------
// FakeOperatorManager
// ---------------------------------------------------------------------------

FakeOperatorManager::FakeOperatorManager(std::shared_ptr<HostCallLog> log)
    : FakeObject("OperatorManager", std::move(log)),
      camera_(std::make_shared<FakeVirtualCameraItem>(this->log())) {}

FakeOperatorManager::~FakeOperatorManager() = default;

// Makes a new operator for each request that is neither absent nor of an unknown kind, and adds it
// to handed_out_. Asking twice for the same kind gives two separate objects.
orvane::IOperator* FakeOperatorManager::GetOperator(int32_t kind) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("GetOperator", Arg(kind));
  HandOut mode;
  if (kind == orvane::kOperatorKindStreamOutput) {
    mode = stream_output_mode_;
  } else if (kind == orvane::kOperatorKindApplet) {
    mode = applet_mode_;
  } else {
    // Unknown kinds are logged but leave no entry in handed_out_; the same goes for an absent kind
    // below.
    return nullptr;
  }
  if (mode == HandOut::kAbsent) return nullptr;
  // True when both comparisons agree. Stream output in normal mode and applet in wrong-type mode
  // make a stream output operator; stream output in wrong-type mode and applet in normal mode make
  // an applet operator.
  const bool make_stream_output = (kind == orvane::kOperatorKindStreamOutput) == (mode == HandOut::kNormal);
  HandedOutOperator handed;
  // Stores the kind that was asked for. With a wrong type this differs from what the object is, so
  // both fields are needed to know its class.
  handed.kind = kind;
  handed.wrong_type = mode == HandOut::kWrongType;
  if (make_stream_output) {
    auto op = std::make_unique<FakeStreamOutputOperator>(camera_, log());
    // The mode is copied when the operator is made. Calling SetOutputItemMode on the manager later
    // does not reach operators already handed out.
    op->SetOutputItemMode(output_item_mode_);
    // The pointers are taken before the move below, which leaves op empty.
    handed.op = op.get();
    handed.fake = op.get();
    // Kept until the manager is destroyed, so the caller must not delete the operator.
    owned_.push_back(std::move(op));
  } else {
    auto op = std::make_unique<FakeAppletOperator>(log());
    // Both applet settings are copied before the operator is handed out, so they already hold for
    // its first AddAppletItem.
    op->SetAddItemMode(add_item_mode_);
    op->SetItemSettings(item_settings_);
    handed.op = op.get();
    handed.fake = op.get();
    owned_.push_back(std::move(op));
  }
  handed_out_.push_back(handed);
  return handed.op;
}

// A kind other than these two changes nothing.
void FakeOperatorManager::SetOperatorMode(int32_t kind, HandOut mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (kind == orvane::kOperatorKindStreamOutput) stream_output_mode_ = mode;
  if (kind == orvane::kOperatorKindApplet) applet_mode_ = mode;
}

void FakeOperatorManager::SetOutputItemMode(HandOut mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  output_item_mode_ = mode;
}

void FakeOperatorManager::SetAddAppletItemMode(AddItemMode mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  add_item_mode_ = mode;
}

void FakeOperatorManager::SetAppletItemSettings(const AppletItemSettings& settings) {
  std::lock_guard<std::mutex> lock(mutex_);
  item_settings_ = settings;
}

std::vector<HandedOutOperator> FakeOperatorManager::handed_out() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handed_out_;
}

std::vector<FakeStreamOutputOperator*> FakeOperatorManager::stream_output_operators() const {
  std::vector<FakeStreamOutputOperator*> ops;
  for (const HandedOutOperator& handed : handed_out()) {
    if (handed.kind == orvane::kOperatorKindStreamOutput && !handed.wrong_type) {
      // This downcast is valid because of the test above: a stream output request not marked as
      // wrong type was answered with exactly this class.
      ops.push_back(static_cast<FakeStreamOutputOperator*>(handed.op));
    }
  }
  return ops;
}

std::vector<FakeAppletOperator*> FakeOperatorManager::applet_operators() const {
  std::vector<FakeAppletOperator*> ops;
  for (const HandedOutOperator& handed : handed_out()) {
    if (handed.kind == orvane::kOperatorKindApplet && !handed.wrong_type) {
      ops.push_back(static_cast<FakeAppletOperator*>(handed.op));
    }
  }
  return ops;
}

// Groups items by operator, in the order the operators were made. If the first operator adds A,
// the second adds B and the first then adds C, the result is A, C, B.
std::vector<FakeAppletItem*> FakeOperatorManager::applet_items() const {
  std::vector<FakeAppletItem*> items;
  // Works on a copied list, so the manager's mutex is already free when items() locks each
  // operator's own.
  for (FakeAppletOperator* op : applet_operators()) {
    for (FakeAppletItem* item : op->items()) items.push_back(item);
  }
  return items;
}

// Gives the last item in the order of applet_items(): the newest item of the latest operator that
// has one. Null if there are none.
FakeAppletItem* FakeOperatorManager::last_applet_item() const {
  const std::vector<FakeAppletItem*> items = applet_items();
  return items.empty() ? nullptr : items.back();
}

// ---------------------------------------------------------------------------
// FakeSceneManager
// ---------------------------------------------------------------------------

FakeSceneManager::FakeSceneManager(std::shared_ptr<HostCallLog> log)
    : FakeObject("SceneManager", std::move(log)) {}

// Shared body of both placement calls, which return the same scripted result. It has no AfterCall,
// so placing an item runs no armed action.
bool FakeSceneManager::Place(const char* op, int32_t owner_id, int32_t item_id, int32_t mode) {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked(op, FormatArgs({Arg(owner_id), Arg(item_id), Arg(mode)}));
  placements_.push_back(Placement{op, owner_id, item_id, mode, std::this_thread::get_id()});
  return result_;
}

bool FakeSceneManager::PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) {
  return Place("PlaceItemB", owner_id, item_id, mode);
}

bool FakeSceneManager::PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) {
  return Place("PlaceItemA", owner_id, item_id, mode);
}

void FakeSceneManager::SetPlaceResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
}

std::vector<Placement> FakeSceneManager::placements() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return placements_;
}

// ---------------------------------------------------------------------------
// FakeStatistics
// ---------------------------------------------------------------------------

FakeStatistics::FakeStatistics(std::shared_ptr<HostCallLog> log)
    : FakeObject("Statistics", std::move(log)) {}

// Stores both kinds of report as double, which holds each int32_t exactly; is_double keeps the
// original call apart.
void FakeStatistics::Report(int32_t key, double value, bool is_double) {
  const char* const op = is_double ? "ReportDoubleStat" : "ReportIntStat";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    uint64_t sequence;
    if (CountedLocked(op)) {
      ReserveForCounting(reports_);
      // A counted report has no text log entry but still takes a number from the shared sequence,
      // so it can be ordered against other calls on that log.
      sequence = log()->NextSequence();
    } else {
      sequence = RecordLocked(op, FormatArgs({Arg(key), Arg(value)}));
    }
    reports_.push_back(StatReport{key, value, is_double, std::this_thread::get_id(), sequence});
  }
  char key_text[16];
  // The comma marks the end of the key, so the text for key 1, "1,", is not a prefix of "12,". The
  // longest case, -2147483648 with its comma, takes 13 bytes including the terminator and fits the
  // buffer.
  std::snprintf(key_text, sizeof(key_text), "%d,", static_cast<int>(key));
  AfterCall(op, key_text);
}

void FakeStatistics::ReportIntStat(int32_t key, int32_t value) { Report(key, value, false); }
void FakeStatistics::ReportDoubleStat(int32_t key, double value) { Report(key, value, true); }

std::vector<StatReport> FakeStatistics::reports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reports_;
}

// Filters a copy of the list in arrival order. Integer and double reports with the same key are
// returned together.
std::vector<StatReport> FakeStatistics::ReportsFor(int32_t key) const {
  std::vector<StatReport> matching;
  for (const StatReport& report : reports()) {
    if (report.key == key) matching.push_back(report);
  }
  return matching;
}

std::vector<double> FakeStatistics::ValuesFor(int32_t key) const {
  std::vector<double> values;
  for (const StatReport& report : ReportsFor(key)) values.push_back(report.value);
  return values;
}

// An empty optional means the key was not reported, which a plain 0 could not express.
std::optional<double> FakeStatistics::LastValue(int32_t key) const {
  const std::vector<double> values = ValuesFor(key);
  if (values.empty()) return std::nullopt;
  return values.back();
}

size_t FakeStatistics::CountFor(int32_t key) const { return ReportsFor(key).size(); }

// ---------------------------------------------------------------------------
// FakeDataSource
// ---------------------------------------------------------------------------

FakeDataSource::FakeDataSource(std::shared_ptr<HostCallLog> log) : FakeObject("DataSource", std::move(log)) {}

// Records the registration and returns the scripted handle. The notify is kept as a raw pointer,
// so it must stay valid until it is unregistered or no more packets are delivered.
int32_t FakeDataSource::RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) {
  int32_t handle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("RegisterDataNotify", FormatArgs({Arg(kind), Arg(notify)}));
    // Thrown after the log entry but before the lists change, so a refused registration shows up
    // in the log and not in registrations().
    if (register_throws_) throw std::runtime_error("registration refused");
    // The handle is used as it stands and not advanced, so registrations share it until
    // SetRegisterHandle picks another.
    DataRegistration registration{kind, notify, next_handle_, std::this_thread::get_id()};
    registrations_.push_back(registration);
    // A handle of 0 is returned and listed in registrations(), but its notify never becomes active
    // and gets no deliveries.
    if (registration.handle != 0) active_.push_back(registration);
    handle = registration.handle;
  }
  AfterCall("RegisterDataNotify");
  return handle;
}

// Works in two steps: it records the call at once, then removes the registration when no delivery
// is running. A test can thus see that the call has arrived while it is still waiting.
void FakeDataSource::UnregisterDataNotify(int32_t handle) {
  {
    // This lock must end before the wait below. A running delivery takes mutex_ inside
    // ActiveNotifies and could not finish if it were held here.
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("UnregisterDataNotify", Arg(handle));
    unregistered_.push_back(handle);
  }
  // Waits for deliveries in progress before the registration ends.
  std::unique_lock<std::shared_mutex> deliveries(delivery_mutex_);
  // Taken after delivery_mutex_, the same order the deliver methods use; the reverse order could
  // deadlock with them.
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = std::find_if(active_.begin(), active_.end(),
                            [&](const DataRegistration& registration) { return registration.handle == handle; });
  // Removes at most one registration. An unknown handle removes nothing, yet still appears in
  // unregistered_handles().
  if (found != active_.end()) active_.erase(found);
}

void FakeDataSource::SetRegisterHandle(int32_t handle) {
  std::lock_guard<std::mutex> lock(mutex_);
  next_handle_ = handle;
}

void FakeDataSource::SetRegisterThrows(bool throws) {
  std::lock_guard<std::mutex> lock(mutex_);
  register_throws_ = throws;
}

// Skips null notifies, so the result can be shorter than active_count(), which includes them.
std::vector<Core::IDataNotify*> FakeDataSource::ActiveNotifies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Core::IDataNotify*> notifies;
  for (const DataRegistration& registration : active_) {
    if (registration.notify) notifies.push_back(registration.notify);
  }
  return notifies;
}

// Calls the active notifies one after another on the calling thread and returns how many were
// called. The packet is passed by address without a copy, so it is the test's own object.
size_t FakeDataSource::DeliverAudio(const EncodedVideoPacket& packet) {
  // A shared lock lets audio and video deliveries run at the same time, while UnregisterDataNotify
  // needs the exclusive lock and waits for them.
  std::shared_lock<std::shared_mutex> deliveries(delivery_mutex_);
  // Taken as a snapshot, so mutex_ is free during the callbacks and a notify registered meanwhile
  // is not called until the next delivery.
  const std::vector<Core::IDataNotify*> notifies = ActiveNotifies();
  for (Core::IDataNotify* notify : notifies) notify->OnAudioOriginData(&packet);
  return notifies.size();
}

size_t FakeDataSource::DeliverVideo(const EncodedVideoPacket& packet) {
  std::shared_lock<std::shared_mutex> deliveries(delivery_mutex_);
  const std::vector<Core::IDataNotify*> notifies = ActiveNotifies();
  for (Core::IDataNotify* notify : notifies) notify->OnVideoOriginData(&packet);
  return notifies.size();
}

std::vector<DataRegistration> FakeDataSource::registrations() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return registrations_;
}

std::vector<int32_t> FakeDataSource::unregistered_handles() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return unregistered_;
}

size_t FakeDataSource::active_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return active_.size();
}

// ---------------------------------------------------------------------------
// FakeVideoConfigSource
// ---------------------------------------------------------------------------

FakeVideoConfigSource::FakeVideoConfigSource(std::shared_ptr<HostCallLog> log)
    : FakeObject("VideoConfigSource", std::move(log)) {}

// Stores what the caller passed in, then fills the record if a config was set. A null pointer is
// recorded as such, and the scripted result is returned either way.
bool FakeVideoConfigSource::GetLiveVideoConfig(LiveVideoConfig* config) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("GetLiveVideoConfig", Arg(config));
    ReceivedVideoConfig received;
    received.null_record = config == nullptr;
    received.thread = std::this_thread::get_id();
    if (config) {
      received.value = *config;
      // Keeps the raw bytes besides the typed copy, because a struct assignment need not preserve
      // padding. Both copies must come before the overwrite below, or the caller's input would be
      // lost.
      std::memcpy(received.bytes.data(), config, sizeof(LiveVideoConfig));
      if (overwrite_) *config = config_;
    }
    received_.push_back(received);
    result = result_;
  }
  AfterCall("GetLiveVideoConfig");
  return result;
}

// Sets the value and the switch under one lock, so a concurrent call cannot see the new switch
// with the old value.
void FakeVideoConfigSource::SetConfig(const LiveVideoConfig& config) {
  std::lock_guard<std::mutex> lock(mutex_);
  config_ = config;
  overwrite_ = true;
}

// Makes later calls leave the caller's record as it was. They are still recorded and still return
// the scripted result, and the next SetConfig turns writing back on.
void FakeVideoConfigSource::LeaveUntouched() {
  std::lock_guard<std::mutex> lock(mutex_);
  overwrite_ = false;
}

void FakeVideoConfigSource::SetResult(bool result) {
  std::lock_guard<std::mutex> lock(mutex_);
  result_ = result;
}

std::vector<ReceivedVideoConfig> FakeVideoConfigSource::received() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return received_;
}

}  // namespace fakes
