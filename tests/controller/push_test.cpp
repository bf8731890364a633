// The camera-to-cloud path: SendVeldraVideo stages camera frames, the
// pre-cloud worker converts them to NV12 1920 x 1080, encodes them, hands the
// packets to the cloud object and, when asked, mirrors the picture to the
// virtual camera.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "controller_fixture.h"

namespace controller_test {
namespace {

using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;
using ::testing::ElementsAre;

constexpr char kFnSendVeldraVideo[] = "Service::ServiceVeldra::SendVeldraVideo";
constexpr char kFnSendCloudCustomVideo[] = "Service::ServiceVeldra::SendCloudCustomVideo";
constexpr wchar_t kDestInfoLine[] = L"Init push video dest scale info, format: 2, width: 1920, height: 1080.";
constexpr wchar_t kEncodeFailedLine[] = L"Video encoder encode failed.";
constexpr wchar_t kLossLine[] = L"Loss camera video frame data to cloud.";

// A camera frame that owns its planes.
struct CameraFrame {
  std::vector<std::vector<uint8_t>> planes;
  VideoFrameData data{};
};

// NV12 with a luma ramp and interleaved chroma that differ from row to row.
CameraFrame Nv12Frame(uint32_t width, uint32_t height, int64_t timestamp) {
  CameraFrame frame;
  frame.planes.resize(2);
  frame.planes[0].resize(size_t{width} * height);
  frame.planes[1].resize(size_t{width} * height / 2);
  for (size_t i = 0; i < frame.planes[0].size(); ++i) frame.planes[0][i] = static_cast<uint8_t>(i * 7 + i / width);
  for (size_t i = 0; i < frame.planes[1].size(); ++i) frame.planes[1][i] = static_cast<uint8_t>(200 - i * 3);
  frame.data.format = kVideoFormatNV12;
  frame.data.width = width;
  frame.data.height = height;
  frame.data.timestamp = timestamp;
  for (int i = 0; i < 2; ++i) {
    frame.data.data[i] = frame.planes[i].data();
    frame.data.line_size[i] = width;
  }
  return frame;
}

// I420 of one colour: every conversion and scale of it gives the same colour.
CameraFrame UniformI420Frame(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v,
                             int64_t timestamp) {
  CameraFrame frame;
  const size_t luma = size_t{width} * height;
  frame.planes = {std::vector<uint8_t>(luma, y), std::vector<uint8_t>(luma / 4, u),
                  std::vector<uint8_t>(luma / 4, v)};
  frame.data.format = kVideoFormatI420;
  frame.data.width = width;
  frame.data.height = height;
  frame.data.timestamp = timestamp;
  const uint32_t line_sizes[3] = {width, width / 2, width / 2};
  for (int i = 0; i < 3; ++i) {
    frame.data.data[i] = frame.planes[i].data();
    frame.data.line_size[i] = line_sizes[i];
  }
  return frame;
}

template <typename T>
std::vector<uint8_t> BytesOf(const T& record) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), static_cast<const void*>(&record), sizeof(T));
  return bytes;
}

template <typename T>
void PutAt(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

class PushTest : public ControllerTest {
 protected:
  // A controller whose job the cloud has confirmed, so frames are encoded.
  void StartRunningJob() {
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(InitController(), 0);
    RequestJob();
    ConfirmJob();
  }
  void RequestJob() {
    StartJobArgs args{};
    args.values[0] = 1;
    ASSERT_EQ(controller()->StartJob(&args), 0);
  }
  void ConfirmJob() {
    ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kCallingThread, nullptr));
    ASSERT_TRUE(peer().job_started());
  }

  // Hands a frame over and waits until the worker is done with it.
  int32_t Push(const VideoFrameData& frame, bool to_virtual_camera = false) {
    const int32_t result = controller()->SendVeldraVideo(&frame, to_virtual_camera);
    EXPECT_TRUE(WaitUntil([this] { return peer().pre_cloud_ready(); }));
    return result;
  }

  // Hands over a 64 x 64 NV12 frame of timestamp 1 and keeps the worker
  // inside its encode until `gate` opens.
  void HoldTheWorkerInAnEncode(fakes::Gate& gate) {
    gate.Close();
    const CameraFrame held = Nv12Frame(64, 64, 1);
    ASSERT_EQ(controller()->SendVeldraVideo(&held.data, false), 0);
    ASSERT_TRUE(gate.WaitEntered(1));
  }

  fakes::EncoderLog& encoder() { return *host_.encoder_factory().last_encoder(); }
  fakes::FakeVirtualCameraItem& camera() { return host_.operator_manager().virtual_camera(); }
  size_t CountOf(const std::wstring& text, int level) const {
    size_t count = 0;
    for (const fakes::CapturedLogLine& line : log_.lines()) count += line.text == text && line.level == level;
    return count;
  }
};

// The source already is the picture the encoder wants: no conversion, and
// the encoder reads the staged planes themselves.
TEST_F(PushTest, Nv12AtTheDestinationSizeIsEncodedFromTheSourceBuffer) {
  StartRunningJob();
  const CameraFrame frame = Nv12Frame(1920, 1080, 5000);
  ASSERT_EQ(Push(frame.data), 0);

  const std::vector<fakes::EncodeCall> encodes = encoder().encodes();
  ASSERT_EQ(encodes.size(), 1u);
  const VideoTmpData& source = peer().push_video_data_src_tmp();
  EXPECT_EQ(encodes[0].data[0], source.data[0]);
  EXPECT_EQ(encodes[0].data[1], source.data[1]);
  EXPECT_EQ(encodes[0].data[2], nullptr);
  EXPECT_EQ(encodes[0].line_size[0], 1920u);
  EXPECT_EQ(encodes[0].line_size[1], 1920u);
  EXPECT_EQ(encodes[0].kind, 1);
  EXPECT_EQ(encodes[0].timestamp, 5000);
  EXPECT_EQ(encodes[0].first_bytes[0],
            std::vector<uint8_t>(frame.planes[0].begin(), frame.planes[0].begin() + fakes::kEncodeSampleBytes));
  EXPECT_EQ(encodes[0].first_bytes[1],
            std::vector<uint8_t>(frame.planes[1].begin(), frame.planes[1].begin() + fakes::kEncodeSampleBytes));
  // The destination is prepared all the same, and the packet went out.
  EXPECT_NE(peer().push_video_data_dest_tmp().data[0], nullptr);
  EXPECT_THAT(TextsOf(kFnSendCloudCustomVideo), ElementsAre(kDestInfoLine));
  EXPECT_EQ(cloud()->CallsOf("SendVideoPacket").size(), 1u);
  EXPECT_EQ(camera().frame_count(), 0u);
}

// I420 of another size goes through conversion and scaling into the
// destination, which is encoded and (type 0) mirrored to the virtual camera.
TEST_F(PushTest, I420IsConvertedScaledEncodedAndMirroredFromTheDestination) {
  StartRunningJob();
  const CameraFrame frame = UniformI420Frame(1280, 720, 0x51, 0x5a, 0xf0, 7000);
  ASSERT_EQ(Push(frame.data, /*to_virtual_camera=*/true), 0);

  const VideoTmpData& dest = peer().push_video_data_dest_tmp();
  const std::vector<fakes::EncodeCall> encodes = encoder().encodes();
  ASSERT_EQ(encodes.size(), 1u);
  EXPECT_EQ(encodes[0].data[0], dest.data[0]);
  EXPECT_EQ(encodes[0].data[1], dest.data[1]);
  EXPECT_EQ(encodes[0].line_size[0], 1920u);
  EXPECT_EQ(encodes[0].line_size[1], 1920u);

  const std::vector<fakes::SentVideoFrame> sent = camera().frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].data[0], dest.data[0]);
  EXPECT_EQ(sent[0].data[1], dest.data[1]);
  EXPECT_EQ(sent[0].kind, 1);
  EXPECT_EQ(sent[0].timestamp, 7000);
  EXPECT_EQ(sent[0].thread, encodes[0].thread);  // the pre-cloud worker
  EXPECT_NE(sent[0].thread, std::this_thread::get_id());
  // The whole 1920 x 1080 NV12 picture has the frame's colour.
  ASSERT_EQ(sent[0].planes[0].size(), size_t{1920} * 1080);
  ASSERT_EQ(sent[0].planes[1].size(), size_t{1920} * 540);
  EXPECT_EQ(sent[0].planes[0], std::vector<uint8_t>(size_t{1920} * 1080, 0x51));
  std::vector<uint8_t> chroma(size_t{1920} * 540);
  for (size_t i = 0; i < chroma.size(); ++i) chroma[i] = i % 2 == 0 ? 0x5a : 0xf0;
  EXPECT_EQ(sent[0].planes[1], chroma);
}

// Which video types let the pushed picture reach the virtual camera.
struct MirrorCase {
  const char* name;
  int32_t type;
  bool to_virtual_camera;
  bool mirrored;
};

void PrintTo(const MirrorCase& c, std::ostream* os) { *os << c.name; }

class PushMirrorTest : public PushTest, public ::testing::WithParamInterface<MirrorCase> {};

TEST_P(PushMirrorTest, MirrorFollowsTheFlagAndTheVideoType) {
  const MirrorCase& c = GetParam();
  StartRunningJob();
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(c.type), 0);
  const CameraFrame frame = Nv12Frame(1920, 1080, 9000);
  ASSERT_EQ(Push(frame.data, c.to_virtual_camera), 0);
  ASSERT_EQ(encoder().encode_count(), 1u);
  const std::vector<fakes::SentVideoFrame> sent = camera().frames();
  ASSERT_EQ(sent.size(), c.mirrored ? 1u : 0u);
  if (c.mirrored) {
    EXPECT_EQ(sent[0].data[0], peer().push_video_data_src_tmp().data[0]);
    EXPECT_EQ(sent[0].timestamp, 9000);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PushMirrorTest,
                         ::testing::Values(MirrorCase{"None", 0, true, true},
                                           MirrorCase{"Camera", 1, true, true},
                                           MirrorCase{"Pull", 2, true, false},
                                           MirrorCase{"OtherValue", 5, true, true},
                                           MirrorCase{"NotAsked", 0, false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Before the cloud confirms the job the encoder exists, but frames are only
// staged; none counts as an encode failure.
TEST_F(PushTest, FramesBeforeTheJobStartedAreStagedButNotEncoded) {
  fakes::EncoderBehaviour no_output;
  no_output.encode_gives_output = false;
  host_.encoder_factory().SetBehaviour(no_output);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(InitController(), 0);
  RequestJob();
  ASSERT_FALSE(peer().job_started());

  CameraFrame frame = Nv12Frame(64, 64, 0);
  for (int i = 0; i < 1001; ++i) {
    frame.data.timestamp = 100 + i;
    ASSERT_EQ(Push(frame.data), 0);
    ASSERT_EQ(peer().pre_cloud_staged().timestamp, 100 + i);
  }
  EXPECT_EQ(peer().pre_cloud_staged().width, 64u);
  EXPECT_EQ(encoder().encode_count(), 0u);
  EXPECT_TRUE(cloud()->CallsOf("SendVideoPacket").empty());

  // Had those frames counted, this first real failure would be the 1002nd.
  ConfirmJob();
  ASSERT_EQ(Push(frame.data), 0);
  EXPECT_EQ(encoder().encode_count(), 1u);
  EXPECT_EQ(CountOf(kEncodeFailedLine, 40000), 0u);
}

// An encode that fails or yields nothing sends nothing; the message is written
// once per 1001 such encodes.
struct EncodeFailureCase {
  const char* name;
  bool encode_result;
  bool gives_output;
};

void PrintTo(const EncodeFailureCase& c, std::ostream* os) { *os << c.name; }

class PushEncodeFailureTest : public PushTest, public ::testing::WithParamInterface<EncodeFailureCase> {};

TEST_P(PushEncodeFailureTest, TheThousandAndFirstFailureLogsOnce) {
  fakes::EncoderBehaviour behaviour;
  behaviour.encode_result = GetParam().encode_result;
  behaviour.encode_gives_output = GetParam().gives_output;
  host_.encoder_factory().SetBehaviour(behaviour);
  StartRunningJob();
  const CameraFrame frame = Nv12Frame(64, 64, 1);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(Push(frame.data), 0);
  EXPECT_EQ(CountOf(kEncodeFailedLine, 40000), 0u);
  ASSERT_EQ(Push(frame.data), 0);
  EXPECT_EQ(encoder().encode_count(), 1001u);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnSendCloudCustomVideo);
  ASSERT_EQ(lines.size(), 2u);  // the destination line of the first frame, then the failure
  EXPECT_EQ(lines[1].text, kEncodeFailedLine);
  EXPECT_EQ(lines[1].level, 40000);
  EXPECT_TRUE(cloud()->CallsOf("SendVideoPacket").empty());
  EXPECT_EQ(host_.statistics().CountFor(14), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, PushEncodeFailureTest,
                         ::testing::Values(EncodeFailureCase{"NoOutput", true, false},
                                           EncodeFailureCase{"EncodeFails", false, false}),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// What the encoder is given and what the cloud receives, byte for byte.
TEST_F(PushTest, PacketRecordsAreBuiltByteForByte) {
  fakes::EncoderBehaviour behaviour;
  behaviour.output_bytes = {0x00, 0x00, 0x01, 0x67, 0x42};
  behaviour.output_pts = 0x1122334455667788;
  behaviour.output_dts = 0x0102030405060708;
  behaviour.output_frame_flags = 0x7a;
  host_.encoder_factory().SetBehaviour(behaviour);
  StartRunningJob();
  const int64_t capture_time = 0x0000000c0000000d;
  const CameraFrame frame = Nv12Frame(1920, 1080, capture_time);
  ASSERT_EQ(Push(frame.data), 0);

  // The encoder's packet before the call: zero but for 30, 1, 1 and the
  // capture time.
  const std::vector<fakes::EncodeCall> encodes = encoder().encodes();
  ASSERT_EQ(encodes.size(), 1u);
  std::vector<uint8_t> prefilled(sizeof(EncodedVideoPacket), 0);
  PutAt<int32_t>(prefilled, offsetof(EncodedVideoPacket, param_a), 30);
  PutAt<int32_t>(prefilled, offsetof(EncodedVideoPacket, param_b), 1);
  PutAt<int32_t>(prefilled, offsetof(EncodedVideoPacket, param_c), 1);
  PutAt<int64_t>(prefilled, offsetof(EncodedVideoPacket, capture_time), capture_time);
  EXPECT_EQ(BytesOf(encodes[0].packet), prefilled);

  // The cloud's record: flags, data, size, the two time values and the
  // capture time; the alignment bytes (12 to 15 in the 40-byte layout) are 0.
  const std::vector<fake_veldra::CloudCall> packets = cloud()->CallsOf("SendVideoPacket");
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].record.size(), sizeof(VideoPacketInfo));
  EXPECT_EQ(packets[0].thread, encodes[0].thread);
  std::vector<uint8_t> expected(sizeof(VideoPacketInfo), 0);
  PutAt<int32_t>(expected, offsetof(VideoPacketInfo, frame_flags), 0x7a);
  constexpr size_t kPointerBytes = sizeof(void*);
  std::memcpy(expected.data() + offsetof(VideoPacketInfo, data),
              packets[0].record.data() + offsetof(VideoPacketInfo, data), kPointerBytes);
  PutAt<uint32_t>(expected, offsetof(VideoPacketInfo, size), 5);
  PutAt<int64_t>(expected, offsetof(VideoPacketInfo, pts), 0x1122334455667788);
  PutAt<int64_t>(expected, offsetof(VideoPacketInfo, dts), 0x0102030405060708);
  PutAt<int64_t>(expected, offsetof(VideoPacketInfo, capture_time), capture_time);
  EXPECT_EQ(packets[0].record, expected);
  EXPECT_EQ(packets[0].payload, behaviour.output_bytes);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(packets[0].record.size(), 40u);
    EXPECT_EQ(std::vector<uint8_t>(packets[0].record.begin() + 12, packets[0].record.begin() + 16),
              std::vector<uint8_t>(4, 0));
  }
}

// Every statistic of the path under its key, with a frozen clock moved by
// hand; the cloud object is missing, and key 40 is reported all the same.
TEST_F(PushTest, StatisticsAreReportedUnderTheirKeysAlsoWithoutACloudObject) {
  ManualClock clock;
  cloud()->SetCreateFails(true);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(peer().veldra(), nullptr);
  ASSERT_TRUE(peer().CreateVideoEncoder(false));
  peer().set_job_started(true);

  clock.Set(10000);
  CameraFrame frame = Nv12Frame(1920, 1080, 10000 - 10);
  ASSERT_EQ(Push(frame.data, /*to_virtual_camera=*/true), 0);
  clock.Set(11000);
  frame.data.timestamp = 11000 - 30;
  ASSERT_EQ(Push(frame.data, /*to_virtual_camera=*/true), 0);

  fakes::FakeStatistics& stats = host_.statistics();
  EXPECT_THAT(stats.ValuesFor(31), ElementsAre(1.0));  // calls per second
  EXPECT_THAT(stats.ValuesFor(36), ElementsAre(0.0));  // conversion time
  EXPECT_THAT(stats.ValuesFor(33), ElementsAre(0.0));  // encode time
  EXPECT_THAT(stats.ValuesFor(14), ElementsAre(1.0));  // encoded frames per second
  EXPECT_THAT(stats.ValuesFor(40), ElementsAre(20.0));  // capture to hand-over: (10 + 30) / 2
  EXPECT_THAT(stats.ValuesFor(37), ElementsAre(0.0));  // conversion to mirror
  EXPECT_THAT(stats.ValuesFor(41), ElementsAre(20.0));  // capture to mirror
  EXPECT_EQ(camera().frame_count(), 2u);
  EXPECT_TRUE(cloud()->CallsOf("SendVideoPacket").empty());
}

// A frame whose source buffer cannot be prepared does not keep the slot.
// A frame that cannot be staged (a format without a layout, a frame of no
// size) answers 8 and frees the slot: the next good frame is encoded.
TEST_F(PushTest, FailedSourcePreparationLeavesTheSlotFree) {
  StartRunningJob();
  struct Spoil {
    const char* name;
    void (*apply)(VideoFrameData& frame);
    std::vector<std::wstring> lines;
  };
  const Spoil spoils[] = {
      {"format none", [](VideoFrameData& f) { f.format = kVideoFormatNone; }, {L"Init veldra src data failed."}},
      {"zero height", [](VideoFrameData& f) { f.height = 0; },
       {L"Invalid video frame data: format 2, 64 x 0, line size 64 (size).", L"Init veldra src data failed."}},
  };
  size_t encoded = 0;
  for (const Spoil& spoil : spoils) {
    SCOPED_TRACE(spoil.name);
    log_.Clear();
    CameraFrame frame = Nv12Frame(64, 64, 1);
    spoil.apply(frame.data);
    EXPECT_EQ(controller()->SendVeldraVideo(&frame.data, false), 8);
    const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnSendVeldraVideo);
    ASSERT_EQ(lines.size(), spoil.lines.size());
    for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].text, spoil.lines[i]);
    EXPECT_EQ(lines.back().level, 40000);
    EXPECT_TRUE(peer().pre_cloud_ready());

    ASSERT_EQ(Push(Nv12Frame(64, 64, 2).data), 0);
    EXPECT_EQ(encoder().encode_count(), ++encoded);
  }
}

// The wake-up of a stop finds no staged frame: nothing is encoded or sent.
TEST_F(PushTest, StopWithoutAStagedFrameEncodesNothing) {
  StartRunningJob();
  CameraFrame frame = Nv12Frame(64, 64, 1);
  frame.data.format = kVideoFormatNone;
  EXPECT_EQ(controller()->SendVeldraVideo(&frame.data, false), 8);
  peer().UnInit();
  EXPECT_EQ(host_.encoder_factory().last_encoder()->encode_count(), 0u);
  EXPECT_TRUE(cloud()->CallsOf("SendVideoPacket").empty());
}

TEST_F(PushTest, MissingFrameIsRejected) {
  ASSERT_NE(Create(), nullptr);
  EXPECT_EQ(controller()->SendVeldraVideo(nullptr, true), 1);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnSendVeldraVideo);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"Invalid video_frame_data args-veldra.");
  EXPECT_EQ(lines[0].level, 30000);
  EXPECT_FALSE(peer().push_to_virtual_camera());
}

// While the worker is inside an encode every frame is dropped at once and
// touches nothing; the 101st drop logs, and the slot is free again after.
TEST_F(PushTest, FramesArrivingWhileTheWorkerIsBusyAreDropped) {
  StartRunningJob();
  fakes::Gate& gate = host_.encoder_factory().encode_gate();
  ASSERT_NO_FATAL_FAILURE(HoldTheWorkerInAnEncode(gate));

  const CameraFrame other = Nv12Frame(1280, 720, 2);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(controller()->SendVeldraVideo(&other.data, true), 0);
  EXPECT_EQ(CountOf(kLossLine, 30000), 0u);
  ASSERT_EQ(controller()->SendVeldraVideo(&other.data, false), 0);
  EXPECT_EQ(CountOf(kLossLine, 30000), 1u);
  EXPECT_EQ(peer().pre_cloud_staged().timestamp, 1);
  EXPECT_EQ(peer().pre_cloud_staged().width, 64u);

  gate.Open();
  ASSERT_TRUE(WaitUntil([this] { return peer().pre_cloud_ready(); }));
  ASSERT_EQ(Push(other.data), 0);
  EXPECT_EQ(encoder().encode_count(), 2u);
  EXPECT_EQ(peer().pre_cloud_staged().width, 1280u);
}

// A frame that cannot be read safely is refused whether or not the worker is
// busy: the host gets the same answer for it, and it is not a loss (its own
// line comes first and then once per 101).
TEST_F(PushTest, UnusableFrameIsRefusedAlsoWhileTheWorkerIsBusy) {
  StartRunningJob();
  fakes::Gate& gate = host_.encoder_factory().encode_gate();
  ASSERT_NO_FATAL_FAILURE(HoldTheWorkerInAnEncode(gate));

  CameraFrame bad = Nv12Frame(64, 64, 2);
  bad.data.line_size[0] = 32;
  for (int i = 0; i < 102; ++i) EXPECT_EQ(controller()->SendVeldraVideo(&bad.data, false), 1);
  EXPECT_EQ(CountOf(kLossLine, 30000), 0u);
  EXPECT_EQ(CountOf(L"Invalid video frame data: format 2, 64 x 64, line size 32 (line size).", 30000), 2u);
  EXPECT_EQ(peer().pre_cloud_staged().timestamp, 1);

  gate.Open();
  ASSERT_TRUE(WaitUntil([this] { return peer().pre_cloud_ready(); }));
  EXPECT_EQ(encoder().encode_count(), 1u);
}

// The destination is prepared again only for a new format or size, and after
// a change of the video type.
TEST_F(PushTest, DestinationIsPreparedAgainOnlyWhenTheSourceChanges) {
  StartRunningJob();
  const CameraFrame small = Nv12Frame(640, 480, 1);
  const CameraFrame large = Nv12Frame(1280, 720, 2);
  ASSERT_EQ(Push(small.data), 0);
  ASSERT_EQ(Push(small.data), 0);
  EXPECT_EQ(TextsOf(kFnSendCloudCustomVideo).size(), 1u);
  ASSERT_EQ(Push(large.data), 0);
  ASSERT_EQ(Push(large.data), 0);
  EXPECT_EQ(TextsOf(kFnSendCloudCustomVideo).size(), 2u);
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(0), 0);
  ASSERT_EQ(Push(large.data), 0);
  EXPECT_THAT(TextsOf(kFnSendCloudCustomVideo), ElementsAre(kDestInfoLine, kDestInfoLine, kDestInfoLine));
  EXPECT_EQ(encoder().encode_count(), 5u);
}

}  // namespace
}  // namespace controller_test
