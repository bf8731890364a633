// Pulled video as the cloud library hands it to VideoDataCallback: any format
// code, width, height and data size (with a buffer of exactly that size),
// several frames per input, with the virtual camera fed from the pull stream.
// A controller is made without a host and wired to small fakes here; the
// fakes read everything they are given, so that a frame whose record does not
// add up faults if any of it reaches them.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../tests/controller/controller_test_peer.h"
#include "fuzz_support.h"
#include "veldra.h"
#include "veldra_frames.h"

namespace {

using fuzz::GuardedBuffer;
using fuzz::Reader;

constexpr uint32_t kDestWidth = 1920;
constexpr uint32_t kDestHeight = 1080;
constexpr uint64_t kMaxDataSize = 8u << 20;

// Reads `count` bytes as a host would. The copy goes through the address
// sanitizer's range check, and the guard pages catch what lies beyond a
// buffer of the cloud's.
void ReadAll(const uint8_t* bytes, uint64_t count) {
  static uint8_t* const scratch = static_cast<uint8_t*>(std::malloc(3 * kMaxDataSize));
  FUZZ_CHECK(count <= 3 * kMaxDataSize);
  if (count > 0) std::memcpy(scratch, bytes, count);
}

bool IsYuv(int32_t code) { return code == 3 || code == 7; }

// What the controller must do with a record: only an I420 or NV12 record
// whose size is sane and whose data holds every plane reaches the applet item
// and the virtual camera.
bool Usable(const VideoDataInfo& info) {
  if (!IsYuv(info.format) || info.data == nullptr || info.width == 0 || info.height == 0) return false;
  if (info.width > Service::kMaxFrameSide || info.height > Service::kMaxFrameSide) return false;
  const uint64_t pixels = uint64_t{info.width} * info.height;
  return pixels <= Service::kMaxFramePixels && info.data_size >= pixels * 3 / 2;
}

const VideoDataInfo* g_current = nullptr;  // the record being delivered

class Camera : public orvane::IStreamOutputVirtualCameraItem {
 public:
  void Release() override {}
  bool StartOutput() override { return true; }
  void StopOutput() override {}
  bool SendVideoFrame(const VirtualCameraVideoFrame* frame) override {
    FUZZ_CHECK(frame != nullptr && g_current != nullptr && Usable(*g_current));
    FUZZ_CHECK(frame->kind == 1);
    FUZZ_CHECK(frame->timestamp == static_cast<int64_t>(g_current->timestamp));
    FUZZ_CHECK(frame->line_size[0] == kDestWidth && frame->line_size[1] == kDestWidth);
    FUZZ_CHECK(frame->data[0] != nullptr && frame->data[1] != nullptr && frame->data[2] == nullptr);
    // The whole NV12 destination is read, as the host's output does.
    ReadAll(frame->data[0], uint64_t{kDestWidth} * kDestHeight);
    ReadAll(frame->data[1], uint64_t{kDestWidth} * kDestHeight / 2);
    ++frames;
    return true;
  }
  uint64_t frames = 0;
};

class Applet : public orvane::IAppletItem {
 public:
  void Release() override {}
  int32_t GetItemId() override { return 1; }
  bool SetOptionA(int32_t) override { return true; }
  bool SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t format, int32_t line_size,
                    int32_t flags) override {
    FUZZ_CHECK(g_current != nullptr && Usable(*g_current));
    FUZZ_CHECK(data == g_current->data && line_size == width && flags == 0);
    FUZZ_CHECK(format == (g_current->format == 7 ? 3 : 4));
    // The host reads a whole 4:2:0 picture of width x height.
    ReadAll(data, uint64_t(width) * uint64_t(height) * 3 / 2);
    ++frames;
    return true;
  }
  bool SetOptionB(int32_t) override { return true; }
  bool SetOptionC(int32_t) override { return true; }
  uint64_t frames = 0;
};

class Statistics : public orvane::IStatistics {
 public:
  void ReportIntStat(int32_t, int32_t) override {}
  void ReportDoubleStat(int32_t, double) override {}
};

class Sink : public Service::IServiceControllerVeldraNotify {
 public:
  void OnVideoData(const VideoDataNotifyInfo* info) override {
    FUZZ_CHECK(info != nullptr && g_current != nullptr);
    FUZZ_CHECK(info->data == g_current->data && info->data_size == g_current->data_size);
    if (info->data != nullptr) ReadAll(info->data, info->data_size);
    ++frames;
  }
  void OnAudioData(const AudioDataInfo*) override {}
  void OnStartJobResult(const JobResult*) override {}
  void OnKeepAliveResult(const JobResult*) override {}
  void OnEndJobResult(const JobResult*) override {}
  void OnEventA(const EventAInfo*) override {}
  void OnHandShakeReady() override {}
  void OnEventB(const EventBInfo*) override {}
  void OnEventC(int32_t) override {}
  void OnEncoderKind(int32_t) override {}
  uint64_t frames = 0;
};

// A width or height: mostly small, sometimes the destination's, sometimes
// anything at all.
uint32_t Side(Reader& in, uint8_t mode, uint32_t destination) {
  switch (mode & 3) {
    case 0: return in.U16() % 97;
    case 1: return in.U16() % 2049;
    case 2: return destination;
    default: return in.U32();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Reader in(data, size);
  Camera camera;
  Applet applet;
  Statistics statistics;
  Sink sink;

  // No host: the object initialisation stops at once, and the pulled path is
  // wired by hand.
  auto* controller = new Service::ServiceVeldra(nullptr, 0, 0);
  Service::ServiceVeldraTestPeer peer(controller);
  peer.set_virtual_camera_outputer(&camera);
  peer.set_applet_item(&applet);
  peer.set_statistics(&statistics);
  peer.set_controller_notify(&sink);
  VideoScaleInfo dest;
  dest.format = kVideoFormatNV12;
  dest.width = kDestWidth;
  dest.height = kDestHeight;
  peer.set_virtual_camera_dest_scale_info(dest);
  controller->SetVirtualCameraVideoType(kVirtualCameraVideoPull);

  static const int32_t kCodes[8] = {3, 7, 3, 7, 20, 19, 5, 0};
  for (int frame = 0; frame < 6 && !in.empty(); ++frame) {
    const uint8_t code_bits = in.U8();
    const uint8_t mode = in.U8();
    VideoDataInfo info{};
    info.format = code_bits < 0xf0 ? kCodes[code_bits % 8] : static_cast<int8_t>(code_bits);
    info.width = Side(in, mode, kDestWidth);
    info.height = Side(in, mode >> 2, kDestHeight);
    info.timestamp = in.U32();
    info.elapsed_time_ms = static_cast<int32_t>(in.U32());
    // Mostly the size the frame needs give or take a little, sometimes any.
    const uint64_t natural = uint64_t{info.width} * info.height * 3 / 2;
    const int64_t wanted = (mode & 0x10) ? int64_t(in.U32() % (kMaxDataSize + 1))
                                         : int64_t(natural) + static_cast<int16_t>(in.U16()) % 64;
    if (wanted < 0 || uint64_t(wanted) > kMaxDataSize) continue;
    info.data_size = static_cast<uint32_t>(wanted);
    GuardedBuffer bytes(info.data_size);
    std::memset(bytes.data(), code_bits, info.data_size);
    for (uint32_t i = 0; i < info.data_size && i < 4096; ++i) bytes.data()[i] = static_cast<uint8_t>(i * 31);
    info.data = (mode & 0x20) || info.data_size == 0 ? nullptr : bytes.data();
    if (mode & 0x40) controller->SetAppletVideoEnabled((mode & 0x80) == 0);

    const uint64_t camera_before = camera.frames;
    const uint64_t applet_before = applet.frames;
    const uint64_t sink_before = sink.frames;
    g_current = &info;
    controller->VideoDataCallback(&info);
    g_current = nullptr;

    // Every record reaches the sink; a usable one is sent once, and shown
    // when the applet video is on.
    FUZZ_CHECK(sink.frames == sink_before + 1);
    FUZZ_CHECK(camera.frames == camera_before + (Usable(info) ? 1 : 0));
    FUZZ_CHECK(applet.frames ==
                    applet_before + (Usable(info) && controller->GetAppletVideoEnabled() ? 1 : 0));
  }

  static_cast<Service::IServiceObject*>(controller)->Release();
  return 0;
}
