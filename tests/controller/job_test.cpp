// Job control: StartJob's checks and the request it sends, EndJob and its end
// task, and the job results relayed to the host on the task pumper's thread.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"

namespace controller_test {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;

constexpr char kFnStartJob[] = "Service::ServiceVeldra::StartJob";
constexpr char kFnEndJob[] = "Service::ServiceVeldra::EndJob";
constexpr char kFnRelease[] = "Service::ServiceVeldra::ReleaseVideoEncoder";

StartJobArgs ValidArgs() {
  StartJobArgs args;
  args.values[0] = 1;
  return args;
}

// A small grey NV12 camera frame with its pixels.
struct GreyFrame {
  std::vector<uint8_t> pixels = std::vector<uint8_t>(64 * 36 * 3 / 2, 0x40);
  VideoFrameData frame{};
  GreyFrame() {
    frame.data[0] = pixels.data();
    frame.data[1] = pixels.data() + 64 * 36;
    frame.line_size[0] = 64;
    frame.line_size[1] = 64;
    frame.width = 64;
    frame.height = 36;
    frame.format = kVideoFormatNV12;
  }
  GreyFrame(const GreyFrame&) = delete;
  GreyFrame& operator=(const GreyFrame&) = delete;
};

class JobTest : public ControllerTest {
 protected:
  // A sink that records into the host's call log, so that its calls can be
  // ordered among those into the encoder and the other host objects.
  fakes::FakeControllerNotify sink_{host_.log()};

  void CreateAndInit() {
    ASSERT_NE(Create(), nullptr);
    VeldraInitArgs args{};
    args.values[4] = 55;  // becomes the controller's init value
    ASSERT_EQ(controller()->Init(&args, &sink_), 0);
  }

  // A started job: the request accepted and the cloud's start result 0.
  void StartJob() {
    const StartJobArgs args = ValidArgs();
    ASSERT_EQ(controller()->StartJob(&args), 0);
    ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "started"), FireThread::kNewThread, nullptr));
    ASSERT_TRUE(peer().job_started());
  }

  fakes::FakeVirtualCameraItem& item() { return host_.operator_manager().virtual_camera(); }

  std::vector<std::pair<int, std::wstring>> LinesOf(const char* function) const {
    std::vector<std::pair<int, std::wstring>> lines;
    for (const fakes::CapturedLogLine& line : log_.LinesFromFunction(function)) lines.emplace_back(line.level, line.text);
    return lines;
  }

  // Position of the first host call that `keep` accepts; calls.size() if none.
  static size_t IndexOf(const std::vector<fakes::HostCall>& calls, const std::string& object, const std::string& op,
                        const std::string& args_prefix = "") {
    const auto found = std::find_if(calls.begin(), calls.end(), [&](const fakes::HostCall& call) {
      return call.object == object && call.op == op && call.args.rfind(args_prefix, 0) == 0;
    });
    return static_cast<size_t>(found - calls.begin());
  }
};

// --- StartJob. ---

struct StartCase {
  const char* name;
  void (*before_create)(fakes::FakeHostContext& host, fake_veldra::FakeVeldraControl& cloud);
  void (*after_create)(Service::ServiceVeldraTestPeer peer, fakes::FakeHostContext& host,
                       fake_veldra::FakeVeldraControl& cloud);
  bool null_args;
  int32_t first_value;
  int32_t result;
  std::vector<std::pair<int, std::wstring>> lines;  // StartJob's, after "Start veldra job."
  std::vector<std::string> item_ops;
  size_t cloud_starts;
  bool encoder_after;
  bool started_after = false;
};

void PrintTo(const StartCase& c, std::ostream* os) { *os << c.name; }

class JobStartTest : public JobTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(JobStartTest, ChecksRunInOrderWithTheirResultCodes) {
  const StartCase& c = GetParam();
  if (c.before_create) c.before_create(host_, *cloud());
  ASSERT_NE(Create(), nullptr);
  if (c.after_create) c.after_create(peer(), host_, *cloud());
  log_.Clear();

  StartJobArgs args = ValidArgs();
  args.values[0] = c.first_value;
  EXPECT_EQ(controller()->StartJob(c.null_args ? nullptr : &args), c.result);

  std::vector<std::pair<int, std::wstring>> expected = {{20000, L"Start veldra job."}};
  expected.insert(expected.end(), c.lines.begin(), c.lines.end());
  EXPECT_THAT(LinesOf(kFnStartJob), ElementsAreArray(expected));
  EXPECT_THAT(item().Ops(), ElementsAreArray(c.item_ops));
  EXPECT_EQ(cloud()->CallsOf("StartJob").size(), c.cloud_starts);
  EXPECT_EQ(peer().video_encoder() != nullptr, c.encoder_after);
  // Only the cloud's start result starts the job.
  EXPECT_EQ(peer().job_started(), c.started_after);
}

void NoEncoders(Service::ServiceVeldraTestPeer, fakes::FakeHostContext& host, fake_veldra::FakeVeldraControl&) {
  host.encoder_factory().SetKindAvailable(Core::kEncoderKindSoftware, false);
  host.encoder_factory().SetKindAvailable(Core::kEncoderKindHardware, false);
}

const std::pair<int, std::wstring> kInvalidArgs{40000, L"Invalid start_job args."};
const std::pair<int, std::wstring> kNoObjects{40000, L"Invalid veldra or virtual camera outputer obj."};
const std::pair<int, std::wstring> kNoEncoder{40000, L"Create video encoder failed."};

INSTANTIATE_TEST_SUITE_P(
    Cases, JobStartTest,
    ::testing::Values(
        StartCase{"NoArguments", nullptr, nullptr, true, 1, 1, {kInvalidArgs}, {}, 0, false},
        StartCase{"FirstValueZero", nullptr, nullptr, false, 0, 1, {kInvalidArgs}, {}, 0, false},
        StartCase{"NoCloudObject",
                  [](fakes::FakeHostContext&, fake_veldra::FakeVeldraControl& cloud) {
                    cloud.SetCreateFails(true);
                  },
                  nullptr, false, 1, 8, {kNoObjects}, {}, 0, false},
        StartCase{"NoOutputItem",
                  [](fakes::FakeHostContext& host, fake_veldra::FakeVeldraControl&) {
                    host.operator_manager().SetOutputItemMode(fakes::HandOut::kWrongType);
                  },
                  nullptr, false, 1, 8, {kNoObjects}, {}, 0, false},
        StartCase{"AlreadyStarted", nullptr,
                  [](Service::ServiceVeldraTestPeer peer, fakes::FakeHostContext&, fake_veldra::FakeVeldraControl&) {
                    peer.set_job_started(true);
                  },
                  false, 1, 0, {{30000, L"Already started job, so ignore."}}, {}, 0, false, true},
        StartCase{"OutputDoesNotStart", nullptr,
                  [](Service::ServiceVeldraTestPeer, fakes::FakeHostContext& host, fake_veldra::FakeVeldraControl&) {
                    host.operator_manager().virtual_camera().SetStartOutputResult(false);
                  },
                  false, 1, 8,
                  {{40000, L"Start virtual camera output failed, maybe not be registered or exist instance."}},
                  {"StartOutput"}, 0, false},
        // The output started for the job stays started.
        StartCase{"NoEncoder", nullptr, &NoEncoders, false, 1, 8, {kNoEncoder}, {"StartOutput"}, 0, false},
        StartCase{"NoEncoderFactory",
                  [](fakes::FakeHostContext& host, fake_veldra::FakeVeldraControl&) {
                    host.SetAbsent(orvane::kHostObjectEncoderFactory);
                  },
                  nullptr, false, 1, 8, {kNoEncoder}, {"StartOutput"}, 0, false},
        // The output is stopped again; the encoder stays for the next start.
        StartCase{"CloudRefuses", nullptr,
                  [](Service::ServiceVeldraTestPeer, fakes::FakeHostContext&, fake_veldra::FakeVeldraControl& cloud) {
                    cloud.SetStartJobResult(3);
                  },
                  false, 1, 8, {{40000, L"veldra start job failed, so stop to clear resources."}},
                  {"StartOutput", "StopOutput"}, 1, true},
        StartCase{"Accepted", nullptr, nullptr, false, 1, 0, {}, {"StartOutput"}, 1, true}),
    [](const ::testing::TestParamInfo<StartCase>& param_info) { return std::string(param_info.param.name); });

TEST_F(JobTest, ARefusedStartKeepsTheEncoderForTheNextStart) {
  CreateAndInit();
  cloud()->SetStartJobResult(3);
  const StartJobArgs args = ValidArgs();
  ASSERT_EQ(controller()->StartJob(&args), 8);
  cloud()->SetStartJobResult(0);
  EXPECT_EQ(controller()->StartJob(&args), 0);
  EXPECT_THAT(host_.encoder_factory().requested_kinds(), ElementsAre(Core::kEncoderKindSoftware));
  EXPECT_EQ(log_.CountText(L"Aleray has video encoder, so ignore."), 1u);
  EXPECT_FALSE(host_.encoder_factory().last_encoder()->destroyed());
  EXPECT_THAT(item().Ops(), ElementsAre("StartOutput", "StopOutput", "StartOutput"));
}

// Until a start result arrives a second StartJob is a new request; after it,
// StartJob answers 0 without reaching the cloud.
TEST_F(JobTest, TwoStartsBeforeAResultSendTwoRequests) {
  CreateAndInit();
  const StartJobArgs args = ValidArgs();
  EXPECT_EQ(controller()->StartJob(&args), 0);
  EXPECT_EQ(controller()->StartJob(&args), 0);
  EXPECT_EQ(cloud()->CallsOf("StartJob").size(), 2u);
  EXPECT_THAT(item().Ops(), ElementsAre("StartOutput", "StartOutput"));
  EXPECT_EQ(host_.encoder_factory().encoders().size(), 1u);
  EXPECT_EQ(log_.CountText(L"Aleray has video encoder, so ignore."), 1u);

  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kNewThread, nullptr));
  EXPECT_EQ(controller()->StartJob(&args), 0);
  EXPECT_EQ(cloud()->CallsOf("StartJob").size(), 2u);
  EXPECT_EQ(log_.CountText(L"Already started job, so ignore."), 1u);
  RunPostedTasks();
  EXPECT_EQ(sink_.NotificationsOf("OnEncoderKind").size(), 1u);
}

void Put32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

// The 80-byte request, byte for byte: job values, the reserved 0, the video
// size, frames per second and bit rate of the configuration, the audio
// constants, the init value, the further job values, and zeros elsewhere.
TEST_F(JobTest, StartRequestIsBuiltByteForByte) {
  LiveVideoConfig config;
  config.fps_num = 60000;
  config.fps_den = 1001;
  config.video_width = 1280;
  config.video_height = 720;
  config.encoder_width = 640;
  config.encoder_height = 360;
  config.bit_rate = 4500;
  host_.video_config().SetConfig(config);
  CreateAndInit();

  StartJobArgs args;
  for (int i = 0; i < 8; ++i) args.values[i] = 0x10203000 + i;
  args.extra_values[0] = -1;
  args.extra_values[1] = 0x102;
  args.extra_values[2] = 0x103;
  args.use_hardware_encoder = true;
  args.flag_value = 0xab;
  ASSERT_EQ(controller()->StartJob(&args), 0);

  const std::vector<fake_veldra::CloudCall> starts = cloud()->CallsOf("StartJob");
  ASSERT_EQ(starts.size(), 1u);
  std::vector<uint8_t> expected(80, 0);
  for (int i = 0; i < 8; ++i) Put32(expected, 4 * i, 0x10203000 + i);
  Put32(expected, 36, 1280);
  Put32(expected, 40, 720);
  Put32(expected, 44, 59);  // 60000 / 1001, remainder dropped
  Put32(expected, 48, 4500);
  Put32(expected, 52, 2);
  Put32(expected, 56, 44100);
  Put32(expected, 60, 55);
  Put32(expected, 64, 0xffffffff);
  Put32(expected, 68, 0x102);
  Put32(expected, 72, 0x103);
  expected[76] = 0xab;
  EXPECT_THAT(starts[0].record, ElementsAreArray(expected));
  EXPECT_THAT(host_.encoder_factory().requested_kinds(), ElementsAre(Core::kEncoderKindHardware));
}

// Frames per second in the request; a denominator of 0 is not divided by, the
// numerator is sent as it is.
TEST_F(JobTest, FramesPerSecondOfTheRequest) {
  struct Rate {
    uint32_t num;
    uint32_t den;
    uint32_t fps;
  };
  const Rate rates[] = {{30, 1, 30}, {24, 2, 12}, {30000, 1001, 29}, {25, 0, 25}, {0, 0, 0}};
  CreateAndInit();
  const StartJobArgs args = ValidArgs();
  for (const Rate& rate : rates) {
    LiveVideoConfig config;
    config.fps_num = rate.num;
    config.fps_den = rate.den;
    host_.video_config().SetConfig(config);
    ASSERT_EQ(controller()->StartJob(&args), 0);
    const fake_veldra::CloudCall last = cloud()->CallsOf("StartJob").back();
    EXPECT_EQ(last.As<StartJobInfo>().fps, rate.fps) << rate.num << "/" << rate.den;
  }
}

// Every rate record starts from zero at StartJob, except key 44's.
TEST_F(JobTest, StartZeroesTheRateRecordsExceptThePullStreamDelay) {
  CreateAndInit();
  Service::ServiceVeldraTestPeer p = peer();
  for (FpsCalcState* record : p.fps_calc_records()) *record = FpsCalcState{3, 1000};
  for (PerTimeCalcState* record : p.per_time_calc_records()) *record = PerTimeCalcState{4, 2000, 90};
  p.set_pull_first_frame_time(1234);
  const StartJobArgs args = ValidArgs();
  ASSERT_EQ(controller()->StartJob(&args), 0);

  for (FpsCalcState* record : p.fps_calc_records()) {
    EXPECT_EQ(record->counter, 0u);
    EXPECT_EQ(record->time, 0);
  }
  const std::vector<PerTimeCalcState*> per_time = p.per_time_calc_records();
  for (size_t i = 0; i + 1 < per_time.size(); ++i) {
    EXPECT_EQ(per_time[i]->counter, 0u) << i;
    EXPECT_EQ(per_time[i]->time, 0) << i;
    EXPECT_EQ(per_time[i]->accumulated_ms, 0) << i;
  }
  EXPECT_EQ(per_time.back()->counter, 4u);
  EXPECT_EQ(per_time.back()->time, 2000);
  EXPECT_EQ(per_time.back()->accumulated_ms, 90);
  EXPECT_EQ(p.pull_first_frame_time(), 0);
}

// --- EndJob. ---

struct EndCase {
  int32_t cloud_result;
  int32_t code;
  const char* message;
  bool started_after;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << "cloud answers " << c.cloud_result; }

class JobEndTest : public JobTest, public ::testing::WithParamInterface<EndCase> {};

// EndJob reports its own result: the encoder is released first, and a failed
// end leaves the job counted as started.
TEST_P(JobEndTest, EndResultReachesTheHostAfterTheEncoderIsReleased) {
  const EndCase& c = GetParam();
  CreateAndInit();
  StartJob();
  cloud()->SetEndJobResult(c.cloud_result);
  EXPECT_EQ(controller()->EndJob(), 0);
  ASSERT_TRUE(sink_.WaitForCountOf("OnEndJobResult", 1));

  const std::vector<fakes::ControllerNotification> ends = sink_.NotificationsOf("OnEndJobResult");
  EXPECT_EQ(ends[0].code, c.code);
  EXPECT_EQ(ends[0].message, c.message);
  EXPECT_EQ(peer().job_started(), c.started_after);
  EXPECT_EQ(cloud()->CallsOf("EndJob").size(), 1u);
  EXPECT_THAT(item().Ops(), ElementsAre("StartOutput", "StopOutput"));
  EXPECT_EQ(log_.CountText(L"End job callback result: " + std::to_wstring(c.code) + L"."), 1u);
  EXPECT_THAT(LinesOf(kFnEndJob), ElementsAre(std::pair<int, std::wstring>{20000, L"End veldra job."}));
  EXPECT_EQ(peer().video_encoder(), nullptr);

  const std::vector<fakes::HostCall> calls = host_.host_log().calls();
  const size_t destroyed = IndexOf(calls, "Encoder", "DestroyEncoder");
  ASSERT_LT(destroyed, calls.size());
  EXPECT_LT(destroyed, IndexOf(calls, "ControllerNotify", "OnEndJobResult"));
}

INSTANTIATE_TEST_SUITE_P(CloudAnswers, JobEndTest,
                         ::testing::Values(EndCase{0, 0, "no error.", false}, EndCase{3, 4, "end job failed.", true}));

// The end task takes the encoder lock: an encode in progress on the pre-cloud
// worker holds up the release, and with it the host's end result.
TEST_F(JobTest, TheEndTaskWaitsForAnEncodeInProgress) {
  ManualClock clock;
  CreateAndInit();
  StartJob();
  GreyFrame grey;
  VideoFrameData& frame = grey.frame;
  frame.timestamp = clock.now();
  ASSERT_EQ(controller()->SendVeldraVideo(&frame, false), 0);  // opens the encode-time measurement
  ASSERT_TRUE(WaitUntil([&] { return peer().pre_cloud_ready(); }));
  clock.Advance(1000);

  fakes::Gate& encode = host_.encoder_factory().encode_gate();
  encode.Close();
  ASSERT_EQ(controller()->SendVeldraVideo(&frame, false), 0);
  ASSERT_TRUE(encode.WaitEntered(2));
  EXPECT_EQ(controller()->EndJob(), 0);
  // The end task has reported through EndJobCallback and goes on to the
  // release, which the encode holds up.
  ASSERT_TRUE(log_.WaitForLineContaining(L"End job callback result: 0."));
  const std::shared_ptr<fakes::EncoderLog> encoder = host_.encoder_factory().last_encoder();
  EXPECT_FALSE(encoder->destroyed());
  EXPECT_THAT(sink_.NotificationsOf("OnEndJobResult"), IsEmpty());

  encode.Open();
  ASSERT_TRUE(sink_.WaitForCountOf("OnEndJobResult", 1));
  const std::vector<fakes::HostCall> calls = host_.host_log().calls();
  const size_t encode_time = IndexOf(calls, "Statistics", "ReportDoubleStat", "33,");  // under the encoder lock
  const size_t destroyed = IndexOf(calls, "Encoder", "DestroyEncoder");
  ASSERT_LT(encode_time, calls.size());
  EXPECT_LT(encode_time, destroyed);
  EXPECT_LT(destroyed, IndexOf(calls, "ControllerNotify", "OnEndJobResult"));
  EXPECT_EQ(encoder->encode_count(), 2u);
  // The worker finishes the frame before the test's clock goes away.
  EXPECT_TRUE(WaitUntil([&] { return peer().pre_cloud_ready(); }));
}

// --- Results from the cloud. ---

TEST_F(JobTest, ResultsReachTheHostOnThePumperThreadInPostingOrder) {
  CreateAndInit();
  const StartJobArgs args = ValidArgs();
  ASSERT_EQ(controller()->StartJob(&args), 0);  // reports the encoder kind
  std::thread::id cloud_thread;
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "started"), FireThread::kNewThread,
                            &cloud_thread));
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kKeepAlive, 7, nullptr), FireThread::kNewThread, nullptr));
  EXPECT_TRUE(peer().job_started());  // a keep-alive result changes nothing
  ASSERT_TRUE(cloud()->Fire(Notification::Of(NotifyOp::kHandShakeReady), FireThread::kNewThread, nullptr));
  EXPECT_EQ(controller()->EndJob(), 0);
  ASSERT_TRUE(sink_.WaitForCount(5));
  const std::thread::id pumper = RunPostedTasks();

  const std::vector<fakes::ControllerNotification> n = sink_.notifications();
  std::vector<std::string> ops;
  for (const fakes::ControllerNotification& one : n) {
    ops.push_back(one.op);
    EXPECT_EQ(one.thread, pumper) << one.op;
  }
  EXPECT_THAT(ops, ElementsAre("OnEncoderKind", "OnStartJobResult", "OnKeepAliveResult", "OnHandShakeReady",
                               "OnEndJobResult"));
  EXPECT_NE(pumper, std::this_thread::get_id());
  EXPECT_NE(pumper, cloud_thread);
  EXPECT_EQ(n[0].value, Core::kEncoderKindSoftware);
  EXPECT_EQ(n[1].code, 0);
  EXPECT_EQ(n[1].message, "started");
  EXPECT_EQ(n[2].code, 7);
  EXPECT_TRUE(n[2].message_null);
  EXPECT_EQ(n[4].message, "no error.");
  EXPECT_FALSE(peer().job_started());

  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"Keep job alive callback result: 7.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 20000);
  EXPECT_EQ(lines[0].function, "Service::ServiceVeldra::KeepAliveCallback");
  EXPECT_EQ(log_.CountText(L"Start job callback result: 0."), 1u);
  EXPECT_EQ(log_.CountText(L"Veldra signal hand shake ready."), 1u);
}

// Before the controller Init there is no sink: EndJob still asks the cloud
// and stops the output, and the end task releases the encoder, but no result
// reaches the host and the flag does not move.
TEST_F(JobTest, BeforeInitResultsAreIgnored) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(controller()->EndJob(), 0);
  EXPECT_EQ(cloud()->CallsOf("EndJob").size(), 1u);
  EXPECT_THAT(item().Ops(), ElementsAre("StopOutput"));
  const JobResult ok{0, "ok"};
  cloud_notify()->StartJobCallback(&ok);
  EXPECT_FALSE(peer().job_started());
  cloud_notify()->SignalHandShakeReady();
  const std::thread::id pumper = RunPostedTasks();

  EXPECT_THAT(sink_.notifications(), IsEmpty());
  EXPECT_THAT(notify_.notifications(), IsEmpty());
  EXPECT_EQ(log_.CountContaining(L"callback result"), 0u);
  const std::vector<fakes::CapturedLogLine> ready = log_.LinesContaining(L"Veldra signal hand shake ready.");
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].level, 20000);
  EXPECT_EQ(ready[0].function, "Service::ServiceVeldra::SignalHandShakeReady");
  const std::vector<fakes::CapturedLogLine> released = log_.LinesFromFunction(kFnRelease);
  ASSERT_EQ(released.size(), 1u);
  EXPECT_EQ(released[0].thread, pumper);

  // With a sink, a missing record is still ignored.
  VeldraInitArgs init{};
  ASSERT_EQ(controller()->Init(&init, &sink_), 0);
  peer().set_job_started(true);
  cloud_notify()->EndJobCallback(nullptr);
  cloud_notify()->StartJobCallback(nullptr);
  cloud_notify()->KeepAliveCallback(nullptr);
  RunPostedTasks();
  EXPECT_THAT(sink_.notifications(), IsEmpty());
  EXPECT_TRUE(peer().job_started());
}

// Without a cloud object EndJob only stops the output: no task, no result,
// no release.
TEST_F(JobTest, EndWithoutACloudObjectOnlyStopsTheOutput) {
  cloud()->SetCreateFails(true);
  ASSERT_NE(Create(), nullptr);
  log_.Clear();
  EXPECT_EQ(controller()->EndJob(), 0);
  EXPECT_THAT(item().Ops(), ElementsAre("StopOutput"));
  RunPostedTasks();
  EXPECT_THAT(LinesOf(kFnEndJob), ElementsAre(std::pair<int, std::wstring>{20000, L"End veldra job."}));
  EXPECT_THAT(log_.LinesFromFunction(kFnRelease), IsEmpty());
  EXPECT_THAT(notify_.notifications(), IsEmpty());
}

// A start that comes after EndJob but before its end task has run takes the
// encoder over: the end task reports the end and leaves that encoder alone,
// so the new job keeps pushing video.
TEST_F(JobTest, StartBeforeTheEndTaskRanKeepsItsEncoder) {
  CreateAndInit();
  const StartJobArgs args = ValidArgs();
  ASSERT_EQ(controller()->StartJob(&args), 0);  // start requested, no result yet
  ASSERT_NE(peer().video_encoder(), nullptr);

  // Hold the pumper's thread so that the end task waits in the queue.
  auto gate = std::make_shared<fakes::Gate>("pumper", /*open=*/false);
  peer().PostTask([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  ASSERT_EQ(controller()->EndJob(), 0);
  ASSERT_EQ(controller()->StartJob(&args), 0);  // reuses the encoder
  gate->Open();
  ASSERT_TRUE(sink_.WaitForCountOf("OnEndJobResult", 1));

  EXPECT_NE(peer().video_encoder(), nullptr);
  ASSERT_NE(host_.encoder_factory().last_encoder(), nullptr);
  EXPECT_FALSE(host_.encoder_factory().last_encoder()->destroyed());
  EXPECT_EQ(host_.encoder_factory().requested_kinds().size(), 1u);
  EXPECT_EQ(log_.CountText(L"Video encoder kept for the job started since."), 1u);
}

// The end task stopped inside its window, between its generation check and
// its release, after the cloud's own end report: a StartJob made then must
// wait for that window (it reaches the lock and finds it held), and then
// starts its job with an encoder of its own. Were the check and the release
// apart, the start would reuse the encoder that the end task then destroys.
TEST_F(JobTest, StartInsideTheEndTasksWindowWaitsAndGetsAnEncoder) {
  CreateAndInit();
  StartJob();
  using RacePoint = Service::ScopedRaceHook::RacePoint;
  fakes::Latch in_window(1, "end task inside its window");
  fakes::Latch start_waits(1, "StartJob waits for the end task's window");
  fakes::Latch start_went_on(1, "StartJob waits or returns");
  Service::ScopedRaceHook hook(controller_, [&](RacePoint point) {
    if (point == RacePoint::kEndTaskWindow) {
      in_window.CountDown();
      start_went_on.Wait();
    } else if (point == RacePoint::kJobLockBusy) {
      start_waits.CountDown();
      start_went_on.CountDown();
    }
  });
  // The cloud reports the end before the end task runs, so that the job
  // counts as ended when the new start comes.
  auto gate = std::make_shared<fakes::Gate>("pumper", /*open=*/false);
  peer().PostTask([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  ASSERT_EQ(controller()->EndJob(), 0);
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kEndJob, 0, "ended"), FireThread::kNewThread, nullptr));
  gate->Open();
  ASSERT_TRUE(in_window.Wait());
  std::atomic<int32_t> start_result{-1};
  std::thread starter([&] {
    const StartJobArgs args = ValidArgs();
    start_result.store(controller()->StartJob(&args));
    start_went_on.CountDown();
  });
  starter.join();
  ASSERT_TRUE(sink_.WaitForCountOf("OnEndJobResult", 2));
  RunPostedTasks();

  EXPECT_EQ(start_result.load(), 0);
  EXPECT_TRUE(start_waits.IsReady());
  ASSERT_NE(peer().video_encoder(), nullptr);
  const std::vector<std::shared_ptr<fakes::EncoderLog>> encoders = host_.encoder_factory().encoders();
  ASSERT_EQ(encoders.size(), 2u);
  EXPECT_TRUE(encoders[0]->destroyed());
  EXPECT_FALSE(encoders[1]->destroyed());
  EXPECT_EQ(log_.CountText(L"Video encoder kept for the job started since."), 0u);
}

// The old job's end task leaves the new job alone: EndJob, the cloud's own end
// report, then a new job started and accepted by the cloud, all while the
// pumper is busy. When the first job's end task runs at last, the new job
// stays started and its frames reach the cloud.
TEST_F(JobTest, TheOldJobsEndTaskLeavesTheNewJobStarted) {
  CreateAndInit();
  StartJob();
  auto gate = std::make_shared<fakes::Gate>("pumper", /*open=*/false);
  peer().PostTask([gate] { gate->Pass(); });
  ASSERT_TRUE(gate->WaitEntered(1));
  ASSERT_EQ(controller()->EndJob(), 0);
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kEndJob, 0, "ended"), FireThread::kNewThread, nullptr));
  EXPECT_FALSE(peer().job_started());
  const StartJobArgs args = ValidArgs();
  ASSERT_EQ(controller()->StartJob(&args), 0);
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "again"), FireThread::kNewThread, nullptr));
  gate->Open();
  ASSERT_TRUE(sink_.WaitForCountOf("OnEndJobResult", 2));
  RunPostedTasks();
  EXPECT_TRUE(peer().job_started());
  EXPECT_EQ(log_.CountText(L"Video encoder kept for the job started since."), 1u);

  GreyFrame grey;
  VideoFrameData& frame = grey.frame;
  const size_t packets_before = cloud()->CallsOf("SendVideoPacket").size();
  for (int i = 0; i < 5; ++i) {
    frame.timestamp = 100 + i;
    ASSERT_EQ(controller()->SendVeldraVideo(&frame, false), 0);
    ASSERT_TRUE(WaitUntil([&] { return peer().pre_cloud_ready(); }));
  }
  EXPECT_EQ(cloud()->CallsOf("SendVideoPacket").size() - packets_before, 5u);
}

}  // namespace
}  // namespace controller_test
