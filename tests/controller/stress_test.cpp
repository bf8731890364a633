// Everything at once, for a bounded time: both camera producers from two host
// threads each, pulled video, audio, results and events from three cloud
// threads, type switches, job cycles and host packets from a control thread;
// then a release while the cloud threads are still firing. Meant for the
// ThreadSanitizer build; the checks below hold in every build.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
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

constexpr std::chrono::seconds kRunTime{10};

// Timestamps say which producer made a frame: push producers from 1e12,
// camera producers from 2e12, 1e10 apart per thread. Pulled frames stay
// below 2^32.
constexpr int64_t kPushBase = 1'000'000'000'000;
constexpr int64_t kCameraBase = 2'000'000'000'000;
constexpr int64_t kThreadStride = 10'000'000'000;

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
  frames.push_back(MakeFrame(kVideoFormatNV12, 1920, 1080, {{1920, 1080}, {1920, 540}}));
  frames.push_back(MakeFrame(kVideoFormatI420, 1280, 720, {{1280, 720}, {640, 360}, {640, 360}}));
  frames.push_back(MakeFrame(kVideoFormatNV12, 640, 360, {{640, 360}, {640, 180}}));
  frames.push_back(MakeFrame(kVideoFormatBGRA, 320, 240, {{1280, 240}}));
  frames.push_back(MakeFrame(kVideoFormatYUY2, 640, 480, {{1280, 480}}));
  frames.push_back(MakeFrame(kVideoFormatI422, 352, 288, {{352, 288}, {176, 288}, {176, 288}}));
  // A first line size shorter than a row: refused when it gets the slot.
  CameraFrame short_rows = MakeFrame(kVideoFormatNV12, 64, 64, {{32, 64}, {32, 32}});
  short_rows.valid = false;
  frames.push_back(std::move(short_rows));
  return frames;
}

Notification PulledVideo(int32_t format, uint32_t width, uint32_t height, size_t bytes, uint32_t timestamp) {
  VideoDataInfo info{};
  info.format = format;
  info.width = width;
  info.height = height;
  info.timestamp = timestamp;
  return Notification::Video(info, std::vector<uint8_t>(bytes, 0x6b));
}

std::vector<Notification> CloudTraffic() {
  std::vector<Notification> traffic;
  traffic.push_back(PulledVideo(kCloudVideoFormatNV12, 1920, 1080, 1920 * 1080 * 3 / 2, 1));
  traffic.push_back(Notification::Of(NotifyOp::kAudioData));
  traffic.push_back(PulledVideo(kCloudVideoFormatI420, 640, 360, 640 * 360 * 3 / 2, 2));
  traffic.push_back(PulledVideo(kCloudVideoFormatNV12, 1280, 720, 1280 * 720 * 3 / 2, 3));
  traffic.push_back(Notification::Int(NotifyOp::kEventC, 7));
  traffic.push_back(PulledVideo(kCloudVideoFormatI420, 1920, 1080, 1000, 4));  // data too short
  traffic.push_back(Notification::Job(NotifyOp::kKeepAlive, 0, "alive"));
  traffic.push_back(PulledVideo(kCloudVideoFormatPacked32, 16, 16, 1024, 5));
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

// The host's sink for the run: counts what arrives without keeping records,
// reads the first and last byte of every pulled frame, and writes the calls
// that tasks make into the host's call log, in order with the host objects.
class CountingSink : public Service::IServiceControllerVeldraNotify {
 public:
  explicit CountingSink(fakes::HostCallLog& log) : log_(log) {}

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

 private:
  void Task(const char* op) { log_.Add(fakes::HostCall{"Sink", op, "", std::this_thread::get_id()}); }

  fakes::HostCallLog& log_;
  std::atomic<uint64_t> video_{0};
  std::atomic<uint64_t> audio_{0};
  std::atomic<uint64_t> events_a_{0};
  std::atomic<uint64_t> checksum_{0};
};

// What one producer thread handed over and what it got back.
struct ProducerRecord {
  bool push = false;                            // SendVeldraVideo, else SendVirtualCameraVideo
  uint64_t calls = 0;
  std::map<int32_t, uint64_t> valid_results;    // result -> count
  std::map<int32_t, uint64_t> invalid_results;  // result -> count
  int64_t base = 0;                             // timestamp of call 0
  std::vector<bool> accepted;                   // per call: answered 0
  uint64_t accepted_count = 0;

  bool Accepted(int64_t timestamp) const {
    const int64_t index = timestamp - base;
    return index >= 0 && index < static_cast<int64_t>(accepted.size()) && accepted[static_cast<size_t>(index)];
  }
};

// The producer that made a frame with this timestamp, or null.
const ProducerRecord* Maker(const std::vector<ProducerRecord>& records, int64_t timestamp) {
  for (const ProducerRecord& record : records) {
    if (timestamp >= record.base && timestamp < record.base + kThreadStride) return &record;
  }
  return nullptr;
}

class StressTest : public ControllerTest {};

TEST_F(StressTest, EverythingAtOnceThenReleaseWhileTheCloudKeepsFiring) {
  // Copying every plane of every frame would dwarf the run.
  host_.operator_manager().virtual_camera().SetPlaneRows({});
  fakes::AppletItemSettings applet;
  applet.video_data_size = 1;
  host_.operator_manager().SetAppletItemSettings(applet);
  ASSERT_NE(Create(), nullptr);
  CountingSink sink(host_.host_log());
  VeldraInitArgs init_args{};
  ASSERT_EQ(controller()->Init(&init_args, &sink), 0);
  StartJobArgs job{};
  job.values[0] = 1;
  ASSERT_EQ(controller()->StartJob(&job), 0);
  ASSERT_TRUE(cloud()->StartBackgroundFiring(CloudTraffic(), 3));

  const std::vector<CameraFrame> frames = CameraFrames();
  const auto deadline = std::chrono::steady_clock::now() + kRunTime;
  auto running = [&] { return std::chrono::steady_clock::now() < deadline; };

  // Two push producers, two camera producers.
  std::vector<ProducerRecord> records(4);
  std::vector<std::thread> host_threads;
  for (int p = 0; p < 4; ++p) {
    host_threads.emplace_back([&, p] {
      const bool push = p < 2;
      ProducerRecord& record = records[p];
      const int64_t base = (push ? kPushBase : kCameraBase) + (p % 2) * kThreadStride;
      record.base = base;
      record.push = push;
      for (uint64_t i = 0; running(); ++i) {
        const CameraFrame& frame = frames[(i + p) % frames.size()];
        VideoFrameData data = frame.data;
        data.timestamp = base + static_cast<int64_t>(i);
        const int32_t result =
            push ? controller()->SendVeldraVideo(&data, i % 3 == 0) : controller()->SendVirtualCameraVideo(&data);
        ++record.calls;
        ++(frame.valid ? record.valid_results : record.invalid_results)[result];
        record.accepted.push_back(result == 0);
        record.accepted_count += result == 0;
      }
    });
  }
  // Type switches, job cycles (each start confirmed from a cloud thread),
  // the applet flag and host packets.
  uint64_t control_rounds = 0;
  host_threads.emplace_back([&] {
    std::vector<uint8_t> payload = {0, 0, 0, 1, 0x65};
    EncodedVideoPacket packet{};
    packet.data = payload.data();
    packet.size = static_cast<uint32_t>(payload.size());
    for (uint64_t i = 0; running(); ++i) {
      controller()->SetVirtualCameraVideoType(static_cast<int32_t>(i % 3));
      if (i % 4 == 0) controller()->EndJob();
      if (i % 4 == 2 && controller()->StartJob(&job) == 0) {
        cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), fake_veldra::FireThread::kNewThread, nullptr);
      }
      controller()->SetAppletVideoEnabled(i % 5 != 0);
      host_.data_source().DeliverVideo(packet);
      host_.data_source().DeliverAudio(packet);
      ++control_rounds;
      // Let the paths run a little under this state before the next change.
      const uint64_t pulled = sink.video();
      while (running() && sink.video() < pulled + 3) std::this_thread::yield();
    }
  });
  for (std::thread& thread : host_threads) thread.join();

  // The cloud is still firing when the release begins; its object's Release
  // stops and joins the firing threads.
  const uint64_t fired_before = cloud()->BackgroundFiredCount();
  ASSERT_TRUE(cloud()->WaitBackgroundFired(fired_before + 30, fakes::kFakeWaitTimeout));
  Release();
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  EXPECT_THAT(cloud()->Problems(), IsEmpty());
  const uint64_t fired_after = cloud()->BackgroundFiredCount();
  EXPECT_GT(fired_after, fired_before);

  // Every call got one of the answers its frame allows: a valid frame is
  // staged or dropped (0); an unusable one is refused (1), busy worker or
  // not, unless the camera path ignored it for the video type (0).
  uint64_t push_accepted = 0;
  uint64_t camera_accepted = 0;
  for (int p = 0; p < 4; ++p) {
    const ProducerRecord& record = records[p];
    uint64_t answered = 0;
    for (const auto& [result, count] : record.valid_results) {
      EXPECT_EQ(result, 0) << "producer " << p;
      answered += count;
    }
    for (const auto& [result, count] : record.invalid_results) {
      EXPECT_TRUE(result == 1 || (!record.push && result == 0)) << "producer " << p << " result " << result;
      answered += count;
    }
    EXPECT_EQ(answered, record.calls);
    EXPECT_GT(record.calls, 0u);
    (p < 2 ? push_accepted : camera_accepted) += record.accepted_count;
  }
  auto accepted = [&records](int64_t timestamp, bool push) {
    const ProducerRecord* maker = Maker(records, timestamp);
    return maker != nullptr && maker->push == push && maker->Accepted(timestamp);
  };

  // The workers took only frames that were handed over, each once (the
  // wake-up of the stop may repeat the last one).
  std::multiset<int64_t> encoded;
  for (const std::shared_ptr<fakes::EncoderLog>& encoder : host_.encoder_factory().encoders()) {
    for (const fakes::EncodeCall& call : encoder->encodes()) encoded.insert(call.timestamp);
  }
  size_t repeated_encodes = 0;
  for (int64_t timestamp : std::set<int64_t>(encoded.begin(), encoded.end())) {
    EXPECT_TRUE(accepted(timestamp, /*push=*/true)) << "encoded a frame never handed over: " << timestamp;
    repeated_encodes += encoded.count(timestamp) - 1;
  }
  EXPECT_LE(repeated_encodes, 1u);
  EXPECT_LE(encoded.size(), push_accepted + 1);

  std::multiset<int64_t> sent_camera_frames;
  for (const fakes::SentVideoFrame& sent : host_.operator_manager().virtual_camera().frames()) {
    if (sent.timestamp >= kCameraBase) {
      sent_camera_frames.insert(sent.timestamp);
    } else if (sent.timestamp >= kPushBase) {
      EXPECT_TRUE(encoded.count(sent.timestamp)) << "mirrored a frame that was not encoded";
    }
  }
  size_t repeated_sends = 0;
  for (int64_t timestamp : std::set<int64_t>(sent_camera_frames.begin(), sent_camera_frames.end())) {
    EXPECT_TRUE(accepted(timestamp, /*push=*/false)) << "sent a frame never handed over: " << timestamp;
    repeated_sends += sent_camera_frames.count(timestamp) - 1;
  }
  EXPECT_LE(repeated_sends, 1u);

  // Tasks ran on one thread of their own, and none after the shutdown had
  // moved past the task pumper (the data registration ends right after the
  // pumper and the workers have stopped).
  const std::vector<fakes::HostCall> calls = host_.host_log().calls();
  std::set<std::thread::id> task_threads;
  size_t unregistered_at = calls.size();
  for (size_t i = 0; i < calls.size(); ++i) {
    if (calls[i].object == "Sink") task_threads.insert(calls[i].thread);
    if (calls[i].op == "UnregisterDataNotify") unregistered_at = i;
  }
  ASSERT_LT(unregistered_at, calls.size());
  ASSERT_EQ(task_threads.size(), 1u);
  const std::thread::id pumper = *task_threads.begin();
  EXPECT_NE(pumper, std::this_thread::get_id());
  for (size_t i = unregistered_at; i < calls.size(); ++i) {
    EXPECT_NE(calls[i].thread, pumper) << "after the shutdown: " << calls[i].Text();
  }
  for (const fakes::StatReport& report : host_.statistics().ReportsFor(24)) EXPECT_EQ(report.thread, pumper);

  EXPECT_GT(sink.video(), 0u);
  EXPECT_GT(sink.audio(), 0u);
  EXPECT_GT(control_rounds, 0u);
  std::printf("push accepted %llu, camera accepted %llu, encoded %zu, camera sends %zu, pulled %llu, cloud fired %llu\n",
              static_cast<unsigned long long>(push_accepted), static_cast<unsigned long long>(camera_accepted),
              encoded.size(), sent_camera_frames.size(), static_cast<unsigned long long>(sink.video()),
              static_cast<unsigned long long>(fired_after));
}

}  // namespace
}  // namespace controller_test
