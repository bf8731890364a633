// The controller: the one object through which the host drives the Veldra
// feature, and through which the cloud library and the host's data source call
// back. It carries camera frames to the cloud and to the virtual camera, and
// the cloud's processed video and audio back to the host.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <utility>

#include "host_interfaces.h"
#include "nv12_scale.h"
#include "platform/event.h"
#include "rate_calc_types.h"
#include "service_interfaces.h"
#include "utils.h"
#include "veldra_interfaces.h"
#include "veldra_log.h"
#include "veldra_sdk/veldra_sdk.h"
#include "video_frame_types.h"

namespace Service {

class ServiceVeldra : public IServiceObject,
                      public IServiceControllerVeldra,
                      public Core::IDataNotify,
                      public Veldra::IVeldraNotify {
 public:
  // Called by the provider on zero-filled storage; runs the object
  // initialisation, whose outcome shows in object_inited_ and the log.
  ServiceVeldra(orvane::IHostContext* host_context, int32_t first, int32_t second);
  ~ServiceVeldra() override;
  ServiceVeldra(const ServiceVeldra&) = delete;
  ServiceVeldra& operator=(const ServiceVeldra&) = delete;

  // IServiceObject
  bool Init() override;
  void Release() override;
  const char* GetName() override;
  int32_t GetKind() override;
  int32_t GetValueA() override;
  bool CheckA() override;
  void SetValueA(int32_t value) override;
  int32_t GetValueB() override;
  int64_t AddCallback(std::function<void()> callback) override;
  bool RemoveCallback(int64_t id) override;
  IServiceController* QueryController(int32_t kind) override;

  // IServiceControllerVeldra
  int32_t Init(const VeldraInitArgs* args, IServiceControllerVeldraNotify* notify) override;
  int32_t ChangeWindowInfo(const WindowInfo* window_info) override;
  int32_t StartJob(const StartJobArgs* args) override;
  int32_t EndJob() override;
  int32_t SendVeldraRequestA(const RequestAInfo* request) override;
  int32_t SendVeldraRequestB(const RequestBInfo* request) override;
  int32_t SendVeldraRequestC(const RequestCInfo* request) override;
  int32_t SendVeldraRequestD(const RequestDInfo* request) override;
  int32_t SendVeldraRequestE(const RequestEInfo* request) override;
  int32_t SendVeldraRequestF(int32_t a, int32_t b) override;
  int32_t SetVirtualCameraVideoType(int32_t type) override;
  int32_t GetVirtualCameraVideoType() override;
  int32_t SendVirtualCameraVideo(const VideoFrameData* video_frame_data) override;
  int32_t SendVeldraVideo(const VideoFrameData* video_frame_data, bool to_virtual_camera) override;
  int32_t SetAppletVideoEnabled(bool enabled) override;
  bool GetAppletVideoEnabled() override;

  // Core::IDataNotify
  void OnAudioOriginData(const EncodedVideoPacket* packet) override;
  void OnVideoOriginData(const EncodedVideoPacket* packet) override;

  // Veldra::IVeldraNotify
  void VideoDataCallback(const VideoDataInfo* video_data_info) override;
  void AudioDataCallback(const AudioDataInfo* audio_data_info) override;
  void StartJobCallback(const JobResult* result) override;
  void KeepAliveCallback(const JobResult* result) override;
  void EndJobCallback(const JobResult* result) override;
  void EventACallback(const EventAInfo* event) override;
  void SignalHandShakeReady() override;
  void StatsBlockCallback(const int32_t* values) override;
  void StatsValueACallback(const int32_t* value) override;
  void EventBCallback(const EventBInfo* event) override;
  void StatsValueBCallback(int32_t value) override;
  void StatsValueCCallback(int32_t value) override;
  void StatsValueDCallback(int32_t value) override;
  void StatsValueECallback(int32_t value) override;
  void EventCCallback(int32_t value) override;
  void StatsDoubleACallback(double value) override;
  void StatsDoubleBCallback(double value) override;

  // Frame staging and conversion. Free of controller state, so that tests,
  // fuzz targets and benchmarks call them directly. Callers make sure only one
  // thread uses a given staging record at a time.
  static void InitVideoTmpData(uint32_t line_size_0, VideoFormat format, uint32_t width,
                               uint32_t height, VideoTmpData& tmp);
  static void CopyCustomVideoTmpData(const VideoFrameData* frame, VideoTmpData& tmp);
  static void CopyPullVideoTmpData(const VideoDataInfo* info, VideoTmpData& tmp);
  static VideoFormat ConvertVideoFormatCamera(int32_t code);
  static int32_t ConvertVideoFormatCloud(int32_t code);
  // Converts a staged camera frame to NV12 of dest_width x dest_height in
  // `dest`. True when `src` already is NV12 of that size (nothing written).
  // The path's scale tables are prepared with its intermediates.
  static bool FormatCameraVideoToNV12(const VideoFrameData* frame, uint32_t dest_width,
                                      uint32_t dest_height, ConvertTmpData& i420_tmp,
                                      ConvertTmpData& nv12_tmp, NV12ScaleTables& scale_tables,
                                      const VideoTmpData& src, VideoTmpData& dest);

  // Process-wide message counters start again from 0 (tests only).
  static void ResetProcessCountersForTesting();

  // True on a thread that is inside a call of some controller: a host or
  // cloud call into it, one of its own threads, or its teardown.
  static bool ThreadIsInsideAController();
  // Waits until every teardown that a Release handed to a teardown thread of
  // its own has destroyed its controller. The service waits here before it
  // goes, unless it is ended from inside a controller's call.
  static void WaitForDeferredReleases();

 private:
  friend class ServiceVeldraTestPeer;
  using TaskFunction = std::function<void()>;

  // Lifecycle (veldra_lifecycle.cpp)
  // The bodies of the two Init operations, inside their host call.
  bool InitObject();
  int32_t InitController(const VeldraInitArgs* args, IServiceControllerVeldraNotify* notify);
  void UnInit();

  // --- Release from anywhere. ---
  // A call into the controller on the calling thread, from its start to its
  // return: a host call (the host's threads), a callback (the cloud
  // library's and the data source's threads, a frame's work on a worker, a
  // task on the pumper), or one of the plug-in's own threads as a whole (a
  // worker, the teardown), which only marks the thread. Once a Release has
  // begun, a host call or a callback that starts is not admitted and does
  // nothing.
  enum class CallKind { kHost, kCallback, kOwnThread };
  class CallScope;
  // kLive until the first Release; kDeferred while a teardown thread waits
  // for the calls in progress; kTearingDown from UnInit on.
  enum ReleaseState : int { kLive, kDeferred, kTearingDown };
  struct ReleaseDone;
  bool IsThreadInsideThis() const;
  void EnterCall(CallKind kind, bool* admitted);
  void LeaveCall(CallKind kind, bool admitted);
  // Blocks until no host call and no admitted callback is in progress; then
  // the state is kTearingDown.
  void WaitForCalls();
  // Hands the teardown to a thread of the plug-in's own.
  void DeferTeardown();
  static void RunDeferredTeardown(void* controller);
  // UnInit, then the deletion, on a thread marked as inside this controller.
  void TearDown() noexcept;
  // Counted line for a host call made once a Release has begun.
  static void LogCallAfterRelease(const char* function);

  // --- Race points: tests stop a thread inside a guarded window. ---
  enum class RacePoint {
    kEndTaskWindow,        // the end task, between its generation check and its release
    kJobLockBusy,          // StartJob waits for the lock of that window
    kTaskPostWindow,       // a post, holding the pumper's handle
    kTaskPumperLockBusy,   // StopTaskThread waits for a post in progress
    kSendLockBusy,         // a stop of the output item waits for a send in progress
  };
  using RaceHook = void (*)(RacePoint point, void* context);
  void Race(RacePoint point);
  // Takes `mutex`; when another thread holds it, reports `busy` first.
  template <typename Mutex>
  std::unique_lock<Mutex> LockObserved(Mutex& mutex, RacePoint busy) {
    std::unique_lock<Mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
      Race(busy);
      lock.lock();
    }
    return lock;
  }
  void StartTaskThread();
  void StopTaskThread();
  void PostTask(std::shared_ptr<TaskFunction> task);
  // Posts `body` to run once on the pumper's thread, inside the plug-in's
  // catch. The task costs one allocation: the callable, the function object
  // the pumper holds and the shared count live in one block.
  template <typename Body>
  void PostTask(Body&& body);
  template <typename Body>
  std::shared_ptr<TaskFunction> MakeTask(Body&& body);
  // Runs a task's body on the pumper's thread (see PostTask).
  void RunTask(void (*invoke)(void*), void* body) noexcept;
  void StartPreCameraVideoFrameDataThread();
  void StartPreCloudVideoFrameDataThread();
  void StopFrameWorkers();
  void PreCameraVideoFrameDataLoop();
  void PreCloudVideoFrameDataLoop();
  // The members of one frame worker, so that both share one start, loop and
  // stop.
  struct FrameWorker;
  FrameWorker PreCameraWorker();
  FrameWorker PreCloudWorker();
  void StartFrameWorker(const FrameWorker& worker);
  void StopFrameWorker(const FrameWorker& worker);
  void RunFrameWorker(const FrameWorker& worker);

  // Applet item (veldra_applet.cpp)
  orvane::IAppletItem* CreateAppletItem();

  // Encoder (veldra_encoder.cpp)
  bool CreateVideoEncoder(bool use_hardware);
  void ReleaseVideoEncoder();
  // The end task's close of the job it ends: only while no StartJob has come
  // since the EndJob that posted it (`generation`), it sets the job flag from
  // `result` (left alone without one) and releases the encoder; false when a
  // newer job is left alone.
  bool EndJobOfGeneration(uint64_t generation, const JobResult* result);

  // Job results (veldra_job.cpp): logs the result and posts it to the sink.
  void DeliverEndJobResult(IServiceControllerVeldraNotify* notify, const JobResult& result);

  // Camera to virtual camera (veldra_virtual_camera.cpp)
  struct StagingSlot {
    std::atomic<bool>& ready;
    VideoFrameData& staged;
    VideoTmpData& source;
    platform::EventHandle event;
    veldra_log::CountedMessage& loss_counter;
    veldra_log::CountedMessage& rejected_counter;
    const char* function;
    const wchar_t* loss_message;
    const wchar_t* init_failed_message;
  };
  // The producers' half of the staging hand-off: claim, prepare, copy,
  // signal. Returns the producer's result code.
  int32_t StageCameraFrame(const VideoFrameData& frame, const StagingSlot& slot);
  int32_t SendVirtualCameraCustomVideo(const VideoFrameData* frame);
  void SendVirtualCameraVideo(int64_t timestamp, const VideoTmpData& buffer);
  // Job control's stop of the output item, between two sends, never during
  // one.
  void StopVirtualCameraOutput();

  // Camera to cloud (veldra_push.cpp)
  int32_t SendCloudCustomVideo(const VideoFrameData* frame);

  // Pulled video (veldra_pull.cpp)
  void FormatYUVToVirtualCamera(const VideoDataInfo* info);

  // Rate measurements (veldra_relays.cpp). The Update functions feed a record
  // and answer true with the value when one is ready; Report sends a value to
  // the statistics object when there is one.
  bool UpdateFps(FpsCalcState& state, double* value);
  bool UpdatePerTime(PerTimeCalcState& state, int64_t elapsed_ms, double* value);
  void CountFps(FpsCalcState& state, int32_t key);
  void AddPerTime(PerTimeCalcState& state, int64_t elapsed_ms, int32_t key);
  void ReportStat(int32_t key, double value);
  void ZeroRateRecordsForJobStart();
  // True once more than 2000 ms have passed since the job's first frame sent
  // to the virtual camera (the first call of a job starts that clock).
  bool PullStreamWarmedUp(int64_t now_ms);

  // --- Members, in the controller's declaration order. ---
  // Written only by the initialisation and UnInit (host thread, no producers
  // active) unless noted.
  std::unique_ptr<VeldraSdk> veldra_sdk_;  // the loader behind IVeldraSdk
  VeldraSdkApi* veldra_sdk_api_ = nullptr;
  Veldra::IVeldra* veldra_ = nullptr;
  int32_t init_value_ = 0;
  std::atomic<bool> job_started_{false};
  bool object_inited_ = false;
  bool controller_inited_ = false;
  std::atomic<bool> applet_video_enabled_{true};
  int32_t applet_item_value_ = 0;
  int32_t owner_id_ = 0;
  orvane::IHostContext* host_context_ = nullptr;
  // Set by the controller Init while the cloud library may already call back
  // from its own threads, so it is atomic.
  std::atomic<IServiceControllerVeldraNotify*> controller_notify_{nullptr};
  orvane::IStatistics* statistics_ = nullptr;
  orvane::IDataSource* data_source_ = nullptr;
  orvane::IVideoConfigSource* video_config_source_ = nullptr;
  Core::IEncoderFactory* encoder_factory_ = nullptr;
  int32_t data_notify_handle_ = 0;
  Core::Encoder* video_encoder_ = nullptr;  // guarded by encoder_mutex_
  orvane::IStreamOutputVirtualCameraItem* virtual_camera_outputer_ = nullptr;

  // Pre-camera worker. The staged header and virtual_camera_video_data_src_tmp_
  // belong to the producer between its claim of the ready flag and the signal,
  // and to the worker from the wake-up until it sets the flag again.
  std::atomic<bool> pre_camera_thread_stop_{false};
  std::shared_ptr<std::thread> pre_camera_thread_;
  VideoFrameData pre_camera_video_frame_data_{.format = kVideoFormatNV12};
  std::atomic<bool> pre_camera_frame_ready_{true};
  platform::EventHandle pre_camera_event_ = nullptr;

  std::atomic<bool> push_to_virtual_camera_{false};
  // One SendVideoFrame into the output item at a time, and the shared
  // destination while a path writes or sends it: a virtual camera frame holds
  // it from its conversion through its send, a type change while it changes
  // the type, job control while it stops the output item. Recursive: a call that the host makes back into the controller
  // from inside SendVideoFrame passes it on the same thread. Taken before
  // virtual_camera_mutex_.
  std::recursive_mutex virtual_camera_send_mutex_;

  // Pre-cloud worker, with the same hand-off over push_video_data_src_tmp_.
  std::atomic<bool> pre_cloud_thread_stop_{false};
  std::shared_ptr<std::thread> pre_cloud_thread_;
  VideoFrameData pre_cloud_video_frame_data_{.format = kVideoFormatNV12};
  std::atomic<bool> pre_cloud_frame_ready_{true};
  platform::EventHandle pre_cloud_event_ = nullptr;

  // Path descriptions and staging buffers. The virtual camera ones and the
  // shared destination are guarded by virtual_camera_mutex_ (the destination
  // also by the send lock); the push ones
  // belong to the pre-cloud worker (the format of push_video_src_scale_info_
  // is also cleared by a type change, through an atomic reference).
  VideoScaleInfo virtual_camera_src_scale_info_;
  VideoScaleInfo push_video_src_scale_info_;
  VideoScaleInfo virtual_camera_dest_scale_info_;
  VideoScaleInfo push_video_dest_scale_info_;
  VideoTmpData virtual_camera_video_data_src_tmp_;
  VideoTmpData push_video_data_src_tmp_;
  VideoTmpData virtual_camera_video_data_dest_tmp_;
  VideoTmpData push_video_data_dest_tmp_;
  ConvertTmpData push_video_data_i420_tmp_;
  ConvertTmpData push_video_data_nv12_tmp_;
  ConvertTmpData virtual_camera_video_data_i420_tmp_;
  ConvertTmpData virtual_camera_video_data_nv12_tmp_;
  ConvertTmpData pull_virtual_camera_video_data_nv12_tmp_;
  // Each path's scale tables, used with its intermediates above.
  NV12ScaleTables push_video_scale_tables_;
  NV12ScaleTables virtual_camera_video_scale_tables_;
  NV12ScaleTables pull_virtual_camera_scale_tables_;
  VideoScaleInfo pull_virtual_camera_src_scale_info_;
  VideoTmpData pull_virtual_camera_video_data_src_tmp_;

  TaskPumperHandle task_pumper_ = nullptr;  // guarded by task_pumper_mutex_
  // The video type and the virtual camera paths' descriptions and buffers.
  // Never held across a call out of the plug-in (the sends, StopOutput and
  // the statistics come after it is left).
  std::mutex virtual_camera_mutex_;
  // Written under virtual_camera_mutex_; read without it by the push worker.
  std::atomic<int32_t> virtual_camera_video_type_{kVirtualCameraVideoNone};
  orvane::IAppletItem* applet_item_ = nullptr;
  int32_t start_job_reserved_ = 0;

  // Rate records, one per statistic, guarded by rate_records_mutex_.
  FpsCalcState push_video_fps_calc_;             // 14
  FpsCalcState pull_video_fps_calc_;             // 25
  FpsCalcState pull_audio_fps_calc_;             // 24
  FpsCalcState virtual_camera_send_fps_calc_;    // 30
  FpsCalcState push_video_input_fps_calc_;       // 31
  PerTimeCalcState push_encode_time_calc_;       // 33
  PerTimeCalcState push_convert_time_calc_;      // 36
  PerTimeCalcState camera_process_time_calc_;    // 37
  PerTimeCalcState pull_convert_time_calc_;      // 39
  PerTimeCalcState push_send_delay_calc_;        // 40
  PerTimeCalcState camera_frame_delay_calc_;     // 41
  PerTimeCalcState pull_applet_delay_calc_;      // 42
  PerTimeCalcState pull_virtual_camera_delay_calc_;  // 43
  PerTimeCalcState pull_stream_delay_calc_;      // 44
  int64_t pull_first_frame_time_ = 0;

  // Counts the StartJob calls that reach the encoder, so that an end task
  // ends only the job it was posted for. Changed, and compared together with
  // the end task's release and job flag, under encoder_mutex_.
  std::atomic<uint64_t> job_generation_{0};

  // Release: guarded by release_mutex_ (the state is also read without it).
  // The host calls in progress count whether admitted or not, so that none
  // is left in the controller when it goes.
  std::atomic<int> release_state_{kLive};
  int host_calls_in_progress_ = 0;
  int callbacks_in_progress_ = 0;
  // Shared with every Release that waits for the teardown, which outlives
  // the controller.
  std::shared_ptr<ReleaseDone> release_done_;

  std::atomic<RaceHook> race_hook_for_testing_{nullptr};
  std::atomic<void*> race_hook_context_for_testing_{nullptr};

  // --- Locks of our own. ---
  // Keeps a task post from reaching a pumper that UnInit is destroying. A
  // leaf: only the post itself runs under it.
  std::mutex task_pumper_mutex_;
  // Held around every encode and its hand-over to the cloud object (the
  // packet's bytes are the encoder's until its next encode), around the
  // publication and the release of the encoder, so a release never overlaps
  // an encode in progress, and around the job count and the end task's close
  // of its job. The encoder is made and set up without it. Under it only
  // rate_records_mutex_ is taken; nothing under it posts to or waits for the
  // task pumper.
  std::mutex encoder_mutex_;
  // The calls in progress and the release state; a leaf. Waited on by a
  // teardown for the calls in progress.
  std::mutex release_mutex_;
  std::condition_variable release_changed_;
  // Guards the rate records: 37 and 41 are fed by both camera workers, and
  // StartJob zeroes records that the workers and cloud threads update. A
  // leaf: only the record updates and the utility library's calculators run
  // under it.
  std::mutex rate_records_mutex_;
};

// One call into the controller on this thread (see CallKind). Scopes nest;
// the innermost one of the thread is known, so a Release can tell whether it
// comes from inside one of this controller's calls.
class ServiceVeldra::CallScope {
 public:
  CallScope(ServiceVeldra* controller, CallKind kind);
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;

  // False once a Release has begun: the call does nothing.
  bool admitted() const { return admitted_; }

 private:
  friend class ServiceVeldra;
  ServiceVeldra* const controller_;
  const CallKind kind_;
  bool admitted_ = false;
  const CallScope* const outer_;
  static thread_local const CallScope* innermost_;
};

template <typename Body>
std::shared_ptr<ServiceVeldra::TaskFunction> ServiceVeldra::MakeTask(Body&& body) {
  using Callable = std::decay_t<Body>;
  struct Block {
    Block(ServiceVeldra* task_owner, Body&& task_body) : owner(task_owner), body(std::forward<Body>(task_body)) {}
    ServiceVeldra* owner;
    Callable body;
    TaskFunction function;
  };
  auto block = std::make_shared<Block>(this, std::forward<Body>(body));
  // One pointer: every standard library keeps a callable this small inside
  // the function object itself.
  block->function = [raw = block.get()] {
    raw->owner->RunTask([](void* callable) { (*static_cast<Callable*>(callable))(); }, &raw->body);
  };
  return std::shared_ptr<TaskFunction>(block, &block->function);
}

template <typename Body>
void ServiceVeldra::PostTask(Body&& body) {
  std::shared_ptr<TaskFunction> task;
  try {
    task = MakeTask(std::forward<Body>(body));
  } catch (const std::exception& e) {
    // Dropped, as a task posted without a pumper is.
    VELDRA_LOG(veldra_log::kSourceVeldra, veldra_log::kLevelError, "Service::ServiceVeldra::PostTask",
               L"Post task failed: %hs.", e.what());
    return;
  }
  PostTask(std::move(task));
}

// The cloud's packet record built from a host packet (used by the push path
// and by the host's data notifications).
VideoPacketInfo MakeVideoPacketInfo(const EncodedVideoPacket& packet);

}  // namespace Service
