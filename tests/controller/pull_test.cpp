// The pull stream: video the cloud sends back reaches the host's sink, the
// applet item and, with the pulled video type, the virtual camera; audio
// reaches the sink and its rate the statistics object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <libyuv/convert_from.h>
#include <libyuv/scale.h>

#include "../frames/nv12_scale_reference.h"
#include "controller_fixture.h"

namespace controller_test {
namespace {

using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr char kFnVideoDataCallback[] = "Service::ServiceVeldra::VideoDataCallback";
constexpr char kFnAudioDataCallback[] = "Service::ServiceVeldra::AudioDataCallback";
constexpr char kFnFormatYUV[] = "Service::ServiceVeldra::FormatYUVToVirtualCamera";
constexpr char kFnConvertVideoFormatCloud[] = "Service::ServiceVeldra::ConvertVideoFormatCloud";

// A pulled video record that owns its bytes (data_size is their number).
struct PulledFrame {
  std::vector<uint8_t> bytes;
  VideoDataInfo info{};
};

PulledFrame MakePulled(int32_t format, uint32_t width, uint32_t height, size_t data_size, uint32_t timestamp = 0) {
  PulledFrame frame;
  frame.bytes.resize(data_size);
  for (size_t i = 0; i < data_size; ++i) frame.bytes[i] = static_cast<uint8_t>(i * 13 + i / 1920);
  frame.info.format = format;
  frame.info.width = width;
  frame.info.height = height;
  frame.info.timestamp = timestamp;
  frame.info.data_size = static_cast<uint32_t>(data_size);
  frame.info.data = data_size == 0 ? nullptr : frame.bytes.data();
  return frame;
}

// A YUV record of the size its format needs.
PulledFrame MakeYuv(int32_t format, uint32_t width, uint32_t height, uint32_t timestamp = 0) {
  return MakePulled(format, width, height, size_t{width} * height * 3 / 2, timestamp);
}

class PullTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(InitController(), 0);
  }

  void Pull(const PulledFrame& frame) { cloud_notify()->VideoDataCallback(&frame.info); }

  // The pulled path's staging record holds every row of the I420 frame, the
  // rows a downscale skips too.
  void ExpectStagedWhole(const PulledFrame& frame, uint32_t width, uint32_t height) {
    const VideoTmpData& staged = peer().pull_virtual_camera_video_data_src_tmp();
    const uint8_t* y_plane = frame.bytes.data();
    const uint8_t* u_plane = y_plane + size_t{width} * height;
    const uint8_t* v_plane = u_plane + size_t{width} * height / 4;
    const uint8_t* planes[3] = {y_plane, u_plane, v_plane};
    for (int p = 0; p < 3; ++p) {
      const uint32_t bytes = p == 0 ? width : width / 2, rows = p == 0 ? height : height / 2;
      ASSERT_NE(staged.data[p], nullptr);
      size_t wrong_rows = 0;
      for (uint32_t r = 0; r < rows; ++r) {
        const uint8_t* row = staged.data[p] + size_t{r} * staged.line_size[p];
        wrong_rows += std::memcmp(row, planes[p] + size_t{r} * bytes, bytes) != 0;
      }
      EXPECT_EQ(wrong_rows, 0u) << "plane " << p;
    }
  }
  fakes::FakeVirtualCameraItem& camera() { return host_.operator_manager().virtual_camera(); }
  fakes::FakeAppletItem& applet() { return *host_.operator_manager().last_applet_item(); }
  fakes::FakeStatistics& stats() { return host_.statistics(); }

  // The thread the task pumper runs on; every task posted before has run
  // when this returns.
  std::thread::id DrainTasks() {
    // Shared with the task: the latch outlives its last use on the pumper.
    auto ran = std::make_shared<fakes::Latch>();
    auto thread = std::make_shared<std::thread::id>();
    peer().PostTask([ran, thread] {
      *thread = std::this_thread::get_id();
      ran->CountDown();
    });
    EXPECT_TRUE(ran->Wait());
    return *thread;
  }

  ManualClock clock_;
};

// The arrival-rate logs: the first report at the 1001st call covers one
// interval less than its calls; an average below 1 ms reports 0 fps.
struct RateLogCase {
  const char* name;
  bool audio;
  int64_t interval_ms;
  const wchar_t* first;
  const wchar_t* second;
};

void PrintTo(const RateLogCase& c, std::ostream* os) { *os << c.name; }

class PullRateLogTest : public PullTest, public ::testing::WithParamInterface<RateLogCase> {};

TEST_P(PullRateLogTest, ReportsOncePer1001Calls) {
  const RateLogCase& c = GetParam();
  const PulledFrame frame = MakeYuv(kCloudVideoFormatNV12, 2, 2);
  const AudioDataInfo audio{1, 2, 3, 0.5f};
  const char* function = c.audio ? kFnAudioDataCallback : kFnVideoDataCallback;
  const wchar_t* fragment = c.audio ? L"Pull Stream audio" : L"Pull Stream video";
  for (int64_t i = 0; i < 2002; ++i) {
    clock_.Set(1000 + i * c.interval_ms);
    if (c.audio) {
      cloud_notify()->AudioDataCallback(&audio);
    } else {
      Pull(frame);
    }
    if (i == 999) {
      ASSERT_EQ(log_.CountContaining(fragment), 0u);
    }
    if (i == 1000) {
      ASSERT_EQ(log_.CountContaining(fragment), 1u);
    }
  }
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(fragment);
  ASSERT_EQ(lines.size(), 2u);
  const std::wstring prefix = std::wstring(fragment) + L" real per elapsed time: ";
  EXPECT_EQ(lines[0].text, prefix + c.first);
  EXPECT_EQ(lines[1].text, prefix + c.second);
  for (const fakes::CapturedLogLine& line : lines) {
    EXPECT_EQ(line.level, 20000);
    EXPECT_EQ(line.function, function);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PullRateLogTest,
    ::testing::Values(RateLogCase{"VideoEvery40Ms", false, 40, L"39 ms, 25 fps.", L"40 ms, 25 fps."},
                      RateLogCase{"AudioEvery20Ms", true, 20, L"19 ms, 52 fps.", L"20 ms, 50 fps."},
                      RateLogCase{"VideoAllAtOnce", false, 0, L"0 ms, 0 fps.", L"0 ms, 0 fps."},
                      RateLogCase{"AudioAllAtOnce", true, 0, L"0 ms, 0 fps.", L"0 ms, 0 fps."}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PullTest, MissingVideoRecordIsLoggedAndNotCounted) {
  for (int i = 0; i < 1001; ++i) cloud_notify()->VideoDataCallback(nullptr);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnVideoDataCallback);
  ASSERT_EQ(lines.size(), 1001u);
  EXPECT_EQ(lines[0].text, L"Invalid pull video_data_info args.");
  EXPECT_EQ(lines[0].level, 30000);
  // Not one of those calls counts for the rate log or key 25.
  clock_.Advance(1000);
  Pull(MakeYuv(kCloudVideoFormatNV12, 2, 2));
  EXPECT_EQ(log_.CountContaining(L"Pull Stream video"), 0u);
  EXPECT_EQ(stats().CountFor(25), 0u);
  EXPECT_EQ(notify_.NotificationsOf("OnVideoData").size(), 1u);
}

// Every record reaches the sink with its format mapped; only I420 and NV12
// go further. The two "UnKnown format" messages differ in level, function
// and full stop.
struct FormatCase {
  const char* name;
  int32_t code;
  int32_t sink_format;
  int32_t applet_code;  // 0: not handed to the applet item
  std::vector<fakes::CapturedLogLine> lines;  // level, function and text only
};

void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

fakes::CapturedLogLine Line(int level, const char* function, const wchar_t* text) {
  fakes::CapturedLogLine line;
  line.level = level;
  line.function = function;
  line.text = text;
  return line;
}

class PullFormatTest : public PullTest, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PullFormatTest, SinkGetsEveryFrameAndOnlyYuvGoesFurther) {
  const FormatCase& c = GetParam();
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  const PulledFrame frame = MakePulled(c.code, 4, 4, 24, 77);
  Pull(frame);

  const std::vector<fakes::ControllerNotification> sink = notify_.NotificationsOf("OnVideoData");
  ASSERT_EQ(sink.size(), 1u);
  EXPECT_EQ(sink[0].thread, std::this_thread::get_id());
  EXPECT_EQ(sink[0].video.timestamp, 77u);
  EXPECT_EQ(sink[0].video.data, frame.info.data);
  EXPECT_EQ(sink[0].video.data_size, 24u);
  EXPECT_EQ(sink[0].video.width, 4u);
  EXPECT_EQ(sink[0].video.height, 4u);
  EXPECT_EQ(sink[0].video.format, c.sink_format);

  std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"UnKnown format");
  ASSERT_EQ(lines.size(), c.lines.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i].level, c.lines[i].level);
    EXPECT_EQ(lines[i].function, c.lines[i].function);
    EXPECT_EQ(lines[i].text, c.lines[i].text);
  }

  const std::vector<fakes::AppletVideoData> applet_frames = applet().video_data();
  ASSERT_EQ(applet_frames.size(), c.applet_code != 0 ? 1u : 0u);
  if (c.applet_code != 0) {
    EXPECT_EQ(applet_frames[0].width, 4);
    EXPECT_EQ(applet_frames[0].height, 4);
    EXPECT_EQ(applet_frames[0].format, c.applet_code);
    EXPECT_EQ(applet_frames[0].line_size, 4);
    EXPECT_EQ(applet_frames[0].flags, 0);
    EXPECT_EQ(applet_frames[0].bytes, frame.bytes);
  }
  EXPECT_EQ(camera().frame_count(), c.applet_code != 0 ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PullFormatTest,
    ::testing::Values(
        FormatCase{"I420", 3, 2, 4, {}}, FormatCase{"NV12", 7, 1, 3, {}},
        FormatCase{"Rgba", 19, 0, 0, {Line(40000, kFnVideoDataCallback, L"UnKnown format: 19")}},
        FormatCase{"Packed", 20, 0, 0, {Line(40000, kFnVideoDataCallback, L"UnKnown format: 20")}},
        FormatCase{"Unmapped",
                   5,
                   1,
                   0,
                   {Line(30000, kFnConvertVideoFormatCloud, L"UnKnown format: 5."),
                    Line(40000, kFnVideoDataCallback, L"UnKnown format: 5")}}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PullTest, OnlyThePulledVideoTypeFeedsTheVirtualCamera) {
  const PulledFrame frame = MakeYuv(kCloudVideoFormatNV12, 4, 4);
  for (int32_t type : {0, 1, 5, 2}) {
    ASSERT_EQ(controller()->SetVirtualCameraVideoType(type), 0);
    Pull(frame);
    EXPECT_EQ(camera().frame_count(), type == 2 ? 1u : 0u) << "type " << type;
  }
  EXPECT_EQ(applet().video_data().size(), 4u);
  EXPECT_EQ(notify_.NotificationsOf("OnVideoData").size(), 4u);
}

// A throw from the item on the cloud library's thread stays in the plug-in
// and is logged with its text.
TEST_F(PullTest, ThrowFromTheItemIsCaughtAndLoggedWithItsText) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  camera().SetSendThrows(true);
  Pull(MakeYuv(kCloudVideoFormatNV12, 1920, 1080));
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"item refused");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_EQ(lines[0].function, kFnVideoDataCallback);
}

// NV12 of the destination size is copied into the destination as it is.
TEST_F(PullTest, Nv12AtTheDestinationSizeIsSentAsItCame) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  const PulledFrame frame = MakeYuv(kCloudVideoFormatNV12, 1920, 1080, 0xfffffff0u);
  Pull(frame);

  const std::vector<fakes::SentVideoFrame> sent = camera().frames();
  ASSERT_EQ(sent.size(), 1u);
  const VideoTmpData& dest = peer().virtual_camera_video_data_dest_tmp();
  EXPECT_EQ(sent[0].data[0], dest.data[0]);
  EXPECT_EQ(sent[0].data[1], dest.data[1]);
  EXPECT_EQ(sent[0].line_size[0], 1920u);
  EXPECT_EQ(sent[0].line_size[1], 1920u);
  EXPECT_EQ(sent[0].timestamp, int64_t{0xfffffff0});  // zero-extended
  EXPECT_EQ(sent[0].thread, std::this_thread::get_id());
  const size_t luma = size_t{1920} * 1080;
  EXPECT_EQ(sent[0].planes[0], std::vector<uint8_t>(frame.bytes.begin(), frame.bytes.begin() + luma));
  EXPECT_EQ(sent[0].planes[1], std::vector<uint8_t>(frame.bytes.begin() + luma, frame.bytes.end()));
}

// I420 of another size: to NV12 at its own size in the temporary, then
// scaled to 1920 x 1080. Four quadrants of four colours keep their places.
TEST_F(PullTest, I420OfAnotherSizeGoesThroughTheNv12Temporary) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  constexpr uint32_t kW = 1280;
  constexpr uint32_t kH = 720;
  const uint8_t colours[4][3] = {{20, 40, 60}, {80, 100, 120}, {140, 160, 180}, {200, 220, 240}};
  auto quadrant = [](uint64_t x, uint64_t y, uint64_t w, uint64_t h) { return (y >= h / 2 ? 2 : 0) + (x >= w / 2 ? 1 : 0); };
  PulledFrame frame = MakeYuv(kCloudVideoFormatI420, kW, kH, 500);
  uint8_t* y_plane = frame.bytes.data();
  uint8_t* u_plane = y_plane + kW * kH;
  uint8_t* v_plane = u_plane + kW * kH / 4;
  for (uint32_t y = 0; y < kH; ++y) {
    for (uint32_t x = 0; x < kW; ++x) y_plane[y * kW + x] = colours[quadrant(x, y, kW, kH)][0];
  }
  for (uint32_t y = 0; y < kH / 2; ++y) {
    for (uint32_t x = 0; x < kW / 2; ++x) {
      u_plane[y * kW / 2 + x] = colours[quadrant(x, y, kW / 2, kH / 2)][1];
      v_plane[y * kW / 2 + x] = colours[quadrant(x, y, kW / 2, kH / 2)][2];
    }
  }
  Pull(frame);
  Pull(frame);

  // The temporary is prepared for the frame's own size.
  ConvertTmpData& nv12 = peer().pull_virtual_camera_video_data_nv12_tmp();
  ASSERT_EQ(nv12.width, kW);
  ASSERT_EQ(nv12.height, kH);
  ASSERT_EQ(nv12.line_size[0], kW);

  // The sent picture, away from the quadrant borders (point sampling may
  // shift them by a pixel).
  const std::vector<fakes::SentVideoFrame> sent = camera().frames();
  ASSERT_EQ(sent.size(), 2u);
  const std::vector<uint8_t>& out_y = sent[1].planes[0];
  const std::vector<uint8_t>& out_uv = sent[1].planes[1];
  ASSERT_EQ(out_y.size(), size_t{1920} * 1080);
  ASSERT_EQ(out_uv.size(), size_t{1920} * 540);
  size_t wrong = 0;
  for (uint32_t y = 0; y < 1080; ++y) {
    for (uint32_t x = 0; x < 1920; ++x) {
      if (x + 4 > 960 && x < 964) continue;
      if (y + 4 > 540 && y < 544) continue;
      wrong += out_y[y * 1920 + x] != colours[quadrant(x, y, 1920, 1080)][0];
    }
  }
  for (uint32_t y = 0; y < 540; ++y) {
    for (uint32_t x = 0; x < 960; ++x) {
      if (x + 4 > 480 && x < 484) continue;
      if (y + 4 > 270 && y < 274) continue;
      const uint8_t* pair = &out_uv[y * 1920 + x * 2];
      const uint8_t* colour = colours[quadrant(x, y, 960, 540)];
      wrong += pair[0] != colour[1] || pair[1] != colour[2];
    }
  }
  EXPECT_EQ(wrong, 0u);

  // Both buffers were prepared for the first frame only.
  EXPECT_THAT(TextsOf(kFnFormatYUV),
              ElementsAre(L"Init virtual camera dest scale info, format: 2, width: 1920, height: 1080.",
                          L"Init pull virtual camera src scale info, format: 1, width: 1280, height: 720."));
  Pull(MakeYuv(kCloudVideoFormatI420, 640, 360));
  EXPECT_EQ(TextsOf(kFnFormatYUV).size(), 4u);
  EXPECT_EQ(TextsOf(kFnFormatYUV).back(), L"Init pull virtual camera src scale info, format: 1, width: 640, height: 360.");
  EXPECT_EQ(nv12.width, 640u);
}

// I420 of another size, random bytes: the sent picture is byte for byte the
// whole-picture route, I420ToNV12 at the frame's size then libyuv's NV12Scale
// with kFilterNone, though the conversion runs a strip of rows at a time; and
// the staging record holds the whole frame, the rows a downscale skips too.
TEST_F(PullTest, I420OfAnotherSizeMatchesTheWholePictureRoute) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  struct Size {
    uint32_t width, height;
  };
  // Up, halved, and shrunk to a quarter in height, where row pairs are skipped.
  for (const Size size : {Size{1280, 720}, Size{640, 480}, Size{3840, 2160}, Size{642, 362}, Size{640, 4320}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const uint32_t w = size.width;
    const uint32_t h = size.height;
    PulledFrame frame = MakeYuv(kCloudVideoFormatI420, w, h, 700);
    std::mt19937 random(w + h);
    for (uint8_t& byte : frame.bytes) byte = static_cast<uint8_t>(random());
    const size_t before = camera().frames().size();
    Pull(frame);

    const uint8_t* y_plane = frame.bytes.data();
    const uint8_t* u_plane = y_plane + size_t{w} * h;
    const uint8_t* v_plane = u_plane + size_t{w} * h / 4;
    std::vector<uint8_t> nv12(size_t{w} * h * 3 / 2);
    libyuv::I420ToNV12(y_plane, static_cast<int>(w), u_plane, static_cast<int>(w / 2), v_plane,
                       static_cast<int>(w / 2), nv12.data(), static_cast<int>(w), nv12.data() + size_t{w} * h,
                       static_cast<int>(w), static_cast<int>(w), static_cast<int>(h));
    std::vector<uint8_t> y_out(size_t{1920} * 1080);
    std::vector<uint8_t> uv_out(size_t{1920} * 540);
    frames_test::ReferenceNV12Scale(nv12.data(), static_cast<int>(w), nv12.data() + size_t{w} * h,
                                    static_cast<int>(w), static_cast<int>(w), static_cast<int>(h), y_out.data(), 1920,
                                    uv_out.data(), 1920, 1920, 1080);

    const std::vector<fakes::SentVideoFrame> sent = camera().frames();
    ASSERT_EQ(sent.size(), before + 1);
    EXPECT_TRUE(sent.back().planes[0] == y_out);
    EXPECT_TRUE(sent.back().planes[1] == uv_out);
    ExpectStagedWhole(frame, w, h);
  }
}

// I420 of another size with an odd width, two frames in a row: the picture
// sent for the second is the whole-copy route's (the staging record filled by
// two whole copies, I420ToNV12 on it with its line sizes, then NV12Scale),
// and the staging record holds what two whole copies leave. I420ToNV12 reads
// (W + 1) / 2 chroma samples a row, one more than a row of the record holds.
TEST_F(PullTest, OddWidthI420OfAnotherSizeMatchesTheWholeCopyRoute) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  struct Size {
    uint32_t width, height;
  };
  for (const Size size : {Size{641, 361}, Size{1281, 720}, Size{63, 40}}) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    const uint32_t w = size.width;
    const uint32_t h = size.height;
    PulledFrame frames[2] = {MakeYuv(kCloudVideoFormatI420, w, h, 700), MakeYuv(kCloudVideoFormatI420, w, h, 701)};
    std::mt19937 random(w * h);
    VideoTmpData staged;
    Service::ServiceVeldra::InitVideoTmpData(w, kVideoFormatI420, w, h, staged);
    ASSERT_NE(staged.data[0], nullptr);
    for (PulledFrame& frame : frames) {
      for (uint8_t& byte : frame.bytes) byte = static_cast<uint8_t>(random());
      Pull(frame);
      Service::ServiceVeldra::CopyPullVideoTmpData(&frame.info, staged);
    }

    std::vector<uint8_t> nv12(size_t{w} * h * 2);
    uint8_t* nv12_uv = nv12.data() + size_t{w} * h;
    const int line[3] = {static_cast<int>(staged.line_size[0]), static_cast<int>(staged.line_size[1]),
                         static_cast<int>(staged.line_size[2])};
    libyuv::I420ToNV12(staged.data[0], line[0], staged.data[1], line[1], staged.data[2], line[2], nv12.data(),
                       static_cast<int>(w), nv12_uv, static_cast<int>(w + 1), static_cast<int>(w),
                       static_cast<int>(h));
    std::vector<uint8_t> y_out(size_t{1920} * 1080);
    std::vector<uint8_t> uv_out(size_t{1920} * 540);
    frames_test::ReferenceNV12Scale(nv12.data(), static_cast<int>(w), nv12_uv, static_cast<int>(w + 1),
                                    static_cast<int>(w), static_cast<int>(h), y_out.data(), 1920, uv_out.data(), 1920,
                                    1920, 1080);
    const std::vector<fakes::SentVideoFrame> sent = camera().frames();
    ASSERT_FALSE(sent.empty());
    size_t wrong_y = 0, wrong_uv = 0;
    for (size_t i = 0; i < y_out.size(); ++i) wrong_y += sent.back().planes[0][i] != y_out[i];
    for (size_t i = 0; i < uv_out.size(); ++i) wrong_uv += sent.back().planes[1][i] != uv_out[i];
    EXPECT_EQ(wrong_y, 0u);
    EXPECT_EQ(wrong_uv, 0u);

    const VideoTmpData& plugin = peer().pull_virtual_camera_video_data_src_tmp();
    const size_t luma = size_t{w} * h;
    const size_t plane_bytes[3] = {luma, luma / 4, luma / 4};
    for (int p = 0; p < 3; ++p) {
      ASSERT_NE(plugin.data[p], nullptr);
      EXPECT_EQ(plugin.line_size[p], staged.line_size[p]);
      EXPECT_EQ(std::memcmp(plugin.data[p], staged.data[p], plane_bytes[p]), 0) << "plane " << p;
    }
  }
}

// I420 of the destination size, random bytes: the sent picture is
// I420ToNV12 of the whole frame, and the staging record holds the frame.
TEST_F(PullTest, I420AtTheDestinationSizeIsTheWholePictureConversion) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  constexpr uint32_t kW = 1920, kH = 1080;
  PulledFrame frame = MakeYuv(kCloudVideoFormatI420, kW, kH, 900);
  std::mt19937 random(kW);
  for (uint8_t& byte : frame.bytes) byte = static_cast<uint8_t>(random());
  Pull(frame);

  const uint8_t* y_plane = frame.bytes.data();
  const uint8_t* u_plane = y_plane + size_t{kW} * kH;
  const uint8_t* v_plane = u_plane + size_t{kW} * kH / 4;
  std::vector<uint8_t> y_out(size_t{kW} * kH);
  std::vector<uint8_t> uv_out(size_t{kW} * kH / 2);
  libyuv::I420ToNV12(y_plane, kW, u_plane, kW / 2, v_plane, kW / 2, y_out.data(), kW, uv_out.data(), kW, kW, kH);
  const std::vector<fakes::SentVideoFrame> sent = camera().frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].planes[0] == y_out);
  EXPECT_TRUE(sent[0].planes[1] == uv_out);

  ExpectStagedWhole(frame, kW, kH);
}

// Key 44 waits until more than 2000 ms have passed since the first frame sent
// to the virtual camera.
TEST_F(PullTest, StreamDelayIsMeasuredOnlyAfterTheWarmUp) {
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  for (int64_t now : {1000, 2000, 3000}) {
    clock_.Set(now);
    Pull(MakeYuv(kCloudVideoFormatNV12, 4, 4, static_cast<uint32_t>(now - 5)));
  }
  clock_.Set(3001);
  Pull(MakeYuv(kCloudVideoFormatNV12, 4, 4, 3001 - 10));
  EXPECT_EQ(stats().CountFor(44), 0u);
  clock_.Set(4001);
  Pull(MakeYuv(kCloudVideoFormatNV12, 4, 4, 4001 - 30));
  // Only the two frames after the warm-up count: (10 + 30) / 2.
  EXPECT_THAT(stats().ValuesFor(44), ElementsAre(20.0));
  EXPECT_EQ(camera().frame_count(), 5u);
}

TEST_F(PullTest, DisabledAppletVideoStopsFramesToTheAppletItem) {
  const PulledFrame frame = MakeYuv(kCloudVideoFormatNV12, 8, 8);
  Pull(frame);
  ASSERT_EQ(applet().video_data().size(), 1u);
  EXPECT_THAT(stats().ValuesFor(38), ElementsAre(0.0));

  EXPECT_EQ(controller()->SetAppletVideoEnabled(false), 0);
  EXPECT_FALSE(controller()->GetAppletVideoEnabled());
  Pull(frame);
  EXPECT_EQ(applet().video_data().size(), 1u);
  EXPECT_EQ(stats().CountFor(38), 1u);
  EXPECT_EQ(notify_.NotificationsOf("OnVideoData").size(), 2u);

  EXPECT_EQ(controller()->SetAppletVideoEnabled(true), 0);
  Pull(frame);
  EXPECT_EQ(applet().video_data().size(), 2u);
}

// Records whose sizes do not add up still reach the sink and count for key
// 25, but nothing reads their pixels: no applet item, no copy, no send.
struct InvalidRecordCase {
  const char* name;
  int32_t format;
  uint32_t width;
  uint32_t height;
  size_t data_size;  // the record's buffer is exactly this long
  bool null_data;
};

void PrintTo(const InvalidRecordCase& c, std::ostream* os) { *os << c.name; }

class PullInvalidRecordTest : public PullTest, public ::testing::WithParamInterface<InvalidRecordCase> {};

TEST_P(PullInvalidRecordTest, ReachesOnlyTheSinkAndKey25) {
  const InvalidRecordCase& c = GetParam();
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  PulledFrame frame = MakePulled(c.format, c.width, c.height, c.data_size);
  if (c.null_data) frame.info.data = nullptr;
  clock_.Set(1000);
  Pull(frame);
  clock_.Set(2000);
  Pull(frame);

  const std::vector<fakes::ControllerNotification> sink = notify_.NotificationsOf("OnVideoData");
  ASSERT_EQ(sink.size(), 2u);
  EXPECT_EQ(sink[0].video.data_size, c.data_size);
  EXPECT_EQ(sink[0].video.width, c.width);
  EXPECT_THAT(stats().ValuesFor(25), ElementsAre(1.0));
  EXPECT_THAT(applet().video_data(), IsEmpty());
  EXPECT_EQ(camera().frame_count(), 0u);
  EXPECT_EQ(peer().pull_virtual_camera_video_data_src_tmp().data[0], nullptr);
  EXPECT_THAT(TextsOf(kFnFormatYUV), IsEmpty());
  EXPECT_EQ(stats().CountFor(38), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PullInvalidRecordTest,
    ::testing::Values(InvalidRecordCase{"ZeroWidth", 7, 0, 4, 24, false},
                      InvalidRecordCase{"ZeroHeight", 3, 4, 0, 24, false},
                      InvalidRecordCase{"WiderThanTheCap", 7, 16385, 2, 64, false},
                      InvalidRecordCase{"AreaAboveTheCap", 3, 8193, 8193, 64, false},
                      InvalidRecordCase{"Nv12OneByteShort", 7, 64, 48, 64 * 48 * 3 / 2 - 1, false},
                      InvalidRecordCase{"I420OneByteShort", 3, 64, 48, 64 * 48 * 3 / 2 - 1, false},
                      InvalidRecordCase{"NoData", 7, 4, 4, 24, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(PullTest, InvalidRecordsAreLoggedOncePer101) {
  const PulledFrame frame = MakePulled(kCloudVideoFormatI420, 64, 48, 100);
  for (int i = 0; i < 100; ++i) Pull(frame);
  EXPECT_THAT(log_.LinesFromFunction(kFnVideoDataCallback), IsEmpty());
  Pull(frame);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnVideoDataCallback);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_EQ(lines[0].text, L"Invalid pull video frame: format 3, 64 x 48, data size 100.");
  // A valid frame afterwards is handled as usual.
  Pull(MakeYuv(kCloudVideoFormatI420, 64, 48));
  EXPECT_EQ(applet().video_data().size(), 1u);
}

// ---------------------------------------------------------------------------
// Audio
// ---------------------------------------------------------------------------

AudioDataInfo AudioWithBits(uint32_t float_bits) {
  AudioDataInfo info{0x11111111u, 0x22222222u, 0x33333333u, 0.0f};
  std::memcpy(&info.value_d, &float_bits, sizeof(float_bits));
  return info;
}

uint32_t FloatBits(const AudioDataInfo& info) {
  uint32_t bits = 0;
  std::memcpy(&bits, &info.value_d, sizeof(bits));
  return bits;
}

// The record goes to the sink field by field, on the cloud's thread, and the
// float keeps every bit (a signalling NaN stays signalling, a denormal stays).
TEST_F(PullTest, AudioRecordReachesTheSinkBitForBit) {
  const std::vector<uint32_t> payloads = {0x7f800001u, 0x7fa00005u, 0xffc12345u, 0x00000001u, 0x80000000u};
  for (uint32_t bits : payloads) {
    Notification notification = Notification::Of(NotifyOp::kAudioData);
    notification.audio = AudioWithBits(bits);
    std::thread::id fired_on;
    ASSERT_TRUE(cloud()->Fire(notification, FireThread::kNewThread, &fired_on));
    const fakes::ControllerNotification received = notify_.NotificationsOf("OnAudioData").back();
    EXPECT_EQ(received.thread, fired_on);
    EXPECT_EQ(received.audio.value_a, 0x11111111u);
    EXPECT_EQ(received.audio.value_b, 0x22222222u);
    EXPECT_EQ(received.audio.value_c, 0x33333333u);
    EXPECT_EQ(FloatBits(received.audio), bits) << std::hex << bits;
  }
  EXPECT_THAT(log_.LinesFromFunction(kFnAudioDataCallback), IsEmpty());
}

// A call without a record is not passed on, but counts for the audio rate,
// which reaches the statistics object on the task pumper's thread.
TEST_F(PullTest, MissingAudioRecordCountsAndKey24ComesFromTheTaskPumper) {
  clock_.Set(1000);
  cloud_notify()->AudioDataCallback(nullptr);
  clock_.Set(2000);
  cloud_notify()->AudioDataCallback(nullptr);
  const std::thread::id pumper = DrainTasks();

  EXPECT_THAT(notify_.NotificationsOf("OnAudioData"), IsEmpty());
  EXPECT_THAT(log_.LinesFromFunction(kFnAudioDataCallback), IsEmpty());
  const std::vector<fakes::StatReport> reports = stats().ReportsFor(24);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].value, 1.0);
  EXPECT_TRUE(reports[0].is_double);
  EXPECT_EQ(reports[0].thread, pumper);
  EXPECT_NE(reports[0].thread, std::this_thread::get_id());
}

TEST_F(PullTest, AudioRateIsDroppedWithoutATaskPumper) {
  peer().UnInit();
  clock_.Set(1000);
  cloud_notify()->AudioDataCallback(nullptr);
  clock_.Set(2000);
  cloud_notify()->AudioDataCallback(nullptr);
  EXPECT_EQ(stats().CountFor(24), 0u);
  EXPECT_THAT(log_.LinesFromFunction(kFnAudioDataCallback), IsEmpty());
}

}  // namespace
}  // namespace controller_test
