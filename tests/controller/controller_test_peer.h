// Test access to the controller's private state, for assertions on what the
// host cannot see directly (flags, handles, staging buffers).
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "veldra.h"

namespace Service {

// Lets a test read, set and call private parts of a controller through one raw pointer. It keeps
// no state of its own, so a fresh peer can be made for each call, as the fixture does. References
// and record pointers it hands out lead straight into the controller and die with it. Accessors
// take no lock except the encoder getter, so a test must know which threads are running. The
// scoped hook below uses the peer to install a function that holds threads at chosen points.
class ServiceVeldraTestPeer {
 public:
  // The pointer is neither owned nor checked: a peer can be built on null, but its accessors then
  // dereference null.
  explicit ServiceVeldraTestPeer(ServiceVeldra* controller) : c_(controller) {}

  bool object_inited() const { return c_->object_inited_; }
  bool controller_inited() const { return c_->controller_inited_; }
  bool job_started() const { return c_->job_started_.load(); }
  // Forces the flag without a start result from the cloud, which is how a test reaches StartJob's
  // early answer of 0.
  void set_job_started(bool started) { c_->job_started_.store(started); }
  int32_t init_value() const { return c_->init_value_; }
  int32_t owner_id() const { return c_->owner_id_; }
  int32_t applet_item_value() const { return c_->applet_item_value_; }
  orvane::IHostContext* host_context() const { return c_->host_context_; }
  Veldra::IVeldra* veldra() const { return c_->veldra_; }
  // The controller keeps ownership; the pointer must not be deleted here.
  VeldraSdk* veldra_sdk() const { return c_->veldra_sdk_.get(); }
  VeldraSdkApi* veldra_sdk_api() const { return c_->veldra_sdk_api_; }
  orvane::IStreamOutputVirtualCameraItem* virtual_camera_outputer() const { return c_->virtual_camera_outputer_; }
  orvane::IAppletItem* applet_item() const { return c_->applet_item_; }
  orvane::IStatistics* statistics() const { return c_->statistics_; }
  IServiceControllerVeldraNotify* controller_notify() const { return c_->controller_notify_.load(); }
  int32_t data_notify_handle() const { return c_->data_notify_handle_; }
  // The lock covers only the read of the pointer. An end task may destroy the encoder right
  // afterwards, so compare the result with null or another pointer unless nothing can release it.
  // The call blocks while an encode holds the mutex, so do not use it while a test keeps an encode
  // waiting.
  Core::Encoder* video_encoder() const {
    std::lock_guard<std::mutex> lock(c_->encoder_mutex_);
    return c_->video_encoder_;
  }
  int32_t virtual_camera_video_type() const { return c_->virtual_camera_video_type_.load(); }
  bool push_to_virtual_camera() const { return c_->push_to_virtual_camera_.load(); }

  // Workers and task pumper.
  bool pre_camera_ready() const { return c_->pre_camera_frame_ready_.load(); }
  // Polled with WaitUntil, since no notification follows the change; tests wait for true before
  // they send the next frame.
  bool pre_cloud_ready() const { return c_->pre_cloud_frame_ready_.load(); }
  bool has_pre_camera_thread() const { return c_->pre_camera_thread_ != nullptr; }
  bool has_pre_cloud_thread() const { return c_->pre_cloud_thread_ != nullptr; }
  platform::EventHandle pre_camera_event() const { return c_->pre_camera_event_; }
  platform::EventHandle pre_cloud_event() const { return c_->pre_cloud_event_; }
  bool pre_camera_stop_requested() const { return c_->pre_camera_thread_stop_.load(); }
  TaskPumperHandle task_pumper() const { return c_->task_pumper_; }
  // A reference, not a copy, read without a lock: look at it only when no other thread can be
  // writing the staged frame.
  const VideoFrameData& pre_camera_staged() const { return c_->pre_camera_video_frame_data_; }
  const VideoFrameData& pre_cloud_staged() const { return c_->pre_cloud_video_frame_data_; }
  // Tasks run in posting order on the pumper's thread; the fixture's RunPostedTasks relies on this
  // to flush earlier ones.
  void PostTask(std::function<void()> task) { c_->PostTask(std::move(task)); }
  void UnInit() { c_->UnInit(); }
  bool CreateVideoEncoder(bool use_hardware) { return c_->CreateVideoEncoder(use_hardware); }
  void ReleaseVideoEncoder() { c_->ReleaseVideoEncoder(); }
  // Runs `hook(point, context)` on each thread that reaches a race point;
  // null removes it. Set it while no thread can reach one.
  using RacePoint = ServiceVeldra::RacePoint;
  using RaceHook = ServiceVeldra::RaceHook;
  // The context is stored before the hook, so a thread that loads the new hook and then the
  // context finds the matching one. On removal the same order clears the context first, which is
  // why no thread may be at a race point then.
  void set_race_hook(RaceHook hook, void* context) {
    c_->race_hook_context_for_testing_.store(context);
    c_->race_hook_for_testing_.store(hook);
  }
  // Any state other than kLive counts as released. The controller's storage must still exist when
  // this is called.
  bool released() const { return c_->release_state_.load() != ServiceVeldra::kLive; }
  template <typename Body>
  std::shared_ptr<std::function<void()>> MakeTask(Body&& body) {
    return c_->MakeTask(std::forward<Body>(body));
  }

  // Path descriptions and staging buffers.
  const VideoScaleInfo& virtual_camera_src_scale_info() const { return c_->virtual_camera_src_scale_info_; }
  const VideoScaleInfo& push_video_src_scale_info() const { return c_->push_video_src_scale_info_; }
  const VideoScaleInfo& virtual_camera_dest_scale_info() const { return c_->virtual_camera_dest_scale_info_; }
  const VideoScaleInfo& push_video_dest_scale_info() const { return c_->push_video_dest_scale_info_; }
  const VideoScaleInfo& pull_virtual_camera_src_scale_info() const { return c_->pull_virtual_camera_src_scale_info_; }
  // Mutable, so that a test can prepare a buffer as well as inspect it.
  VideoTmpData& virtual_camera_video_data_src_tmp() { return c_->virtual_camera_video_data_src_tmp_; }
  VideoTmpData& push_video_data_src_tmp() { return c_->push_video_data_src_tmp_; }
  VideoTmpData& virtual_camera_video_data_dest_tmp() { return c_->virtual_camera_video_data_dest_tmp_; }
  VideoTmpData& push_video_data_dest_tmp() { return c_->push_video_data_dest_tmp_; }
  VideoTmpData& pull_virtual_camera_video_data_src_tmp() { return c_->pull_virtual_camera_video_data_src_tmp_; }
  ConvertTmpData& push_video_data_i420_tmp() { return c_->push_video_data_i420_tmp_; }
  ConvertTmpData& push_video_data_nv12_tmp() { return c_->push_video_data_nv12_tmp_; }
  ConvertTmpData& virtual_camera_video_data_i420_tmp() { return c_->virtual_camera_video_data_i420_tmp_; }
  ConvertTmpData& virtual_camera_video_data_nv12_tmp() { return c_->virtual_camera_video_data_nv12_tmp_; }
  ConvertTmpData& pull_virtual_camera_video_data_nv12_tmp() { return c_->pull_virtual_camera_video_data_nv12_tmp_; }

  // Rate records.
  FpsCalcState& push_video_fps_calc() { return c_->push_video_fps_calc_; }
  FpsCalcState& pull_video_fps_calc() { return c_->pull_video_fps_calc_; }
  FpsCalcState& pull_audio_fps_calc() { return c_->pull_audio_fps_calc_; }
  PerTimeCalcState& camera_process_time_calc() { return c_->camera_process_time_calc_; }
  PerTimeCalcState& pull_stream_delay_calc() { return c_->pull_stream_delay_calc_; }
  int64_t pull_first_frame_time() const { return c_->pull_first_frame_time_; }
  void set_pull_first_frame_time(int64_t ms) { c_->pull_first_frame_time_ = ms; }
  // Every rate record, in declaration order (keys 14, 25, 24, 30, 31 and
  // 33, 36, 37, 39, 40, 41, 42, 43, 44).
  std::vector<FpsCalcState*> fps_calc_records() {
    // Pointers to the live records: a test can fill them, call StartJob and read the same pointers
    // again.
    return {&c_->push_video_fps_calc_, &c_->pull_video_fps_calc_, &c_->pull_audio_fps_calc_,
            &c_->virtual_camera_send_fps_calc_, &c_->push_video_input_fps_calc_};
  }
  // The order matters: the StartJob test checks the first eight of these nine for zero and expects
  // the last, the pull stream delay, to be unchanged. A new record must therefore go before it.
  std::vector<PerTimeCalcState*> per_time_calc_records() {
    return {&c_->push_encode_time_calc_,          &c_->push_convert_time_calc_, &c_->camera_process_time_calc_,
            &c_->pull_convert_time_calc_,         &c_->push_send_delay_calc_,   &c_->camera_frame_delay_calc_,
            &c_->pull_applet_delay_calc_,         &c_->pull_virtual_camera_delay_calc_,
            &c_->pull_stream_delay_calc_};
  }

  // Wiring for a harness that makes a controller without a host (the pulled
  // video fuzzer): the objects the pulled path calls and its destination.
  void set_virtual_camera_outputer(orvane::IStreamOutputVirtualCameraItem* item) {
    // Stores the pointer as given, without a lock and without taking a reference; set it before
    // any thread uses the pulled path.
    c_->virtual_camera_outputer_ = item;
  }
  void set_applet_item(orvane::IAppletItem* item) { c_->applet_item_ = item; }
  void set_statistics(orvane::IStatistics* statistics) { c_->statistics_ = statistics; }
  void set_controller_notify(IServiceControllerVeldraNotify* notify) { c_->controller_notify_.store(notify); }
  void set_virtual_camera_dest_scale_info(const VideoScaleInfo& info) { c_->virtual_camera_dest_scale_info_ = info; }
  void set_push_video_dest_scale_info(const VideoScaleInfo& info) { c_->push_video_dest_scale_info_ = info; }
  void set_pull_virtual_camera_src_scale_info(const VideoScaleInfo& info) {
    c_->pull_virtual_camera_src_scale_info_ = info;
  }

  // The send operation every path uses to reach the output item.
  void SendToVirtualCamera(int64_t timestamp, const VideoTmpData& buffer) {
    c_->SendVirtualCameraVideo(timestamp, buffer);
  }

 private:
  ServiceVeldra* c_;
};

// A race hook made of a function, installed while this lives. The function
// runs on the thread that reaches the race point.
class ScopedRaceHook {
 public:
  using RacePoint = ServiceVeldraTestPeer::RacePoint;
  // The function is moved into its member before the body installs this object, so a thread that
  // arrives at once finds it ready.
  ScopedRaceHook(ServiceVeldra* controller, std::function<void(RacePoint)> hook)
      : controller_(controller), hook_(std::move(hook)) {
    ServiceVeldraTestPeer(controller_).set_race_hook(&ScopedRaceHook::Run, this);
  }
  // Runs before the members are destroyed, so the function still exists while it is being removed.
  // The controller must outlive this object. Declare the hook after the latches its function
  // captures, so that it goes first.
  ~ScopedRaceHook() { ServiceVeldraTestPeer(controller_).set_race_hook(nullptr, nullptr); }
  // The installed context is this object's address; a copy would not be the installed one, yet its
  // destructor would remove the hook.
  ScopedRaceHook(const ScopedRaceHook&) = delete;
  ScopedRaceHook& operator=(const ScopedRaceHook&) = delete;

 private:
  // The hook is a plain function with a context pointer, so the object travels as that pointer and
  // is cast back here.
  static void Run(RacePoint point, void* self) { static_cast<ScopedRaceHook*>(self)->hook_(point); }
  ServiceVeldra* const controller_;
  // Several threads may call it at once, so whatever it captures must stand concurrent use, as
  // latches do.
  const std::function<void(RacePoint)> hook_;
};

}  // namespace Service
