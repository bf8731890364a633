/*
 * Turns NV12 pictures into H.264 packets with openh264 and keeps a text log and timing figures of
 * that work. InitEncoder has to come first, as it opens the log and creates the codec;
 * SetEncoderInfo then configures the codec and warms it up, and EncodeFrame refuses pictures until
 * that has succeeded. A picture is converted into i420_, encoded, and its NAL units are joined in
 * bitstream_, whose memory the packet points at. The log has a mutex because codec traces reach it
 * as well; the other state has none, so calls on one encoder must not overlap.
 */
#include "h264_encoder.h"

#include <wels/codec_api.h>

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <filesystem>

#include "console.h"
#include "h264_settings.h"
#include "libyuv/convert.h"
#include "y4m.h"

namespace veldra_host {
namespace {

// Limits that SetEncoderInfo checks, with both ends allowed: 16 and 4096 are valid sides, 15 and
// 4098 are not.
constexpr int32_t kMinSide = 16;
constexpr int32_t kMaxSide = 4096;
constexpr int32_t kMaxFps = 240;
constexpr int32_t kMinKbps = 50;
constexpr int32_t kMaxKbps = 200000;
// Multiplied by the frame rate to get the key frame interval: at 30 fps a key frame comes every 60
// frames.
constexpr int kKeyFrameSeconds = 2;
// Encodes that take longer than this leave less than half of a 60 fps frame
// period for the rest of the push path; they are counted for the log.
constexpr uint64_t kSlowFrameUs = 8000;

}  // namespace

H264Encoder::H264Encoder(HostCounters* counters) : counters_(counters) { ++counters_->objects_held; }

// The codec goes before the log is closed, because its trace callback writes to that log while the
// codec still exists. Uninitialize is called only for a configured codec; one that was merely
// created is just destroyed.
H264Encoder::~H264Encoder() {
  if (codec_ != nullptr) {
    if (configured_) codec_->Uninitialize();
    WelsDestroySVCEncoder(codec_);
  }
  if (log_ != nullptr) std::fclose(log_);
  --counters_->objects_held;
}

// The lock is held for the whole line, so that lines from several threads do not mix. Before
// InitEncoder has opened the file, messages are dropped. The flush after each line keeps the log
// complete if the process ends abruptly.
void H264Encoder::Log(const char* format, ...) {
  std::lock_guard<std::mutex> lock(log_mutex_);
  if (log_ == nullptr) return;
  std::fprintf(log_, "%10lld ms  ", static_cast<long long>(GetStartupElapsedTimeMilliSecond()));
  va_list args;
  va_start(args, format);
  std::vfprintf(log_, format, args);
  va_end(args);
  std::fputc('\n', log_);
  std::fflush(log_);
}

// Static because the codec takes a plain function pointer; the object comes back through the
// context that SetEncoderInfo registers. Trailing line ends are cut, since Log adds its own.
void H264Encoder::OnCodecTrace(void* context, int level, const char* text) {
  auto* self = static_cast<H264Encoder*>(context);
  if (self == nullptr || text == nullptr) return;
  std::string line(text);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  self->Log("openh264 (level %d): %s", level, line.c_str());
}

// Can be called again: a log or codec that already exists is kept. If the codec cannot be created,
// the log stays open, so a second call retries only the codec. Exceptions from paths or allocation
// become false here and do not reach the caller.
bool H264Encoder::InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) {
  try {
    if (log_folder == nullptr || log_file_name == nullptr || *log_file_name == L'\0') return false;
    // The comparison below refuses anything with a folder part: for "a/b.log" filename() is
    // "b.log", which differs from the whole name.
    const std::filesystem::path name = PathFromUtf8(WideToUtf8(log_file_name));
    // A bare file name only: the plug-in names the file, the host the folder.
    if (name != name.filename() || name.filename() == ".." || name.filename() == ".") return false;
    const std::filesystem::path folder = PathFromUtf8(WideToUtf8(log_folder));
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    {
      // This scope ends before the Log calls below, which lock the same mutex; it is not
      // recursive, so holding it any longer would deadlock.
      std::lock_guard<std::mutex> lock(log_mutex_);
      if (log_ == nullptr) log_ = OpenFile(folder / name, "a");
      if (log_ == nullptr) return false;
    }
    if (codec_ == nullptr && (WelsCreateSVCEncoder(&codec_) != 0 || codec_ == nullptr)) {
      codec_ = nullptr;
      Log("init: the openh264 encoder cannot be created");
      return false;
    }
    OpenH264Version version = WelsGetCodecVersion();
    Log("init: openh264 %u.%u.%u, software H.264 encoder", version.uMajor, version.uMinor,
        version.uRevision);
    return true;
  } catch (...) {
    return false;
  }
}

bool H264Encoder::SetEncoderInfo(const VideoEncoderInfo* info) {
  try {
    if (codec_ == nullptr || info == nullptr) return false;
    // Both sides must be even because 4:2:0 chroma has half the width and half the height, and the
    // plane offsets divide by two without a remainder.
    if (info->width < kMinSide || info->height < kMinSide || info->width > kMaxSide ||
        info->height > kMaxSide || info->width % 2 != 0 || info->height % 2 != 0 || info->fps < 1 ||
        info->fps > kMaxFps || info->bit_rate < kMinKbps || info->bit_rate > kMaxKbps) {
      Log("settings refused: %dx%d, %d fps, %d kbit/s", info->width, info->height, info->fps,
          info->bit_rate);
      return false;
    }
    // A new configuration needs the old one shut down first. Clearing configured_ at once means
    // that a refusal further down leaves EncodeFrame refusing pictures and keeps the destructor
    // from calling Uninitialize a second time.
    if (configured_) {
      codec_->Uninitialize();
      configured_ = false;
    }
    int trace_level = WELS_LOG_WARNING;
    codec_->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace_level);
    WelsTraceCallback callback = &H264Encoder::OnCodecTrace;
    codec_->SetOption(ENCODER_OPTION_TRACE_CALLBACK, &callback);
    // SetOption takes the address of the value, so the context is passed as a pointer to this
    // local pointer, just as the callback is above.
    void* context = this;
    codec_->SetOption(ENCODER_OPTION_TRACE_CALLBACK_CONTEXT, &context);

    SEncParamExt param;
    std::memset(&param, 0, sizeof(param));
    // The defaults have to come first: FillH264Params sets only the fields it cares about and
    // would be overwritten if the order were reversed.
    codec_->GetDefaultParams(&param);
    const H264Settings settings = HostH264Settings(info->width, info->height, info->fps, info->bit_rate);
    FillH264Params(settings, kKeyFrameSeconds, &param);
    if (codec_->InitializeExt(&param) != cmResultSuccess) {
      Log("settings: the codec refused %dx%d, %d fps, %d kbit/s", info->width, info->height,
          info->fps, info->bit_rate);
      return false;
    }
    int data_format = videoFormatI420;
    codec_->SetOption(ENCODER_OPTION_DATAFORMAT, &data_format);
    width_ = info->width;
    height_ = info->height;
    // One byte per luma sample and half as many for chroma: 1920x1080 gives 2073600 + 1036800 =
    // 3110400 bytes. The size stays fixed until the next configuration, so EncodeFrame need not
    // allocate for it.
    i420_.resize(static_cast<size_t>(width_) * height_ * 3 / 2);
    bitstream_.reserve(i420_.size() / 2);
    // Needs the initialised codec, the new size and the resized i420_, so it cannot move further
    // up.
    WarmUp();
    configured_ = true;
    Log("settings: %dx%d, %d fps, %d kbit/s, baseline, a key frame every %d frames, %d threads, "
        "%d slices%s", width_, height_, info->fps, info->bit_rate, info->fps * kKeyFrameSeconds,
        settings.threads, settings.slices, settings.lean ? ", lean" : "");
    return true;
  } catch (...) {
    return false;
  }
}

// openh264's first predicted frame sets up what its slice threads need and
// took a whole 60 fps frame period (16–22 ms, where the others take 3–4), so
// the plug-in's worker dropped the frame after it. That happens here instead,
// on the host's thread while the job starts: two flat pictures are encoded and
// thrown away, and the first real frame is a key frame again.
void H264Encoder::WarmUp() {
  const size_t luma = static_cast<size_t>(width_) * height_;
  // Luma 16 and chroma 128 are black in limited-range video.
  std::fill(i420_.begin(), i420_.begin() + static_cast<std::ptrdiff_t>(luma), uint8_t{16});
  std::fill(i420_.begin() + static_cast<std::ptrdiff_t>(luma), i420_.end(), uint8_t{128});
  SSourcePicture picture;
  std::memset(&picture, 0, sizeof(picture));
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = width_;
  picture.iPicHeight = height_;
  picture.pData[0] = i420_.data();
  picture.pData[1] = i420_.data() + luma;
  picture.pData[2] = picture.pData[1] + luma / 4;
  picture.iStride[0] = width_;
  picture.iStride[1] = width_ / 2;
  picture.iStride[2] = width_ / 2;
  for (int i = 0; i < 2; ++i) {
    SFrameBSInfo out;
    std::memset(&out, 0, sizeof(out));
    picture.uiTimeStamp = i;
    codec_->EncodeFrame(&picture, &out);
  }
  // Without this the first real frame could be predicted from a warm-up picture that no receiver
  // ever got, and could not be decoded.
  codec_->ForceIntraFrame(true);
}

bool H264Encoder::EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                              bool* got_output) {
  try {
    if (got_output != nullptr) *got_output = false;
    ++counters_->encode_calls;
    // The chroma line size is compared with the full width, not half of it: an NV12 chroma row
    // holds width / 2 pairs of two bytes.
    if (!configured_ || frame == nullptr || packet == nullptr || got_output == nullptr ||
        frame->data[0] == nullptr || frame->data[1] == nullptr ||
        frame->line_size[0] < static_cast<uint32_t>(width_) ||
        frame->line_size[1] < static_cast<uint32_t>(width_)) {
      ++counters_->encode_failures;
      return false;
    }
    const auto started = std::chrono::steady_clock::now();
    // The three planes lie one after the other: for 1280x720, U starts at byte 921600 and V at
    // 921600 + 230400 = 1152000.
    uint8_t* y = i420_.data();
    uint8_t* u = y + static_cast<size_t>(width_) * height_;
    uint8_t* v = u + static_cast<size_t>(width_ / 2) * (height_ / 2);
    libyuv::NV12ToI420(frame->data[0], static_cast<int>(frame->line_size[0]), frame->data[1],
                       static_cast<int>(frame->line_size[1]), y, width_, u, width_ / 2, v, width_ / 2,
                       width_, height_);

    SSourcePicture picture;
    std::memset(&picture, 0, sizeof(picture));
    picture.iColorFormat = videoFormatI420;
    picture.iPicWidth = width_;
    picture.iPicHeight = height_;
    picture.pData[0] = y;
    picture.pData[1] = u;
    picture.pData[2] = v;
    picture.iStride[0] = width_;
    picture.iStride[1] = width_ / 2;
    picture.iStride[2] = width_ / 2;
    picture.uiTimeStamp = frame->timestamp;

    SFrameBSInfo out;
    std::memset(&out, 0, sizeof(out));
    if (codec_->EncodeFrame(&picture, &out) != cmResultSuccess) {
      ++counters_->encode_failures;
      return false;
    }
    // Counted as a failure although the call returns true: false means an error, true with
    // *got_output still false means that there is no packet for this picture.
    if (out.eFrameType == videoFrameTypeSkip || out.eFrameType == videoFrameTypeInvalid) {
      ++counters_->encode_failures;
      return true;  // accepted, no packet
    }
    bitstream_.clear();
    // Each layer has its own buffer with its NAL units back to back, so the sum of their lengths
    // is the number of bytes to copy. Joining the layers in order keeps parameter sets ahead of
    // the slices that need them.
    for (int i = 0; i < out.iLayerNum; ++i) {
      const SLayerBSInfo& layer = out.sLayerInfo[i];
      size_t layer_bytes = 0;
      for (int n = 0; n < layer.iNalCount; ++n) layer_bytes += static_cast<size_t>(layer.pNalLengthInByte[n]);
      bitstream_.insert(bitstream_.end(), layer.pBsBuf, layer.pBsBuf + layer_bytes);
    }
    if (bitstream_.empty()) {
      ++counters_->encode_failures;
      return true;
    }
    const bool key_frame = out.eFrameType == videoFrameTypeIDR;
    packet->data = bitstream_.data();
    packet->size = static_cast<uint32_t>(bitstream_.size());
    // Decoding order equals display order, as the baseline profile has no B-frames, so both times
    // are the same.
    packet->pts = frame->timestamp;
    packet->dts = frame->timestamp;
    packet->frame_flags = key_frame ? 1 : 0;
    *got_output = true;

    // Covers the conversion to I420 and the copying of the packet as well as the codec's own work.
    const auto spent_us = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - started)
            .count());
    ++frames_;
    bytes_ += bitstream_.size();
    encode_us_ += spent_us;
    // frames_ has already been raised, which makes max_frame_ 1-based. Among equally slow frames
    // the first one is kept.
    if (spent_us > max_us_) {
      max_us_ = spent_us;
      max_frame_ = frames_;
    }
    if (key_frame) key_max_us_ = std::max(key_max_us_, spent_us);
    if (spent_us > kSlowFrameUs) {
      ++slow_frames_;
      if (key_frame) ++slow_key_frames_;
    }
    if (key_frame) {
      ++key_frames_;
      ++counters_->key_frames;
    }
    counters_->encoded_bytes += bitstream_.size();
    counters_->encode_us += spent_us;
    counters_->encoded.Add();
    return true;
  } catch (...) {
    ++counters_->encode_failures;
    return false;
  }
}

// The average is guarded against zero frames; 90000 us over 25 frames prints as 3.60 ms. The
// object deletes itself last, so the caller's pointer is dead on return.
void H264Encoder::DestroyEncoder() {
  Log("destroy: %llu frames, %llu bytes, %llu key frames, %.2f ms per frame, at most %.2f ms (%.2f ms for a "
      "key frame; the slowest was frame %llu); %llu frames over %.1f ms, %llu of them key frames",
      static_cast<unsigned long long>(frames_), static_cast<unsigned long long>(bytes_),
      static_cast<unsigned long long>(key_frames_), frames_ > 0 ? encode_us_ / 1000.0 / frames_ : 0.0,
      max_us_ / 1000.0, key_max_us_ / 1000.0, static_cast<unsigned long long>(max_frame_),
      static_cast<unsigned long long>(slow_frames_), kSlowFrameUs / 1000.0,
      static_cast<unsigned long long>(slow_key_frames_));
  delete this;
}

}  // namespace veldra_host
