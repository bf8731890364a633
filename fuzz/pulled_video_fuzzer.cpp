// Pulled video as the cloud library hands it to VideoDataCallback: any format
// code, width, height and data size (with a buffer of exactly that size),
// several frames per input, with the virtual camera fed from the pull stream.
// The input's first byte picks the virtual camera's size: the host's 1920 x
// 1080 (byte 0) or one of seven smaller ones, so that scaling down and to
// other shapes is fuzzed as well, and most inputs do not pay for preparing
// and filling a 3 MB destination, which made four in five of the run's time.
// One controller, made without a host and wired to small fakes here, serves
// every input; what an input may change is set back before the next one. The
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
using fuzz::ReadAll;
using fuzz::Reader;

// Virtual camera sizes, picked by the input's first byte.
constexpr uint32_t kDestSizes[8][2] = {{1920, 1080}, {1280, 720}, {640, 360}, {320, 240},
                                       {960, 540},   {176, 144}, {64, 36},  {2, 2}};
uint32_t g_dest_width = 0;
uint32_t g_dest_height = 0;
constexpr uint64_t kMaxDataSize = 8u << 20;
constexpr int kFramesPerInput = 4;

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
    FUZZ_CHECK(frame->line_size[0] == g_dest_width && frame->line_size[1] == g_dest_width);
    FUZZ_CHECK(frame->data[0] != nullptr && frame->data[1] != nullptr && frame->data[2] == nullptr);
    // The whole NV12 destination is read, as the host's output does.
    ReadAll(frame->data[0], uint64_t{g_dest_width} * g_dest_height);
    ReadAll(frame->data[1], uint64_t{g_dest_width} * g_dest_height / 2);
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

// The controller and its fakes, made on the first input and kept.
struct Rig {
  Camera camera;
  Applet applet;
  Statistics statistics;
  Sink sink;
  Service::ServiceVeldra* controller = new Service::ServiceVeldra(nullptr, 0, 0);
  GuardedBuffer bytes;  // the cloud's buffer, reused for every frame

  // The cloud's data for a frame: `size` bytes of `fill`, the first 4096 of
  // them a ramp. The bytes a frame before left in place are not written
  // again: only the previous ramp and what lies in front of the old data.
  uint8_t* Fill(size_t size, uint8_t fill) {
    if (ramp_ != nullptr) std::memset(ramp_, filled_with_, ramp_size_);  // still in use: not poisoned
    ramp_ = nullptr;
    uint8_t* const data = bytes.Resize(size);
    if (fill != filled_with_ || bytes.maps() != filled_in_map_ || data < filled_from_) {
      std::memset(data, fill, size);
      filled_with_ = fill;
      filled_from_ = data;
      filled_in_map_ = bytes.maps();
    }
    ramp_ = data;
    ramp_size_ = size < 4096 ? size : 4096;
    for (size_t i = 0; i < ramp_size_; ++i) data[i] = static_cast<uint8_t>(i * 31);
    return data;
  }

  uint8_t filled_with_ = 0;            // every byte from filled_from_ to the end, but the ramp
  const uint8_t* filled_from_ = nullptr;
  uint64_t filled_in_map_ = 0;              // the mapping they are in
  uint8_t* ramp_ = nullptr;
  size_t ramp_size_ = 0;

  Rig() {
    // No host: the object initialisation stops at once, and the pulled path
    // is wired by hand.
    Service::ServiceVeldraTestPeer peer(controller);
    peer.set_virtual_camera_outputer(&camera);
    peer.set_applet_item(&applet);
    peer.set_statistics(&statistics);
    peer.set_controller_notify(&sink);
    controller->SetVirtualCameraVideoType(kVirtualCameraVideoPull);
  }

  // Back to the state of a fresh controller in what an input may change: the
  // applet flag and the pulled size the virtual camera's buffers were made
  // for, so that an input's first frame prepares them as it would at first;
  // and the virtual camera's size for this input.
  void Reset(uint32_t dest_width, uint32_t dest_height) {
    g_dest_width = dest_width;
    g_dest_height = dest_height;
    VideoScaleInfo dest;
    dest.format = kVideoFormatNV12;
    dest.width = dest_width;
    dest.height = dest_height;
    // (The buffer's bytes need no reset: Fill writes every byte a frame has.)
    Service::ServiceVeldraTestPeer peer(controller);
    peer.set_virtual_camera_dest_scale_info(dest);
    peer.set_pull_virtual_camera_src_scale_info(VideoScaleInfo{});
    controller->SetAppletVideoEnabled(true);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Rig* const rig = new Rig();  // lives to the end of the process
  Reader in(data, size);
  const uint8_t dest_choice = in.U8() % 8;
  rig->Reset(kDestSizes[dest_choice][0], kDestSizes[dest_choice][1]);
  Service::ServiceVeldra* const controller = rig->controller;
  Camera& camera = rig->camera;
  Applet& applet = rig->applet;
  Sink& sink = rig->sink;

  static const int32_t kCodes[8] = {3, 7, 3, 7, 20, 19, 5, 0};
  for (int frame = 0; frame < kFramesPerInput && !in.empty(); ++frame) {
    const uint8_t code_bits = in.U8();
    const uint8_t mode = in.U8();
    VideoDataInfo info{};
    info.format = code_bits < 0xf0 ? kCodes[code_bits % 8] : static_cast<int8_t>(code_bits);
    info.width = Side(in, mode, g_dest_width);
    info.height = Side(in, mode >> 2, g_dest_height);
    info.timestamp = in.U32();
    info.elapsed_time_ms = static_cast<int32_t>(in.U32());
    // Mostly the size the frame needs give or take a little, sometimes any.
    const uint64_t natural = uint64_t{info.width} * info.height * 3 / 2;
    const int64_t wanted = (mode & 0x10) ? int64_t(in.U32() % (kMaxDataSize + 1))
                                         : int64_t(natural) + static_cast<int16_t>(in.U16()) % 64;
    if (wanted < 0 || uint64_t(wanted) > kMaxDataSize) continue;
    info.data_size = static_cast<uint32_t>(wanted);
    uint8_t* const bytes = rig->Fill(info.data_size, code_bits);
    info.data = (mode & 0x20) || info.data_size == 0 ? nullptr : bytes;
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
  return 0;
}
