/*
 * Answers encoder calls from a scripted EncoderBehaviour and stores what each call received.
 * CreateEncoder builds an EncoderLog from the factory's current behaviour and its shared gate,
 * keeps one reference, and gives another to the new encoder. The encoder objects forward their
 * calls to that log and own only the output buffer. The factory and each log lock their own
 * mutex_, and they release it before AfterCall so that an armed action can use the accessors.
 * Destruction leaves two marks in order: DestroyEncoder from the call, then Deleted from the
 * destructor.
 */
#include "fake_encoder.h"

#include <algorithm>
#include <mutex>
#include <utility>

namespace fakes {

namespace {

// Makes a wide string printable in the log, one output character for each wchar_t. Anything
// outside 0x20 to 0x7e becomes a question mark, so a tab between a and b gives "a?b". Null gives a
// bare null, while an empty string gives two quotes.
std::string Narrow(const wchar_t* text) {
  if (!text) return "null";
  std::string narrow = "\"";
  for (; *text; ++text) narrow += (*text >= 0x20 && *text < 0x7f) ? static_cast<char>(*text) : '?';
  return narrow + "\"";
}

}  // namespace

// ---------------------------------------------------------------------------
// EncoderLog
// ---------------------------------------------------------------------------

EncoderLog::EncoderLog(int32_t kind, bool video_encoder, EncoderBehaviour behaviour,
                       std::shared_ptr<Gate> encode_gate, std::shared_ptr<HostCallLog> log)
    : FakeObject("Encoder", std::move(log)),
      kind_(kind),
      video_encoder_(video_encoder),
      encode_gate_(std::move(encode_gate)),
      behaviour_(std::move(behaviour)) {}

// Affects this encoder alone. An encode waiting at the gate also picks up the change, because
// OnEncode reads the behaviour after the gate.
void EncoderLog::SetBehaviour(const EncoderBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

EncoderBehaviour EncoderLog::behaviour() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return behaviour_;
}

std::vector<InitEncoderCall> EncoderLog::init_calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return init_calls_;
}

std::vector<VideoEncoderInfo> EncoderLog::encoder_infos() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return infos_;
}

std::vector<EncodeCall> EncoderLog::encodes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encodes_;
}

std::vector<int64_t> EncoderLog::encode_timestamps() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<int64_t> timestamps;
  timestamps.reserve(encodes_.size());
  for (const EncodeCall& call : encodes_) timestamps.push_back(call.timestamp);
  return timestamps;
}

size_t EncoderLog::encode_count() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encodes_.size();
}

bool EncoderLog::destroyed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return destroyed_;
}

bool EncoderLog::deleted() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deleted_;
}

bool EncoderLog::OnInit(const wchar_t* folder, const wchar_t* file_name) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("InitEncoder", FormatArgs({Narrow(folder), Narrow(file_name)}));
    InitEncoderCall call;
    // Lets a test tell a null folder from an empty one, since both leave the string empty.
    call.folder_null = folder == nullptr;
    if (folder) call.folder = folder;
    call.file_name_null = file_name == nullptr;
    if (file_name) call.file_name = file_name;
    call.thread = std::this_thread::get_id();
    init_calls_.push_back(std::move(call));
    // Read together with the recording, so an armed action that changes the behaviour affects the
    // next InitEncoder and not this one.
    result = behaviour_.init_result;
  }
  AfterCall("InitEncoder");
  return result;
}

bool EncoderLog::OnSetInfo(const VideoEncoderInfo* info) {
  bool result;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("SetEncoderInfo", info ? FormatArgs({Arg(info->fps), Arg(info->width), Arg(info->height),
                                                       Arg(info->bit_rate), Arg(info->flag), Arg(info->value)})
                                        : "null");
    // A null info is logged but adds no entry here, so encoder_infos() can be shorter than the
    // number of SetEncoderInfo calls. The return value still comes from the behaviour.
    if (info) infos_.push_back(*info);
    result = behaviour_.set_info_result;
  }
  AfterCall("SetEncoderInfo");
  return result;
}

// Works in two locked steps with the gate between them: first it stores the call as received, then
// it produces the result. A test can therefore inspect an encode, or change its outcome, while the
// gate holds it.
bool EncoderLog::OnEncode(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet, bool* got_output,
                          std::vector<uint8_t>* output_buffer) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A counted encode skips the plane samples and the text log entry, but still adds an
    // EncodeCall, so encode_count() and encode_timestamps() work in both modes.
    const bool counted = CountedLocked("EncodeFrame");
    EncodeCall call;
    call.thread = std::this_thread::get_id();
    call.null_frame = frame == nullptr;
    if (frame) {
      // Gives every plane a slot, because the loop indexes first_bytes by plane. A plane with a
      // null pointer keeps an empty slot.
      if (!counted) call.first_bytes.resize(kMaxVideoPlanes);
      for (int i = 0; i < kMaxVideoPlanes; ++i) {
        // Stored for comparing addresses only. The memory belongs to the caller, so contents
        // should be checked through first_bytes.
        call.data[i] = frame->data[i];
        call.line_size[i] = frame->line_size[i];
        if (!counted && frame->data[i]) {
          // Limits the sample to one row: a line size of 640 copies 32 bytes, and a line size of
          // 16 copies 16.
          const size_t count = std::min<size_t>(frame->line_size[i], kEncodeSampleBytes);
          call.first_bytes[i].assign(frame->data[i], frame->data[i] + count);
        }
      }
      call.kind = frame->kind;
      call.timestamp = frame->timestamp;
    }
    call.null_packet = packet == nullptr;
    // Copied now, because the second step overwrites the caller's packet.
    if (packet) call.packet = *packet;
    call.null_got_output = got_output == nullptr;
    if (!counted) RecordLocked("EncodeFrame", frame ? FormatArgs({Arg(frame->kind), Arg(frame->timestamp)}) : "null");
    encodes_.push_back(std::move(call));
  }
  // Passed without mutex_, so encodes() and SetBehaviour stay usable while the gate is closed.
  encode_gate_->Pass();
  AfterCall("EncodeFrame");
  // The behaviour as it is once the gate let the call go.
  std::lock_guard<std::mutex> lock(mutex_);
  // Three cases give no output and leave the packet as it was. A failing encode returns false; an
  // encode set to give no output, or one called with a null packet, returns true with got_output
  // set to false.
  if (!behaviour_.encode_result || !behaviour_.encode_gives_output || !packet) {
    if (got_output) *got_output = false;
    return behaviour_.encode_result;
  }
  // Into the encoder's own buffer, which keeps its room from one encode to
  // the next.
  output_buffer->assign(behaviour_.output_bytes.begin(), behaviour_.output_bytes.end());
  // Taken after the assign, which may move the buffer. With the default behaviour the packet gets
  // 8 bytes, pts 1000 and dts 990.
  packet->data = output_buffer->data();
  packet->size = static_cast<uint32_t>(output_buffer->size());
  packet->pts = behaviour_.output_pts;
  packet->dts = behaviour_.output_dts;
  packet->frame_flags = behaviour_.output_frame_flags;
  if (got_output) *got_output = true;
  return true;
}

void EncoderLog::OnDestroy() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("DestroyEncoder");
    destroyed_ = true;
  }
  AfterCall("DestroyEncoder");
}

// Has no AfterCall, so no armed action runs from inside an encoder's destructor.
void EncoderLog::OnDeleted() {
  std::lock_guard<std::mutex> lock(mutex_);
  RecordLocked("Deleted");
  deleted_ = true;
}

// ---------------------------------------------------------------------------
// FakeVideoEncoder, FakePlainEncoder
// ---------------------------------------------------------------------------

FakeVideoEncoder::FakeVideoEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
// Members outlive the destructor body, so log_ is still usable here. An encoder deleted without
// DestroyEncoder shows deleted() true and destroyed() false.
FakeVideoEncoder::~FakeVideoEncoder() { log_->OnDeleted(); }

bool FakeVideoEncoder::InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) {
  return log_->OnInit(log_folder, log_file_name);
}

bool FakeVideoEncoder::EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                                   bool* got_output) {
  // Passes the encoder's own buffer, so the packet bytes last as long as the encoder and not as
  // long as the log.
  return log_->OnEncode(frame, packet, got_output, &output_);
}

void FakeVideoEncoder::DestroyEncoder() {
  log_->OnDestroy();
  // Must come last, since no member may be touched afterwards. It also requires an object made
  // with new, as CreateEncoder does.
  delete this;
}

bool FakeVideoEncoder::SetEncoderInfo(const VideoEncoderInfo* info) { return log_->OnSetInfo(info); }

FakePlainEncoder::FakePlainEncoder(std::shared_ptr<EncoderLog> log) : log_(std::move(log)) {}
FakePlainEncoder::~FakePlainEncoder() { log_->OnDeleted(); }

bool FakePlainEncoder::InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) {
  return log_->OnInit(log_folder, log_file_name);
}

bool FakePlainEncoder::EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                                   bool* got_output) {
  return log_->OnEncode(frame, packet, got_output, &output_);
}

// Keeps the same order as the video encoder: record first, then delete.
void FakePlainEncoder::DestroyEncoder() {
  log_->OnDestroy();
  delete this;
}

// ---------------------------------------------------------------------------
// FakeEncoderFactory
// ---------------------------------------------------------------------------

FakeEncoderFactory::FakeEncoderFactory(std::shared_ptr<HostCallLog> log)
    : FakeObject("EncoderFactory", std::move(log)) {}

// Records every request, even one that ends in null. The caller gets the encoder as a raw pointer
// and ends its life with DestroyEncoder; the factory keeps only the log.
Core::Encoder* FakeEncoderFactory::CreateEncoder(int32_t kind) {
  Core::Encoder* encoder = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked("CreateEncoder", Arg(kind));
    requested_.push_back(kind);
    const auto found = available_.find(kind);
    // A kind missing from the map and a kind mapped to false both give null.
    if (found != available_.end() && found->second) {
      // The behaviour is copied into the log, so changing the factory's behaviour later leaves
      // this encoder alone. The gate is shared, so closing it holds the encodes of all encoders
      // from this factory.
      auto record = std::make_shared<EncoderLog>(kind, !plain_, behaviour_, encode_gate_, log());
      encoders_.push_back(record);
      // The cast gives both branches a common type; the two fake classes are siblings, and their
      // pointers do not convert to each other.
      encoder = plain_ ? static_cast<Core::Encoder*>(new FakePlainEncoder(record)) : new FakeVideoEncoder(record);
    }
  }
  AfterCall("CreateEncoder");
  return encoder;
}

// Adds the kind if the map lacks it, so a test can also enable kinds beyond the two defaults.
void FakeEncoderFactory::SetKindAvailable(int32_t kind, bool available) {
  std::lock_guard<std::mutex> lock(mutex_);
  available_[kind] = available;
}

void FakeEncoderFactory::SetHandOutPlainEncoder(bool plain) {
  std::lock_guard<std::mutex> lock(mutex_);
  plain_ = plain;
}

void FakeEncoderFactory::SetBehaviour(const EncoderBehaviour& behaviour) {
  std::lock_guard<std::mutex> lock(mutex_);
  behaviour_ = behaviour;
}

std::vector<int32_t> FakeEncoderFactory::requested_kinds() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requested_;
}

std::vector<std::shared_ptr<EncoderLog>> FakeEncoderFactory::encoders() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return encoders_;
}

std::shared_ptr<EncoderLog> FakeEncoderFactory::last_encoder() const {
  std::lock_guard<std::mutex> lock(mutex_);
  // The check is needed because back() on an empty vector is undefined.
  return encoders_.empty() ? nullptr : encoders_.back();
}

}  // namespace fakes
