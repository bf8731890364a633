// The camera-to-virtual-camera path: the video type, the producer's hand-off
// to the pre-camera worker with its drop rule, the worker's conversion and the
// send operation through which every path reaches the output item.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"

namespace controller_test {
namespace {

using ::testing::ElementsAre;

constexpr char kFnSend[] = "Service::ServiceVeldra::SendVirtualCameraVideo";
constexpr char kFnCustomVideo[] = "Service::ServiceVeldra::SendVirtualCameraCustomVideo";
constexpr wchar_t kLoss[] = L"Loss camera video frame data to virtual camera.";
constexpr wchar_t kRefused[] = L"Virtual camera outputer send failed.";
constexpr wchar_t kDestInit[] = L"Init virtual camera dest scale info, format: 2, width: 1920, height: 1080.";
constexpr wchar_t kSrcFailed[] = L"Init virtual camera src data failed.";

constexpr uint32_t kDestWidth = 1920;
constexpr uint32_t kDestHeight = 1080;

// A host camera frame together with the pixels it points at.
struct CameraFrame {
  std::vector<uint8_t> pixels;
  VideoFrameData frame{};
  const VideoFrameData* get() const { return &frame; }
};

// NV12 of one colour; `line` is the line size of both planes (0: the width).
CameraFrame Nv12Frame(uint32_t width, uint32_t height, uint8_t y, uint8_t u, uint8_t v, uint32_t line = 0) {
  if (line == 0) line = width;
  CameraFrame f;
  const size_t luma = size_t{line} * height;
  f.pixels.assign(luma + luma / 2, y);
  for (size_t i = luma; i + 1 < f.pixels.size(); i += 2) {
    f.pixels[i] = u;
    f.pixels[i + 1] = v;
  }
  f.frame.data[0] = f.pixels.data();
  f.frame.data[1] = f.pixels.data() + luma;
  f.frame.line_size[0] = line;
  f.frame.line_size[1] = line;
  f.frame.width = width;
  f.frame.height = height;
  f.frame.format = kVideoFormatNV12;
  f.frame.timestamp = 500;
  return f;
}

// A pattern in which every sample differs from its neighbours.
uint8_t PatternY(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + 2 * y); }
uint8_t PatternU(uint32_t x, uint32_t y) { return static_cast<uint8_t>(3 * x + y + 11); }
uint8_t PatternV(uint32_t x, uint32_t y) { return static_cast<uint8_t>(x + 5 * y + 7); }

// I420 of the destination size with the pattern, optionally marked bottom-up.
CameraFrame I420PatternFrame(bool flip) {
  CameraFrame f;
  const uint32_t cw = kDestWidth / 2;
  const uint32_t ch = kDestHeight / 2;
  const size_t luma = size_t{kDestWidth} * kDestHeight;
  const size_t chroma = size_t{cw} * ch;
  f.pixels.resize(luma + 2 * chroma);
  for (uint32_t y = 0; y < kDestHeight; ++y) {
    for (uint32_t x = 0; x < kDestWidth; ++x) f.pixels[size_t{y} * kDestWidth + x] = PatternY(x, y);
  }
  for (uint32_t y = 0; y < ch; ++y) {
    for (uint32_t x = 0; x < cw; ++x) {
      f.pixels[luma + size_t{y} * cw + x] = PatternU(x, y);
      f.pixels[luma + chroma + size_t{y} * cw + x] = PatternV(x, y);
    }
  }
  f.frame.data[0] = f.pixels.data();
  f.frame.data[1] = f.pixels.data() + luma;
  f.frame.data[2] = f.pixels.data() + luma + chroma;
  f.frame.line_size[0] = kDestWidth;
  f.frame.line_size[1] = cw;
  f.frame.line_size[2] = cw;
  f.frame.width = kDestWidth;
  f.frame.height = kDestHeight;
  f.frame.format = kVideoFormatI420;
  f.frame.flip = flip;
  f.frame.timestamp = 700;
  return f;
}

// NV12 of the destination size with the pattern.
CameraFrame Nv12PatternFrame() {
  CameraFrame f = Nv12Frame(kDestWidth, kDestHeight, 0, 0, 0);
  for (uint32_t y = 0; y < kDestHeight; ++y) {
    for (uint32_t x = 0; x < kDestWidth; ++x) f.pixels[size_t{y} * kDestWidth + x] = PatternY(x, y);
  }
  uint8_t* uv = f.frame.data[1];
  for (uint32_t y = 0; y < kDestHeight / 2; ++y) {
    for (uint32_t x = 0; x < kDestWidth / 2; ++x) {
      uv[size_t{y} * kDestWidth + 2 * x] = PatternU(x, y);
      uv[size_t{y} * kDestWidth + 2 * x + 1] = PatternV(x, y);
    }
  }
  f.frame.timestamp = 900;
  return f;
}

class VirtualCameraTest : public ControllerTest {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_NE(Create(), nullptr);
  }

  fakes::FakeVirtualCameraItem& item() { return host_.operator_manager().virtual_camera(); }

  void SetType(int32_t type) { ASSERT_EQ(controller()->SetVirtualCameraVideoType(type), 0); }

  // Hands a frame over and waits until the worker has finished with it.
  void SendAndWait(const CameraFrame& f) {
    ASSERT_EQ(controller()->SendVirtualCameraVideo(f.get()), 0);
    ASSERT_TRUE(WaitUntil([&] { return peer().pre_camera_ready(); }));
  }
};

// --- The video type. ---

class VirtualCameraTypeTest : public VirtualCameraTest, public ::testing::WithParamInterface<int32_t> {};

// Only type 1 takes camera frames; a missing frame is refused whatever the type.
TEST_P(VirtualCameraTypeTest, OnlyTheCameraTypeSendsCameraFrames) {
  const int32_t type = GetParam();
  SetType(type);
  EXPECT_EQ(controller()->GetVirtualCameraVideoType(), type);
  const std::vector<fakes::CapturedLogLine> set_lines =
      log_.LinesFromFunction("Service::ServiceVeldra::SetVirtualCameraVideoType");
  ASSERT_EQ(set_lines.size(), 1u);
  EXPECT_EQ(set_lines[0].text, L"Set virtual camera video type: " + std::to_wstring(type) + L".");
  EXPECT_EQ(set_lines[0].level, 20000);

  EXPECT_EQ(controller()->SendVirtualCameraVideo(nullptr), 1);

  const CameraFrame f = Nv12Frame(64, 36, 0x40, 0x50, 0x60);
  if (type == kVirtualCameraVideoCamera) {
    SendAndWait(f);
    ASSERT_EQ(item().frame_count(), 1u);
    EXPECT_EQ(item().frames()[0].planes[0][0], 0x40);
  } else {
    // The slot is never touched, so no frame is ever counted as a drop.
    for (int i = 0; i < 102; ++i) {
      EXPECT_EQ(controller()->SendVirtualCameraVideo(f.get()), 0);
      EXPECT_TRUE(peer().pre_camera_ready());
    }
    peer().UnInit();  // joins the worker: whatever it would send has been sent
    EXPECT_EQ(item().frame_count(), 0u);
    EXPECT_EQ(peer().pre_camera_staged().format, kVideoFormatNone);
  }
  const std::vector<fakes::CapturedLogLine> send_lines = log_.LinesFromFunction(kFnSend);
  ASSERT_EQ(send_lines.size(), 1u);
  EXPECT_EQ(send_lines[0].text, L"Invalid video_frame_data args-virtual camera.");
  EXPECT_EQ(send_lines[0].level, 30000);
}

INSTANTIATE_TEST_SUITE_P(Types, VirtualCameraTypeTest, ::testing::Values(0, 1, 2, 5));

// --- The hand-off to the worker. ---

// The worker is held inside the output item: the producer neither waits nor
// queues, every frame is a drop, and the message comes once per 101 drops.
TEST_F(VirtualCameraTest, FramesWhileTheWorkerIsBusyAreDroppedAndCounted) {
  SetType(kVirtualCameraVideoCamera);
  const CameraFrame held = Nv12Frame(64, 36, 0x10, 0x80, 0x80);
  const CameraFrame later = Nv12Frame(64, 36, 0x90, 0x80, 0x80);
  item().send_gate().Close();
  ASSERT_EQ(controller()->SendVirtualCameraVideo(held.get()), 0);
  ASSERT_TRUE(item().send_gate().WaitEntered(1));

  for (int i = 0; i < 100; ++i) EXPECT_EQ(controller()->SendVirtualCameraVideo(later.get()), 0);
  EXPECT_EQ(log_.CountText(kLoss), 0u);
  EXPECT_EQ(controller()->SendVirtualCameraVideo(later.get()), 0);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(kLoss);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 30000);
  EXPECT_EQ(lines[0].function, kFnSend);
  for (int i = 0; i < 101; ++i) EXPECT_EQ(controller()->SendVirtualCameraVideo(later.get()), 0);
  EXPECT_EQ(log_.CountText(kLoss), 2u);
  EXPECT_EQ(item().frame_count(), 1u);

  item().send_gate().Open();
  ASSERT_TRUE(WaitUntil([&] { return peer().pre_camera_ready(); }));
  SendAndWait(later);  // the slot is free again
  const std::vector<fakes::SentVideoFrame> frames = item().frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].planes[0][0], 0x10);
  EXPECT_EQ(frames[1].planes[0][0], 0x90);
}

// A new size prepares the source on the host's thread and the destination on
// the worker; after a type change only the destination is prepared again.
TEST_F(VirtualCameraTest, TypeChangePreparesTheDestinationAgainButNotTheSource) {
  SetType(kVirtualCameraVideoCamera);
  // Padded rows make every preparation of the source log a line.
  const CameraFrame f = Nv12Frame(640, 360, 0x30, 0x40, 0x50, /*line=*/704);
  const std::wstring source_prepared = L"line_size_0(704) more than width(640), so padding data.";

  SendAndWait(f);
  EXPECT_EQ(log_.CountText(source_prepared), 1u);
  const std::vector<fakes::CapturedLogLine> dest_lines = log_.LinesContaining(kDestInit);
  ASSERT_EQ(dest_lines.size(), 1u);
  EXPECT_EQ(dest_lines[0].level, 20000);
  EXPECT_EQ(dest_lines[0].function, kFnCustomVideo);
  EXPECT_NE(dest_lines[0].thread, std::this_thread::get_id());
  EXPECT_EQ(log_.LinesContaining(source_prepared).at(0).thread, std::this_thread::get_id());

  SendAndWait(f);  // same format and size: nothing prepared
  EXPECT_EQ(log_.CountText(kDestInit), 1u);
  EXPECT_EQ(log_.CountText(source_prepared), 1u);

  SetType(kVirtualCameraVideoCamera);
  SendAndWait(f);
  EXPECT_EQ(log_.CountText(kDestInit), 2u);
  EXPECT_EQ(log_.CountText(source_prepared), 1u);
  const std::vector<fakes::SentVideoFrame> frames = item().frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[2].planes[0][kDestWidth * kDestHeight - 1], 0x30);
  EXPECT_EQ(frames[2].planes[1][0], 0x40);
  EXPECT_EQ(frames[2].planes[1][1], 0x50);
}

// What each source frame becomes in the frame the output item receives.
struct SourceCase {
  const char* name;
  CameraFrame (*make)();
  bool from_source;  // sent straight from the source buffer
  void (*check_planes)(const fakes::SentVideoFrame& sent);
};

void PrintTo(const SourceCase& c, std::ostream* os) { *os << c.name; }

// A few samples of the NV12 picture against the pattern, with the source rows
// read bottom-up when `flipped`.
void ExpectPattern(const fakes::SentVideoFrame& sent, bool flipped) {
  ASSERT_EQ(sent.planes[0].size(), size_t{kDestWidth} * kDestHeight);
  ASSERT_EQ(sent.planes[1].size(), size_t{kDestWidth} * kDestHeight / 2);
  const uint32_t points[][2] = {{0, 0}, {1919, 1079}, {777, 333}, {1, 1078}};
  for (const auto& p : points) {
    const uint32_t x = p[0];
    const uint32_t y = p[1];
    const uint32_t source_y = flipped ? kDestHeight - 1 - y : y;
    EXPECT_EQ(sent.planes[0][size_t{y} * kDestWidth + x], PatternY(x, source_y)) << x << "," << y;
    const uint32_t cx = x / 2;
    const uint32_t cy = y / 2;
    const uint32_t source_cy = flipped ? kDestHeight / 2 - 1 - cy : cy;
    EXPECT_EQ(sent.planes[1][size_t{cy} * kDestWidth + 2 * cx], PatternU(cx, source_cy)) << cx << "," << cy;
    EXPECT_EQ(sent.planes[1][size_t{cy} * kDestWidth + 2 * cx + 1], PatternV(cx, source_cy)) << cx << "," << cy;
  }
}

class VirtualCameraSourceTest : public VirtualCameraTest, public ::testing::WithParamInterface<SourceCase> {};

TEST_P(VirtualCameraSourceTest, OnlyNV12OfTheDestinationSizeIsSentFromTheSource) {
  const SourceCase& c = GetParam();
  SetType(kVirtualCameraVideoCamera);
  const CameraFrame f = c.make();
  SendAndWait(f);
  const std::vector<fakes::SentVideoFrame> frames = item().frames();
  ASSERT_EQ(frames.size(), 1u);
  const fakes::SentVideoFrame& sent = frames[0];
  const VideoTmpData& expected =
      c.from_source ? peer().virtual_camera_video_data_src_tmp() : peer().virtual_camera_video_data_dest_tmp();
  ASSERT_NE(expected.data[0], nullptr);
  for (int i = 0; i < kMaxVideoPlanes; ++i) {
    EXPECT_EQ(sent.data[i], expected.data[i]) << "plane " << i;
    EXPECT_EQ(sent.line_size[i], i < 2 ? kDestWidth : 0u) << "plane " << i;
  }
  EXPECT_EQ(sent.kind, 1);
  EXPECT_EQ(sent.timestamp, f.frame.timestamp);
  EXPECT_NE(sent.thread, std::this_thread::get_id());
  c.check_planes(sent);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualCameraSourceTest,
    ::testing::Values(
        SourceCase{"Nv12OfTheDestinationSize", &Nv12PatternFrame, true,
                   [](const fakes::SentVideoFrame& sent) { ExpectPattern(sent, false); }},
        SourceCase{"I420OfTheDestinationSize", [] { return I420PatternFrame(false); }, false,
                   [](const fakes::SentVideoFrame& sent) { ExpectPattern(sent, false); }},
        SourceCase{"I420Flipped", [] { return I420PatternFrame(true); }, false,
                   [](const fakes::SentVideoFrame& sent) { ExpectPattern(sent, true); }},
        SourceCase{"Nv12OfAnotherSize", [] { return Nv12Frame(640, 360, 0x51, 0x62, 0x73); }, false,
                   [](const fakes::SentVideoFrame& sent) {
                     EXPECT_TRUE(std::all_of(sent.planes[0].begin(), sent.planes[0].end(),
                                             [](uint8_t b) { return b == 0x51; }));
                     for (size_t i = 0; i < sent.planes[1].size(); i += 2) {
                       ASSERT_EQ(sent.planes[1][i], 0x62) << i;
                       ASSERT_EQ(sent.planes[1][i + 1], 0x73) << i;
                     }
                   }}),
    [](const ::testing::TestParamInfo<SourceCase>& param_info) { return std::string(param_info.param.name); });

// A frame that is refused or cannot be staged frees the slot: the next good
// frame is staged and sent with its own pixels.
struct BadFrame {
  const char* name;
  void (*spoil)(VideoFrameData& frame);
  int32_t result;
  int level;
  const wchar_t* message;  // the producer's line
  const wchar_t* then = nullptr;  // and the one after it, at 40000, if any
};

void PrintTo(const BadFrame& c, std::ostream* os) { *os << c.name; }

class VirtualCameraBadFrameTest : public VirtualCameraTest, public ::testing::WithParamInterface<BadFrame> {};

TEST_P(VirtualCameraBadFrameTest, NextGoodFrameIsStaged) {
  const BadFrame& c = GetParam();
  SetType(kVirtualCameraVideoCamera);
  SendAndWait(Nv12Frame(64, 36, 0x20, 0x80, 0x80));
  log_.Clear();

  CameraFrame bad = Nv12Frame(64, 36, 0xee, 0xee, 0xee);
  c.spoil(bad.frame);
  EXPECT_EQ(controller()->SendVirtualCameraVideo(bad.get()), c.result);
  EXPECT_TRUE(peer().pre_camera_ready());
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnSend);
  ASSERT_EQ(lines.size(), c.then == nullptr ? 1u : 2u);
  EXPECT_EQ(lines[0].text, c.message);
  EXPECT_EQ(lines[0].level, c.level);
  if (c.then != nullptr) {
    EXPECT_EQ(lines[1].text, c.then);
    EXPECT_EQ(lines[1].level, 40000);
  }

  SendAndWait(Nv12Frame(64, 36, 0x30, 0x80, 0x80));
  const std::vector<fakes::SentVideoFrame> frames = item().frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[1].planes[0][0], 0x30);
  EXPECT_EQ(frames[1].planes[0][kDestWidth * kDestHeight - 1], 0x30);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, VirtualCameraBadFrameTest,
    ::testing::Values(
        BadFrame{"FormatNone", [](VideoFrameData& f) { f.format = kVideoFormatNone; }, 8, 40000, kSrcFailed},
        BadFrame{"FormatAboveTheLast", [](VideoFrameData& f) { f.format = static_cast<VideoFormat>(17); }, 8,
                 40000, kSrcFailed},
        BadFrame{"LineSizeBelowTheWidth", [](VideoFrameData& f) { f.line_size[0] = 32; }, 1, 30000,
                 L"Invalid video frame data: format 2, 64 x 36, line size 32 (line size)."},
        BadFrame{"MissingChromaPlane", [](VideoFrameData& f) { f.data[1] = nullptr; }, 1, 30000,
                 L"Invalid video frame data: format 2, 64 x 36, line size 64 (missing plane)."},
        // No staging is made for these: they fail as a preparation does.
        BadFrame{"ZeroWidth", [](VideoFrameData& f) { f.width = 0; }, 8, 30000,
                 L"Invalid video frame data: format 2, 0 x 36, line size 64 (size).", kSrcFailed},
        BadFrame{"AreaAboveTheCap",
                 [](VideoFrameData& f) {
                   f.width = 8193;
                   f.height = 8192;
                   f.line_size[0] = 8194;
                 },
                 8, 30000, L"Invalid video frame data: format 2, 8193 x 8192, line size 8194 (size).", kSrcFailed},
        BadFrame{"LinesAboveTheCap", [](VideoFrameData& f) { f.line_size[0] = 0x7FFFFFFF; }, 8, 30000,
                 L"Invalid video frame data: format 2, 64 x 36, line size 2147483647 (size).", kSrcFailed}),
    [](const ::testing::TestParamInfo<BadFrame>& param_info) { return std::string(param_info.param.name); });

// --- Stopping the worker. ---

// UnInit's join waits for the frame the worker holds: that frame's delay is
// reported before the output item is released.
TEST_F(VirtualCameraTest, StoppingABusyWorkerWaitsForTheFrameInHand) {
  ManualClock clock;
  SetType(kVirtualCameraVideoCamera);
  CameraFrame f = Nv12Frame(64, 36, 0x10, 0x80, 0x80);
  f.frame.timestamp = clock.now();
  SendAndWait(f);  // opens the delay measurement
  clock.Advance(1000);

  item().send_gate().Close();
  ASSERT_EQ(controller()->SendVirtualCameraVideo(f.get()), 0);
  ASSERT_TRUE(item().send_gate().WaitEntered(2));
  std::atomic<bool> stopped{false};
  std::thread stopper([&] {
    peer().UnInit();
    stopped.store(true);
  });
  ASSERT_TRUE(WaitUntil([&] { return peer().pre_camera_stop_requested(); }));
  EXPECT_FALSE(stopped.load());
  item().send_gate().Open();
  stopper.join();

  const std::vector<fakes::HostCall> calls = host_.host_log().calls();
  auto index_of = [&](auto keep) {
    return std::find_if(calls.begin(), calls.end(), keep) - calls.begin();
  };
  const auto delay_reported = index_of([](const fakes::HostCall& call) {
    return call.op == "ReportDoubleStat" && call.args.rfind("41,", 0) == 0;
  });
  const auto item_released = index_of([](const fakes::HostCall& call) {
    return call.object == "VirtualCameraItem" && call.op == "Release";
  });
  ASSERT_LT(item_released, static_cast<std::ptrdiff_t>(calls.size()));
  EXPECT_LT(delay_reported, item_released);
  // The stop was requested before the frame ended, so it is not sent again.
  EXPECT_EQ(item().frame_count(), 2u);
}

// Job control never stops the output item in the middle of a send: EndJob,
// made while the worker is inside SendVideoFrame, waits for that send to
// return and only then calls StopOutput.
TEST_F(VirtualCameraTest, EndJobStopsTheOutputOnlyBetweenSends) {
  SetType(kVirtualCameraVideoCamera);
  const CameraFrame f = Nv12Frame(64, 36, 0x10, 0x80, 0x80);
  item().send_gate().Close();
  ASSERT_EQ(controller()->SendVirtualCameraVideo(f.get()), 0);
  ASSERT_TRUE(item().send_gate().WaitEntered(1));

  using RacePoint = Service::ScopedRaceHook::RacePoint;
  fakes::Latch end_waits_or_returned(1, "EndJob waits for the send, or returns");
  Service::ScopedRaceHook hook(controller_, [&](RacePoint point) {
    if (point == RacePoint::kSendLockBusy) end_waits_or_returned.CountDown();
  });
  auto stops = [&] {
    const std::vector<fakes::HostCall> calls = host_.host_log().calls();
    return std::count_if(calls.begin(), calls.end(), [](const fakes::HostCall& call) {
      return call.object == "VirtualCameraItem" && call.op == "StopOutput";
    });
  };
  std::atomic<int32_t> end_result{-1};
  std::thread ender([&] {
    end_result.store(controller()->EndJob());
    end_waits_or_returned.CountDown();
  });
  ASSERT_TRUE(end_waits_or_returned.Wait());
  const auto stops_during_send = stops();
  item().send_gate().Open();
  ender.join();
  RunPostedTasks();  // EndJob's end task passes a race point too: done before the hook goes

  EXPECT_EQ(stops_during_send, 0) << "StopOutput was called while a frame was inside SendVideoFrame";
  EXPECT_EQ(end_result.load(), 0);
  EXPECT_EQ(stops(), 1);
}

// The wake-up of a stop finds no staged frame and sends nothing: the output
// item never gets a frame without planes.
TEST_F(VirtualCameraTest, StopWithoutAStagedFrameSendsNothing) {
  SetType(kVirtualCameraVideoCamera);
  CameraFrame bad = Nv12Frame(64, 36, 0, 0, 0);
  bad.frame.format = kVideoFormatNone;
  EXPECT_EQ(controller()->SendVirtualCameraVideo(bad.get()), 8);
  peer().UnInit();
  EXPECT_EQ(item().frame_count(), 0u);
}

// The wake-up of an idle worker's stop runs the work once more on the frame it
// finished last: that repeat is sent, but its capture time is long past and
// no frame's trip, so the delay (41) is not measured for it again.
TEST_F(VirtualCameraTest, TheStopsRepeatOfTheLastFrameIsNotMeasuredAgain) {
  ManualClock clock;
  SetType(kVirtualCameraVideoCamera);
  CameraFrame f = Nv12Frame(64, 36, 0x10, 0x80, 0x80);
  f.frame.timestamp = clock.now() - 2;
  SendAndWait(f);  // opens the delay measurement
  clock.Advance(1500);
  peer().UnInit();
  EXPECT_EQ(item().frame_count(), 2u);
  EXPECT_EQ(host_.statistics().CountFor(41), 0u) << "first value " << [&] {
    const std::vector<double> values = host_.statistics().ValuesFor(41);
    return values.empty() ? 0.0 : values.front();
  }();
}

// --- The send operation. ---

// Refused frames are lost and counted (one line per 101); only accepted ones
// feed the send rate (30). Conversion time (37) and delay (41) are measured
// for every frame, on the worker.
TEST_F(VirtualCameraTest, RefusedSendsAreCountedAndOnlyAcceptedOnesFeedTheSendRate) {
  ManualClock clock;
  SetType(kVirtualCameraVideoCamera);
  item().SetPlaneRows({});
  item().SetSendResult(false);
  CameraFrame f = Nv12Frame(64, 36, 0x10, 0x80, 0x80);
  auto send_next = [&] {
    f.frame.timestamp = clock.now() - 40;
    SendAndWait(f);
    clock.Advance(500);
  };
  for (int i = 0; i < 100; ++i) send_next();
  EXPECT_EQ(log_.CountText(kRefused), 0u);
  for (int i = 0; i < 102; ++i) send_next();
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(kRefused);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_EQ(lines[0].function, kFnSend);
  fakes::FakeStatistics& stats = host_.statistics();
  EXPECT_EQ(stats.CountFor(30), 0u);
  EXPECT_GT(stats.CountFor(41), 0u);

  item().SetSendResult(true);
  for (int i = 0; i < 3; ++i) send_next();
  EXPECT_THAT(stats.ValuesFor(30), ElementsAre(2.0));  // 2 sends in the 1000 ms after the first
  EXPECT_EQ(log_.CountText(kRefused), 2u);
  const std::thread::id worker = item().frames().back().thread;
  for (int32_t key : {30, 37, 41}) {
    for (const fakes::StatReport& report : stats.ReportsFor(key)) {
      EXPECT_TRUE(report.is_double);
      EXPECT_EQ(report.thread, worker) << key;
    }
  }
  for (double value : stats.ValuesFor(41)) EXPECT_EQ(value, 40.0);
  for (double value : stats.ValuesFor(37)) EXPECT_EQ(value, 0.0);  // the clock stands still in a frame
}

// A throw from the item on the worker is caught there and logged with its
// text; the worker takes the next frame.
TEST_F(VirtualCameraTest, ThrowFromTheItemOnTheWorkerIsLoggedWithItsText) {
  SetType(1);
  item().SetSendThrows(true);
  const CameraFrame f = Nv12Frame(kDestWidth, kDestHeight, 16, 128, 128);
  SendAndWait(f);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesContaining(L"Video frame work failed: item refused.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 40000);
  item().SetSendThrows(false);
  SendAndWait(f);
  EXPECT_EQ(item().frame_count(), 2u);
}

TEST_F(VirtualCameraTest, SendWithoutAnOutputItemLogsAndSendsNothing) {
  peer().UnInit();
  log_.Clear();
  VideoTmpData buffer;
  peer().SendToVirtualCamera(5, buffer);
  const std::vector<fakes::CapturedLogLine> lines = log_.LinesFromFunction(kFnSend);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"Invalid virtual_camera_outputer_ obj.");
  EXPECT_EQ(lines[0].level, 40000);
  EXPECT_EQ(item().frame_count(), 0u);
}

}  // namespace
}  // namespace controller_test
