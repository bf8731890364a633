// Minimal host objects of veldra-host: enough of the host core for the
// plug-in's start-up, each one printing what it is asked. Objects that the
// plug-in is given and must release are counted, so that the end of a run can
// tell whether every one of them came back.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "host_interfaces.h"
#include "service_interfaces.h"

namespace veldra_host {

// Counters shared by the host objects; read at the end of a run.
struct HostCounters {
  std::atomic<int32_t> objects_held{0};  // operators and items not released yet
  std::atomic<uint64_t> virtual_camera_frames{0};
  std::atomic<uint64_t> applet_frames{0};
  std::atomic<uint64_t> statistics_reported{0};
};

// Kind 15: hands out virtual camera output items.
class StreamOutputOperator : public orvane::IStreamOutputOperator {
 public:
  explicit StreamOutputOperator(HostCounters* counters);
  ~StreamOutputOperator() override;
  void Release() override;
  orvane::IOutputItem* GetOutputItem(int32_t index) override;

 private:
  HostCounters* counters_;
};

// The virtual camera: counts the frames it is sent.
class VirtualCameraItem : public orvane::IStreamOutputVirtualCameraItem {
 public:
  explicit VirtualCameraItem(HostCounters* counters);
  ~VirtualCameraItem() override;
  void Release() override;
  bool StartOutput() override;
  void StopOutput() override;
  bool SendVideoFrame(const VirtualCameraVideoFrame* frame) override;

 private:
  HostCounters* counters_;
};

// The scene's applet item: counts the pulled frames it is given.
class AppletItem : public orvane::IAppletItem {
 public:
  AppletItem(HostCounters* counters, int32_t item_id);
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
  const int32_t item_id_;
};

// Kind 0: makes applet items.
class AppletOperator : public orvane::IAppletOperator {
 public:
  explicit AppletOperator(HostCounters* counters);
  ~AppletOperator() override;
  void Release() override;
  bool AddAppletItem(int32_t owner_id, const AppletItemParam* param, orvane::IAppletItem** item,
                     int32_t kind) override;

 private:
  HostCounters* counters_;
};

class OperatorManager : public orvane::IOperatorManager {
 public:
  explicit OperatorManager(HostCounters* counters) : counters_(counters) {}
  orvane::IOperator* GetOperator(int32_t kind) override;

 private:
  HostCounters* counters_;
};

class SceneManager : public orvane::ISceneManager {
 public:
  bool PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) override;
  bool PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) override;
};

class DisplayManager : public orvane::IDisplayManager {};

// Prints every statistic it receives.
class Statistics : public orvane::IStatistics {
 public:
  explicit Statistics(HostCounters* counters) : counters_(counters) {}
  void ReportIntStat(int32_t key, int32_t value) override;
  void ReportDoubleStat(int32_t key, double value) override;

 private:
  HostCounters* counters_;
};

// Keeps the registered data notifications; sends no packets of its own.
class DataSource : public orvane::IDataSource {
 public:
  int32_t RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) override;
  void UnregisterDataNotify(int32_t handle) override;
  size_t registered() const;

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, Core::IDataNotify*> notifies_;
  int32_t next_handle_ = 1;
};

// A 1280x720 stream at 30 frames per second and 2500 kbit/s.
class VideoConfigSource : public orvane::IVideoConfigSource {
 public:
  bool GetLiveVideoConfig(LiveVideoConfig* config) override;
};

// This host has no encoders yet: every request gives null.
class EncoderFactory : public Core::IEncoderFactory {
 public:
  Core::Encoder* CreateEncoder(int32_t kind) override;
};

// The host context handing out the objects above.
class HostContext : public orvane::IHostContext {
 public:
  HostContext();
  orvane::IHostObject* GetHostObject(int32_t id) override;

  HostCounters& counters() { return counters_; }
  DataSource& data_source() { return data_source_; }

 private:
  HostCounters counters_;
  OperatorManager operator_manager_;
  SceneManager scene_manager_;
  DisplayManager display_manager_;
  Statistics statistics_;
  DataSource data_source_;
  VideoConfigSource video_config_source_;
  EncoderFactory encoder_factory_;
};

// The host's notification sink for the controller: prints each notification.
class NotifySink : public Service::IServiceControllerVeldraNotify {
 public:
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

  uint64_t video_frames() const { return video_frames_.load(); }

 private:
  std::atomic<uint64_t> video_frames_{0};
  std::atomic<uint64_t> audio_pieces_{0};
};

}  // namespace veldra_host
