// The controller's frame paths, on a controller made as the host makes it,
// against the test fakes of the host objects and the fake cloud library:
//  - producers: SendVeldraVideo and SendVirtualCameraVideo per call, with the
//    worker idle and with the worker busy, against a memcpy of the frame;
//  - the pulled path: VideoDataCallback with the pulled video type, against
//    the bare copy and libyuv calls it makes and a memcpy of the frame;
//  - the wake-up of a sleeping worker: platform::SignalEvent to a waiter
//    asleep, against a signal that finds nobody waiting;
//  - the pulled path's staging copy of an I420 frame made a strip at a time,
//    just before each strip is converted, against the whole copy first;
//  - a job at 30 and 60 fps: time each worker takes per frame, drops, and
//    capture-to-virtual-camera time. The fake encoder does not encode.
// The calls run on the first CPU of the process, the controller's workers on
// the others.
#include <libyuv/convert_from.h>
#include <libyuv/scale.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "bench_support.h"
#include "controller_test_peer.h"
#include "fake_host_context.h"
#include "fake_veldra_library.h"
#include "platform/event.h"
#include "nv12_scale.h"
#include "utils.h"
#include "veldra.h"
#include "veldra_frames.h"
#include "veldra_provider.h"

namespace bench {
namespace {

// A notification sink that keeps nothing, so that no copy of a pulled frame
// is counted against the plug-in.
class SilentNotify : public Service::IServiceControllerVeldraNotify {
 public:
  void OnVideoData(const VideoDataNotifyInfo*) override {}
  void OnAudioData(const AudioDataInfo*) override {}
  void OnStartJobResult(const JobResult*) override {}
  void OnKeepAliveResult(const JobResult*) override {}
  void OnEndJobResult(const JobResult*) override {}
  void OnEventA(const EventAInfo*) override {}
  void OnHandShakeReady() override {}
  void OnEventB(const EventBInfo*) override {}
  void OnEventC(int32_t) override {}
  void OnEncoderKind(int32_t) override {}
};

// A controller with its workers on the worker CPUs, fakes that keep no pixels
// and the fake cloud library loaded.
class Harness {
 public:
  Harness() {
    setenv("ORVANE_ROOT_PATH", VELDRA_TEST_SDK_ROOT, 1);
    setenv("ORVANE_LOG_PATH", VELDRA_BENCH_LOG_DIR, 1);
    cloud_ = std::make_unique<fakes::FakeVeldraLibrary>(fakes::FakeSdkRoot());
    if (cloud_->control() == nullptr) throw std::runtime_error("fake cloud library: " + cloud_->error());
    host_.operator_manager().virtual_camera().SetPlaneRows({});
    // The frequent calls are only counted: a record of each, with its
    // arguments formatted, would be the fake's work timed as the plug-in's.
    host_.host_log().SetRecording(fakes::Recording::kCounting);
    fakes::AppletItemSettings applet;
    applet.video_data_size = 1;
    host_.operator_manager().SetAppletItemSettings(applet);
    // Threads the controller starts inherit the CPU of the thread that makes it.
    RunPinned(PlanCpus().workers, [this] {
      Core::VeldraProvider provider(&host_);
      controller_ = static_cast<Service::ServiceVeldra*>(provider.Create(21, 100));
      VeldraInitArgs args{};
      if (controller_ != nullptr) init_result_ = controller_->Init(&args, &notify_);
    });
    if (controller_ == nullptr || init_result_ != 0) throw std::runtime_error("controller not made");
  }
  ~Harness() {
    host_.encoder_factory().encode_gate().Open();
    if (controller_ != nullptr) static_cast<Service::IServiceObject*>(controller_)->Release();
    cloud_.reset();
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  Service::ServiceVeldra* controller() { return controller_; }
  Service::ServiceVeldraTestPeer peer() { return Service::ServiceVeldraTestPeer(controller_); }
  fakes::FakeHostContext& host() { return host_; }

  // A running job with an encoder, as after the cloud's start result.
  void StartJob() {
    StartJobArgs args{};
    args.values[0] = 1;
    if (controller_->StartJob(&args) != 0) throw std::runtime_error("StartJob failed");
    peer().set_job_started(true);
  }

  void WaitCloudWorkerIdle() {
    while (!peer().pre_cloud_ready()) std::this_thread::yield();
  }
  void WaitCameraWorkerIdle() {
    while (!peer().pre_camera_ready()) std::this_thread::yield();
  }

 private:
  std::unique_ptr<fakes::FakeVeldraLibrary> cloud_;
  fakes::FakeHostContext host_;
  SilentNotify notify_;
  Service::ServiceVeldra* controller_ = nullptr;
  int32_t init_result_ = -1;
};

struct FrameKind {
  const char* name;
  VideoFormat format;
  uint32_t width;
  uint32_t height;
};
constexpr FrameKind kNv12Full{"NV12 1920×1080", kVideoFormatNV12, 1920, 1080};
constexpr FrameKind kI420Hd{"I420 1280×720", kVideoFormatI420, 1280, 720};

std::string Key(const FrameKind& kind) {
  return std::string(FormatName(kind.format)) + "/" + std::to_string(kind.width) + "x" + std::to_string(kind.height);
}

// One memcpy of all the frame's bytes, the reference of a producer call.
double TimeFrameCopy(const HostFrame& frame, std::vector<uint8_t>& into) {
  const Clock::time_point start = Clock::now();
  uint8_t* out = into.data();
  for (const auto& plane : frame.planes) {
    std::memcpy(out, plane.data(), plane.size());
    out += plane.size();
  }
  benchmark::ClobberMemory();
  return SecondsSince(start);
}

enum class Producer { kCloud, kVirtualCamera };
enum class Worker { kIdle, kBusy };

void ProducerBenchmark(benchmark::State& state, Producer producer, Worker worker, FrameKind kind) {
  Harness harness;
  Service::ServiceVeldra* controller = harness.controller();
  HostFrame host = MakeHostFrame(kind.format, kind.width, kind.height);
  std::vector<uint8_t> copy_target(host.bytes);
  auto call = [&] {
    return producer == Producer::kCloud ? controller->SendVeldraVideo(&host.frame, false)
                                        : controller->SendVirtualCameraVideo(&host.frame);
  };
  auto wait_idle = [&] {
    if (producer == Producer::kCloud) {
      harness.WaitCloudWorkerIdle();
    } else {
      harness.WaitCameraWorkerIdle();
    }
  };
  if (producer == Producer::kVirtualCamera) controller->SetVirtualCameraVideoType(kVirtualCameraVideoCamera);
  // Buffers are prepared by the first frame; the benchmark measures the
  // steady state.
  call();
  wait_idle();
  fakes::Gate& encode_gate = harness.host().encoder_factory().encode_gate();
  if (producer == Producer::kCloud && worker == Worker::kBusy) {
    // The worker takes the next frame and stays inside the encoder.
    harness.StartJob();
    encode_gate.Close();
    call();
    encode_gate.WaitEntered(1);
  }

  Samples calls, copies;
  calls.Reserve(static_cast<size_t>(state.max_iterations));
  copies.Reserve(static_cast<size_t>(state.max_iterations));
  // Drops are cheap: one reference copy per ten calls is enough.
  const int copy_every = worker == Worker::kIdle ? 1 : 10;
  int64_t iteration = 0;
  for (auto _ : state) {
    // An idle worker finished the previous frame before the call; a busy one
    // is inside its own frame (push: held in the encoder; virtual camera:
    // converting the frame before, as fast as calls come).
    if (worker == Worker::kIdle) wait_idle();
    const Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(call());
    const double seconds = SecondsSince(start);
    state.SetIterationTime(seconds);
    calls.Add(seconds);
    if (iteration++ % copy_every == 0) copies.Add(TimeFrameCopy(host, copy_target));
  }
  encode_gate.Open();
  wait_idle();
  SetPercentiles(state, "", calls);
  SetPercentiles(state, "memcpy_", copies);
}

// One signal to a thread asleep in its wait, timed on the signalling side
// (what a producer pays), against a signal of an event nobody waits on (the
// event's own bookkeeping). The waiter runs on a worker CPU and acknowledges
// every wake-up; the pause before each signal lets it fall asleep in the
// kernel.
void EventWakeBenchmark(benchmark::State& state) {
  platform::EventHandle event = platform::CreateAutoResetEvent();
  platform::EventHandle unwaited = platform::CreateAutoResetEvent();
  if (event == nullptr || unwaited == nullptr) {
    platform::CloseEvent(event);
    platform::CloseEvent(unwaited);
    state.SkipWithError("no event");
    return;
  }
  std::atomic<int> woken{0};
  std::atomic<bool> stop{false};
  std::thread waiter;
  RunPinned(PlanCpus().workers, [&] {
    waiter = std::thread([&] {
      while (!stop.load()) {
        platform::WaitEvent(event);
        woken.fetch_add(1);
      }
    });
  });
  Samples asleep, nobody;
  asleep.Reserve(static_cast<size_t>(state.max_iterations));
  nobody.Reserve(static_cast<size_t>(state.max_iterations));
  for (auto _ : state) {
    const int before = woken.load();
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    Clock::time_point start = Clock::now();
    platform::SignalEvent(event);
    const double seconds = SecondsSince(start);
    asleep.Add(seconds);
    start = Clock::now();
    platform::SignalEvent(unwaited);
    nobody.Add(SecondsSince(start));
    platform::WaitEvent(unwaited);  // consumes it at once
    while (woken.load() == before) {
    }
    state.SetIterationTime(seconds);
  }
  stop.store(true);
  platform::SignalEvent(event);
  waiter.join();
  platform::CloseEvent(event);
  platform::CloseEvent(unwaited);
  SetPercentiles(state, "", asleep);
  SetPercentiles(state, "unwaited_", nobody);
}

// The bare work of the pulled path for one frame, on buffers of its own:
// the copy into staging (straight into the destination for NV12 of the
// destination size), I420ToNV12 and NV12Scale as the size asks.
class BarePull {
 public:
  BarePull(int32_t code, int width, int height) : code_(code), width_(width), height_(height) {
    const size_t luma = size_t(width) * height;
    src_y_.resize(luma);
    src_u_.resize(luma / 4);
    src_v_.resize(luma / 4);
    nv12_y_.resize(luma);
    nv12_uv_.resize(luma / 2);
    dst_y_.resize(size_t(kDestWidth) * kDestHeight);
    dst_uv_.resize(size_t(kDestWidth) * kDestHeight / 2);
  }
  void Run(const uint8_t* data) {
    const size_t luma = size_t(width_) * height_;
    const bool same = width_ == int(kDestWidth) && height_ == int(kDestHeight);
    if (code_ == kCloudVideoFormatNV12) {
      uint8_t* y = same ? dst_y_.data() : src_y_.data();
      uint8_t* uv = same ? dst_uv_.data() : nv12_uv_.data();
      FastMemCpy(y, data, luma);
      FastMemCpy(uv, data + luma, luma / 2);
      if (!same) Scale(y, uv);
      return;
    }
    FastMemCpy(src_y_.data(), data, luma);
    FastMemCpy(src_u_.data(), data + luma, luma / 4);
    FastMemCpy(src_v_.data(), data + luma + luma / 4, luma / 4);
    uint8_t* y = same ? dst_y_.data() : nv12_y_.data();
    uint8_t* uv = same ? dst_uv_.data() : nv12_uv_.data();
    const int stride = same ? int(kDestWidth) : width_;
    libyuv::I420ToNV12(src_y_.data(), width_, src_u_.data(), width_ / 2, src_v_.data(), width_ / 2, y, stride, uv,
                       stride, width_, height_);
    if (!same) Scale(y, uv);
  }

 private:
  void Scale(const uint8_t* y, const uint8_t* uv) {
    libyuv::NV12Scale(y, width_, uv, width_, width_, height_, dst_y_.data(), kDestWidth, dst_uv_.data(), kDestWidth,
                      kDestWidth, kDestHeight, libyuv::kFilterNone);
  }
  int32_t code_;
  int width_;
  int height_;
  std::vector<uint8_t> src_y_, src_u_, src_v_, nv12_y_, nv12_uv_, dst_y_, dst_uv_;
};

// A pulled frame record over a patterned I420 or NV12 frame of its own.
struct PulledRecord {
  std::vector<uint8_t> frame;
  VideoDataInfo info{};
  PulledRecord(int32_t code, int width, int height) : frame(size_t(width) * height * 3 / 2) {
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 13 + i / 1024);
    info.data = frame.data();
    info.data_size = static_cast<uint32_t>(frame.size());
    info.width = static_cast<uint32_t>(width);
    info.height = static_cast<uint32_t>(height);
    info.format = code;
  }
};

void PullBenchmark(benchmark::State& state, int32_t code, int width, int height) {
  Harness harness;
  harness.controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull);
  PulledRecord record(code, width, height);
  const size_t bytes = record.frame.size();
  const std::vector<uint8_t>& frame = record.frame;
  VideoDataInfo& info = record.info;
  Veldra::IVeldraNotify* notify = harness.controller();
  notify->VideoDataCallback(&info);  // prepares the pulled buffers

  BarePull bare(code, width, height);
  std::vector<uint8_t> copy_target(bytes);
  // The traffic limit: the frame is read and the destination written at least once.
  CopyPair traffic((bytes + kDestBytes) / 2);
  Samples calls;
  calls.Reserve(static_cast<size_t>(state.max_iterations));
  Subjects subjects;
  subjects.Add([&] {
    info.timestamp = static_cast<uint32_t>(GetStartupElapsedTimeMilliSecond());
    info.elapsed_time_ms = info.timestamp;
    notify->VideoDataCallback(&info);
  });
  subjects.Add([&] { bare.Run(frame.data()); });
  subjects.Add([&] { std::memcpy(copy_target.data(), frame.data(), bytes); });
  subjects.Add([&] { traffic.Copy(); });
  for (auto _ : state) {
    state.SetIterationTime(subjects.RunOnce());
    calls.Add(subjects.Last(0));
  }
  SetAverage(state, "self_ns", subjects.Total(0));
  const double bare_s = subjects.Total(1), memcpy_s = subjects.Total(2);
  SetAverage(state, "libyuv_ns", bare_s);
  SetAverage(state, "memcpy_ns", memcpy_s);
  SetAverage(state, "traffic_ns", subjects.Total(3));
  SetPercentiles(state, "", calls);
}

// I420ToNV12 of a strip of staged rows into the first rows of an NV12
// intermediate, as the pulled path converts; with a copy, the strip's rows
// are copied into the staging record first.
class StagedI420Strips final : public Service::NV12StripSource {
 public:
  StagedI420Strips(Service::PulledRecordCopy* copy, const VideoTmpData& src, VideoTmpData& nv12, int width)
      : copy_(copy), src_(src), nv12_(nv12), width_(width) {}
  bool Load(int first_row, int rows, Service::NV12Strip* strip) override {
    if (copy_ != nullptr) copy_->CopyRowsBefore(static_cast<uint32_t>(first_row + rows));
    const ptrdiff_t chroma_row = first_row / 2;
    libyuv::I420ToNV12(src_.data[0] + first_row * ptrdiff_t(src_.line_size[0]), int(src_.line_size[0]),
                       src_.data[1] + chroma_row * ptrdiff_t(src_.line_size[1]), int(src_.line_size[1]),
                       src_.data[2] + chroma_row * ptrdiff_t(src_.line_size[2]), int(src_.line_size[2]),
                       nv12_.data[0], int(nv12_.line_size[0]), nv12_.data[1], int(nv12_.line_size[1]), width_, rows);
    strip->y = nv12_.data[0];
    strip->y_stride = nv12_.line_size[0];
    strip->uv = nv12_.data[1];
    strip->uv_stride = nv12_.line_size[1];
    return true;
  }

 private:
  Service::PulledRecordCopy* copy_;
  const VideoTmpData& src_;
  VideoTmpData& nv12_;
  int width_;
};

// Pulled I420 of another size, staged, converted and scaled in strips: the
// staging copy made a strip at a time against the whole copy first, on the
// same buffers, with the traffic limit.
void PullStagingBenchmark(benchmark::State& state, int width, int height) {
  using Service::ServiceVeldra;
  PulledRecord record(kCloudVideoFormatI420, width, height);
  const size_t bytes = record.frame.size();
  const VideoDataInfo& info = record.info;
  VideoTmpData src, nv12, dest;
  ServiceVeldra::InitVideoTmpData(info.width, kVideoFormatI420, info.width, info.height, src);
  ServiceVeldra::InitVideoTmpData(info.width, kVideoFormatNV12, info.width, info.height, nv12);
  ServiceVeldra::InitVideoTmpData(kDestWidth, kVideoFormatNV12, kDestWidth, kDestHeight, dest);
  if (src.data[0] == nullptr || nv12.data[0] == nullptr || dest.data[0] == nullptr) {
    state.SkipWithError("no staging");
    return;
  }
  const int strip_rows = Service::CameraStripRows(info.width);
  Service::NV12ScaleTables tables;
  if (!tables.Prepare()) {
    state.SkipWithError("no scale tables");
    return;
  }
  auto scale = [&](StagedI420Strips& strips) {
    Service::NV12ScaleNearestStrips(Service::NV12ScaleKernel::kAuto, tables, strips, width, height, strip_rows,
                                    dest.data[0], int(dest.line_size[0]), dest.data[1], int(dest.line_size[1]),
                                    int(kDestWidth), int(kDestHeight));
  };
  CopyPair traffic((bytes + kDestBytes) / 2);
  Subjects subjects;
  subjects.Add([&] {
    Service::PulledRecordCopy copy(&info, src);
    StagedI420Strips strips(&copy, src, nv12, width);
    scale(strips);
    copy.CopyRest();
  });
  subjects.Add([&] {
    ServiceVeldra::CopyPullVideoTmpData(&info, src);
    StagedI420Strips strips(nullptr, src, nv12, width);
    scale(strips);
  });
  subjects.Add([&] { traffic.Copy(); });
  for (auto _ : state) state.SetIterationTime(subjects.RunOnce());
  SetAverage(state, "self_ns", subjects.Total(0));
  SetAverage(state, "whole_copy_ns", subjects.Total(1));
  SetAverage(state, "traffic_ns", subjects.Total(2));
}

// A camera at `fps` feeding both camera paths for options().job_seconds, the
// way a host does during a job (push to the cloud, camera to the virtual
// camera). After each frame the calling thread watches both workers until
// they are done or the next frame is due.
void JobBenchmark(benchmark::State& state, int fps, FrameKind kind) {
  Harness harness;
  Service::ServiceVeldra* controller = harness.controller();
  Service::ServiceVeldraTestPeer peer = harness.peer();
  harness.StartJob();
  controller->SetVirtualCameraVideoType(kVirtualCameraVideoCamera);
  HostFrame host = MakeHostFrame(kind.format, kind.width, kind.height);
  const auto interval = std::chrono::nanoseconds(1'000'000'000 / fps);
  Samples cloud, camera, latency, cloud_call, camera_call;
  uint64_t frames = 0, drops = 0;
  for (auto _ : state) {
    const Clock::time_point begin = Clock::now();
    const Clock::time_point end = begin + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(options().job_seconds));
    Clock::time_point due = begin;
    while (due < end) {
      std::this_thread::sleep_until(due);
      const Clock::time_point next = due + interval;
      if (!peer.pre_cloud_ready()) ++drops;
      if (!peer.pre_camera_ready()) ++drops;
      host.frame.timestamp = GetStartupElapsedTimeMilliSecond();
      const Clock::time_point captured = Clock::now();
      controller->SendVeldraVideo(&host.frame, false);
      const Clock::time_point cloud_staged = Clock::now();
      controller->SendVirtualCameraVideo(&host.frame);
      const Clock::time_point camera_staged = Clock::now();
      cloud_call.Add(std::chrono::duration<double>(cloud_staged - captured).count());
      camera_call.Add(std::chrono::duration<double>(camera_staged - cloud_staged).count());
      bool cloud_done = false, camera_done = false;
      while (!(cloud_done && camera_done) && Clock::now() < next) {
        if (!cloud_done && peer.pre_cloud_ready()) {
          cloud_done = true;
          cloud.Add(SecondsSince(cloud_staged));
        }
        if (!camera_done && peer.pre_camera_ready()) {
          camera_done = true;
          camera.Add(SecondsSince(camera_staged));
          latency.Add(SecondsSince(captured));
        }
      }
      ++frames;
      due = next;
    }
    state.SetIterationTime(SecondsSince(begin));
  }
  const double interval_us = 1e6 / fps;
  SetPercentiles(state, "cloud_", cloud);
  SetPercentiles(state, "camera_", camera);
  SetPercentiles(state, "latency_", latency);
  SetPercentiles(state, "cloud_call_", cloud_call);
  SetPercentiles(state, "camera_call_", camera_call);
  state.counters["cloud_share_p99_pct"] = cloud.Percentile(0.99) * 1e6 / interval_us * 100;
  state.counters["camera_share_p99_pct"] = camera.Percentile(0.99) * 1e6 / interval_us * 100;
  state.counters["frames"] = static_cast<double>(frames);
  state.counters["drops"] = static_cast<double>(drops);
}

}  // namespace

void RegisterPathBenchmarks() {
  const bool smoke = options().smoke;
  for (Producer producer : {Producer::kCloud, Producer::kVirtualCamera}) {
    for (const FrameKind& kind : {kNv12Full, kI420Hd}) {
      for (Worker worker : {Worker::kIdle, Worker::kBusy}) {
        // A busy virtual camera worker is one converting frames as fast as
        // calls come; with NV12 1920 x 1080 it has nothing to convert.
        if (producer == Producer::kVirtualCamera && worker == Worker::kBusy && kind.format == kVideoFormatNV12) {
          continue;
        }
        const std::string call = producer == Producer::kCloud ? "SendVeldraVideo" : "SendVirtualCameraVideo";
        const std::string name = "producer/" + call + "/" + Key(kind) + (worker == Worker::kIdle ? "/idle" : "/busy");
        auto* b = benchmark::RegisterBenchmark(name.c_str(), [producer, worker, kind](benchmark::State& state) {
                    ProducerBenchmark(state, producer, worker, kind);
                  })->UseManualTime()->Unit(benchmark::kMicrosecond);
        if (!smoke) b->Iterations(worker == Worker::kIdle ? 2000 : 5000);
        TableRow row;
        row.path = "producer";
        row.label = call + ", " + kind.name + ", worker " +
                    (worker == Worker::kIdle ? "idle"
                     : producer == Producer::kCloud ? "held in the encoder (drop)"
                                                    : "converting the frame before");
        row.subject = name + "#p50_us";
        row.memcpy = name + "#memcpy_p50_us";
        row.p50 = name + "#p50_us";
        row.p99 = name + "#p99_us";
        row.note = "÷ memcpy of p50s";
        AddRow(row);
      }
    }
  }

  {
    const std::string name = "event/SignalEvent/sleeping_waiter";
    auto* b = benchmark::RegisterBenchmark(name.c_str(), EventWakeBenchmark)
                  ->UseManualTime()
                  ->Unit(benchmark::kMicrosecond);
    if (!smoke) b->Iterations(1000);
    TableRow row;
    row.path = "event";
    row.label = "SignalEvent to a worker asleep in its wait";
    row.subject = name + "#p50_us";
    row.p50 = name + "#p50_us";
    row.p99 = name + "#p99_us";
    row.extras = {{"signal of an event nobody waits on: p50 µs", name + "#unwaited_p50_us"},
                  {"p99 µs", name + "#unwaited_p99_us"}};
    AddRow(row);
  }

  struct PullCase {
    int32_t code;
    int width;
    int height;
    const char* label;
  };
  const PullCase pulls[] = {{kCloudVideoFormatNV12, 1920, 1080, "NV12 1920×1080"},
                            {kCloudVideoFormatI420, 1920, 1080, "I420 1920×1080"},
                            {kCloudVideoFormatI420, 1280, 720, "I420 1280×720"}};
  for (const PullCase& pull : pulls) {
    const std::string name = std::string("pull/") + (pull.code == kCloudVideoFormatNV12 ? "NV12/" : "I420/") +
                             std::to_string(pull.width) + "x" + std::to_string(pull.height);
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [pull](benchmark::State& state) {
                PullBenchmark(state, pull.code, pull.width, pull.height);
              })->UseManualTime()->Unit(benchmark::kMicrosecond);
    if (!smoke) b->MinTime(0.5);
    TableRow row;
    row.path = "pull";
    row.label = std::string("VideoDataCallback, ") + pull.label + " to the virtual camera";
    row.subject = name + "#self_ns";
    row.libyuv = name + "#libyuv_ns";
    row.memcpy = name + "#memcpy_ns";
    row.traffic = name + "#traffic_ns";
    row.p50 = name + "#p50_us";
    row.p99 = name + "#p99_us";
    AddRow(row);
  }

  {
    const std::string name = "pull_staging/I420/1280x720";
    auto* b = benchmark::RegisterBenchmark(name.c_str(), [](benchmark::State& state) {
                PullStagingBenchmark(state, 1280, 720);
              })->UseManualTime()->Unit(benchmark::kMicrosecond);
    if (!smoke) b->MinTime(0.5);
    TableRow row;
    row.path = "pull";
    row.label = "I420 1280×720 staged a strip at a time, converted and scaled";
    row.note = "÷ libyuv = ÷ the same with the whole staging copy first";
    row.subject = name + "#self_ns";
    row.libyuv = name + "#whole_copy_ns";
    row.traffic = name + "#traffic_ns";
    AddRow(row);
  }

  for (int fps : {30, 60}) {
    const std::string name = "job/" + std::to_string(fps) + "fps/" + Key(kI420Hd);
    benchmark::RegisterBenchmark(name.c_str(), [fps](benchmark::State& state) { JobBenchmark(state, fps, kI420Hd); })
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->Repetitions(1);
    const std::string prefix = std::to_string(fps) + " fps, camera " + kI420Hd.name + ": ";
    auto row = [&](const std::string& what, const std::string& counter) {
      TableRow entry;
      entry.path = "job";
      entry.label = prefix + what;
      entry.p50 = name + "#" + counter + "p50_us";
      entry.p99 = name + "#" + counter + "p99_us";
      entry.extras = {{"p99 % of the frame interval", ""}, {"drops", name + "#drops"}, {"frames", name + "#frames"}};
      if (counter == "cloud_") entry.extras[0].second = name + "#cloud_share_p99_pct";
      if (counter == "camera_") entry.extras[0].second = name + "#camera_share_p99_pct";
      if (entry.extras[0].second.empty()) entry.extras.erase(entry.extras.begin());
      AddRow(entry);
    };
    row("pre-cloud worker per frame (convert, fake encode, send)", "cloud_");
    row("pre-camera worker per frame (convert, send)", "camera_");
    row("capture to virtual camera (both calls, then the camera worker)", "latency_");
    row("SendVeldraVideo call while the workers run", "cloud_call_");
    row("SendVirtualCameraVideo call while the workers run", "camera_call_");
  }
}

}  // namespace bench
