// Release called back on one of the controller's own threads (a frame worker
// inside the output item's send, an encode or the cloud's packet hand-over;
// the task pumper inside the sink) while camera frames keep coming: the host
// sees the same release sequence as from its own thread, every object is
// released once, and nothing runs in the freed controller.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"

namespace controller_test {
namespace {

using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;

// Where the Release is called from.
enum class From { kVirtualCameraSend, kMirroredSend, kEncode, kCloudSend, kSinkInsideTask };

struct ReleaseCase {
  const char* name;
  From from;
  bool mirror;  // the producer asks the push path to mirror to the virtual camera
};

void PrintTo(const ReleaseCase& c, std::ostream* os) { *os << c.name; }

class ReleaseFromOwnThreadTest : public ControllerTest, public ::testing::WithParamInterface<ReleaseCase> {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    pixels_.assign(64 * 64 * 3 / 2, 0x40);
    frame_.data[0] = pixels_.data();
    frame_.data[1] = pixels_.data() + 64 * 64;
    frame_.line_size[0] = 64;
    frame_.line_size[1] = 64;
    frame_.width = 64;
    frame_.height = 64;
    frame_.format = kVideoFormatNV12;
    frame_.timestamp = 10;
  }

  void TearDown() override {
    StopProducer();
    ControllerTest::TearDown();
  }

  // The host's camera thread: frames to both paths until StopProducer. The
  // host stops it before it releases the controller.
  void StartProducer(bool mirror) {
    producer_ = std::thread([this, mirror] {
      while (!stop_producer_.load()) {
        ++produced_;
        controller()->SendVirtualCameraVideo(&frame_);
        controller()->SendVeldraVideo(&frame_, mirror);
        std::this_thread::yield();
      }
    });
  }
  void StopProducer() {
    stop_producer_.store(true);
    if (producer_.joinable()) producer_.join();
  }

  // Stops the camera thread and releases the controller, on the calling
  // thread.
  void ReleaseHere() {
    StopProducer();
    release_thread_ = std::this_thread::get_id();
    static_cast<Service::IServiceObject*>(controller_)->Release();
    released_.CountDown();
  }

  static void ReleaseHereHook(void* self) { static_cast<ReleaseFromOwnThreadTest*>(self)->ReleaseHere(); }

  fakes::FakeVirtualCameraItem& item() { return host_.operator_manager().virtual_camera(); }

  std::vector<uint8_t> pixels_;
  VideoFrameData frame_{};
  std::thread producer_;
  std::atomic<bool> stop_producer_{false};
  std::atomic<uint64_t> produced_{0};
  std::thread::id release_thread_;
  fakes::Latch released_{1, "Release returned"};
  fakes::FakeControllerNotify sink_;
};

TEST_P(ReleaseFromOwnThreadTest, FinishesAfterTheCallbackUnwound) {
  const ReleaseCase& c = GetParam();
  ASSERT_NE(Create(), nullptr);
  VeldraInitArgs args{};
  ASSERT_EQ(controller()->Init(&args, &sink_), 0);
  StartJobArgs start{};
  start.values[0] = 1;
  ASSERT_EQ(controller()->StartJob(&start), 0);
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kCallingThread, nullptr));
  if (c.from == From::kVirtualCameraSend) {
    ASSERT_EQ(controller()->SetVirtualCameraVideoType(1), 0);
  }
  const std::shared_ptr<fakes::EncoderLog> encoder = host_.encoder_factory().last_encoder();
  ASSERT_NE(encoder, nullptr);

  switch (c.from) {
    case From::kVirtualCameraSend:
    case From::kMirroredSend:
      item().send_gate().RunOnNextPass([this] { ReleaseHere(); });
      break;
    case From::kEncode:
      host_.encoder_factory().encode_gate().RunOnNextPass([this] { ReleaseHere(); });
      break;
    case From::kCloudSend:
      cloud()->SetCallHook("SendVideoPacket", &ReleaseFromOwnThreadTest::ReleaseHereHook, this);
      break;
    case From::kSinkInsideTask:
      sink_.BlockOn({"OnEndJobResult"});
      sink_.gate().RunOnNextPass([this] { ReleaseHere(); });
      break;
  }
  const std::thread::id test_thread = std::this_thread::get_id();
  log_.Clear();
  StartProducer(c.mirror);
  // Frames flow (unless the release came first and stopped them).
  ASSERT_TRUE(WaitUntil([this] { return produced_.load() > 3 || stop_producer_.load(); }));
  if (c.from == From::kSinkInsideTask) {
    ASSERT_EQ(controller()->EndJob(), 0);
  }

  ASSERT_TRUE(released_.Wait(std::chrono::seconds(10)));
  controller_ = nullptr;  // the host's Release was called
  ASSERT_TRUE(log_.WaitForLineContaining(L"Destory veldra service.", 1, std::chrono::seconds(10)));

  // The release sequence from the Release call on, as from the host's thread
  // (the other worker may still log its last frame while it is joined).
  const std::set<std::string> release_functions = {
      "Service::ServiceVeldra::Release",         "Service::ServiceVeldra::UnInit",
      "Service::ServiceVeldra::StopTaskThread",  "VeldraSdk::Uninit",
      "VeldraSdk::UnInitDll",                    "Service::ServiceVeldra::ReleaseVideoEncoder",
      "Service::ServiceVeldra::~ServiceVeldra"};
  std::vector<std::wstring> sequence;
  bool in_release = false;
  for (const fakes::CapturedLogLine& line : log_.lines()) {
    in_release = in_release || line.text == L"ServiceVeldra release.";
    if (in_release && release_functions.count(line.function) != 0) sequence.push_back(line.text);
  }
  const std::vector<std::wstring> expected = {
      L"ServiceVeldra release.", L"UnInit veldra service...", L"Stop task pumper.",
      L"UnRegister video/audio origin data for veldra.", L"UnInit veldra sdk.", L"Unload veldra sdk dll.",
      L"Destory video encoder.", L"Destory veldra service."};
  EXPECT_THAT(sequence, ElementsAreArray(expected));
  const std::vector<fakes::CapturedLogLine> destroyed = log_.LinesContaining(L"Destory veldra service.");
  ASSERT_EQ(destroyed.size(), 1u);
  EXPECT_EQ(destroyed[0].thread, release_thread_);
  EXPECT_NE(release_thread_, test_thread);

  // Every object released once, none from inside its own call.
  EXPECT_EQ(item().release_count(), 1u);
  EXPECT_EQ(cloud()->LiveObjects(), 0);
  EXPECT_THAT(cloud()->Problems(), IsEmpty());
  EXPECT_TRUE(encoder->destroyed());
  EXPECT_EQ(host_.data_source().CountOf("UnregisterDataNotify"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Threads, ReleaseFromOwnThreadTest,
    ::testing::Values(ReleaseCase{"PreCameraWorkerInTheItemSend", From::kVirtualCameraSend, false},
                      ReleaseCase{"PreCloudWorkerInTheMirroredSend", From::kMirroredSend, true},
                      ReleaseCase{"PreCloudWorkerInAnEncode", From::kEncode, false},
                      ReleaseCase{"PreCloudWorkerInTheCloudSend", From::kCloudSend, false},
                      ReleaseCase{"PumperInTheSinksEndResult", From::kSinkInsideTask, false}),
    [](const ::testing::TestParamInfo<ReleaseCase>& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace controller_test
