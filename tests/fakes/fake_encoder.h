// Fakes of the host's encoder factory (host object 4) and its encoders. The
// factory keeps one shared EncoderLog per encoder it made, so a test can read
// what happened to an encoder after the plug-in destroyed it. CreateEncoder
// and the encoder's InitEncoder, SetEncoderInfo, EncodeFrame and
// DestroyEncoder run an action armed with RunOnNextCall.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fake_sync.h"
#include "host_call_log.h"
#include "host_interfaces.h"

namespace fakes {

// What an encoder does; changeable while it lives (EncoderLog::SetBehaviour).
struct EncoderBehaviour {
  bool init_result = true;
  bool set_info_result = true;
  bool encode_result = true;
  bool encode_gives_output = true;  // false: EncodeFrame returns true with no output
  // The packet an encode produces. The bytes live in the encoder until its
  // next encode or its destruction.
  std::vector<uint8_t> output_bytes{0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x84, 0x21};
  int64_t output_pts = 1000;
  int64_t output_dts = 990;
  int32_t output_frame_flags = 1;
};

struct InitEncoderCall {
  bool folder_null = false;
  std::wstring folder;
  bool file_name_null = false;
  std::wstring file_name;
  std::thread::id thread;
};

// Bytes of each plane that EncodeCall keeps: the start of its first row.
inline constexpr size_t kEncodeSampleBytes = 32;

// One EncodeFrame call as the encoder saw it on entry.
struct EncodeCall {
  bool null_frame = false;
  std::array<const uint8_t*, kMaxVideoPlanes> data{};
  std::array<uint32_t, kMaxVideoPlanes> line_size{};
  int32_t kind = 0;
  int64_t timestamp = 0;
  // First min(line_size, kEncodeSampleBytes) bytes of each plane that has a
  // pointer; empty when the encode was counted (Recording::kCounting).
  std::vector<std::vector<uint8_t>> first_bytes;
  bool null_packet = false;
  EncodedVideoPacket packet{};  // as received
  bool null_got_output = false;
  std::thread::id thread;
};

// The shared record of one encoder, named "Encoder" in the host call log.
// Ops: InitEncoder, SetEncoderInfo, EncodeFrame, DestroyEncoder, and Deleted
// when the object's destructor ran.
class EncoderLog : public FakeObject {
 public:
  EncoderLog(int32_t kind, bool video_encoder, EncoderBehaviour behaviour, std::shared_ptr<Gate> encode_gate,
             std::shared_ptr<HostCallLog> log);

  int32_t kind() const { return kind_; }
  bool is_video_encoder() const { return video_encoder_; }

  void SetBehaviour(const EncoderBehaviour& behaviour);
  EncoderBehaviour behaviour() const;

  std::vector<InitEncoderCall> init_calls() const;
  std::vector<VideoEncoderInfo> encoder_infos() const;
  std::vector<EncodeCall> encodes() const;
  std::vector<int64_t> encode_timestamps() const;  // of encodes(), without copying the records
  size_t encode_count() const;
  bool destroyed() const;  // DestroyEncoder ran
  bool deleted() const;    // the object is gone

  // Used by the fake encoders.
  bool OnInit(const wchar_t* folder, const wchar_t* file_name);
  bool OnSetInfo(const VideoEncoderInfo* info);
  bool OnEncode(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet, bool* got_output,
                std::vector<uint8_t>* output_buffer);
  void OnDestroy();
  void OnDeleted();

 private:
  const int32_t kind_;
  const bool video_encoder_;
  const std::shared_ptr<Gate> encode_gate_;
  EncoderBehaviour behaviour_;
  std::vector<InitEncoderCall> init_calls_;
  std::vector<VideoEncoderInfo> infos_;
  std::vector<EncodeCall> encodes_;
  bool destroyed_ = false;
  bool deleted_ = false;
};

// A video encoder. EncodeFrame records the call, passes the factory's encode
// gate, then fills the packet from the behaviour (data, size, pts, dts,
// frame_flags; capture_time stays as received). DestroyEncoder deletes it.
class FakeVideoEncoder : public Core::VideoEncoder {
 public:
  explicit FakeVideoEncoder(std::shared_ptr<EncoderLog> log);
  ~FakeVideoEncoder() override;

  bool InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) override;
  bool EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet, bool* got_output) override;
  void DestroyEncoder() override;
  bool SetEncoderInfo(const VideoEncoderInfo* info) override;

 private:
  const std::shared_ptr<EncoderLog> log_;
  std::vector<uint8_t> output_;
};

// An encoder that is not a Core::VideoEncoder, to exercise the plug-in's type
// check. Behaves like FakeVideoEncoder otherwise.
class FakePlainEncoder : public Core::Encoder {
 public:
  explicit FakePlainEncoder(std::shared_ptr<EncoderLog> log);
  ~FakePlainEncoder() override;

  bool InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) override;
  bool EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet, bool* got_output) override;
  void DestroyEncoder() override;

 private:
  const std::shared_ptr<EncoderLog> log_;
  std::vector<uint8_t> output_;
};

// Makes encoders of the software (0) and hardware (4) kinds; any other kind,
// or a kind made unavailable, gives null.
class FakeEncoderFactory : public Core::IEncoderFactory, public FakeObject {
 public:
  explicit FakeEncoderFactory(std::shared_ptr<HostCallLog> log = nullptr);

  Core::Encoder* CreateEncoder(int32_t kind) override;

  void SetKindAvailable(int32_t kind, bool available);
  // true: hand out FakePlainEncoder objects instead of video encoders.
  void SetHandOutPlainEncoder(bool plain);
  // Behaviour of encoders made from now on.
  void SetBehaviour(const EncoderBehaviour& behaviour);
  // Shared by every encoder the factory makes: close it to hold encodes.
  Gate& encode_gate() { return *encode_gate_; }

  std::vector<int32_t> requested_kinds() const;  // every CreateEncoder call
  std::vector<std::shared_ptr<EncoderLog>> encoders() const;  // one per encoder made
  std::shared_ptr<EncoderLog> last_encoder() const;           // null if none

 private:
  std::map<int32_t, bool> available_{{Core::kEncoderKindSoftware, true}, {Core::kEncoderKindHardware, true}};
  bool plain_ = false;
  EncoderBehaviour behaviour_;
  const std::shared_ptr<Gate> encode_gate_ = std::make_shared<Gate>("Encoder.EncodeFrame");
  std::vector<int32_t> requested_;
  std::vector<std::shared_ptr<EncoderLog>> encoders_;
};

}  // namespace fakes
