// Release from anywhere. The host releases the controller from inside each
// call the plug-in makes into the host or the cloud library while a job runs,
// on whatever thread that call comes: the Release returns at once, the
// teardown runs once, after the call has unwound, on a thread of the
// plug-in's own (never the cloud library's, the task pumper's or the caller's),
// writes the whole release sequence, releases every object once, and unloads
// the cloud library only after its object is released and no thread is
// inside it. Each row is bounded by a watchdog. Then two Releases at once,
// and a Release from a sink callback while StartJob still runs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"
#include "veldra_service.h"

namespace controller_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;

// Ends the test program when a row has not finished within its time: a
// teardown that deadlocks must fail the run, not hang it.
class Watchdog {
 public:
  explicit Watchdog(std::string what, std::chrono::seconds limit = std::chrono::seconds(10))
      : what_(std::move(what)), thread_([this, limit] {
          std::unique_lock<std::mutex> lock(mutex_);
          if (!changed_.wait_for(lock, limit, [this] { return done_; })) {
            std::fprintf(stderr, "watchdog: %s did not finish within %lld s\n", what_.c_str(),
                         static_cast<long long>(limit.count()));
            std::fflush(stderr);
            std::_Exit(3);
          }
        }) {}
  ~Watchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool done_ = false;
  std::thread thread_;
};

constexpr uint32_t kDestWidth = 64;
constexpr uint32_t kDestHeight = 36;

// The release sequence, as from the host's thread.
const std::vector<std::wstring> kReleaseSequence = {
    L"ServiceVeldra release.", L"UnInit veldra service...", L"Stop task pumper.",
    L"UnRegister video/audio origin data for veldra.", L"UnInit veldra sdk.", L"Unload veldra sdk dll.",
    L"Destory video encoder.", L"Destory veldra service."};

// How far the controller is brought before the Release is armed.
enum class Stage {
  kCreated,     // made, no controller Init
  kInitialised, // the controller Init done, no job
  kJob,         // a job started and accepted by the cloud
};

// What the test does to make the plug-in call the armed operation.
enum class Drive {
  kInit,          // the controller Init (host thread)
  kStartJob,      // StartJob (host thread)
  kEndJob,        // EndJob (host thread)
  kPushFrames,    // camera frames to SendVeldraVideo (a host thread), the clock moving
  kMirrorFrames,  // the same, mirrored to the virtual camera
  kCameraFrames,  // camera frames to SendVirtualCameraVideo (a host thread)
  kPulledVideo,   // pulled video from a cloud thread, the clock moving
  kPulledAudio,   // pulled audio from a cloud thread, the clock moving
  kNotify,        // one notification from a cloud thread
  kHostVideo,     // an encoded video packet from the data source
  kHostAudio,     // an encoded audio packet from the data source
  kRequests,      // the six pass-through requests (host thread)
};

// Where the Release is armed.
enum class Target {
  kItem,
  kApplet,
  kStatistics,
  kDataSource,
  kVideoConfig,
  kEncoderFactory,
  kEncoder,         // the job's encoder
  kNewEncoder,      // the encoder StartJob makes
  kSink,
  kCloud,           // the cloud object
};

struct Row {
  const char* name;
  Target target;
  const char* op;
  const char* args_prefix;  // statistics: "key,"
  Stage setup;
  Drive drive;
  int32_t type = kVirtualCameraVideoNone;
  NotifyOp notify = NotifyOp::kHandShakeReady;  // Drive::kNotify
};

void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

struct PulledFrame {
  std::vector<uint8_t> bytes;
  VideoDataInfo info{};
};

class ReleaseTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    pixels_.assign(64 * 36 * 3 / 2, 0x40);
    frame_.data[0] = pixels_.data();
    frame_.data[1] = pixels_.data() + 64 * 36;
    frame_.line_size[0] = 64;
    frame_.line_size[1] = 64;
    frame_.width = 64;
    frame_.height = 36;
    frame_.format = kVideoFormatNV12;
    pulled_.bytes.assign(48 * 32 * 3 / 2, 0x60);
    pulled_.info.format = kCloudVideoFormatNV12;
    pulled_.info.width = 48;
    pulled_.info.height = 32;
    // The destination is small, so that a frame costs little.
    item().SetPlaneRows({kDestHeight, kDestHeight / 2});
  }

  void TearDown() override {
    StopDrivers();
    ControllerTest::TearDown();
  }

  fakes::FakeVirtualCameraItem& item() { return host_.operator_manager().virtual_camera(); }

  void Bring(Stage setup, int32_t type) {
    ASSERT_NE(Create(), nullptr);
    VideoScaleInfo dest;
    dest.format = kVideoFormatNV12;
    dest.width = kDestWidth;
    dest.height = kDestHeight;
    peer().set_virtual_camera_dest_scale_info(dest);
    peer().set_push_video_dest_scale_info(dest);
    if (setup == Stage::kCreated) return;
    VeldraInitArgs args{};
    ASSERT_EQ(controller()->Init(&args, &sink_), 0);
    ASSERT_EQ(controller()->SetVirtualCameraVideoType(type), 0);
    if (setup == Stage::kInitialised) return;
    StartJobArgs start{};
    start.values[0] = 1;
    ASSERT_EQ(controller()->StartJob(&start), 0);
    ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kCallingThread, nullptr));
    ASSERT_TRUE(peer().job_started());
  }

  // The host releases the controller here, on the calling thread, once it has
  // stopped its own threads that call into it.
  void ReleaseHere() {
    release_thread_ = std::this_thread::get_id();
    StopDrivers();
    static_cast<Service::IServiceObject*>(controller_)->Release();
    released_.CountDown();
  }
  static void ReleaseHereHook(void* self) { static_cast<ReleaseTest*>(self)->ReleaseHere(); }

  void Arm(const Row& row) {
    std::function<void()> release = [this] { ReleaseHere(); };
    const std::string prefix = row.args_prefix != nullptr ? row.args_prefix : "";
    switch (row.target) {
      case Target::kItem: item().RunOnNextCall(row.op, release, prefix); break;
      case Target::kApplet: host_.operator_manager().last_applet_item()->RunOnNextCall(row.op, release, prefix); break;
      case Target::kStatistics: host_.statistics().RunOnNextCall(row.op, release, prefix); break;
      case Target::kDataSource: host_.data_source().RunOnNextCall(row.op, release, prefix); break;
      case Target::kVideoConfig: host_.video_config().RunOnNextCall(row.op, release, prefix); break;
      case Target::kEncoderFactory: host_.encoder_factory().RunOnNextCall(row.op, release, prefix); break;
      case Target::kEncoder: host_.encoder_factory().last_encoder()->RunOnNextCall(row.op, release, prefix); break;
      case Target::kNewEncoder: {
        // Armed on the encoder once the factory has made it, inside the same
        // StartJob.
        const std::string op = row.op;
        host_.encoder_factory().RunOnNextCall("CreateEncoder", [this, op, release] {
          host_.encoder_factory().last_encoder()->RunOnNextCall(op, release);
        });
        break;
      }
      case Target::kSink: sink_.RunOnNextCall(row.op, release, prefix); break;
      case Target::kCloud: cloud()->SetCallHook(row.op, &ReleaseTest::ReleaseHereHook, this); break;
    }
  }

  // A host or cloud thread that keeps calling until the Release.
  void StartDriver(std::function<void()> one_call) {
    std::lock_guard<std::mutex> lock(driver_mutex_);
    driver_ = std::thread([this, one_call = std::move(one_call)] {
      while (!stop_drivers_.load() && !released_.IsReady()) {
        one_call();
        std::this_thread::yield();
      }
    });
  }
  // From any thread; the driver itself only stops.
  void StopDrivers() {
    stop_drivers_.store(true);
    std::thread driver;
    {
      std::lock_guard<std::mutex> lock(driver_mutex_);
      if (driver_.joinable() && driver_.get_id() != std::this_thread::get_id()) driver = std::move(driver_);
    }
    if (driver.joinable()) driver.join();
  }

  void DriveRow(const Row& row) {
    switch (row.drive) {
      case Drive::kInit: {
        VeldraInitArgs args{};
        controller()->Init(&args, &sink_);
        break;
      }
      case Drive::kStartJob: {
        StartJobArgs start{};
        start.values[0] = 1;
        controller()->StartJob(&start);
        break;
      }
      case Drive::kEndJob:
        controller()->EndJob();
        break;
      case Drive::kPushFrames:
      case Drive::kMirrorFrames: {
        const bool mirror = row.drive == Drive::kMirrorFrames;
        StartDriver([this, mirror] {
          clock_.Advance(1000);
          frame_.timestamp = clock_.now();
          controller()->SendVeldraVideo(&frame_, mirror);
        });
        break;
      }
      case Drive::kCameraFrames:
        StartDriver([this] {
          clock_.Advance(1000);
          frame_.timestamp = clock_.now();
          controller()->SendVirtualCameraVideo(&frame_);
        });
        break;
      case Drive::kPulledVideo:
        StartDriver([this] {
          clock_.Advance(1000);
          PulledFrame frame = pulled_;
          frame.info.data = frame.bytes.data();
          frame.info.data_size = static_cast<uint32_t>(frame.bytes.size());
          frame.info.timestamp = static_cast<uint32_t>(clock_.now());
          frame.info.elapsed_time_ms = clock_.now();
          cloud()->Fire(Notification::Video(frame.info, frame.bytes), FireThread::kCallingThread, nullptr);
        });
        break;
      case Drive::kPulledAudio:
        StartDriver([this] {
          clock_.Advance(1000);
          cloud()->Fire(Notification::Of(NotifyOp::kAudioData), FireThread::kCallingThread, nullptr);
        });
        break;
      case Drive::kNotify: {
        Notification notification = Notification::Int(row.notify, 5);
        if (row.notify == NotifyOp::kKeepAlive || row.notify == NotifyOp::kStartJob) {
          notification = Notification::Job(row.notify, 0, "ok");
        }
        cloud()->Fire(notification, FireThread::kNewThread, nullptr);
        break;
      }
      case Drive::kHostVideo:
      case Drive::kHostAudio: {
        std::vector<uint8_t> payload = {0, 0, 0, 1, 0x65};
        EncodedVideoPacket packet{};
        packet.data = payload.data();
        packet.size = static_cast<uint32_t>(payload.size());
        if (row.drive == Drive::kHostVideo) {
          host_.data_source().DeliverVideo(packet);
        } else {
          host_.data_source().DeliverAudio(packet);
        }
        break;
      }
      case Drive::kRequests: {
        // Stops at the request the Release came from.
        const RequestAInfo a{};
        const RequestBInfo b{};
        const RequestCInfo c{};
        const RequestDInfo d{};
        const RequestEInfo e{};
        std::vector<std::function<void()>> requests = {
            [&] { controller()->SendVeldraRequestA(&a); }, [&] { controller()->SendVeldraRequestB(&b); },
            [&] { controller()->SendVeldraRequestC(&c); }, [&] { controller()->SendVeldraRequestD(&d); },
            [&] { controller()->SendVeldraRequestE(&e); }, [&] { controller()->SendVeldraRequestF(1, 2); }};
        for (const std::function<void()>& request : requests) {
          if (released_.IsReady()) break;
          request();
        }
        break;
      }
    }
  }

  // Lines of the release and of its teardown thread, in order, and that
  // thread. The teardown's lines are all written on one thread; other
  // threads (an end task, a frame in progress) may still log meanwhile.
  std::vector<std::wstring> TeardownSequence(std::thread::id* teardown_thread) const {
    const std::vector<fakes::CapturedLogLine> lines = log_.lines();
    for (const fakes::CapturedLogLine& line : lines) {
      if (line.text == L"Destory veldra service.") *teardown_thread = line.thread;
    }
    std::vector<std::wstring> sequence;
    bool in_release = false;
    for (const fakes::CapturedLogLine& line : lines) {
      if (line.text == L"ServiceVeldra release.") {
        in_release = true;
        sequence.push_back(line.text);
      } else if (in_release && line.thread == *teardown_thread) {
        sequence.push_back(line.text);
      }
    }
    return sequence;
  }

  // What the cloud library looked like when the plug-in unloaded it.
  struct AtUnload {
    std::atomic<int> unloads{0};
    std::atomic<int> live_objects{-1};
    std::atomic<int> threads_inside{-1};
  };
  void WatchUnload() {
    fake_veldra::FakeVeldraControl* control = cloud();
    log_.SetOnLine([this, control](const fakes::CapturedLogLine& line) {
      if (line.text != L"Unload veldra sdk dll.") return;
      at_unload_.unloads.fetch_add(1);
      at_unload_.live_objects.store(control->LiveObjects());
      at_unload_.threads_inside.store(control->ThreadsInside());
    });
  }

  // Waits for the Release and its teardown, then checks what every row
  // must show.
  void ExpectOneCompleteTeardown() {
    ASSERT_TRUE(released_.Wait(std::chrono::seconds(10)));
    StopDrivers();
    controller_ = nullptr;  // the host has released it
    Service::ServiceVeldra::WaitForDeferredReleases();
    ASSERT_TRUE(log_.WaitForLineContaining(L"Destory veldra service.", 1, std::chrono::seconds(10)));
    log_.SetOnLine(nullptr);

    std::thread::id teardown_thread;
    EXPECT_THAT(TeardownSequence(&teardown_thread), ElementsAreArray(kReleaseSequence));
    EXPECT_EQ(log_.CountText(L"Destory veldra service."), 1u);
    EXPECT_EQ(log_.CountText(L"UnInit veldra service..."), 1u);
    // Neither on the thread that called Release (inside the plug-in's call),
    // nor on the test's, nor on the task pumper's.
    EXPECT_NE(teardown_thread, release_thread_);
    EXPECT_NE(teardown_thread, std::this_thread::get_id());
    EXPECT_NE(teardown_thread, pumper_thread_);

    EXPECT_EQ(at_unload_.unloads.load(), 1);
    EXPECT_EQ(at_unload_.live_objects.load(), 0) << "unloaded before its object was released";
    EXPECT_EQ(at_unload_.threads_inside.load(), 0) << "unloaded with a thread inside it";
    EXPECT_EQ(cloud()->LiveObjects(), 0);
    EXPECT_THAT(cloud()->Problems(), IsEmpty());
    EXPECT_EQ(item().release_count(), 1u);
    ASSERT_NE(host_.operator_manager().last_applet_item(), nullptr);
    EXPECT_EQ(host_.operator_manager().last_applet_item()->release_count(), 1u);
    for (const std::shared_ptr<fakes::EncoderLog>& encoder : host_.encoder_factory().encoders()) {
      EXPECT_TRUE(encoder->destroyed());
    }
    EXPECT_EQ(host_.data_source().active_count(), 0u);
    EXPECT_EQ(host_.data_source().unregistered_handles().size(), host_.data_source().registrations().size());
  }

  ManualClock clock_;
  std::vector<uint8_t> pixels_;
  VideoFrameData frame_{};
  PulledFrame pulled_;
  std::mutex driver_mutex_;
  std::thread driver_;  // guarded by driver_mutex_
  std::atomic<bool> stop_drivers_{false};
  std::thread::id release_thread_;
  std::thread::id pumper_thread_;
  fakes::Latch released_{1, "Release returned"};
  AtUnload at_unload_;
  fakes::FakeControllerNotify sink_;
};

class ReleaseMatrixTest : public ReleaseTest, public ::testing::WithParamInterface<Row> {};

TEST_P(ReleaseMatrixTest, ReturnsAtOnceAndTearsDownOnceAfterTheCallUnwound) {
  const Row& row = GetParam();
  const Watchdog watchdog(row.name);
  Bring(row.setup, row.type);
  if (HasFatalFailure()) return;
  pumper_thread_ = RunPostedTasks();
  WatchUnload();
  Arm(row);
  DriveRow(row);
  ExpectOneCompleteTeardown();
}

constexpr Stage kJob = Stage::kJob;
constexpr Stage kInitialised = Stage::kInitialised;

const Row kRows[] = {
    // The virtual camera output item: each path that sends, and the job's
    // start and stop.
    {"ItemStartOutput", Target::kItem, "StartOutput", nullptr, kInitialised, Drive::kStartJob},
    {"ItemStopOutput", Target::kItem, "StopOutput", nullptr, kJob, Drive::kEndJob},
    {"ItemSendFromTheCameraWorker", Target::kItem, "SendVideoFrame", nullptr, kJob, Drive::kCameraFrames,
     kVirtualCameraVideoCamera},
    {"ItemSendMirroredFromThePushWorker", Target::kItem, "SendVideoFrame", nullptr, kJob, Drive::kMirrorFrames},
    {"ItemSendOfPulledVideoOnTheCloudThread", Target::kItem, "SendVideoFrame", nullptr, kJob, Drive::kPulledVideo,
     kVirtualCameraVideoPull},
    // The encoder: made and set up inside StartJob, used by the push worker,
    // destroyed by the end task.
    {"EncoderFactoryCreateEncoder", Target::kEncoderFactory, "CreateEncoder", nullptr, kInitialised,
     Drive::kStartJob},
    {"EncoderInitEncoder", Target::kNewEncoder, "InitEncoder", nullptr, kInitialised, Drive::kStartJob},
    {"EncoderSetEncoderInfo", Target::kNewEncoder, "SetEncoderInfo", nullptr, kInitialised, Drive::kStartJob},
    {"VideoConfigGetLiveVideoConfig", Target::kVideoConfig, "GetLiveVideoConfig", nullptr, kInitialised,
     Drive::kStartJob},
    {"EncoderEncodeFrame", Target::kEncoder, "EncodeFrame", nullptr, kJob, Drive::kPushFrames},
    {"EncoderDestroyInTheEndTask", Target::kEncoder, "DestroyEncoder", nullptr, kJob, Drive::kEndJob},
    // The sink and the applet item.
    {"SinkOnVideoData", Target::kSink, "OnVideoData", nullptr, kJob, Drive::kPulledVideo},
    {"SinkOnAudioData", Target::kSink, "OnAudioData", nullptr, kJob, Drive::kPulledAudio},
    {"AppletSetVideoData", Target::kApplet, "SetVideoData", nullptr, kJob, Drive::kPulledVideo},
    {"SinkOnEventA", Target::kSink, "OnEventA", nullptr, kJob, Drive::kNotify, 0, NotifyOp::kEventA},
    {"SinkOnEventB", Target::kSink, "OnEventB", nullptr, kJob, Drive::kNotify, 0, NotifyOp::kEventB},
    {"SinkOnEventC", Target::kSink, "OnEventC", nullptr, kJob, Drive::kNotify, 0, NotifyOp::kEventC},
    {"SinkOnEncoderKind", Target::kSink, "OnEncoderKind", nullptr, kInitialised, Drive::kStartJob},
    {"SinkOnStartJobResult", Target::kSink, "OnStartJobResult", nullptr, kJob, Drive::kNotify, 0,
     NotifyOp::kStartJob},
    {"SinkOnKeepAliveResult", Target::kSink, "OnKeepAliveResult", nullptr, kJob, Drive::kNotify, 0,
     NotifyOp::kKeepAlive},
    {"SinkOnHandShakeReady", Target::kSink, "OnHandShakeReady", nullptr, kJob, Drive::kNotify, 0,
     NotifyOp::kHandShakeReady},
    {"SinkOnEndJobResult", Target::kSink, "OnEndJobResult", nullptr, kJob, Drive::kEndJob},
    // Statistics, each key from the thread that reports it.
    {"StatsBlockOnTheCloudThread", Target::kStatistics, "ReportIntStat", "15,", kJob, Drive::kNotify, 0,
     NotifyOp::kStatsBlock},
    {"StatsValueA", Target::kStatistics, "ReportIntStat", "23,", kJob, Drive::kNotify, 0, NotifyOp::kStatsValueA},
    {"StatsValueB", Target::kStatistics, "ReportIntStat", "27,", kJob, Drive::kNotify, 0, NotifyOp::kStatsValueB},
    {"StatsValueC", Target::kStatistics, "ReportIntStat", "29,", kJob, Drive::kNotify, 0, NotifyOp::kStatsValueC},
    {"StatsValueD", Target::kStatistics, "ReportIntStat", "26,", kJob, Drive::kNotify, 0, NotifyOp::kStatsValueD},
    {"StatsValueE", Target::kStatistics, "ReportIntStat", "28,", kJob, Drive::kNotify, 0, NotifyOp::kStatsValueE},
    {"StatsDoubleA", Target::kStatistics, "ReportDoubleStat", "35,", kJob, Drive::kNotify, 0,
     NotifyOp::kStatsDoubleA},
    {"StatsDoubleB", Target::kStatistics, "ReportDoubleStat", "34,", kJob, Drive::kNotify, 0,
     NotifyOp::kStatsDoubleB},
    {"StatPushFps", Target::kStatistics, "ReportDoubleStat", "14,", kJob, Drive::kPushFrames},
    {"StatPushInputFpsOnTheHostThread", Target::kStatistics, "ReportDoubleStat", "31,", kJob, Drive::kPushFrames},
    {"StatEncodeTime", Target::kStatistics, "ReportDoubleStat", "33,", kJob, Drive::kPushFrames},
    {"StatPushConvertTime", Target::kStatistics, "ReportDoubleStat", "36,", kJob, Drive::kPushFrames},
    {"StatPushSendDelay", Target::kStatistics, "ReportDoubleStat", "40,", kJob, Drive::kPushFrames},
    {"StatVirtualCameraSendFps", Target::kStatistics, "ReportDoubleStat", "30,", kJob, Drive::kCameraFrames,
     kVirtualCameraVideoCamera},
    {"StatCameraProcessTime", Target::kStatistics, "ReportDoubleStat", "37,", kJob, Drive::kCameraFrames,
     kVirtualCameraVideoCamera},
    {"StatCameraFrameDelay", Target::kStatistics, "ReportDoubleStat", "41,", kJob, Drive::kCameraFrames,
     kVirtualCameraVideoCamera},
    {"StatAppletFrame", Target::kStatistics, "ReportDoubleStat", "38,", kJob, Drive::kPulledVideo},
    {"StatPullFps", Target::kStatistics, "ReportDoubleStat", "25,", kJob, Drive::kPulledVideo},
    {"StatPullConvertTime", Target::kStatistics, "ReportDoubleStat", "39,", kJob, Drive::kPulledVideo,
     kVirtualCameraVideoPull},
    {"StatAppletDelay", Target::kStatistics, "ReportDoubleStat", "42,", kJob, Drive::kPulledVideo},
    {"StatPullVirtualCameraDelay", Target::kStatistics, "ReportDoubleStat", "43,", kJob, Drive::kPulledVideo,
     kVirtualCameraVideoPull},
    {"StatPullStreamDelay", Target::kStatistics, "ReportDoubleStat", "44,", kJob, Drive::kPulledVideo,
     kVirtualCameraVideoPull},
    {"StatPullAudioFpsOnThePumper", Target::kStatistics, "ReportDoubleStat", "24,", kJob, Drive::kPulledAudio},
    // The data source's registration, and the cloud object's operations.
    {"DataSourceRegisterDataNotify", Target::kDataSource, "RegisterDataNotify", nullptr, Stage::kCreated,
     Drive::kInit},
    {"CloudInit", Target::kCloud, "Init", nullptr, Stage::kCreated, Drive::kInit},
    {"CloudStartJob", Target::kCloud, "StartJob", nullptr, kInitialised, Drive::kStartJob},
    {"CloudEndJob", Target::kCloud, "EndJob", nullptr, kJob, Drive::kEndJob},
    {"CloudSendVideoPacketFromThePushWorker", Target::kCloud, "SendVideoPacket", nullptr, kJob, Drive::kPushFrames},
    {"CloudSendVideoPacketOfTheDataSource", Target::kCloud, "SendVideoPacket", nullptr, kJob, Drive::kHostVideo},
    {"CloudSendAudioPacketOfTheDataSource", Target::kCloud, "SendAudioPacket", nullptr, kJob, Drive::kHostAudio},
    {"CloudRequestA", Target::kCloud, "RequestA", nullptr, kJob, Drive::kRequests},
    {"CloudRequestB", Target::kCloud, "RequestB", nullptr, kJob, Drive::kRequests},
    {"CloudRequestC", Target::kCloud, "RequestC", nullptr, kJob, Drive::kRequests},
    {"CloudRequestD", Target::kCloud, "RequestD", nullptr, kJob, Drive::kRequests},
    {"CloudRequestE", Target::kCloud, "RequestE", nullptr, kJob, Drive::kRequests},
    {"CloudRequestF", Target::kCloud, "RequestF", nullptr, kJob, Drive::kRequests},
};

INSTANTIATE_TEST_SUITE_P(Calls, ReleaseMatrixTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& param_info) {
                           return std::string(param_info.param.name);
                         });

// Two Releases at once, both from inside the plug-in's calls: the camera
// worker inside the item's SendVideoFrame and the task pumper inside the
// sink's OnEndJobResult, each calling Release while the other is inside its
// call. Both return; one teardown runs.
TEST_F(ReleaseTest, TwoReleasesAtOnceTearDownOnce) {
  const Watchdog watchdog("two releases at once");
  Bring(Stage::kJob, kVirtualCameraVideoCamera);
  if (HasFatalFailure()) return;
  pumper_thread_ = RunPostedTasks();
  WatchUnload();
  fakes::Latch worker_inside(1, "camera worker inside SendVideoFrame");
  fakes::Latch pumper_inside(1, "pumper inside OnEndJobResult");
  fakes::Latch both_returned(2, "both Releases returned");
  std::thread::id worker_thread;
  item().RunOnNextCall("SendVideoFrame", [&] {
    worker_thread = std::this_thread::get_id();
    worker_inside.CountDown();
    pumper_inside.Wait();
    static_cast<Service::IServiceObject*>(controller_)->Release();
    both_returned.CountDown();
  });
  sink_.RunOnNextCall("OnEndJobResult", [&] {
    pumper_inside.CountDown();
    worker_inside.Wait();
    static_cast<Service::IServiceObject*>(controller_)->Release();
    both_returned.CountDown();
  });
  // One frame for the worker, then the end of the job for the pumper; the
  // host's own thread stays out of the plug-in from here on.
  frame_.timestamp = 10;
  ASSERT_EQ(controller()->SendVirtualCameraVideo(&frame_), 0);
  ASSERT_TRUE(worker_inside.Wait());
  ASSERT_EQ(controller()->EndJob(), 0);
  ASSERT_TRUE(both_returned.Wait(std::chrono::seconds(10)));
  controller_ = nullptr;
  Service::ServiceVeldra::WaitForDeferredReleases();
  ASSERT_TRUE(log_.WaitForLineContaining(L"Destory veldra service."));
  log_.SetOnLine(nullptr);

  std::thread::id teardown_thread;
  std::vector<std::wstring> sequence = TeardownSequence(&teardown_thread);
  // Both Releases say so, in either order with the teardown's first lines;
  // the teardown is one.
  EXPECT_EQ(std::count(sequence.begin(), sequence.end(), L"ServiceVeldra release."), 2);
  sequence.erase(std::remove(sequence.begin(), sequence.end(), L"ServiceVeldra release."), sequence.end());
  EXPECT_THAT(sequence, ElementsAreArray(kReleaseSequence.begin() + 1, kReleaseSequence.end()));
  EXPECT_EQ(log_.CountText(L"Destory veldra service."), 1u);
  EXPECT_NE(teardown_thread, worker_thread);
  EXPECT_NE(teardown_thread, pumper_thread_);
  EXPECT_EQ(at_unload_.unloads.load(), 1);
  EXPECT_EQ(at_unload_.threads_inside.load(), 0);
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  EXPECT_THAT(cloud()->Problems(), IsEmpty());
  EXPECT_EQ(item().release_count(), 1u);
}

// A Release from the sink's OnEncoderKind, on the task pumper, while StartJob
// is still inside the cloud's StartJob on the host's thread: it returns at
// once, and the teardown waits for StartJob to return. A second Release, from
// another host thread outside the plug-in's calls, returns only once that
// teardown is done, and so does the service's Release.
TEST_F(ReleaseTest, ReleaseFromASinkCallbackWhileStartJobStillRuns) {
  const Watchdog watchdog("release while StartJob runs");
  Bring(Stage::kInitialised, kVirtualCameraVideoNone);
  if (HasFatalFailure()) return;
  pumper_thread_ = RunPostedTasks();
  WatchUnload();
  cloud()->Hold("StartJob");
  sink_.RunOnNextCall("OnEncoderKind", [this] { ReleaseHere(); });
  std::atomic<int32_t> start_result{-1};
  std::thread host([&] {
    StartJobArgs start{};
    start.values[0] = 1;
    start_result.store(controller()->StartJob(&start));
  });
  ASSERT_TRUE(cloud()->WaitHeld(1, std::chrono::seconds(10)));
  ASSERT_TRUE(released_.Wait(std::chrono::seconds(10)));
  EXPECT_EQ(release_thread_, pumper_thread_);

  // A second Release from the host's UI thread, say: it waits for the
  // teardown, which waits for StartJob.
  std::atomic<bool> second_returned{false};
  std::atomic<size_t> destroyed_when_second_returned{0};
  std::thread second([&] {
    static_cast<Service::IServiceObject*>(controller_)->Release();
    destroyed_when_second_returned.store(log_.CountText(L"Destory veldra service."));
    second_returned.store(true);
  });
  // And the service, ended meanwhile from yet another thread: it goes only
  // once the teardown, which still uses the host's objects, has ended.
  std::atomic<size_t> destroyed_when_service_went{0};
  Service::IService* service = new Service::VeldraService();
  std::thread service_thread([&] {
    service->Release();
    destroyed_when_service_went.store(log_.CountText(L"Destory veldra service."));
  });
  ASSERT_TRUE(log_.WaitForLineContaining(L"ServiceVeldra release.", 2));
  // Still inside StartJob: nothing is torn down yet.
  EXPECT_EQ(log_.CountText(L"UnInit veldra service..."), 0u);
  EXPECT_FALSE(second_returned.load());
  cloud()->ReleaseHeld();
  host.join();
  second.join();
  service_thread.join();
  EXPECT_EQ(destroyed_when_service_went.load(), 1u);
  controller_ = nullptr;
  Service::ServiceVeldra::WaitForDeferredReleases();
  log_.SetOnLine(nullptr);

  EXPECT_EQ(start_result.load(), 0);
  EXPECT_EQ(destroyed_when_second_returned.load(), 1u);
  std::thread::id teardown_thread;
  std::vector<std::wstring> sequence = TeardownSequence(&teardown_thread);
  std::vector<std::wstring> expected = kReleaseSequence;
  expected.insert(expected.begin(), L"ServiceVeldra release.");
  EXPECT_THAT(sequence, ElementsAreArray(expected));
  EXPECT_NE(teardown_thread, pumper_thread_);
  EXPECT_NE(teardown_thread, std::this_thread::get_id());
  EXPECT_EQ(at_unload_.live_objects.load(), 0);
  EXPECT_EQ(at_unload_.threads_inside.load(), 0);
  EXPECT_THAT(cloud()->Problems(), IsEmpty());
  // The cloud object saw StartJob end before its Release.
  const std::vector<std::string> ops = cloud()->Ops();
  ASSERT_GE(ops.size(), 2u);
  EXPECT_EQ(ops.back(), "Release");
}

}  // namespace
}  // namespace controller_test
