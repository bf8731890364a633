// The controller's life: construction, the object and controller
// initialisations, UnInit, Release and destruction, the two frame workers and
// the task pumper.
//
// Release from anywhere. The host may release the controller from inside any
// call the plug-in makes into it or into the cloud library, on any thread.
// Such a Release returns at once: the calls below it on that thread still run
// in the controller and may hold its locks, the object calling back may be
// one that UnInit releases, and the thread may be one that UnInit joins or
// the cloud library's own. The teardown then runs once, on a short-lived
// thread of the plug-in's own, after every call in progress has returned:
// the host's calls on its threads, the callbacks on the cloud library's and
// the data source's threads, a frame's work, a task. Calls that start after
// the Release do nothing. That thread keeps the plug-in's module loaded
// until it has left the plug-in's code.
//
// A Release on the host's thread while no host call is in progress (there
// or on another host thread) stays synchronous: UnInit's own steps wait for
// the callbacks in progress (the pumper's and the workers' joins, the data
// source's unregistration, the cloud object's release).
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <utility>

#include "platform/module_thread.h"
#include "platform/thread_name.h"
#include "veldra.h"
#include "veldra_counters.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::kLevelError;
using veldra_log::kLevelInfo;
using veldra_log::kLevelWarning;
using veldra_log::kSourceVeldra;

constexpr char kFnConstructor[] = "Service::ServiceVeldra::ServiceVeldra";
constexpr char kFnDestructor[] = "Service::ServiceVeldra::~ServiceVeldra";
constexpr char kFnInit[] = "Service::ServiceVeldra::Init";
constexpr char kFnUnInit[] = "Service::ServiceVeldra::UnInit";
constexpr char kFnRelease[] = "Service::ServiceVeldra::Release";
constexpr char kFnAddCallback[] = "Service::ServiceVeldra::AddCallback";
constexpr char kFnStartTaskThread[] = "Service::ServiceVeldra::StartTaskThread";
constexpr char kFnStopTaskThread[] = "Service::ServiceVeldra::StopTaskThread";
constexpr char kFnPostTask[] = "Service::ServiceVeldra::PostTask";

constexpr uint32_t kDestinationWidth = 1920;
constexpr uint32_t kDestinationHeight = 1080;
constexpr int32_t kDataNotifyKind = 3;
constexpr int32_t kVirtualCameraOutputIndex = 3;

// Empties an intermediate and frees the block it still holds.
void EmptyConvertTmpData(ConvertTmpData& tmp) {
  tmp.block.Reset();
  for (int i = 0; i < kMaxVideoPlanes; ++i) {
    tmp.data[i] = nullptr;
    tmp.line_size[i] = 0;
  }
  tmp.width = 0;
  tmp.height = 0;
}

void FreeVideoTmpData(VideoTmpData& tmp) {
  tmp.block.Reset();
  for (int i = 0; i < kMaxVideoPlanes; ++i) {
    tmp.data[i] = nullptr;
    tmp.line_size[i] = 0;
  }
}

void SetScaleInfo(VideoScaleInfo& info, VideoFormat format, uint32_t width, uint32_t height) {
  info.format = format;
  info.width = width;
  info.height = height;
  info.value_a = 2;
  info.value_b = 2;
}

// The teardowns handed to teardown threads and not finished yet, in every
// controller of this copy of the plug-in.
struct DeferredTeardowns {
  std::mutex mutex;
  std::condition_variable finished;
  int count = 0;  // guarded by mutex
};

// Made on first use and never destroyed. The last teardown thread signals
// it and then leaves the library, which the loader may unload on another
// thread as soon as that thread has gone: what orders the signal before the
// library's static destructors is only the loader's own lock. Neither a mutex
// nor a condition variable holds anything that must be given back.
DeferredTeardowns& Deferred() {
  alignas(DeferredTeardowns) static unsigned char storage[sizeof(DeferredTeardowns)];
  static DeferredTeardowns* const deferred = new (storage) DeferredTeardowns();
  return *deferred;
}

void CountDeferredTeardown(int change) {
  DeferredTeardowns& deferred = Deferred();
  std::lock_guard<std::mutex> lock(deferred.mutex);
  deferred.count += change;
  if (deferred.count == 0) deferred.finished.notify_all();
}

// The object an identifier names is of the type that goes with it: a plain
// conversion, no run-time check (the host's classes need not be polymorphic
// under these names).
template <typename T>
T* HostObjectAs(orvane::IHostContext* host_context, int32_t id) {
  return static_cast<T*>(host_context->GetHostObject(id));
}

}  // namespace

// Set once the teardown has destroyed the controller; a Release that came
// while another was pending waits for it.
struct ServiceVeldra::ReleaseDone {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;

  void Signal() noexcept {
    try {
      std::lock_guard<std::mutex> lock(mutex);
      done = true;
      changed.notify_all();
    } catch (...) {
    }
  }
  void Wait() noexcept {
    try {
      std::unique_lock<std::mutex> lock(mutex);
      changed.wait(lock, [this] { return done; });
    } catch (...) {
    }
  }
};

thread_local const ServiceVeldra::CallScope* ServiceVeldra::CallScope::innermost_ = nullptr;

ServiceVeldra::CallScope::CallScope(ServiceVeldra* controller, CallKind kind)
    : controller_(controller), kind_(kind), outer_(innermost_) {
  if (kind_ == CallKind::kOwnThread) {
    admitted_ = true;
  } else {
    controller_->EnterCall(kind_, &admitted_);
  }
  innermost_ = this;
}

ServiceVeldra::CallScope::~CallScope() {
  innermost_ = outer_;
  // The last touch of the controller: a teardown waiting for this call may
  // destroy it as soon as the count is down.
  if (kind_ != CallKind::kOwnThread) controller_->LeaveCall(kind_, admitted_);
}

// Everything one frame worker owns, and the work and messages that differ
// between the two.
struct ServiceVeldra::FrameWorker {
  std::atomic<bool>& stop;
  std::shared_ptr<std::thread>& thread;
  VideoFrameData& staged;
  std::atomic<bool>& ready;
  platform::EventHandle& event;
  int32_t (ServiceVeldra::*work)(const VideoFrameData*);
  void (ServiceVeldra::*loop)();
  const char* start_function;
  const wchar_t* event_failed_message;
  const wchar_t* thread_failed_message;
  const char* thread_name;
};

ServiceVeldra::ServiceVeldra(orvane::IHostContext* host_context, int32_t first, int32_t second)
    : applet_item_value_(second),
      owner_id_(first),
      host_context_(host_context),
      release_done_(std::make_shared<ReleaseDone>()) {
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnConstructor, L"Construct veldra service.");
  object_inited_ = Init();
}

ServiceVeldra::~ServiceVeldra() {
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnDestructor, L"Destory veldra service.");
  // Release has normally stopped everything already. A controller deleted
  // without it must still not leave a thread or a task running on a dead
  // object.
  try {
    StopTaskThread();
    StopFrameWorkers();
  } catch (...) {
  }
  FreeVideoTmpData(virtual_camera_video_data_src_tmp_);
  FreeVideoTmpData(push_video_data_src_tmp_);
  FreeVideoTmpData(virtual_camera_video_data_dest_tmp_);
  FreeVideoTmpData(push_video_data_dest_tmp_);
  FreeVideoTmpData(pull_virtual_camera_video_data_src_tmp_);
  EmptyConvertTmpData(push_video_data_i420_tmp_);
  EmptyConvertTmpData(push_video_data_nv12_tmp_);
  EmptyConvertTmpData(virtual_camera_video_data_i420_tmp_);
  EmptyConvertTmpData(virtual_camera_video_data_nv12_tmp_);
  EmptyConvertTmpData(pull_virtual_camera_video_data_nv12_tmp_);
}

void ServiceVeldra::Release() {
  try {
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnRelease, L"ServiceVeldra release.");
  } catch (...) {
  }
  const bool nested = IsThreadInsideThis();
  std::shared_ptr<ReleaseDone> pending;
  bool defer = false;
  try {
    std::lock_guard<std::mutex> lock(release_mutex_);
    if (release_state_.load() != kLive) {
      // A second Release while one is pending does nothing. Outside the
      // controller's calls it returns once the first one's teardown is done,
      // as a Release from there always does.
      if (nested) return;
      pending = release_done_;
    } else {
      defer = nested || host_calls_in_progress_ > 0;
      release_state_.store(defer ? kDeferred : kTearingDown);
    }
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnRelease, L"Release failed.");
    return;
  }
  if (pending != nullptr) {
    pending->Wait();
    return;
  }
  if (defer) {
    DeferTeardown();
    return;
  }
  const std::shared_ptr<ReleaseDone> done = release_done_;
  TearDown();
  done->Signal();
}

bool ServiceVeldra::IsThreadInsideThis() const {
  for (const CallScope* scope = CallScope::innermost_; scope != nullptr; scope = scope->outer_) {
    if (scope->controller_ == this) return true;
  }
  return false;
}

bool ServiceVeldra::ThreadIsInsideAController() { return CallScope::innermost_ != nullptr; }

void ServiceVeldra::EnterCall(CallKind kind, bool* admitted) {
  std::lock_guard<std::mutex> lock(release_mutex_);
  *admitted = release_state_.load() == kLive;
  if (kind == CallKind::kHost) {
    ++host_calls_in_progress_;
  } else if (*admitted) {
    ++callbacks_in_progress_;
  }
}

void ServiceVeldra::LeaveCall(CallKind kind, bool admitted) {
  if (kind == CallKind::kCallback && !admitted) return;
  try {
    std::lock_guard<std::mutex> lock(release_mutex_);
    if (kind == CallKind::kHost) {
      --host_calls_in_progress_;
    } else {
      --callbacks_in_progress_;
    }
    // Notified under the lock: the waiting teardown cannot destroy the
    // controller before this thread has let go of it.
    if (host_calls_in_progress_ == 0 && callbacks_in_progress_ == 0 && release_state_.load() != kLive) {
      release_changed_.notify_all();
    }
  } catch (...) {
  }
}

void ServiceVeldra::WaitForCalls() {
  std::unique_lock<std::mutex> lock(release_mutex_);
  release_changed_.wait(lock, [this] { return host_calls_in_progress_ == 0 && callbacks_in_progress_ == 0; });
  release_state_.store(kTearingDown);
}

void ServiceVeldra::DeferTeardown() {
  CountDeferredTeardown(+1);
  if (platform::StartModuleThread(&ServiceVeldra::RunDeferredTeardown, this)) return;
  // No thread: nothing here may tear down (the caller is inside a call of the
  // controller). The controller is left as it is, rather than ending the
  // process; later Releases return.
  VELDRA_LOG(kSourceVeldra, kLevelError, kFnRelease, L"Release failed: no thread for the teardown.");
  release_done_->Signal();
  CountDeferredTeardown(-1);
}

void ServiceVeldra::RunDeferredTeardown(void* controller) {
  platform::SetCurrentThreadName("veldra-release");
  auto* self = static_cast<ServiceVeldra*>(controller);
  const std::shared_ptr<ReleaseDone> done = self->release_done_;
  try {
    self->WaitForCalls();
  } catch (...) {
  }
  self->TearDown();
  done->Signal();
  CountDeferredTeardown(-1);
  // The module thread drops its reference to the plug-in after this returns.
}

void ServiceVeldra::TearDown() noexcept {
  {
    // A Release from inside a call that UnInit makes is a second Release.
    const CallScope teardown(this, CallKind::kOwnThread);
    try {
      UnInit();
    } catch (const std::exception& e) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnRelease, L"Release failed: %hs.", e.what());
    } catch (...) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnRelease, L"Release failed.");
    }
    // UnInit has waited for the callbacks in progress; a host call made after
    // the Release (a host's camera thread that has not stopped yet) has found
    // nothing to do, and leaves before the memory.
    try {
      WaitForCalls();
    } catch (...) {
    }
  }
  delete this;
}

void ServiceVeldra::WaitForDeferredReleases() {
  try {
    DeferredTeardowns& deferred = Deferred();
    std::unique_lock<std::mutex> lock(deferred.mutex);
    deferred.finished.wait(lock, [&deferred] { return deferred.count == 0; });
  } catch (...) {
  }
}

void ServiceVeldra::LogCallAfterRelease(const char* function) {
  if (counters::call_after_release.TickFirstThenEvery()) {
    VELDRA_LOG(kSourceVeldra, kLevelWarning, function, L"Controller released: call ignored.");
  }
}

void ServiceVeldra::Race(RacePoint point) {
  const RaceHook hook = race_hook_for_testing_.load();
  if (hook != nullptr) hook(point, race_hook_context_for_testing_.load());
}

// --- IServiceObject: constant answers. ---

const char* ServiceVeldra::GetName() { return "Veldra"; }
int32_t ServiceVeldra::GetKind() { return 2; }
int32_t ServiceVeldra::GetValueA() { return 0; }
bool ServiceVeldra::CheckA() { return true; }
void ServiceVeldra::SetValueA(int32_t /*value*/) {}
int32_t ServiceVeldra::GetValueB() { return 0; }

int64_t ServiceVeldra::AddCallback(std::function<void()> callback) {
  // The callable is neither kept nor called; it is destroyed here, during the
  // call, whatever it holds (its destructor is the host's code).
  try {
    const CallScope call(this, CallKind::kHost);
    callback = nullptr;
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnAddCallback, L"Destroying the callback failed.");
  }
  return 0;
}

bool ServiceVeldra::RemoveCallback(int64_t /*id*/) { return true; }

IServiceController* ServiceVeldra::QueryController(int32_t kind) {
  if (kind != 0) return nullptr;
  return static_cast<IServiceControllerVeldra*>(this);
}

// --- Object initialisation. ---

bool ServiceVeldra::Init() {
  try {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnInit);
      return false;
    }
    return InitObject();
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init veldra service failed.");
    return false;
  }
}

bool ServiceVeldra::InitObject() {
  try {
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnInit, L"Init veldra service...");
    if (host_context_ == nullptr) return false;
    if (object_inited_) return true;

    statistics_ = HostObjectAs<orvane::IStatistics>(host_context_, orvane::kHostObjectStatistics);
    data_source_ = HostObjectAs<orvane::IDataSource>(host_context_, orvane::kHostObjectDataSource);
    video_config_source_ =
        HostObjectAs<orvane::IVideoConfigSource>(host_context_, orvane::kHostObjectVideoConfigSource);
    encoder_factory_ = HostObjectAs<Core::IEncoderFactory>(host_context_, orvane::kHostObjectEncoderFactory);

    auto* operator_manager =
        HostObjectAs<orvane::IOperatorManager>(host_context_, orvane::kHostObjectOperatorManager);
    orvane::IOperator* output_operator =
        operator_manager ? operator_manager->GetOperator(orvane::kOperatorKindStreamOutput) : nullptr;
    // An operator of another type is left alone: what its slots mean is
    // unknown, so it is not released through one of them.
    auto* stream_output_operator = dynamic_cast<orvane::IStreamOutputOperator*>(output_operator);
    if (stream_output_operator == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Create internal stream_output_operator obj failed.");
      return false;
    }

    orvane::IOutputItem* output_item = stream_output_operator->GetOutputItem(kVirtualCameraOutputIndex);
    // An item of another type is not released either; the operator is.
    virtual_camera_outputer_ = dynamic_cast<orvane::IStreamOutputVirtualCameraItem*>(output_item);
    stream_output_operator->Release();
    if (virtual_camera_outputer_ == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Get virtual camera stream outputer failed.");
      UnInit();
      return false;
    }

    veldra_sdk_ = std::make_unique<VeldraSdk>();
    if (!veldra_sdk_->Init()) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init veldra sdk failed.");
      UnInit();
      return false;
    }

    veldra_sdk_api_ = veldra_sdk_->GetApi();
    if (veldra_sdk_api_ == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Get cloud control sdk api failed.");
    } else {
      veldra_ = veldra_sdk_api_->create != nullptr ? veldra_sdk_api_->create() : nullptr;
      if (veldra_ == nullptr) {
        VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Make veldra obj failed.");
      } else {
        applet_item_ = CreateAppletItem();
        if (applet_item_ == nullptr) {
          VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Create veldra applet item failed.");
        }
      }
    }

    SetScaleInfo(virtual_camera_src_scale_info_, kVideoFormatNone, 0, 0);
    SetScaleInfo(push_video_src_scale_info_, kVideoFormatNone, 0, 0);
    SetScaleInfo(pull_virtual_camera_src_scale_info_, kVideoFormatNone, 0, 0);
    SetScaleInfo(virtual_camera_dest_scale_info_, kVideoFormatNV12, kDestinationWidth, kDestinationHeight);
    SetScaleInfo(push_video_dest_scale_info_, kVideoFormatNV12, kDestinationWidth, kDestinationHeight);
    EmptyConvertTmpData(push_video_data_i420_tmp_);
    EmptyConvertTmpData(push_video_data_nv12_tmp_);
    EmptyConvertTmpData(virtual_camera_video_data_i420_tmp_);
    EmptyConvertTmpData(virtual_camera_video_data_nv12_tmp_);
    EmptyConvertTmpData(pull_virtual_camera_video_data_nv12_tmp_);

    StartTaskThread();
    StartPreCameraVideoFrameDataThread();
    StartPreCloudVideoFrameDataThread();

    object_inited_ = true;
    return true;
  } catch (const std::exception& e) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init veldra service failed: %hs.", e.what());
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init veldra service failed.");
  }
  // Something the initialisation called threw: take down what it had set up.
  try {
    UnInit();
  } catch (...) {
  }
  return false;
}

// --- Controller initialisation. ---

int32_t ServiceVeldra::Init(const VeldraInitArgs* args, IServiceControllerVeldraNotify* notify) {
  try {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnInit);
      return 8;
    }
    return InitController(args, notify);
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init failed.");
    return 8;
  }
}

int32_t ServiceVeldra::InitController(const VeldraInitArgs* args, IServiceControllerVeldraNotify* notify) {
  try {
    if (args == nullptr || notify == nullptr || veldra_ == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Invalid args.");
      return 1;
    }
    if (controller_inited_) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnInit, L"Already inited.");
      return 0;
    }
    init_value_ = args->values[4];

    VeldraInitConfig config;
    ZeroRecordBytes(config);  // padding bytes are sent too
    config.value_0 = args->values[0];
    config.reserved = 0;
    config.value_2 = args->values[2];
    config.value_3 = args->values[3];
    config.value_4 = args->values[4];
    for (int i = 0; i < 10; ++i) config.values_8_to_17[i] = args->values[8 + i];
    config.flag = args->flag;
    config.value_5 = args->values[5];
    if (veldra_->Init(&config, static_cast<Veldra::IVeldraNotify*>(this)) != 0) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"veldra obj init failed.");
      UnInit();
      return 8;
    }

    controller_notify_.store(notify);
    if (data_source_ != nullptr) {
      data_notify_handle_ =
          data_source_->RegisterDataNotify(kDataNotifyKind, static_cast<Core::IDataNotify*>(this));
    }
    controller_inited_ = true;
    return 0;
  } catch (const std::exception& e) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init failed: %hs.", e.what());
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"Init failed.");
  }
  // The cloud object may have taken the configuration before the throw: it
  // ends as after a refusal, so that no half-initialised controller is left
  // and every later Init answers 1.
  try {
    UnInit();
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnInit, L"UnInit after a failed Init failed.");
  }
  return 8;
}

// --- UnInit: a fixed order, each step skipped when there is nothing to undo. ---

void ServiceVeldra::UnInit() {
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnUnInit, L"UnInit veldra service...");
  StopTaskThread();
  StopFrameWorkers();
  if (data_source_ != nullptr && data_notify_handle_ != 0) {
    data_source_->UnregisterDataNotify(data_notify_handle_);
    data_notify_handle_ = 0;
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnUnInit, L"UnRegister video/audio origin data for veldra.");
  }
  if (veldra_ != nullptr) {
    std::exchange(veldra_, nullptr)->Release();
  }
  if (veldra_sdk_ != nullptr) {
    veldra_sdk_->Uninit();
    veldra_sdk_.reset();
  }
  veldra_sdk_api_ = nullptr;
  if (virtual_camera_outputer_ != nullptr) {
    std::exchange(virtual_camera_outputer_, nullptr)->Release();
  }
  if (applet_item_ != nullptr) {
    std::exchange(applet_item_, nullptr)->Release();
  }
  ReleaseVideoEncoder();
  object_inited_ = false;
}

// --- Task pumper. ---

void ServiceVeldra::StartTaskThread() {
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnStartTaskThread, L"Start task pumper.");
  std::lock_guard<std::mutex> lock(task_pumper_mutex_);
  if (task_pumper_ != nullptr) return;
  TaskPumperHandle pumper = CreateTaskPumper();
  if (pumper == nullptr) return;
  task_pumper_ = pumper;
  StartTaskPumper(pumper);
}

void ServiceVeldra::StopTaskThread() {
  // The handle is taken away under the lock that every post holds, so no post
  // can reach the pumper once it is being stopped and destroyed.
  TaskPumperHandle pumper = nullptr;
  {
    const std::unique_lock<std::mutex> lock = LockObserved(task_pumper_mutex_, RacePoint::kTaskPumperLockBusy);
    pumper = std::exchange(task_pumper_, nullptr);
  }
  if (pumper == nullptr) return;
  VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnStopTaskThread, L"Stop task pumper.");
  StopTaskPumper(pumper);
  DestroyTaskPumper(pumper);
}

void ServiceVeldra::PostTask(std::shared_ptr<TaskFunction> task) {
  if (task == nullptr) return;
  try {
    std::lock_guard<std::mutex> lock(task_pumper_mutex_);
    if (task_pumper_ != nullptr) {
      Race(RacePoint::kTaskPostWindow);
      PostTaskNow(task_pumper_, task);
    }
  } catch (const std::exception& e) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnPostTask, L"Post task failed: %hs.", e.what());
  }
  // Without a pumper the task is dropped here, with what it captured.
}

void ServiceVeldra::RunTask(void (*invoke)(void*), void* body) noexcept {
  // A Release from inside the task is deferred; one that began before it
  // leaves the task undone.
  const CallScope task(this, CallKind::kCallback);
  if (!task.admitted()) return;
  // The task runs inside the utility library: nothing it throws may leave
  // the plug-in (across a DLL boundary it would end the host process).
  try {
    invoke(body);
  } catch (const std::exception& e) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnPostTask, L"Task failed: %hs.", e.what());
  } catch (...) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnPostTask, L"Task failed.");
  }
}

// --- Frame workers. ---

ServiceVeldra::FrameWorker ServiceVeldra::PreCameraWorker() {
  return FrameWorker{pre_camera_thread_stop_,
                     pre_camera_thread_,
                     pre_camera_video_frame_data_,
                     pre_camera_frame_ready_,
                     pre_camera_event_,
                     &ServiceVeldra::SendVirtualCameraCustomVideo,
                     &ServiceVeldra::PreCameraVideoFrameDataLoop,
                     "Service::ServiceVeldra::StartPreCameraVideoFrameDataThread",
                     L"Create pre camera video frame data event failed.",
                     L"Create pre camera video frame data thread failed: %hs.",
                     "veldra-camera"};
}

ServiceVeldra::FrameWorker ServiceVeldra::PreCloudWorker() {
  return FrameWorker{pre_cloud_thread_stop_,
                     pre_cloud_thread_,
                     pre_cloud_video_frame_data_,
                     pre_cloud_frame_ready_,
                     pre_cloud_event_,
                     &ServiceVeldra::SendCloudCustomVideo,
                     &ServiceVeldra::PreCloudVideoFrameDataLoop,
                     "Service::ServiceVeldra::StartPreCloudVideoFrameDataThread",
                     L"Create pre cloud video frame data event failed.",
                     L"Create pre cloud video frame data thread failed: %hs.",
                     "veldra-cloud"};
}

void ServiceVeldra::StartPreCameraVideoFrameDataThread() { StartFrameWorker(PreCameraWorker()); }
void ServiceVeldra::StartPreCloudVideoFrameDataThread() { StartFrameWorker(PreCloudWorker()); }
void ServiceVeldra::PreCameraVideoFrameDataLoop() { RunFrameWorker(PreCameraWorker()); }
void ServiceVeldra::PreCloudVideoFrameDataLoop() { RunFrameWorker(PreCloudWorker()); }

void ServiceVeldra::StopFrameWorkers() {
  StopFrameWorker(PreCameraWorker());
  StopFrameWorker(PreCloudWorker());
}

void ServiceVeldra::StartFrameWorker(const FrameWorker& worker) {
  if (worker.thread != nullptr) return;
  if (worker.event == nullptr) {
    worker.event = platform::CreateAutoResetEvent();
    if (worker.event == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, worker.start_function, worker.event_failed_message);
      return;
    }
  }
  // The first frame staged after a start always prepares the staging buffer.
  worker.staged.format = kVideoFormatNone;
  worker.staged.height = 0;
  worker.staged.width = 0;
  worker.ready.exchange(true);
  worker.stop.exchange(false);
  try {
    worker.thread = std::make_shared<std::thread>(worker.loop, this);
  } catch (const std::exception& e) {
    // No thread: the worker stays unstarted. Its event is closed by the stop.
    VELDRA_LOG(kSourceVeldra, kLevelError, worker.start_function, worker.thread_failed_message, e.what());
    worker.thread.reset();
  }
}

void ServiceVeldra::RunFrameWorker(const FrameWorker& worker) {
  platform::SetCurrentThreadName(worker.thread_name);
  // The whole thread is inside the controller: a Release from a frame's work
  // is deferred, and UnInit joins this thread.
  const CallScope worker_thread(this, CallKind::kOwnThread);
  while (!worker.stop.load()) {
    // A producer publishes the staged frame before it signals; the wake-up
    // caused by a stop request runs the work once more on the last frame.
    if (platform::WaitEvent(worker.event) != platform::WaitResult::kSignaled) {
      // The wait cannot work any more: end the worker instead of spinning.
      VELDRA_LOG(kSourceVeldra, kLevelError, worker.start_function, L"Wait for video frame data failed.");
      return;
    }
    const CallScope frame(this, CallKind::kCallback);
    if (frame.admitted()) {
      try {
        (this->*worker.work)(&worker.staged);
      } catch (const std::exception& e) {
        VELDRA_LOG(kSourceVeldra, kLevelError, worker.start_function, L"Video frame work failed: %hs.", e.what());
      } catch (...) {
        VELDRA_LOG(kSourceVeldra, kLevelError, worker.start_function, L"Video frame work failed.");
      }
    }
    worker.ready.exchange(true);
  }
}

void ServiceVeldra::StopFrameWorker(const FrameWorker& worker) {
  // The flag is set before the event is signalled, so a worker that wakes
  // always sees it and the join cannot wait for a worker gone back to sleep.
  worker.stop.exchange(true);
  if (worker.event != nullptr) platform::SignalEvent(worker.event);
  if (worker.thread != nullptr && worker.thread->joinable()) {
    if (worker.thread->get_id() == std::this_thread::get_id()) {
      worker.thread->detach();  // never join from inside the worker itself
    } else {
      worker.thread->join();
    }
  }
  worker.thread.reset();
  if (worker.event != nullptr) {
    platform::CloseEvent(worker.event);
    worker.event = nullptr;
  }
}

}  // namespace Service
