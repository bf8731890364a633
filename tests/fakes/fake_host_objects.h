// Fakes of the host objects the controller borrows: the operator manager with
// its stream output and applet operators and their items, the scene and
// display managers, statistics, the data source and the video configuration
// source. Each fake records every call (arguments and calling thread, see
// FakeObject; the frequent ones only counted under Recording::kCounting),
// guards its state with one mutex, returns copies from its accessors, and
// can be told to fail. The calls the plug-in makes while a job runs can run a
// test's action from inside them (FakeObject::RunOnNextCall): StartOutput,
// StopOutput and SendVideoFrame of the output item, SetVideoData of the
// applet item, the statistics reports (matched on "key,"), RegisterDataNotify
// and GetLiveVideoConfig. Objects that the plug-in "releases" are never
// deleted by Release: the fake counts the release and stays alive (owned by
// whoever made it) so that the test can inspect it afterwards.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_sync.h"
#include "host_call_log.h"
#include "host_interfaces.h"

namespace fakes {

// What a fake hands out where the plug-in asks for an object.
enum class HandOut {
  kNormal,     // the expected object
  kAbsent,     // null
  kWrongType,  // an object of another class, to exercise the plug-in's type check
};

// ---------------------------------------------------------------------------
// Virtual camera output
// ---------------------------------------------------------------------------

// One SendVideoFrame call as the item saw it.
struct SentVideoFrame {
  bool null_frame = false;
  std::array<const uint8_t*, kMaxVideoPlanes> data{};  // plane pointers as received
  std::array<uint32_t, kMaxVideoPlanes> line_size{};
  // Copies of the planes that had a pointer and a row count: line_size[i] x
  // rows[i] bytes each (see SetPlaneRows); empty for other planes.
  std::vector<std::vector<uint8_t>> planes;
  int32_t kind = 0;
  int32_t reserved = 0;
  int64_t timestamp = 0;
  std::thread::id thread;
};

class FakeVirtualCameraItem : public orvane::IStreamOutputVirtualCameraItem, public FakeObject {
 public:
  explicit FakeVirtualCameraItem(std::shared_ptr<HostCallLog> log = nullptr);

  void Release() override;
  bool StartOutput() override;
  void StopOutput() override;
  // Records the frame first (counted: without its planes), then passes
  // send_gate(), then returns the configured result.
  bool SendVideoFrame(const VirtualCameraVideoFrame* frame) override;

  void SetStartOutputResult(bool result);
  void SetSendResult(bool result);  // false: the item refuses frames
  // Makes SendVideoFrame throw std::runtime_error("item refused") after it
  // recorded the frame, and Release throw std::runtime_error("release
  // refused") after it recorded the call.
  void SetSendThrows(bool throws);
  void SetReleaseThrows(bool throws);
  // Rows of each plane to copy; default {1080, 540} (two-plane NV12 1080p).
  void SetPlaneRows(std::vector<uint32_t> rows);
  // Close it to hold SendVideoFrame calls inside the item.
  Gate& send_gate() { return send_gate_; }

  std::vector<SentVideoFrame> frames() const;
  std::vector<int64_t> frame_timestamps() const;  // of frames(), without copying the records
  size_t frame_count() const;
  size_t release_count() const { return CountOf("Release"); }

 private:
  bool start_result_ = true;
  bool send_result_ = true;
  bool send_throws_ = false;
  bool release_throws_ = false;
  std::vector<uint32_t> plane_rows_{1080, 540};
  std::vector<SentVideoFrame> frames_;
  Gate send_gate_{"VirtualCameraItem.SendVideoFrame"};
};

// An output item that is not a virtual camera.
class FakePlainOutputItem : public orvane::IOutputItem, public FakeObject {
 public:
  explicit FakePlainOutputItem(std::shared_ptr<HostCallLog> log = nullptr);
  void Release() override;
};

// Operator of kind 15. Hands out the shared virtual camera item for index 3,
// null for any other index.
class FakeStreamOutputOperator : public orvane::IStreamOutputOperator, public FakeObject {
 public:
  FakeStreamOutputOperator(std::shared_ptr<FakeVirtualCameraItem> camera,
                           std::shared_ptr<HostCallLog> log = nullptr);

  void Release() override;
  orvane::IOutputItem* GetOutputItem(int32_t index) override;

  void SetOutputItemMode(HandOut mode);
  // Wrong-type items this operator made, in order.
  std::vector<FakePlainOutputItem*> plain_items() const;
  size_t release_count() const { return CountOf("Release"); }

 private:
  const std::shared_ptr<FakeVirtualCameraItem> camera_;
  HandOut item_mode_ = HandOut::kNormal;
  std::vector<std::unique_ptr<FakePlainOutputItem>> plain_items_;
};

// ---------------------------------------------------------------------------
// Applet
// ---------------------------------------------------------------------------

// One SetVideoData call as the item saw it.
struct AppletVideoData {
  int32_t width = 0;
  int32_t height = 0;
  bool data_null = false;
  std::vector<uint8_t> bytes;  // see FakeAppletItem::SetVideoDataSize
  int32_t format = 0;
  int32_t line_size = 0;
  int32_t flags = 0;
  std::thread::id thread;
};

// How new applet items behave.
struct AppletItemSettings {
  int32_t item_id = 77;
  // Bytes of SetVideoData's data to copy; 0 computes them from the format:
  // codes 3 and 4 (I420, NV12) take width * height * 3 / 2, others none.
  size_t video_data_size = 0;
  bool option_result = true;      // SetOptionA/B/C
  bool video_data_result = true;  // SetVideoData
};

// The applet item. Options and placements go into the shared log in order.
class FakeAppletItem : public orvane::IAppletItem, public FakeObject {
 public:
  explicit FakeAppletItem(AppletItemSettings settings = {}, std::shared_ptr<HostCallLog> log = nullptr);

  void Release() override;
  int32_t GetItemId() override;
  bool SetOptionA(int32_t value) override;
  // Records the frame first (counted: without its bytes), then passes
  // video_gate().
  bool SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t format,
                    int32_t line_size, int32_t flags) override;
  bool SetOptionB(int32_t value) override;
  bool SetOptionC(int32_t value) override;

  void SetSettings(const AppletItemSettings& settings);
  AppletItemSettings settings() const;
  Gate& video_gate() { return video_gate_; }

  std::vector<AppletVideoData> video_data() const;
  size_t release_count() const { return CountOf("Release"); }

 private:
  bool RecordOption(const char* op, int32_t value);

  AppletItemSettings settings_;
  std::vector<AppletVideoData> video_data_;
  Gate video_gate_{"AppletItem.SetVideoData"};
};

enum class AddItemMode {
  kSucceed,             // true with a new FakeAppletItem
  kFail,                // false, *item untouched
  kSucceedWithoutItem,  // true with *item set to null
};

// One AddAppletItem call.
struct AddAppletItemCall {
  int32_t owner_id = 0;
  bool param_null = false;
  int32_t param_value = 0;
  std::string param_text;
  bool param_text_null = false;
  bool item_out_null = false;  // the plug-in passed no place for the item
  int32_t kind = 0;
  std::thread::id thread;
};

// Operator of kind 0.
class FakeAppletOperator : public orvane::IAppletOperator, public FakeObject {
 public:
  explicit FakeAppletOperator(std::shared_ptr<HostCallLog> log = nullptr);

  void Release() override;
  bool AddAppletItem(int32_t owner_id, const AppletItemParam* param, orvane::IAppletItem** item,
                     int32_t kind) override;

  void SetAddItemMode(AddItemMode mode);
  void SetItemSettings(const AppletItemSettings& settings);  // for items made from now on

  std::vector<AddAppletItemCall> add_item_calls() const;
  std::vector<FakeAppletItem*> items() const;  // items made, in order
  size_t release_count() const { return CountOf("Release"); }

 private:
  AddItemMode mode_ = AddItemMode::kSucceed;
  AppletItemSettings item_settings_;
  std::vector<AddAppletItemCall> add_calls_;
  std::vector<std::unique_ptr<FakeAppletItem>> items_;
};

// ---------------------------------------------------------------------------
// Operator manager (host object 12)
// ---------------------------------------------------------------------------

// An operator handed out by the manager.
struct HandedOutOperator {
  int32_t kind = 0;               // the kind asked for
  orvane::IOperator* op = nullptr;
  FakeObject* fake = nullptr;     // the same object, for its records
  bool wrong_type = false;
};

// Kind 15 gives a new FakeStreamOutputOperator, kind 0 a new
// FakeAppletOperator, any other kind null. The manager owns all of them, and
// the one virtual camera item that every stream output operator hands out.
class FakeOperatorManager : public orvane::IOperatorManager, public FakeObject {
 public:
  explicit FakeOperatorManager(std::shared_ptr<HostCallLog> log = nullptr);
  ~FakeOperatorManager() override;

  orvane::IOperator* GetOperator(int32_t kind) override;

  // kAbsent gives null; kWrongType gives the other kind's operator class.
  void SetOperatorMode(int32_t kind, HandOut mode);
  // Settings copied into operators made from now on.
  void SetOutputItemMode(HandOut mode);
  void SetAddAppletItemMode(AddItemMode mode);
  void SetAppletItemSettings(const AppletItemSettings& settings);

  FakeVirtualCameraItem& virtual_camera() { return *camera_; }
  std::vector<HandedOutOperator> handed_out() const;
  std::vector<FakeStreamOutputOperator*> stream_output_operators() const;  // kind 15, normal
  std::vector<FakeAppletOperator*> applet_operators() const;               // kind 0, normal
  // Applet items made by the normal applet operators, in order; null if none.
  std::vector<FakeAppletItem*> applet_items() const;
  FakeAppletItem* last_applet_item() const;

 private:
  const std::shared_ptr<FakeVirtualCameraItem> camera_;
  HandOut stream_output_mode_ = HandOut::kNormal;
  HandOut applet_mode_ = HandOut::kNormal;
  HandOut output_item_mode_ = HandOut::kNormal;
  AddItemMode add_item_mode_ = AddItemMode::kSucceed;
  AppletItemSettings item_settings_;
  std::vector<std::unique_ptr<orvane::IOperator>> owned_;
  std::vector<HandedOutOperator> handed_out_;
};

// ---------------------------------------------------------------------------
// Scene and display managers (host objects 8 and 10)
// ---------------------------------------------------------------------------

struct Placement {
  std::string op;  // "PlaceItemA" or "PlaceItemB"
  int32_t owner_id = 0;
  int32_t item_id = 0;
  int32_t mode = 0;
  std::thread::id thread;
};

class FakeSceneManager : public orvane::ISceneManager, public FakeObject {
 public:
  explicit FakeSceneManager(std::shared_ptr<HostCallLog> log = nullptr);

  bool PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) override;
  bool PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) override;

  void SetPlaceResult(bool result);
  std::vector<Placement> placements() const;  // A and B in one order

 private:
  bool Place(const char* op, int32_t owner_id, int32_t item_id, int32_t mode);

  bool result_ = true;
  std::vector<Placement> placements_;
};

// Host object 10. The plug-in only tests its presence, so the fake is a plain
// record without a virtual table: reading a type from it or calling it would
// fault.
struct FakeDisplayManager {
  uint32_t unused = 0;
};

// ---------------------------------------------------------------------------
// Statistics (host object 11)
// ---------------------------------------------------------------------------

struct StatReport {
  int32_t key = 0;
  double value = 0.0;
  bool is_double = false;
  std::thread::id thread;
  uint64_t sequence = 0;  // in the sequence of the host's call log
};

class FakeStatistics : public orvane::IStatistics, public FakeObject {
 public:
  explicit FakeStatistics(std::shared_ptr<HostCallLog> log = nullptr);

  void ReportIntStat(int32_t key, int32_t value) override;
  void ReportDoubleStat(int32_t key, double value) override;

  std::vector<StatReport> reports() const;  // every report in order
  std::vector<StatReport> ReportsFor(int32_t key) const;
  std::vector<double> ValuesFor(int32_t key) const;
  std::optional<double> LastValue(int32_t key) const;
  size_t CountFor(int32_t key) const;

 private:
  void Report(int32_t key, double value, bool is_double);

  std::vector<StatReport> reports_;
};

// ---------------------------------------------------------------------------
// Data source (host object 13)
// ---------------------------------------------------------------------------

struct DataRegistration {
  int32_t kind = 0;
  Core::IDataNotify* notify = nullptr;
  int32_t handle = 0;  // what RegisterDataNotify returned
  std::thread::id thread;
};

// Registrations that got a handle other than 0 stay active until that handle
// is unregistered. Like the host, UnregisterDataNotify waits for deliveries in
// progress, so no delivery reaches a notification after it returns.
class FakeDataSource : public orvane::IDataSource, public FakeObject {
 public:
  explicit FakeDataSource(std::shared_ptr<HostCallLog> log = nullptr);

  int32_t RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) override;
  void UnregisterDataNotify(int32_t handle) override;

  // The handle the next registrations get; 0 means the registration failed.
  void SetRegisterHandle(int32_t handle);
  // Makes the next registrations throw std::runtime_error("registration
  // refused") after they are recorded.
  void SetRegisterThrows(bool throws);

  // Call every active notification on the calling thread; return how many.
  size_t DeliverAudio(const EncodedVideoPacket& packet);
  size_t DeliverVideo(const EncodedVideoPacket& packet);

  std::vector<DataRegistration> registrations() const;  // every call, in order
  std::vector<int32_t> unregistered_handles() const;
  size_t active_count() const;

 private:
  std::vector<Core::IDataNotify*> ActiveNotifies() const;

  int32_t next_handle_ = 7;
  bool register_throws_ = false;
  std::vector<DataRegistration> registrations_;
  std::vector<DataRegistration> active_;
  std::vector<int32_t> unregistered_;
  // Shared by deliveries, exclusive for unregistering.
  std::shared_mutex delivery_mutex_;
};

// ---------------------------------------------------------------------------
// Live video configuration (host object 6)
// ---------------------------------------------------------------------------

struct ReceivedVideoConfig {
  bool null_record = false;
  LiveVideoConfig value{};                          // the record as it came in
  std::array<uint8_t, sizeof(LiveVideoConfig)> bytes{};  // its bytes
  std::thread::id thread;
};

class FakeVideoConfigSource : public orvane::IVideoConfigSource, public FakeObject {
 public:
  explicit FakeVideoConfigSource(std::shared_ptr<HostCallLog> log = nullptr);

  // Records the record as received, then overwrites it (unless told to leave
  // it) and returns the configured result.
  bool GetLiveVideoConfig(LiveVideoConfig* config) override;

  void SetConfig(const LiveVideoConfig& config);  // also switches overwriting back on
  void LeaveUntouched();
  void SetResult(bool result);

  std::vector<ReceivedVideoConfig> received() const;

 private:
  LiveVideoConfig config_{};
  bool overwrite_ = true;
  bool result_ = true;
  std::vector<ReceivedVideoConfig> received_;
};

}  // namespace fakes
