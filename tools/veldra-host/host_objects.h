// The demo host's objects: the host core objects that the plug-in uses. The
// virtual camera writes what it is sent (virtual_camera_output.h), the applet
// item keeps the latest pulled picture, the statistics object keeps every
// value it is given, the encoder factory makes H.264 software encoders, and
// the notification sink logs job results and events. Objects that the
// plug-in is given and must release are counted, so that the end of a run
// can tell whether every one of them came back.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host_counters.h"
#include "host_interfaces.h"
#include "service_interfaces.h"
#include "virtual_camera_output.h"

namespace veldra_host {

// Kind 15: hands out virtual camera output items.
class StreamOutputOperator : public orvane::IStreamOutputOperator {
 public:
  StreamOutputOperator(HostCounters* counters, VirtualCameraOutput* output);
  ~StreamOutputOperator() override;
  void Release() override;
  orvane::IOutputItem* GetOutputItem(int32_t index) override;

 private:
  HostCounters* counters_;
  VirtualCameraOutput* output_;
};

// The virtual camera output item; the frames go to the shared output.
class VirtualCameraItem : public orvane::IStreamOutputVirtualCameraItem {
 public:
  VirtualCameraItem(HostCounters* counters, VirtualCameraOutput* output);
  ~VirtualCameraItem() override;
  void Release() override;
  bool StartOutput() override;
  void StopOutput() override;
  bool SendVideoFrame(const VirtualCameraVideoFrame* frame) override;

 private:
  HostCounters* counters_;
  VirtualCameraOutput* output_;
};

// The latest picture that the applet item was given, as the scene would show
// it.
class AppletPicture {
 public:
  // Applet codes: 3 NV12, 4 I420; planes stored one after another.
  bool Store(int32_t width, int32_t height, const uint8_t* data, int32_t format, int32_t line_size);
  // The picture as R, G, B rows; false when there is none.
  bool ToRgb(std::vector<uint8_t>* rgb, uint32_t* width, uint32_t* height) const;

 private:
  mutable std::mutex mutex_;  // guards the members below
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t format_ = 0;
  std::vector<uint8_t> data_;
};

// The scene's applet item: keeps the latest pulled picture.
class AppletItem : public orvane::IAppletItem {
 public:
  AppletItem(HostCounters* counters, AppletPicture* picture, int32_t item_id);
  ~AppletItem() override;
  void Release() override;
  int32_t GetItemId() override;
  bool SetOptionA(int32_t value) override;
  bool SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t format,
                    int32_t line_size, int32_t flags) override;
  bool SetOptionB(int32_t value) override;
  bool SetOptionC(int32_t value) override;

 private:
  HostCounters* counters_;
  AppletPicture* picture_;
  const int32_t item_id_;
};

// Kind 0: makes applet items.
class AppletOperator : public orvane::IAppletOperator {
 public:
  AppletOperator(HostCounters* counters, AppletPicture* picture);
  ~AppletOperator() override;
  void Release() override;
  bool AddAppletItem(int32_t owner_id, const AppletItemParam* param, orvane::IAppletItem** item,
                     int32_t kind) override;

 private:
  HostCounters* counters_;
  AppletPicture* picture_;
};

class OperatorManager : public orvane::IOperatorManager {
 public:
  OperatorManager(HostCounters* counters, VirtualCameraOutput* output, AppletPicture* picture)
      : counters_(counters), output_(output), picture_(picture) {}
  orvane::IOperator* GetOperator(int32_t kind) override;

 private:
  HostCounters* counters_;
  VirtualCameraOutput* output_;
  AppletPicture* picture_;
};

class SceneManager : public orvane::ISceneManager {
 public:
  bool PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) override;
  bool PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) override;
};

// Host object 10: the plug-in only asks whether there is one.
struct DisplayManager {
  int32_t unused = 0;
};

// One reported value, when it came and, for the keys that the host counts
// itself, the host's count at that moment.
struct StatSample {
  int64_t time_ms = 0;
  double value = 0.0;
  uint64_t host_count = 0;
};

struct StatSeries {
  bool integer = false;
  bool probed = false;  // host_count is meaningful
  std::vector<StatSample> samples;
};

// Keeps every statistic: each key's latest value and its history.
class Statistics : public orvane::IStatistics {
 public:
  Statistics(HostCounters* counters, bool verbose) : counters_(counters), verbose_(verbose) {}
  void ReportIntStat(int32_t key, int32_t value) override;
  void ReportDoubleStat(int32_t key, double value) override;

  // `counter` is read with every report of `key`. Set before the job.
  void SetProbe(int32_t key, const EventCounter* counter);
  std::map<int32_t, StatSeries> Snapshot() const;

 private:
  void Record(int32_t key, double value, bool integer);

  HostCounters* counters_;
  const bool verbose_;
  mutable std::mutex mutex_;  // guards series_ and probes_
  std::map<int32_t, StatSeries> series_;
  std::map<int32_t, const EventCounter*> probes_;
};

// Keeps the registered data notifications; this host encodes no audio or
// video of its own to deliver.
class DataSource : public orvane::IDataSource {
 public:
  int32_t RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) override;
  void UnregisterDataNotify(int32_t handle) override;
  size_t registered() const;

 private:
  mutable std::mutex mutex_;  // guards the members below
  std::map<int32_t, Core::IDataNotify*> notifies_;
  int32_t next_handle_ = 1;
};

// The live video configuration's defaults, with the camera's frame rate.
// The plug-in gives the encoder the rate's numerator as its frames per
// second, so a fractional camera rate (30000/1001) is configured as the
// nearest whole rate over 1 (30/1); the camera keeps its exact rate.
class VideoConfigSource : public orvane::IVideoConfigSource {
 public:
  VideoConfigSource(uint32_t fps_num, uint32_t fps_den);
  bool GetLiveVideoConfig(LiveVideoConfig* config) override;
  uint32_t configured_fps() const { return configured_fps_; }

 private:
  const uint32_t fps_num_;
  const uint32_t fps_den_;
  const uint32_t configured_fps_;
};

// Software kind: the H.264 encoder. There is no hardware encoder, so a
// request for one gives null and the plug-in falls back to software.
class EncoderFactory : public Core::IEncoderFactory {
 public:
  explicit EncoderFactory(HostCounters* counters) : counters_(counters) {}
  Core::Encoder* CreateEncoder(int32_t kind) override;

 private:
  HostCounters* counters_;
};

struct HostSetup {
  VirtualCameraOutput* output = nullptr;
  AppletPicture* applet_picture = nullptr;
  uint32_t fps_num = 30;
  uint32_t fps_den = 1;
  bool verbose = false;
};

// The host context handing out the objects above.
class HostContext : public orvane::IHostContext {
 public:
  HostContext(HostCounters* counters, const HostSetup& setup);
  void* GetHostObject(int32_t id) override;

  Statistics& statistics() { return statistics_; }
  DataSource& data_source() { return data_source_; }

 private:
  HostCounters* counters_;
  OperatorManager operator_manager_;
  SceneManager scene_manager_;
  DisplayManager display_manager_;
  Statistics statistics_;
  DataSource data_source_;
  VideoConfigSource video_config_source_;
  EncoderFactory encoder_factory_;
};

// A job result as the sink received it.
struct ResultRecord {
  int32_t code = 0;
  std::string message;
  int64_t time_ms = 0;
};

// The host's notification sink for the controller: logs results and events,
// counts the pulled media and lets the job wait for its results.
class NotifySink : public Service::IServiceControllerVeldraNotify {
 public:
  NotifySink(HostCounters* counters, bool verbose) : counters_(counters), verbose_(verbose) {}
  void OnVideoData(const VideoDataNotifyInfo* info) override;
  void OnAudioData(const AudioDataInfo* info) override;
  void OnStartJobResult(const JobResult* result) override;
  void OnKeepAliveResult(const JobResult* result) override;
  void OnEndJobResult(const JobResult* result) override;
  void OnEventA(const EventAInfo* event) override;
  void OnHandShakeReady() override;
  void OnEventB(const EventBInfo* event) override;
  void OnEventC(int32_t value) override;
  void OnEncoderKind(int32_t kind) override;

  // False when no start result came in time, or the wait was interrupted.
  bool WaitForStartResult(std::chrono::milliseconds timeout, ResultRecord* result);
  // Ends a wait for the start result at once (the run was interrupted).
  void Interrupt();
  // False when fewer than `count` end results came in time.
  bool WaitForEndResults(size_t count, std::chrono::milliseconds timeout);

  std::vector<ResultRecord> end_results() const;
  uint64_t keep_alives() const;
  int32_t encoder_kind() const;  // -1 before any report

 private:
  HostCounters* counters_;
  const bool verbose_;
  mutable std::mutex mutex_;  // guards the members below
  std::condition_variable changed_;
  std::vector<ResultRecord> start_results_;
  std::vector<ResultRecord> end_results_;
  bool interrupted_ = false;
  uint64_t keep_alives_ = 0;
  int32_t encoder_kind_ = -1;
};

}  // namespace veldra_host
