// The hand-offs under load, for a bounded time, with frames small enough and
// an encoder cheap enough that every path hands over many thousands of
// frames: producer to push worker to encoder and cloud, producer to camera
// worker to virtual camera, cloud to virtual camera, and the push and camera
// workers on the records behind statistic keys 37 and 41. Three phases:
//  1. steady: the camera type and a running job, one producer per path, so
//     that every frame's fate is known: staged (taken by the worker, which
//     encodes or sends it), dropped (counted in the plug-in's loss message,
//     written once per 101 drops) or refused (answer 1);
//  2. pulled: the pulled type; every pulled frame is sent or rejected, and
//     nothing of the camera producer's reaches the virtual camera;
//  3. races: two producers per path, type switches, job cycles, the applet
//     flag and host packets, all at once;
// then a release while the cloud threads are still firing. Meant for the
// ThreadSanitizer build; the checks hold in every build. The fakes count
// the frames, encodes, packets and reports and keep lean records of them,
// so that a frame costs the test little more than its hand-off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"

namespace controller_test {
namespace {

using fake_veldra::Notification;
using fake_veldra::NotifyOp;
using ::testing::IsEmpty;

using Clock = std::chrono::steady_clock;

// The phases' lengths. The ThreadSanitizer build, where each hand-off costs
// most, gets the longest; elsewhere the same counts come sooner, and the
// checks afterwards take longer the more frames there are.
#if defined(__SANITIZE_THREAD__)
constexpr std::chrono::milliseconds kSteadyTime{3500};
constexpr std::chrono::milliseconds kPulledTime{2000};
constexpr std::chrono::milliseconds kRaceTime{2500};
#else
constexpr std::chrono::milliseconds kSteadyTime{2500};
constexpr std::chrono::milliseconds kPulledTime{1500};
constexpr std::chrono::milliseconds kRaceTime{2000};
#endif

// The virtual camera and push destinations for the run: small, so that a
// frame costs little more than its hand-off.
constexpr uint32_t kDestWidth = 32;
constexpr uint32_t kDestHeight = 18;

// Timestamps say which producer made a frame and in which phase: push
// producers from 1e12, camera producers from 2e12, 1e11 apart per phase and
// 1e10 apart per thread. Pulled frames stay below 2^32: 1e8 apart per phase.
constexpr int64_t kPushBase = 1'000'000'000'000;
constexpr int64_t kCameraBase = 2'000'000'000'000;
constexpr int64_t kPhaseStride = 100'000'000'000;
constexpr int64_t kThreadStride = 10'000'000'000;
constexpr uint32_t kPulledPhaseStride = 100'000'000;

enum Phase { kSteady = 0, kPulled = 1, kRaces = 2 };

constexpr wchar_t kCloudLoss[] = L"Loss camera video frame data to cloud.";
constexpr wchar_t kCameraLoss[] = L"Loss camera video frame data to virtual camera.";
constexpr wchar_t kInvalidCameraFrame[] = L"Invalid video frame data:";
constexpr wchar_t kInvalidPulledFrame[] = L"Invalid pull video frame:";
constexpr wchar_t kUnknownPulledFormat[] = L"UnKnown format:";
constexpr char kFnSendVeldraVideo[] = "Service::ServiceVeldra::SendVeldraVideo";
constexpr char kFnSendVirtualCameraVideo[] = "Service::ServiceVeldra::SendVirtualCameraVideo";

struct CameraFrame {
  std::vector<std::vector<uint8_t>> planes;
  VideoFrameData data{};
  bool valid = true;
};

// A frame of `format` with tightly packed planes of the given line sizes and
// row counts.
CameraFrame MakeFrame(VideoFormat format, uint32_t width, uint32_t height,
                      std::vector<std::pair<uint32_t, uint32_t>> line_and_rows) {
  CameraFrame frame;
  frame.data.format = format;
  frame.data.width = width;
  frame.data.height = height;
  for (size_t i = 0; i < line_and_rows.size(); ++i) {
    frame.planes.emplace_back(size_t{line_and_rows[i].first} * line_and_rows[i].second,
                              static_cast<uint8_t>(40 * i + 16));
  }
  for (size_t i = 0; i < line_and_rows.size(); ++i) {
    frame.data.data[i] = frame.planes[i].data();
    frame.data.line_size[i] = line_and_rows[i].first;
  }
  return frame;
}

std::vector<CameraFrame> CameraFrames() {
  std::vector<CameraFrame> frames;
  frames.push_back(MakeFrame(kVideoFormatNV12, kDestWidth, kDestHeight, {{32, 18}, {32, 9}}));
  frames.push_back(MakeFrame(kVideoFormatI420, 48, 32, {{48, 32}, {24, 16}, {24, 16}}));
  frames.push_back(MakeFrame(kVideoFormatNV12, 64, 36, {{64, 36}, {64, 18}}));
  frames.push_back(MakeFrame(kVideoFormatBGRA, 16, 16, {{64, 16}}));
  frames.push_back(MakeFrame(kVideoFormatYUY2, 32, 24, {{64, 24}}));
  frames.push_back(MakeFrame(kVideoFormatI422, 24, 16, {{24, 16}, {12, 16}, {12, 16}}));
  // Last: a first line size shorter than a row, refused, busy worker or not.
  CameraFrame short_rows = MakeFrame(kVideoFormatNV12, 64, 64, {{32, 64}, {32, 32}});
  short_rows.valid = false;
  frames.push_back(std::move(short_rows));
  return frames;
}

// The pulled frames the cloud video thread sends in turn.
enum class PulledKind { kUsable, kRejected, kUnknownFormat };
struct PulledFrame {
  Notification notification;
  PulledKind kind;
};

PulledFrame Pulled(int32_t format, uint32_t width, uint32_t height, size_t bytes, PulledKind kind) {
  VideoDataInfo info{};
  info.format = format;
  info.width = width;
  info.height = height;
  return PulledFrame{Notification::Video(info, std::vector<uint8_t>(bytes, 0x6b)), kind};
}

std::vector<PulledFrame> PulledFrames() {
  std::vector<PulledFrame> frames;
  frames.push_back(Pulled(kCloudVideoFormatNV12, kDestWidth, kDestHeight, 32 * 18 * 3 / 2, PulledKind::kUsable));
  frames.push_back(Pulled(kCloudVideoFormatI420, 40, 30, 40 * 30 * 3 / 2, PulledKind::kUsable));
  frames.push_back(Pulled(kCloudVideoFormatNV12, 64, 36, 64 * 36 * 3 / 2, PulledKind::kUsable));
  frames.push_back(Pulled(kCloudVideoFormatI420, kDestWidth, kDestHeight, 32 * 18 * 3 / 2, PulledKind::kUsable));
  frames.push_back(Pulled(kCloudVideoFormatI420, 64, 64, 100, PulledKind::kRejected));  // data too short
  frames.push_back(Pulled(kCloudVideoFormatNV12, 16, 16, 16 * 16 * 3 / 2, PulledKind::kUsable));
  frames.push_back(Pulled(kCloudVideoFormatPacked32, 16, 16, 1024, PulledKind::kUnknownFormat));
  frames.push_back(Pulled(kCloudVideoFormatNV12, 40, 30, 40 * 30 * 3 / 2, PulledKind::kUsable));
  return frames;
}

// Everything but video, from the library's own threads all through the run.
std::vector<Notification> CloudTraffic() {
  std::vector<Notification> traffic;
  traffic.push_back(Notification::Of(NotifyOp::kAudioData));
  traffic.push_back(Notification::Int(NotifyOp::kEventC, 7));
  traffic.push_back(Notification::Job(NotifyOp::kKeepAlive, 0, "alive"));
  Notification no_audio = Notification::Of(NotifyOp::kAudioData);
  no_audio.null_record = true;
  traffic.push_back(no_audio);
  Notification block = Notification::Of(NotifyOp::kStatsBlock);
  block.block = {1, 2, 3, 4, 5, 6, 7, 8};
  traffic.push_back(block);
  traffic.push_back(Notification::Of(NotifyOp::kHandShakeReady));
  traffic.push_back(Notification::Of(NotifyOp::kEventA));
  return traffic;
}

// The host's sink for the run: counts the frames and audio that arrive
// without keeping them, reads the first and last byte of every pulled
// frame, and keeps the calls
// that tasks make with their threads, numbered in the sequence of the host's
// call log so that they can be ordered against the calls into the host
// objects.
class CountingSink : public Service::IServiceControllerVeldraNotify {
 public:
  struct TaskCall {
    const char* op = nullptr;
    std::thread::id thread;
    uint64_t sequence = 0;
  };

  explicit CountingSink(fakes::HostCallLog& log) : log_(log) { tasks_.reserve(size_t{1} << 16); }

  void OnVideoData(const VideoDataNotifyInfo* info) override {
    if (info != nullptr && info->data != nullptr && info->data_size > 0) {
      checksum_.fetch_add(info->data[0] + info->data[info->data_size - 1]);
    }
    video_.fetch_add(1);
  }
  void OnAudioData(const AudioDataInfo* /*info*/) override { audio_.fetch_add(1); }
  void OnStartJobResult(const JobResult* /*result*/) override { Task("OnStartJobResult"); }
  void OnKeepAliveResult(const JobResult* /*result*/) override { Task("OnKeepAliveResult"); }
  void OnEndJobResult(const JobResult* /*result*/) override { Task("OnEndJobResult"); }
  void OnEventA(const EventAInfo* /*event*/) override { events_a_.fetch_add(1); }
  void OnHandShakeReady() override { Task("OnHandShakeReady"); }
  void OnEventB(const EventBInfo* /*event*/) override {}
  void OnEventC(int32_t /*value*/) override { Task("OnEventC"); }
  void OnEncoderKind(int32_t /*kind*/) override { Task("OnEncoderKind"); }

  uint64_t video() const { return video_.load(); }
  uint64_t audio() const { return audio_.load(); }
  std::vector<TaskCall> tasks() const {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    return tasks_;
  }

 private:
  void Task(const char* op) {
    std::lock_guard<std::mutex> lock(tasks_mutex_);
    tasks_.push_back(TaskCall{op, std::this_thread::get_id(), log_.NextSequence()});
  }

  fakes::HostCallLog& log_;
  mutable std::mutex tasks_mutex_;
  std::vector<TaskCall> tasks_;
  std::atomic<uint64_t> video_{0};
  std::atomic<uint64_t> audio_{0};
  std::atomic<uint64_t> events_a_{0};
  std::atomic<uint64_t> checksum_{0};
};

// How often each result came back: codes 0 to 8 counted in place, any
// other (a fault) in a map.
struct Results {
  std::array<uint64_t, 9> by_code{};
  std::map<int32_t, uint64_t> others;

  void Add(int32_t result) {
    if (result >= 0 && result < static_cast<int32_t>(by_code.size())) {
      ++by_code[static_cast<size_t>(result)];
    } else {
      ++others[result];
    }
  }
  uint64_t Of(int32_t result) const {
    if (result >= 0 && result < static_cast<int32_t>(by_code.size())) return by_code[static_cast<size_t>(result)];
    const auto it = others.find(result);
    return it == others.end() ? 0 : it->second;
  }
  // Every result that came back, with its count.
  std::map<int32_t, uint64_t> All() const {
    std::map<int32_t, uint64_t> all = others;
    for (size_t code = 0; code < by_code.size(); ++code) {
      if (by_code[code] != 0) all[static_cast<int32_t>(code)] = by_code[code];
    }
    return all;
  }
};

// What one producer thread handed over and what it got back.
struct ProducerRecord {
  bool push = false;  // SendVeldraVideo, else SendVirtualCameraVideo
  int64_t base = 0;   // timestamp of call 0
  uint64_t calls = 0;
  uint64_t invalid_calls = 0;
  Results valid_results;
  Results invalid_results;
  std::vector<bool> accepted;  // per call: answered 0

  uint64_t Answered(int32_t result) const { return valid_results.Of(result) + invalid_results.Of(result); }
  bool Made(int64_t timestamp) const { return timestamp >= base && timestamp < base + kThreadStride; }
  bool Accepted(int64_t timestamp) const {
    return Made(timestamp) && timestamp - base < static_cast<int64_t>(accepted.size()) &&
           accepted[static_cast<size_t>(timestamp - base)];
  }
};

// What the cloud video thread sent in one phase.
struct PulledRecord {
  uint32_t base = 0;
  std::vector<PulledKind> kinds;  // per frame
  uint64_t Count(PulledKind kind) const {
    uint64_t count = 0;
    for (PulledKind k : kinds) count += k == kind;
    return count;
  }
};

// The timestamps of what one path handed on, each as often as it was handed
// on, sorted once for the checks after a phase.
class HandedOn {
 public:
  explicit HandedOn(std::vector<int64_t> timestamps) : timestamps_(std::move(timestamps)) {
    std::sort(timestamps_.begin(), timestamps_.end());
  }

  // How often `timestamp` was handed on.
  int Count(int64_t timestamp) const {
    const auto [first, last] = std::equal_range(timestamps_.begin(), timestamps_.end(), timestamp);
    return static_cast<int>(last - first);
  }
  // Calls `visit(timestamp, count)` for each timestamp in [from, to), in order.
  template <typename Visit>
  void ForEach(int64_t from, int64_t to, Visit&& visit) const {
    auto it = std::lower_bound(timestamps_.begin(), timestamps_.end(), from);
    while (it != timestamps_.end() && *it < to) {
      const auto next = std::upper_bound(it, timestamps_.end(), *it);
      visit(*it, static_cast<int>(next - it));
      it = next;
    }
  }
  // How many timestamps lie in [from, to), and how many of those came more
  // than once.
  std::pair<uint64_t, uint64_t> InRange(int64_t from, int64_t to) const {
    uint64_t distinct = 0;
    uint64_t repeated = 0;
    ForEach(from, to, [&](int64_t, int count) {
      ++distinct;
      repeated += count > 1;
    });
    return {distinct, repeated};
  }

 private:
  std::vector<int64_t> timestamps_;
};

// The plug-in's message counters start each phase from zero, so that the
// number of counted lines says how many frames were dropped or refused.
void ResetMessageCounters() { Service::ServiceVeldra::ResetProcessCountersForTesting(); }

class StressTest : public ControllerTest {
 protected:
  // Runs `bodies` on threads of their own until `duration` has passed, and
  // joins them. Each body gets the question "still running?".
  static void RunFor(std::chrono::milliseconds duration,
                     const std::vector<std::function<void(const std::function<bool()>&)>>& bodies) {
    const auto deadline = Clock::now() + duration;
    const std::function<bool()> running = [deadline] { return Clock::now() < deadline; };
    std::vector<std::thread> threads;
    for (const auto& body : bodies) threads.emplace_back([&body, &running] { body(running); });
    for (std::thread& thread : threads) thread.join();
  }

  // A producer loop, timestamps from `record.base`: one valid frame for a
  // while, then the next (a change of size or format prepares the buffers
  // again, which is not what is measured here), and every 16th call the
  // unusable one.
  std::function<void(const std::function<bool()>&)> Producer(ProducerRecord& record, int offset) {
    return [this, &record, offset](const std::function<bool()>& running) {
      record.accepted.reserve(size_t{1} << 20);
      for (uint64_t i = 0; running(); ++i) {
        const size_t valid_frames = frames_.size() - 1;
        const CameraFrame& frame = i % 16 == 15 ? frames_.back() : frames_[(i / 1024 + offset) % valid_frames];
        VideoFrameData data = frame.data;
        data.timestamp = record.base + static_cast<int64_t>(i);
        const int32_t result = record.push ? controller()->SendVeldraVideo(&data, i % 2 == 0)
                                           : controller()->SendVirtualCameraVideo(&data);
        ++record.calls;
        record.invalid_calls += frame.valid ? 0 : 1;
        (frame.valid ? record.valid_results : record.invalid_results).Add(result);
        record.accepted.push_back(result == 0);
        // A few turns for the worker before the next frame, if it is busy:
        // frames are still dropped, but the producers leave the CPUs to it.
        for (int turn = 0; turn < 8 && !(record.push ? peer().pre_cloud_ready() : peer().pre_camera_ready()); ++turn) {
          std::this_thread::yield();
        }
      }
    };
  }

  // A cloud video thread, each frame delivered on this thread, so that it
  // has been handled when Fire returns: one usable frame for a quarter of a
  // second, then the next (the same on every such thread, as a change of size
  // prepares the buffers again), and with `unusable`, every 8th frame one
  // that is rejected or of no known format.
  std::function<void(const std::function<bool()>&)> CloudVideo(PulledRecord& record, bool unusable = true) {
    return [this, &record, unusable](const std::function<bool()>& running) {
      // This thread's own copies, of which only the timestamp changes.
      std::vector<PulledFrame> usable_frames;
      std::vector<PulledFrame> unusable_frames;
      for (const PulledFrame& frame : pulled_frames_) {
        (frame.kind == PulledKind::kUsable ? usable_frames : unusable_frames).push_back(frame);
      }
      record.kinds.reserve(size_t{1} << 16);
      for (uint32_t i = 0; running(); ++i) {
        const auto slot = static_cast<size_t>(Clock::now().time_since_epoch() / std::chrono::milliseconds(250));
        PulledFrame& frame = unusable && i % 8 == 7 ? unusable_frames[(i / 8) % unusable_frames.size()]
                                                    : usable_frames[slot % usable_frames.size()];
        frame.notification.video.timestamp = record.base + i;
        ASSERT_TRUE(cloud()->Fire(frame.notification, fake_veldra::FireThread::kCallingThread, nullptr));
        record.kinds.push_back(frame.kind);
      }
    };
  }

  // Waits until both workers have finished with what was staged.
  void WaitForIdleWorkers() {
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (!(peer().pre_cloud_ready() && peer().pre_camera_ready()) && Clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(peer().pre_cloud_ready() && peer().pre_camera_ready()) << "a worker is still busy";
  }

  static ProducerRecord Record(bool push, Phase phase, int thread) {
    ProducerRecord record;
    record.push = push;
    record.base = (push ? kPushBase : kCameraBase) + phase * kPhaseStride + thread * kThreadStride;
    return record;
  }

  size_t LinesOf(const char* function, const wchar_t* fragment) const {
    return log_.CountWhere([&](const fakes::CapturedLogLine& line) {
      return line.function == function && line.text.find(fragment) != std::wstring::npos;
    });
  }

  // Timestamps of what the workers and the pulled path handed on.
  HandedOn Encoded() {
    std::vector<int64_t> timestamps;
    for (const std::shared_ptr<fakes::EncoderLog>& encoder : host_.encoder_factory().encoders()) {
      const std::vector<int64_t> encodes = encoder->encode_timestamps();
      timestamps.insert(timestamps.end(), encodes.begin(), encodes.end());
    }
    return HandedOn(std::move(timestamps));
  }
  HandedOn PacketsToCloud() { return HandedOn(cloud()->VideoPacketCaptureTimes()); }
  HandedOn SentToVirtualCamera() { return HandedOn(host_.operator_manager().virtual_camera().frame_timestamps()); }

  const std::vector<CameraFrame> frames_ = CameraFrames();
  const std::vector<PulledFrame> pulled_frames_ = PulledFrames();
  // Outlives the controller: the fixture releases it in TearDown.
  CountingSink sink_{host_.host_log()};
};

TEST_F(StressTest, EveryHandOffAccountedForUnderLoadThenReleaseWhileTheCloudKeepsFiring) {
  // Recording every frame, encode, packet and report in full would dwarf the
  // run: the fakes count those and keep lean records.
  host_.host_log().SetRecording(fakes::Recording::kCounting);
  cloud()->SetCountVideoPackets(true);
  ASSERT_NE(Create(), nullptr);
  CountingSink& sink = sink_;
  VeldraInitArgs init_args{};
  ASSERT_EQ(controller()->Init(&init_args, &sink), 0);
  VideoScaleInfo dest;
  dest.format = kVideoFormatNV12;
  dest.width = kDestWidth;
  dest.height = kDestHeight;
  peer().set_virtual_camera_dest_scale_info(dest);
  peer().set_push_video_dest_scale_info(dest);
  StartJobArgs job{};
  job.values[0] = 1;
  ASSERT_EQ(controller()->StartJob(&job), 0);
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), fake_veldra::FireThread::kCallingThread,
                            nullptr));
  RunPostedTasks();
  ASSERT_TRUE(peer().job_started());
  ASSERT_TRUE(cloud()->StartBackgroundFiring(CloudTraffic(), 2));

  // --- 1. Steady: every frame's fate is known. ---
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoCamera), 0);
  ResetMessageCounters();
  log_.Clear();
  ProducerRecord push1 = Record(true, kSteady, 0);
  ProducerRecord camera1 = Record(false, kSteady, 0);
  PulledRecord pulled1{kSteady * kPulledPhaseStride, {}};
  const uint64_t sink_before_steady = sink.video();
  RunFor(kSteadyTime, {Producer(push1, 0), Producer(camera1, 3), CloudVideo(pulled1)});
  WaitForIdleWorkers();

  const HandedOn encoded1 = Encoded();
  const HandedOn packets1 = PacketsToCloud();
  const HandedOn sent1 = SentToVirtualCamera();
  uint64_t push_staged = 0;
  uint64_t camera_staged = 0;
  uint64_t mirrored = 0;
  {
    // Staged: what the worker took (the push worker encodes each and hands
    // the packet to the cloud, the camera worker sends each); dropped: what
    // the loss message counts; refused: answered 1. Together: all made.
    // Made = staged + dropped (what the loss message counts) + refused
    // (answered 1), for one steady path; prints the account.
    auto check_account = [&](const char* path, const auto& producer, uint64_t staged, const wchar_t* loss_text,
                             const char* function) {
      const uint64_t refused = producer.Answered(1);
      EXPECT_EQ(refused, producer.invalid_calls);
      EXPECT_EQ(producer.Answered(0) + refused, producer.calls) << "every " << path << " frame is answered 0 or 1";
      const uint64_t dropped = producer.Answered(0) - staged;
      const uint64_t loss_lines = log_.CountText(loss_text);
      EXPECT_GE(dropped, 101 * loss_lines);
      EXPECT_LE(dropped, 101 * loss_lines + 100);
      EXPECT_EQ(LinesOf(function, kInvalidCameraFrame), (refused + 100) / 101);
      std::printf("steady %s: made %llu = staged %llu + dropped %llu (%llu loss lines) + refused %llu\n", path,
                  static_cast<unsigned long long>(producer.calls), static_cast<unsigned long long>(staged),
                  static_cast<unsigned long long>(dropped), static_cast<unsigned long long>(loss_lines),
                  static_cast<unsigned long long>(refused));
    };
    const auto [encodes, repeated_encodes] = encoded1.InRange(push1.base, push1.base + kThreadStride);
    const auto [packets, repeated_packets] = packets1.InRange(push1.base, push1.base + kThreadStride);
    EXPECT_EQ(repeated_encodes, 0u);
    EXPECT_EQ(repeated_packets, 0u);
    EXPECT_EQ(packets, encodes);
    encoded1.ForEach(push1.base, push1.base + kThreadStride, [&](int64_t timestamp, int) {
      EXPECT_TRUE(push1.Accepted(timestamp)) << "encoded a frame never handed over: " << timestamp;
    });
    check_account("push", push1, encodes, kCloudLoss, kFnSendVeldraVideo);
    push_staged += encodes;

    const auto [sends, repeated_sends] = sent1.InRange(camera1.base, camera1.base + kThreadStride);
    EXPECT_EQ(repeated_sends, 0u);
    sent1.ForEach(camera1.base, camera1.base + kThreadStride, [&](int64_t timestamp, int) {
      EXPECT_TRUE(camera1.Accepted(timestamp)) << "sent a frame never handed over: " << timestamp;
    });
    check_account("camera", camera1, sends, kCameraLoss, kFnSendVirtualCameraVideo);
    camera_staged += sends;

    // Pushed frames reach the virtual camera only as encoded ones; pulled
    // frames not at all under the camera type, though each reached the sink.
    mirrored += sent1.InRange(push1.base, push1.base + kThreadStride).first;
    sent1.ForEach(push1.base, push1.base + kThreadStride, [&](int64_t timestamp, int) {
      EXPECT_GT(encoded1.Count(timestamp), 0) << "mirrored a frame that was not encoded: " << timestamp;
    });
    EXPECT_EQ(sent1.InRange(0, int64_t{1} << 32).first, 0u) << "a pulled frame reached the camera type";
    EXPECT_EQ(sink.video() - sink_before_steady, pulled1.kinds.size());
  }
  if (HasFailure()) return;

  // --- 2. Pulled: every pulled frame is sent or rejected. ---
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  ResetMessageCounters();
  log_.Clear();
  ProducerRecord push2 = Record(true, kPulled, 0);
  ProducerRecord camera2 = Record(false, kPulled, 0);
  // Two cloud video threads; only the first sends unusable frames, so that
  // the rejection message counts them all.
  PulledRecord pulled2{kPulled * kPulledPhaseStride, {}};
  PulledRecord pulled2b{kPulled * kPulledPhaseStride + kPulledPhaseStride / 2, {}};
  RunFor(kPulledTime,
         {Producer(push2, 1), Producer(camera2, 2), CloudVideo(pulled2), CloudVideo(pulled2b, /*unusable=*/false)});
  WaitForIdleWorkers();

  const HandedOn encoded2 = Encoded();
  const HandedOn sent2 = SentToVirtualCamera();
  uint64_t pulled_sent = 0;
  {
    for (const PulledRecord* record : {&pulled2, &pulled2b}) {
      for (uint32_t i = 0; i < record->kinds.size(); ++i) {
        const int sends = sent2.Count(record->base + i);
        EXPECT_EQ(sends, record->kinds[i] == PulledKind::kUsable ? 1 : 0) << "pulled frame " << record->base + i;
        if (sends != (record->kinds[i] == PulledKind::kUsable ? 1 : 0)) break;
      }
    }
    const uint64_t usable = pulled2.Count(PulledKind::kUsable) + pulled2b.Count(PulledKind::kUsable);
    const uint64_t rejected = pulled2.Count(PulledKind::kRejected);
    const uint64_t unknown = pulled2.Count(PulledKind::kUnknownFormat);
    const uint64_t sent = sent2.InRange(pulled2.base, pulled2.base + kPulledPhaseStride).first;
    EXPECT_EQ(sent, usable);
    const uint64_t rejected_lines = log_.CountContaining(kInvalidPulledFrame);  // one per 101
    EXPECT_GE(rejected, 101 * rejected_lines);
    EXPECT_LE(rejected, 101 * rejected_lines + 100);
    EXPECT_EQ(log_.CountContaining(kUnknownPulledFormat), unknown);
    std::printf("pulled: made %zu = sent %llu + rejected %llu + unknown format %llu\n",
                pulled2.kinds.size() + pulled2b.kinds.size(),
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(rejected),
                static_cast<unsigned long long>(unknown));
    pulled_sent += sent;

    // The push path goes on (its account as in the steady phase) but is not
    // mirrored; the camera path ignores every frame, counting no drop.
    const auto [encodes, repeated_encodes] = encoded2.InRange(push2.base, push2.base + kThreadStride);
    EXPECT_EQ(repeated_encodes, 0u);
    const uint64_t push_dropped = push2.Answered(0) - encodes;
    EXPECT_EQ(push2.Answered(0) + push2.Answered(1), push2.calls);
    EXPECT_GE(push_dropped, 101 * log_.CountText(kCloudLoss));
    EXPECT_LE(push_dropped, 101 * log_.CountText(kCloudLoss) + 100);
    push_staged += encodes;
    EXPECT_EQ(sent2.InRange(push2.base, push2.base + kThreadStride).first, 0u) << "mirrored under the pulled type";
    EXPECT_EQ(camera2.Answered(0), camera2.calls);
    EXPECT_EQ(sent2.InRange(camera2.base, camera2.base + kThreadStride).first, 0u);
    EXPECT_EQ(log_.CountText(kCameraLoss), 0u);
  }
  if (HasFailure()) return;

  // --- 3. Races: two producers per path, and everything else at once. ---
  std::vector<ProducerRecord> racers = {Record(true, kRaces, 0), Record(true, kRaces, 1), Record(false, kRaces, 0),
                                        Record(false, kRaces, 1)};
  PulledRecord pulled3{kRaces * kPulledPhaseStride, {}};
  std::atomic<uint64_t> type_changes{0};
  uint64_t control_rounds = 0;
  auto control = [&](const std::function<bool()>& running) {
    std::vector<uint8_t> payload = {0, 0, 0, 1, 0x65};
    EncodedVideoPacket packet{};
    packet.data = payload.data();
    packet.size = static_cast<uint32_t>(payload.size());
    for (uint64_t i = 0; running(); ++i) {
      controller()->SetVirtualCameraVideoType(static_cast<int32_t>(i % 3));
      type_changes.fetch_add(1);
      if (i % 64 == 16) controller()->EndJob();
      if (i % 64 == 48 && controller()->StartJob(&job) == 0) {
        cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), fake_veldra::FireThread::kNewThread, nullptr);
      }
      controller()->SetAppletVideoEnabled(i % 5 != 0);
      host_.data_source().DeliverVideo(packet);
      host_.data_source().DeliverAudio(packet);
      ++control_rounds;
      // Let the paths run a little under this state before the next change.
      const uint64_t pulled = sink.video();
      while (running() && sink.video() < pulled + 2) std::this_thread::yield();
    }
  };
  RunFor(kRaceTime, {Producer(racers[0], 0), Producer(racers[1], 1), Producer(racers[2], 2),
                     Producer(racers[3], 3), CloudVideo(pulled3), control});

  // The cloud is still firing when the release begins; its object's Release
  // stops and joins the firing threads.
  const uint64_t fired_before = cloud()->BackgroundFiredCount();
  ASSERT_TRUE(cloud()->WaitBackgroundFired(fired_before + 30, fakes::kFakeWaitTimeout));
  Release();
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  EXPECT_THAT(cloud()->Problems(), IsEmpty());
  EXPECT_GT(cloud()->BackgroundFiredCount(), fired_before);

  // Every call got one of the answers its frame allows: a valid frame is
  // staged or dropped (0); an unusable one is refused (1), busy worker or
  // not, unless the camera path ignored it for the video type (0).
  for (const ProducerRecord& record : racers) {
    for (const auto& [result, count] : record.valid_results.All()) EXPECT_EQ(result, 0) << record.base;
    for (const auto& [result, count] : record.invalid_results.All()) {
      EXPECT_TRUE(result == 1 || (!record.push && result == 0)) << record.base << " result " << result;
    }
    EXPECT_GT(record.calls, 0u);
  }
  auto maker = [&racers](int64_t timestamp) -> const ProducerRecord* {
    for (const ProducerRecord& record : racers) {
      if (record.Made(timestamp)) return &record;
    }
    return nullptr;
  };

  // The workers took only frames that were handed over, each once (the
  // wake-up of the stop may repeat the last one); pulled frames were sent
  // only when usable, and at most once.
  const HandedOn encoded3 = Encoded();
  const HandedOn sent3 = SentToVirtualCamera();
  const int64_t races_from = kPushBase + kRaces * kPhaseStride;
  // The wake-up of a worker's stop runs its work once more on the last frame
  // it took: that frame may be encoded (and mirrored) or sent again.
  size_t repeated_encodes = 0;
  size_t repeated_mirrors = 0;
  size_t repeated_sends = 0;
  uint64_t race_encodes = 0;
  encoded3.ForEach(races_from, kCameraBase, [&](int64_t timestamp, int count) {
    const ProducerRecord* record = maker(timestamp);
    EXPECT_TRUE(record != nullptr && record->push && record->Accepted(timestamp))
        << "encoded a frame never handed over: " << timestamp;
    repeated_encodes += static_cast<size_t>(count - 1);
    ++race_encodes;
  });
  uint64_t race_camera_sends = 0;
  uint64_t race_mirrored = 0;
  sent3.ForEach(races_from, std::numeric_limits<int64_t>::max(), [&](int64_t timestamp, int count) {
    const ProducerRecord* record = maker(timestamp);
    if (timestamp >= kCameraBase && timestamp < kCameraBase + kRaces * kPhaseStride) return;  // earlier phases
    if (record != nullptr && record->push) {
      EXPECT_GT(encoded3.Count(timestamp), 0) << "mirrored a frame that was not encoded";
      ++race_mirrored;
      repeated_mirrors += static_cast<size_t>(count - 1);
    } else {
      EXPECT_TRUE(record != nullptr && record->Accepted(timestamp)) << "sent a frame never handed over: " << timestamp;
      ++race_camera_sends;
      repeated_sends += static_cast<size_t>(count - 1);
    }
  });
  EXPECT_LE(repeated_encodes, 1u);
  EXPECT_LE(repeated_mirrors, 1u);
  EXPECT_LE(repeated_sends, 1u);
  uint64_t race_pulled_sends = 0;
  for (uint32_t i = 0; i < pulled3.kinds.size(); ++i) {
    const int sends = sent3.Count(pulled3.base + i);
    if (sends == 0) continue;
    EXPECT_EQ(pulled3.kinds[i], PulledKind::kUsable) << "sent an unusable pulled frame " << i;
    EXPECT_EQ(sends, 1) << "pulled frame " << i;
    ++race_pulled_sends;
  }
  push_staged += race_encodes;
  camera_staged += race_camera_sends;
  mirrored += race_mirrored;
  pulled_sent += race_pulled_sends;

  // Tasks ran on one thread of their own, and none after the shutdown had
  // moved past the task pumper (the data registration ends right after the
  // pumper and the workers have stopped). The tasks' calls into the sink and
  // the counted reports are not in the host's call log: their sequence
  // numbers order them against it.
  const std::vector<fakes::HostCall> calls = host_.host_log().calls();
  size_t unregistered_at = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].op == "UnregisterDataNotify") unregistered_at = i;
  }
  ASSERT_LT(unregistered_at, calls.size());
  const uint64_t unregistered = calls[unregistered_at].sequence;
  const std::vector<CountingSink::TaskCall> tasks = sink.tasks();
  std::set<std::thread::id> task_threads;
  for (const CountingSink::TaskCall& task : tasks) {
    task_threads.insert(task.thread);
    EXPECT_LT(task.sequence, unregistered) << "after the shutdown: " << task.op;
  }
  ASSERT_EQ(task_threads.size(), 1u);
  const std::thread::id pumper = *task_threads.begin();
  EXPECT_NE(pumper, std::this_thread::get_id());
  for (size_t i = unregistered_at; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].thread, pumper) << "after the shutdown: " << calls[i].Text();
  }
  for (const fakes::StatReport& report : host_.statistics().reports()) {
    if (report.thread == pumper) {
      EXPECT_LT(report.sequence, unregistered) << "after the shutdown: " << report.key;
    }
  }
  for (const fakes::StatReport& report : host_.statistics().ReportsFor(24)) EXPECT_EQ(report.thread, pumper);
  EXPECT_GT(sink.audio(), 0u);
  EXPECT_GT(control_rounds, 0u);

  // Every path handed over frames in every phase it runs in.
  EXPECT_GT(push_staged, 0u);
  EXPECT_GT(camera_staged, 0u);
  EXPECT_GT(pulled_sent, 0u);
  EXPECT_GT(race_encodes + race_camera_sends + race_pulled_sends, 0u);
  std::printf(
      "hand-offs: push encoded and sent to the cloud %llu, camera to virtual camera %llu, pulled to virtual camera "
      "%llu, keys 37/41 records (mirrored %llu + camera %llu) %llu; races: %llu type changes with %llu frames "
      "handed over\n",
      static_cast<unsigned long long>(push_staged), static_cast<unsigned long long>(camera_staged),
      static_cast<unsigned long long>(pulled_sent), static_cast<unsigned long long>(mirrored),
      static_cast<unsigned long long>(camera_staged), static_cast<unsigned long long>(mirrored + camera_staged),
      static_cast<unsigned long long>(type_changes.load()),
      static_cast<unsigned long long>(race_encodes + race_camera_sends + race_pulled_sends + race_mirrored));
}

}  // namespace
}  // namespace controller_test
