// The push path's video encoder: how it is asked for (hardware first when
// wanted, then software), initialised and configured, what the host is told
// about it, and its reuse and release.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// Calls the encoder's creation and release directly through the peer and compares the result with
// what the fake factory, the fake encoder, the log and the host's sink recorded. A table of cases
// covers the routes through creation; the single tests cover absent host objects, reuse,
// configuration and repeated release. The fakes are set up before the creation under test. The
// kind report travels through the task pumper, so posted tasks must be flushed before
// notifications are counted.
constexpr char kFnCreate[] = "Service::ServiceVeldra::CreateVideoEncoder";
constexpr char kFnRelease[] = "Service::ServiceVeldra::ReleaseVideoEncoder";
constexpr int32_t kHardware = Core::kEncoderKindHardware;
constexpr int32_t kSoftware = Core::kEncoderKindSoftware;

// A log line reduced to what these tests compare.
struct Line {
  int level;
  std::string function;
  std::wstring text;
  // All three fields must match, so a right text at the wrong level still fails.
  bool operator==(const Line&) const = default;
};

// Found by GoogleTest for failure messages. Each wide character is cut to a char, which is enough
// for the ASCII texts compared here.
void PrintTo(const Line& line, std::ostream* os) {
  *os << line.level << " " << line.function << " \"" << std::string(line.text.begin(), line.text.end()) << "\"";
}

class EncoderTest : public ControllerTest {
 protected:
  // Init installs the sink, without which no report could reach the host. A failed ASSERT leaves
  // only this helper, not the calling test.
  void CreateAndInit() {
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(InitController(), 0);
  }

  // The lines of the two encoder operations, in order.
  std::vector<Line> EncoderLines() const {
    std::vector<Line> lines;
    // Creating and initialising the controller may log too; filtering by function keeps such lines
    // out of the comparison.
    for (const fakes::CapturedLogLine& line : log_.lines()) {
      if (line.function == kFnCreate || line.function == kFnRelease) {
        lines.push_back({line.level, line.function, line.text});
      }
    }
    return lines;
  }

  // The factory belongs to the fake host, so its records can still be read after the controller is
  // released.
  fakes::FakeEncoderFactory& factory() { return host_.encoder_factory(); }
};

struct CreationCase {
  const char* name;
  bool use_hardware;
  bool hardware_available;
  bool software_available;
  bool plain_encoder;  // the factory makes an encoder that is not a video encoder
  bool init_result;
  bool set_info_result;
  // Also says whether the controller must hold an encoder afterwards.
  bool result;
  // Every kind asked for, in order, including one the factory could not supply.
  std::vector<int32_t> requested;
  std::vector<Line> lines;
  // The kind tried last, reported even when creation fails: with neither available, it is
  // software.
  int32_t reported_kind;
  std::vector<std::string> encoder_ops;  // of the last encoder made
};

void PrintTo(const CreationCase& c, std::ostream* os) { *os << c.name; }

// Logged at 30000, unlike the 40000 of the messages that end an attempt, because the software
// encoder is still to be tried.
const Line kHardMissing{30000, kFnCreate, L"Create hard encoder codec failed, now try cpu encoder."};
// Failed creations end with this line even if no encoder was ever made. The text is compared
// exactly, spelling included.
const Line kReleased{20000, kFnRelease, L"Destory video encoder."};
const std::vector<std::string> kReadyOps = {"InitEncoder", "SetEncoderInfo"};

class EncoderCreationTest : public EncoderTest, public ::testing::WithParamInterface<CreationCase> {};

// Each route logs its messages, leaves an encoder only on success, and tells
// the host once, on the task pumper's thread, which kind it took.
TEST_P(EncoderCreationTest, RouteMessagesAndTheSingleKindReport) {
  const CreationCase& c = GetParam();
  factory().SetKindAvailable(kHardware, c.hardware_available);
  factory().SetKindAvailable(kSoftware, c.software_available);
  factory().SetHandOutPlainEncoder(c.plain_encoder);
  fakes::EncoderBehaviour behaviour;
  behaviour.init_result = c.init_result;
  behaviour.set_info_result = c.set_info_result;
  factory().SetBehaviour(behaviour);
  CreateAndInit();

  EXPECT_EQ(peer().CreateVideoEncoder(c.use_hardware), c.result);
  EXPECT_THAT(factory().requested_kinds(), ElementsAreArray(c.requested));
  EXPECT_THAT(EncoderLines(), ElementsAreArray(c.lines));
  EXPECT_EQ(peer().video_encoder() != nullptr, c.result);

  // The log is shared with the fake encoder and outlives it, so operations up to "Deleted" can be
  // read after a failed route.
  const std::shared_ptr<fakes::EncoderLog> encoder = factory().last_encoder();
  if (c.encoder_ops.empty()) {
    EXPECT_EQ(encoder, nullptr);
  } else {
    ASSERT_NE(encoder, nullptr);
    EXPECT_THAT(encoder->Ops(), ElementsAreArray(c.encoder_ops));
    // Checked on failing routes too: initialisation happens once, with the log folder and file
    // name, whatever it returns.
    const std::vector<fakes::InitEncoderCall> inits = encoder->init_calls();
    ASSERT_EQ(inits.size(), 1u);
    EXPECT_EQ(inits[0].folder, GetLogFilePath());
    EXPECT_EQ(inits[0].file_name, L"veldra_video_encoder.log");
  }

  // Flushes the queue; without this the report might not have arrived when it is counted.
  const std::thread::id pumper = RunPostedTasks();
  const std::vector<fakes::ControllerNotification> reports = notify_.NotificationsOf("OnEncoderKind");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value, c.reported_kind);
  EXPECT_EQ(reports[0].thread, pumper);
  EXPECT_NE(reports[0].thread, std::this_thread::get_id());
}

// No SetEncoderInfo: either initialisation failed, or the initialised object turned out not to be
// a video encoder.
const std::vector<std::string> kDestroyedAfterInit = {"InitEncoder", "DestroyEncoder", "Deleted"};

// The seven flags follow the order of the struct's fields. In HardwareMissingSoftwareTaken,
// hardware is wanted but unavailable and software is available, so both kinds are requested, one
// 30000 line is logged and software is reported. Only a missing hardware encoder leads to the
// software attempt: NotAVideoEncoder and SetInfoFails have software available, yet request
// hardware alone and fail. The first field becomes part of the test's name, so it must be unique
// and alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Routes, EncoderCreationTest,
    ::testing::Values(
        CreationCase{"Hardware", true, true, true, false, true, true, true, {kHardware}, {}, kHardware, kReadyOps},
        CreationCase{"HardwareMissingSoftwareTaken",
                     true, false, true, false, true, true, true,
                     {kHardware, kSoftware},
                     {kHardMissing},
                     kSoftware,
                     kReadyOps},
        CreationCase{"SoftwareOnly", false, true, true, false, true, true, true, {kSoftware}, {}, kSoftware,
                     kReadyOps},
        CreationCase{"NeitherAvailable",
                     true, false, false, false, true, true, false,
                     {kHardware, kSoftware},
                     {kHardMissing, {40000, kFnCreate, L"Create cpu soft encoder codec failed."}, kReleased},
                     kSoftware,
                     {}},
        CreationCase{"InitFails",
                     false, true, true, false, false, true, false,
                     {kSoftware},
                     {{40000, kFnCreate, L"Init video encoder failed."}, kReleased},
                     kSoftware,
                     kDestroyedAfterInit},
        CreationCase{"NotAVideoEncoder",
                     true, true, true, true, true, true, false,
                     {kHardware},
                     {{40000, kFnCreate, L"Cloud not transfer to sub_video_encoder obj."}, kReleased},
                     kHardware,
                     kDestroyedAfterInit},
        CreationCase{"SetInfoFails",
                     true, true, true, false, true, false, false,
                     {kHardware},
                     {{40000, kFnCreate, L"Set encoder info failed."}, kReleased},
                     kHardware,
                     {"InitEncoder", "SetEncoderInfo", "DestroyEncoder", "Deleted"}}),
    [](const ::testing::TestParamInfo<CreationCase>& param_info) { return std::string(param_info.param.name); });

// Without the factory or the configuration source nothing is tried, logged or
// reported.
TEST_F(EncoderTest, MissingFactoryOrConfigurationSourceFailsSilently) {
  for (int32_t absent : {orvane::kHostObjectEncoderFactory, orvane::kHostObjectVideoConfigSource}) {
    SCOPED_TRACE(absent);
    host_.SetAbsent(absent);
    CreateAndInit();
    EXPECT_FALSE(peer().CreateVideoEncoder(true));
    EXPECT_THAT(EncoderLines(), IsEmpty());
    // Gives a wrongly posted report time to arrive before the sink is checked for being empty.
    RunPostedTasks();
    EXPECT_THAT(notify_.NotificationsOf("OnEncoderKind"), IsEmpty());
    // Each pass needs a controller of its own, made while its one object is absent; the object is
    // restored only once this controller is gone.
    Release();
    host_.Restore(absent);
    // Keeps this pass's lines, including any from the release, out of the next pass's check.
    log_.Clear();
  }
  EXPECT_THAT(factory().requested_kinds(), IsEmpty());
}

// An encoder already held is kept whatever kind the second call wants: hardware is made first,
// then software is asked for, and the factory sees only the hardware request.
TEST_F(EncoderTest, ASecondCreationReusesTheEncoderWithoutAReport) {
  CreateAndInit();
  ASSERT_TRUE(peer().CreateVideoEncoder(true));
  Core::Encoder* first = peer().video_encoder();
  log_.Clear();
  EXPECT_TRUE(peer().CreateVideoEncoder(false));
  EXPECT_THAT(EncoderLines(), ElementsAre(Line{30000, kFnCreate, L"Aleray has video encoder, so ignore."}));
  EXPECT_EQ(peer().video_encoder(), first);
  EXPECT_THAT(factory().requested_kinds(), ElementsAre(kHardware));
  RunPostedTasks();
  EXPECT_EQ(notify_.NotificationsOf("OnEncoderKind").size(), 1u);
}

// The encoder is told the configuration's frame-rate numerator, encoder size
// and bit rate; the configuration source got a record filled with the
// defaults.
TEST_F(EncoderTest, TheHostConfigurationReachesTheEncoderInfo) {
  // The values are chosen to tell the sources apart: 50/2 would give 25 if divided, and the
  // encoder size differs from the video size. The encoder must get 50 and 1280x720; the division
  // belongs to the start request.
  LiveVideoConfig config;
  config.fps_num = 50;
  config.fps_den = 2;
  config.video_width = 1920;
  config.video_height = 1080;
  config.encoder_width = 1280;
  config.encoder_height = 720;
  config.bit_rate = 2500;
  host_.video_config().SetConfig(config);
  CreateAndInit();
  ASSERT_TRUE(peer().CreateVideoEncoder(false));

  const std::vector<VideoEncoderInfo> infos = factory().last_encoder()->encoder_infos();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].fps, 50);
  EXPECT_EQ(infos[0].width, 1280);
  EXPECT_EQ(infos[0].height, 720);
  EXPECT_EQ(infos[0].bit_rate, 2500);
  EXPECT_FALSE(infos[0].flag);
  EXPECT_EQ(infos[0].value, 7);

  const std::vector<fakes::ReceivedVideoConfig> received = host_.video_config().received();
  // One creation reads the configuration once. The recorded value is the record as it was passed
  // in, so it shows the defaults and not the 50/2 set above.
  ASSERT_EQ(received.size(), 1u);
  const LiveVideoConfig& d = received[0].value;
  // Widening to int64_t lets fields of different types share one list; the extra parentheses keep
  // the commas from splitting the macro argument.
  EXPECT_THAT((std::vector<int64_t>{d.fps_num, d.fps_den, d.video_width, d.video_height, d.encoder_width,
                                    d.encoder_height, d.flag, d.value_a, d.value_b, d.value_c, d.value_d,
                                    d.bit_rate, d.value_e}),
              ElementsAre(30, 1, 1920, 1080, 1920, 1080, 1, 2, 2, 2, 4, 3000, 0));
}

// The second release finds no encoder: it logs the same line again, but the operations still show
// one DestroyEncoder and one "Deleted".
TEST_F(EncoderTest, ReleaseDestroysTheEncoderOnceAndAlwaysLogs) {
  CreateAndInit();
  ASSERT_TRUE(peer().CreateVideoEncoder(false));
  peer().ReleaseVideoEncoder();
  peer().ReleaseVideoEncoder();
  EXPECT_EQ(peer().video_encoder(), nullptr);
  EXPECT_THAT(EncoderLines(), ElementsAre(kReleased, kReleased));
  EXPECT_THAT(factory().last_encoder()->Ops(), ElementsAre("InitEncoder", "SetEncoderInfo", "DestroyEncoder", "Deleted"));
}

}  // namespace
}  // namespace controller_test
