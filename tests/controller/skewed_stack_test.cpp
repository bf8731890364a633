// The camera and pulled-video paths called from a stack aligned to 4 bytes
// only, as an MSVC-built host or cloud library may call them. Each call is
// made once on an aligned stack and once skewed by 4, 8 and 12 bytes: both
// succeed and leave the same bytes at the host's objects.
//
// This file is compiled without stack realignment, so that the skew reaches
// the controller's methods unchanged (see tests/controller/windows.cmake);
// only plain function pointers and virtual calls lie between the trampoline
// and the plug-in.
#include <gtest/gtest.h>

#if defined(_MSC_VER)
#include <intrin.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "skewed_stack_call.h"

namespace controller_test {
namespace {

using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;

enum class Op { kSendVeldraVideo, kSendVirtualCameraVideo, kVideoDataCallback };

struct SkewedCall {
  Op op;
  Service::ServiceVeldra* controller;
  const VideoFrameData* frame = nullptr;    // camera paths
  const VideoDataInfo* pulled = nullptr;  // pulled-video path
  int32_t result = -1;
  uint32_t skew_seen = 99;  // the skew this function was entered with
};

// Entered through the trampoline: calls straight into the controller.
void CallController(void* argument) {
  auto* call = static_cast<SkewedCall*>(argument);
#if defined(_MSC_VER)
  // The return address sits 4 bytes below the stack pointer of the call.
  const auto at_call = reinterpret_cast<uintptr_t>(_AddressOfReturnAddress()) + 4;
#else
  // With the frame pointer kept, it sits 8 bytes below the stack pointer of
  // the call.
  const auto at_call = reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) + 8;
#endif
  call->skew_seen = static_cast<uint32_t>((16 - (at_call & 15)) & 15);
  switch (call->op) {
    case Op::kSendVeldraVideo:
      call->result = static_cast<Service::IServiceControllerVeldra*>(call->controller)->SendVeldraVideo(call->frame, true);
      break;
    case Op::kSendVirtualCameraVideo:
      call->result = static_cast<Service::IServiceControllerVeldra*>(call->controller)->SendVirtualCameraVideo(call->frame);
      break;
    case Op::kVideoDataCallback:
      static_cast<Veldra::IVeldraNotify*>(call->controller)->VideoDataCallback(call->pulled);
      call->result = 0;
      break;
  }
}

// A frame whose samples all differ from their neighbours.
struct Frame {
  std::vector<uint8_t> bytes;
  VideoFrameData camera{};
  VideoDataInfo pulled{};
};

constexpr uint32_t kWidth = 1280;  // scaled up to 1920 x 1080 by 3/2
constexpr uint32_t kHeight = 720;

Frame Pattern(bool nv12) {
  Frame f;
  const size_t luma = size_t{kWidth} * kHeight;
  f.bytes.resize(luma * 3 / 2);
  for (size_t i = 0; i < f.bytes.size(); ++i) f.bytes[i] = static_cast<uint8_t>(i * 13 + i / 1999);
  f.camera.format = nv12 ? kVideoFormatNV12 : kVideoFormatI420;
  f.camera.width = kWidth;
  f.camera.height = kHeight;
  f.camera.timestamp = 40;
  f.camera.data[0] = f.bytes.data();
  f.camera.data[1] = f.bytes.data() + luma;
  f.camera.line_size[0] = kWidth;
  f.camera.line_size[1] = nv12 ? kWidth : kWidth / 2;
  if (!nv12) {
    f.camera.data[2] = f.bytes.data() + luma + luma / 4;
    f.camera.line_size[2] = kWidth / 2;
  }
  f.pulled.format = nv12 ? kCloudVideoFormatNV12 : kCloudVideoFormatI420;
  f.pulled.width = kWidth;
  f.pulled.height = kHeight;
  f.pulled.timestamp = 40;
  f.pulled.data = f.bytes.data();
  f.pulled.data_size = static_cast<uint32_t>(f.bytes.size());
  return f;
}

class SkewedStackTest : public ControllerTest, public ::testing::WithParamInterface<uint32_t> {
 protected:
  void SetUp() override {
    ControllerTest::SetUp();
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(InitController(), 0);
    StartJobArgs args{};
    args.values[0] = 1;
    ASSERT_EQ(controller()->StartJob(&args), 0);
    ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kCallingThread, nullptr));
    ASSERT_TRUE(peer().job_started());
  }

  // Makes the call on a stack skewed by `skew` bytes and gives its result.
  int32_t Call(uint32_t skew, Op op, const Frame& f) {
    SkewedCall call{op, controller_, &f.camera, &f.pulled};
    VeldraCallOnSkewedStack(skew, &CallController, &call);
    EXPECT_EQ(call.skew_seen, skew) << "the skew did not reach the call";
    return call.result;
  }

  fakes::FakeVirtualCameraItem& camera() { return host_.operator_manager().virtual_camera(); }

  // The planes of the latest frame the virtual camera got.
  std::vector<std::vector<uint8_t>> LastPicture() {
    const std::vector<fakes::SentVideoFrame> sent = camera().frames();
    return sent.empty() ? std::vector<std::vector<uint8_t>>{} : sent.back().planes;
  }
};

TEST_P(SkewedStackTest, CameraPathsWithTheirWorkersGiveWhatAnAlignedCallGives) {
  const uint32_t skew = GetParam();
  struct Case {
    const char* name;
    Op op;
    int32_t type;
    bool nv12;
  };
  const Case cases[] = {
      {"SendVirtualCameraVideo NV12", Op::kSendVirtualCameraVideo, kVirtualCameraVideoCamera, true},
      {"SendVirtualCameraVideo I420", Op::kSendVirtualCameraVideo, kVirtualCameraVideoCamera, false},
      {"SendVeldraVideo NV12", Op::kSendVeldraVideo, kVirtualCameraVideoNone, true},
      {"SendVeldraVideo I420", Op::kSendVeldraVideo, kVirtualCameraVideoNone, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(controller()->SetVirtualCameraVideoType(c.type), 0);
    const Frame f = Pattern(c.nv12);
    const bool to_cloud = c.op == Op::kSendVeldraVideo;
    auto worker_done = [&] { return to_cloud ? peer().pre_cloud_ready() : peer().pre_camera_ready(); };
    const size_t encodes = host_.encoder_factory().last_encoder()->encode_count();
    const size_t frames = camera().frame_count();

    ASSERT_EQ(Call(0, c.op, f), 0);
    ASSERT_TRUE(WaitUntil([&] { return camera().frame_count() == frames + 1 && worker_done(); }));
    const std::vector<std::vector<uint8_t>> aligned = LastPicture();
    ASSERT_EQ(Call(skew, c.op, f), 0);
    ASSERT_TRUE(WaitUntil([&] { return camera().frame_count() == frames + 2 && worker_done(); }));
    EXPECT_EQ(LastPicture(), aligned);
    EXPECT_EQ(host_.encoder_factory().last_encoder()->encode_count(), encodes + (to_cloud ? 2 : 0));
  }
}

TEST_P(SkewedStackTest, PulledVideoThatNeedsScalingGivesWhatAnAlignedCallGives) {
  const uint32_t skew = GetParam();
  ASSERT_EQ(controller()->SetVirtualCameraVideoType(kVirtualCameraVideoPull), 0);
  for (const bool nv12 : {false, true}) {
    SCOPED_TRACE(nv12 ? "NV12" : "I420");
    const Frame f = Pattern(nv12);
    const size_t frames = camera().frame_count();
    ASSERT_EQ(Call(0, Op::kVideoDataCallback, f), 0);
    ASSERT_EQ(camera().frame_count(), frames + 1);
    const std::vector<std::vector<uint8_t>> aligned = LastPicture();
    ASSERT_GE(aligned.size(), 2u);
    EXPECT_EQ(aligned[0].size(), size_t{1920} * 1080);
    ASSERT_EQ(Call(skew, Op::kVideoDataCallback, f), 0);
    ASSERT_EQ(camera().frame_count(), frames + 2);
    EXPECT_EQ(LastPicture(), aligned);
  }
}

INSTANTIATE_TEST_SUITE_P(Skews, SkewedStackTest, ::testing::Values(4u, 8u, 12u),
                         [](const auto& param_info) { return "By" + std::to_string(param_info.param); });

}  // namespace
}  // namespace controller_test
