// Smoke test of the test fakes: the fake cloud library loads through the
// native-library seam and records and notifies as the controller tests rely
// on, and the host fakes record calls with their threads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fake_controller_notify.h"
#include "fake_host_context.h"
#include "fake_veldra_library.h"
#include "log_capture.h"

namespace {

using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Records the cloud library's notifications with their threads.
class RecordingVeldraNotify : public Veldra::IVeldraNotify {
 public:
  // The message is copied into a string, so the record stays readable after the JobResult it came
  // from is gone. A null message leaves it empty, so null and "" look alike here.
  struct Call {
    std::string op;
    int32_t value = 0;
    std::string message;
    std::thread::id thread;
  };

  // Both job callbacks read through result, so a job notification has to carry a non-null one.
  void KeepAliveCallback(const JobResult* result) override { Add("KeepAlive", result->code, result->message); }
  void StartJobCallback(const JobResult* result) override { Add("StartJob", result->code, result->message); }
  void StatsValueBCallback(int32_t value) override { Add("StatsValueB", value, nullptr); }

  // Returns a copy made under the lock, so a test can walk the list while firing threads still
  // append to the original.
  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

 private:
  void Add(const char* op, int32_t value, const char* message) {
    Call call;
    call.op = op;
    call.value = value;
    if (message) call.message = message;
    call.thread = std::this_thread::get_id();
    // Only the append needs the lock. The thread id was taken above on the thread that made the
    // callback, which is what the tests compare.
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<Call> calls_;
};

TEST(FakesCloudLibrary, RecordsCallsAndNotifiesOnTheFiringThread) {
  // Declared first and so destroyed last: the library stays loaded until every later local is
  // gone. The cloud object is a raw pointer and has to be released by hand before that.
  fakes::FakeVeldraLibrary library(fakes::FakeSdkRoot());
  fake_veldra::FakeVeldraControl* control = library.control();
  ASSERT_NE(control, nullptr) << library.error();
  ASSERT_NE(library.create(), nullptr);

  // The first parentheses fetch the entry point, the second call it.
  Veldra::IVeldra* cloud = library.create()();
  ASSERT_NE(cloud, nullptr);
  // The dependency was found next to the library.
  EXPECT_EQ(control->DependencyValue(), fake_veldra::kDependencyValue);

  VeldraInitConfig config;
  config.value_0 = 11;
  config.values_8_to_17[9] = 99;
  RecordingVeldraNotify notify;
  EXPECT_EQ(cloud->Init(&config, &notify), 0);
  // Once 5 is set, StartJob has to return 5, which can't be confused with the 0 that Init gave.
  control->SetStartJobResult(5);
  StartJobInfo job;
  job.video_width = 1280;
  EXPECT_EQ(cloud->StartJob(&job), 5);
  uint8_t payload[] = {1, 2, 3};
  AudioPacketInfo audio;
  audio.data = payload;
  audio.size = sizeof(payload);
  cloud->SendAudioPacket(&audio);
  cloud->RequestF(4, -4);

  std::thread::id fired_on;
  // Has to come before Release, because a released object no longer delivers. The new thread's id
  // goes to fired_on, to be matched with the id the callback saw.
  ASSERT_TRUE(control->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kNewThread, &fired_on));
  cloud->Release();

  EXPECT_NE(fired_on, std::this_thread::get_id());
  const std::vector<RecordingVeldraNotify::Call> notified = notify.calls();
  // Asserted, not just expected, because the lines below index into the list.
  ASSERT_EQ(notified.size(), 1u);
  EXPECT_EQ(notified[0].op, "StartJob");
  EXPECT_EQ(notified[0].message, "ok");
  EXPECT_EQ(notified[0].thread, fired_on);

  // Only calls on the library's entry point and cloud object are listed; Fire and
  // SetStartJobResult leave no entry. The positions serve as indexes below: 1 is Init, 2 StartJob,
  // 3 SendAudioPacket and 4 RequestF.
  EXPECT_THAT(control->Ops(), ElementsAre("CreateVeldraInstance", "Init", "StartJob", "SendAudioPacket",
                                          "RequestF", "Release"));
  const std::vector<fake_veldra::CloudCall> calls = control->Calls();
  ASSERT_EQ(calls.size(), 6u);
  EXPECT_EQ(calls[1].As<VeldraInitConfig>().value_0, 11);
  EXPECT_EQ(calls[1].As<VeldraInitConfig>().values_8_to_17[9], 99);
  // Compares addresses: the record keeps the very pointer that was passed to Init.
  EXPECT_EQ(calls[1].notify, &notify);
  EXPECT_EQ(calls[1].thread, std::this_thread::get_id());
  EXPECT_EQ(calls[2].As<StartJobInfo>().video_width, 1280);
  // Compares the bytes, not the pointer, so the record has to hold the packet's contents.
  EXPECT_EQ(calls[3].payload, std::vector<uint8_t>({1, 2, 3}));
  EXPECT_EQ(calls[4].a, 4);
  EXPECT_EQ(calls[4].b, -4);
  // The creation count stays at 1 after Release, while the number of live objects falls back to 0.
  EXPECT_EQ(control->CreateCount(), 1);
  EXPECT_EQ(control->LiveObjects(), 0);
  // A released object sends nothing more.
  EXPECT_FALSE(control->Fire(Notification::Of(NotifyOp::kHandShakeReady), FireThread::kCallingThread, nullptr));
  // The refused Fire above does not count as a problem either.
  EXPECT_TRUE(control->Problems().empty());
}

TEST(FakesCloudLibrary, ReleaseStopsAndJoinsBackgroundFiring) {
  fakes::FakeVeldraLibrary library(fakes::FakeSdkRoot());
  fake_veldra::FakeVeldraControl* control = library.control();
  ASSERT_NE(control, nullptr) << library.error();
  Veldra::IVeldra* cloud = library.create()();
  ASSERT_NE(cloud, nullptr);
  RecordingVeldraNotify notify;
  // A null config is accepted; this test needs only the notify object.
  ASSERT_EQ(cloud->Init(nullptr, &notify), 0);

  // Three threads share the two notifications, so callbacks of different kinds reach the notify
  // object concurrently.
  ASSERT_TRUE(control->StartBackgroundFiring(
      {Notification::Int(NotifyOp::kStatsValueB, 3), Notification::Job(NotifyOp::kKeepAlive, 0, "alive")}, 3));
  // Waiting for 200 deliveries makes Release run while the threads are busy, not before they have
  // started.
  ASSERT_TRUE(control->WaitBackgroundFired(200, fakes::kFakeWaitTimeout));
  cloud->Release();

  // Every delivery had finished when Release returned, and none came later.
  const size_t delivered = notify.calls().size();
  // Sets the receiver's count against the library's own, so a lost delivery shows up as a
  // difference.
  EXPECT_EQ(delivered, control->BackgroundFiredCount());
  // Takes a fresh copy, so a callback arriving after the first count would make this one larger.
  EXPECT_EQ(notify.calls().size(), delivered);
  const std::vector<std::thread::id> firers = control->BackgroundFiringThreads();
  ASSERT_EQ(firers.size(), 3u);
  for (const RecordingVeldraNotify::Call& call : notify.calls()) {
    // Each delivery has to come from one of the three threads. It isn't required that all three
    // delivered something.
    EXPECT_NE(std::find(firers.begin(), firers.end(), call.thread), firers.end());
  }
}

TEST(FakesCloudLibrary, CountedVideoPacketsKeepOnlyTheirCaptureTimesUntilReset) {
  fakes::FakeVeldraLibrary library(fakes::FakeSdkRoot());
  fake_veldra::FakeVeldraControl* control = library.control();
  ASSERT_NE(control, nullptr) << library.error();
  Veldra::IVeldra* cloud = library.create()();
  ASSERT_NE(cloud, nullptr);
  // No notify object is needed, as this test fires nothing.
  ASSERT_EQ(cloud->Init(nullptr, nullptr), 0);

  control->SetCountVideoPackets(true);
  uint8_t payload[] = {1, 2, 3};
  VideoPacketInfo packet;
  packet.data = payload;
  packet.size = sizeof(payload);
  packet.capture_time = 41;
  cloud->SendVideoPacket(&packet);
  packet.capture_time = 42;
  cloud->SendVideoPacket(&packet);
  cloud->SendVideoPacket(nullptr);  // still recorded
  // Three packets were sent, but the null one has no capture time to give, so only 41 and 42
  // appear.
  EXPECT_THAT(control->VideoPacketCaptureTimes(), ElementsAre(41, 42));
  // The two counted packets are missing from the operations; the single SendVideoPacket entry is
  // the null one, as null_record confirms.
  EXPECT_THAT(control->Ops(), ElementsAre("CreateVeldraInstance", "Init", "SendVideoPacket"));
  EXPECT_TRUE(control->CallsOf("SendVideoPacket").at(0).null_record);

  // Reset drops the records and turns counting off but leaves the cloud object usable. The next
  // packet, still carrying capture time 42, is therefore recorded in full with its payload.
  control->Reset();
  cloud->SendVideoPacket(&packet);
  EXPECT_THAT(control->VideoPacketCaptureTimes(), ElementsAre());
  const std::vector<fake_veldra::CloudCall> packets = control->CallsOf("SendVideoPacket");
  ASSERT_EQ(packets.size(), 1u);
  EXPECT_EQ(packets[0].As<VideoPacketInfo>().capture_time, 42);
  EXPECT_EQ(packets[0].payload, std::vector<uint8_t>({1, 2, 3}));
  cloud->Release();
  EXPECT_TRUE(control->Problems().empty());
}

TEST(FakesCloudLibrary, OtherFoldersLackTheEntryPointOrTheLibrary) {
  fakes::FakeVeldraLibrary without_create(fakes::FakeSdkRootWithoutCreate());
  ASSERT_NE(without_create.control(), nullptr) << without_create.error();
  EXPECT_EQ(without_create.create(), nullptr);
  std::string error;
  // Repeats the lookup to get its error text, because FakeVeldraLibrary passes null for the error
  // when it resolves this entry point.
  EXPECT_EQ(platform::GetFunctionPointer(without_create.handle(), kCreateVeldraInstanceName, &error), nullptr);
  EXPECT_THAT(error, HasSubstr(kCreateVeldraInstanceName));

  // Without clearing, the text of the failed lookup above would satisfy the last check even if
  // loading reported nothing.
  error.clear();
  EXPECT_EQ(platform::LoadNativeLibrary(fakes::CloudLibraryPath(fakes::EmptySdkRoot()), &error), nullptr);
  EXPECT_FALSE(error.empty());
}

TEST(FakesHost, ContextAndStatisticsRecordCallsWithThreads) {
  fakes::FakeHostContext host;
  host.SetAbsent(orvane::kHostObjectDataSource);
  // The manager will hand out an operator that exists but isn't a stream output, so the pointer
  // below is non-null while the dynamic_cast gives null.
  host.operator_manager().SetOperatorMode(orvane::kOperatorKindStreamOutput, fakes::HandOut::kWrongType);

  auto* statistics = static_cast<orvane::IStatistics*>(host.GetHostObject(orvane::kHostObjectStatistics));
  ASSERT_NE(statistics, nullptr);
  EXPECT_EQ(host.GetHostObject(orvane::kHostObjectDataSource), nullptr);
  auto* operators = static_cast<orvane::IOperatorManager*>(host.GetHostObject(orvane::kHostObjectOperatorManager));
  ASSERT_NE(operators, nullptr);
  orvane::IOperator* op = operators->GetOperator(orvane::kOperatorKindStreamOutput);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(dynamic_cast<orvane::IStreamOutputOperator*>(op), nullptr);
  op->Release();

  std::thread::id reporter;
  std::thread thread([&] {
    reporter = std::this_thread::get_id();
    statistics->ReportIntStat(3, 30);
    statistics->ReportDoubleStat(3, 2.5);
  });
  // The join also makes the plain variable reporter ready to be read here.
  thread.join();

  // Ids are in the order of the requests above, and the absent object's id, 13, is recorded too.
  EXPECT_THAT(host.requested_ids(), ElementsAre(11, 13, 12));
  // Integer and double reports for one statistic end up in one list as doubles, so 30 reads back
  // as 30.0.
  EXPECT_THAT(host.statistics().ValuesFor(3), ElementsAre(30.0, 2.5));
  EXPECT_EQ(host.statistics().reports()[0].thread, reporter);
  // The operator of the wrong type logs under its own name, AppletOperator.
  EXPECT_THAT(host.host_log().TextsOf({"OperatorManager", "AppletOperator", "Statistics"}),
              ElementsAre("OperatorManager.GetOperator(15)", "AppletOperator.Release()",
                          "Statistics.ReportIntStat(3,30)", "Statistics.ReportDoubleStat(3,2.5)"));
}

TEST(FakesHost, EncodeHeldOnTheGateUntilOpened) {
  fakes::FakeEncoderFactory factory;
  auto* encoder = dynamic_cast<Core::VideoEncoder*>(factory.CreateEncoder(Core::kEncoderKindHardware));
  ASSERT_NE(encoder, nullptr);
  // Shared ownership keeps the log readable after DestroyEncoder; the last check reads the
  // "Deleted" entry from it.
  const std::shared_ptr<fakes::EncoderLog> record = factory.last_encoder();

  uint8_t plane[64] = {7, 8, 9};
  VirtualCameraVideoFrame frame;
  frame.data[0] = plane;
  frame.line_size[0] = sizeof(plane);
  frame.timestamp = 123;
  EncodedVideoPacket packet;
  packet.capture_time = 55;
  // Atomic because this thread reads it while the worker may be running; worker_id is plain, as it
  // is read only after the join.
  std::atomic<bool> got_output{false};
  std::thread::id worker_id;

  // Closed before the worker starts, or the encode could finish before the check that there is no
  // output yet.
  factory.encode_gate().Close();
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    bool output = false;
    encoder->EncodeFrame(&frame, &packet, &output);
    got_output = output;
  });
  ASSERT_TRUE(factory.encode_gate().WaitEntered(1));
  EXPECT_FALSE(got_output.load());
  // The gate is still closed here, so the call's arguments have to be recorded before the encoder
  // waits.
  EXPECT_EQ(record->encodes().at(0).timestamp, 123);
  // Has to precede the join, which would otherwise wait for an encode that is held on the gate.
  factory.encode_gate().Open();
  worker.join();

  EXPECT_TRUE(got_output.load());
  const fakes::EncoderBehaviour behaviour = record->behaviour();
  EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.size), behaviour.output_bytes);
  EXPECT_EQ(packet.pts, behaviour.output_pts);
  // Encoding fills in the data and pts but leaves the caller's capture time alone.
  EXPECT_EQ(packet.capture_time, 55);
  const fakes::EncodeCall encode = record->encodes().at(0);
  EXPECT_EQ(encode.thread, worker_id);
  EXPECT_EQ(encode.data[0], plane);
  EXPECT_EQ(encode.first_bytes[0].size(), fakes::kEncodeSampleBytes);
  // Under full recording the bytes themselves are sampled: index 2 of 7, 8, 9 is 9.
  EXPECT_EQ(encode.first_bytes[0][2], 9);
  encoder->DestroyEncoder();
  EXPECT_THAT(record->Ops(), ElementsAre("EncodeFrame", "DestroyEncoder", "Deleted"));
}

TEST(FakesHost, CountingKeepsFrequentCallsOutOfTheLogWithLeanRecordsInItsSequence) {
  fakes::FakeHostContext host;
  // Set before the first frame, since the mode affects only calls made afterwards.
  host.host_log().SetRecording(fakes::Recording::kCounting);
  fakes::FakeVirtualCameraItem& camera = host.operator_manager().virtual_camera();
  camera.SetPlaneRows({1});  // one row of the one plane, if copied
  auto* encoder = dynamic_cast<Core::VideoEncoder*>(host.encoder_factory().CreateEncoder(Core::kEncoderKindSoftware));
  ASSERT_NE(encoder, nullptr);
  const std::shared_ptr<fakes::EncoderLog> record = host.encoder_factory().last_encoder();

  uint8_t plane[64] = {7, 8, 9};
  VirtualCameraVideoFrame frame;
  frame.data[0] = plane;
  frame.line_size[0] = sizeof(plane);
  frame.timestamp = 123;
  EXPECT_TRUE(camera.StartOutput());
  EXPECT_TRUE(camera.SendVideoFrame(&frame));
  EncodedVideoPacket packet;
  bool output = false;
  EXPECT_TRUE(encoder->EncodeFrame(&frame, &packet, &output));
  host.statistics().ReportIntStat(3, 30);
  camera.StopOutput();
  frame.timestamp = 124;
  // The fake accepts and counts a frame even after StopOutput.
  EXPECT_TRUE(camera.SendVideoFrame(&frame));

  EXPECT_EQ(camera.CountOf("SendVideoFrame"), 2u);
  EXPECT_EQ(record->CountOf("EncodeFrame"), 1u);
  EXPECT_EQ(host.statistics().CountOf("ReportIntStat"), 1u);
  // Lean records: no copies of the planes.
  EXPECT_THAT(camera.frame_timestamps(), ElementsAre(123, 124));
  // The plane's address is kept although its bytes are not.
  EXPECT_EQ(camera.frames().at(0).data[0], plane);
  EXPECT_TRUE(camera.frames().at(0).planes.empty());
  const fakes::EncodeCall encode = record->encodes().at(0);
  EXPECT_EQ(encode.timestamp, 123);
  EXPECT_TRUE(encode.first_bytes.empty());
  EXPECT_TRUE(output);
  // Counting trims the records, not the encoder's work: the packet still gets the default output
  // bytes.
  EXPECT_EQ(std::vector<uint8_t>(packet.data, packet.data + packet.size), fakes::EncoderBehaviour{}.output_bytes);
  // The log holds the other calls only, and the report's number orders it
  // between them.
  EXPECT_THAT(host.host_log().TextsOf({"VirtualCameraItem", "Encoder", "Statistics"}),
              ElementsAre("VirtualCameraItem.StartOutput()", "VirtualCameraItem.StopOutput()"));
  const std::vector<fakes::HostCall> calls = camera.calls();
  ASSERT_EQ(calls.size(), 2u);
  const fakes::StatReport report = host.statistics().reports().at(0);
  EXPECT_EQ(report.value, 30.0);
  // Compared by order, not by exact numbers, because other records may draw from the same sequence
  // in between.
  EXPECT_GT(report.sequence, calls[0].sequence);
  EXPECT_LT(report.sequence, calls[1].sequence);
  encoder->DestroyEncoder();
}

TEST(FakesHost, NotifyAndLogCaptureSeeCallsFromOtherThreads) {
  fakes::LogCapture capture;
  fakes::FakeControllerNotify notify;
  std::thread::id sender;
  std::thread thread([&] {
    sender = std::this_thread::get_id();
    JobResult result;
    // Only the code is set; the message keeps its null default, which message_null reports below.
    result.code = 8;
    notify.OnEndJobResult(&result);
    WriteLog(20000, "fakes_smoke_test", 1, "SmokeSender", L"sent %d", 8);
  });
  // Both waits have to succeed while the sender may still be running, so they test waking up on
  // calls from another thread.
  ASSERT_TRUE(notify.WaitForCountOf("OnEndJobResult", 1));
  ASSERT_TRUE(capture.WaitForLineContaining(L"sent 8"));
  thread.join();

  const fakes::ControllerNotification end = notify.notifications().at(0);
  EXPECT_EQ(end.code, 8);
  EXPECT_TRUE(end.message_null);
  EXPECT_EQ(end.thread, sender);
  // The name matches the function argument given to WriteLog, which keeps unrelated log lines out
  // of the count.
  const std::vector<fakes::CapturedLogLine> lines = capture.LinesFromFunction("SmokeSender");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"sent 8");
  EXPECT_EQ(lines[0].thread, sender);
}

}  // namespace
