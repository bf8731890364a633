// The loopback cloud's picture work: decodes the pushed H.264 stream with
// openh264 and gives each decoded picture back as tightly packed I420 with the
// "cloud" effect applied (both chroma planes inverted, 255 - value, so that
// every colour turns into its opposite while the brightness stays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ISVCDecoder;

namespace loopback {

inline constexpr uint32_t kMaxPictureSide = 4096;

// One processed picture: Y (width x height), then U and V (width/2 x
// height/2 each), stored one after another.
struct Picture {
  uint32_t width = 0;
  uint32_t height = 0;
  int64_t capture_time_ms = 0;
  std::vector<uint8_t> i420;
};

// Inverts the chroma of an I420 picture: copies the planes given by their
// pointers and strides into `out` (tightly packed), writing 255 - value for
// U and V. `width` and `height` are even and not 0.
void ApplyCloudEffect(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v,
                      int uv_stride, uint32_t width, uint32_t height, std::vector<uint8_t>* out);

class H264Decoder {
 public:
  enum class Result {
    kPicture,     // `picture` holds a new processed picture
    kNoPicture,   // accepted, nothing to show yet (parameter sets, say)
    kError,       // the decoder reported an error; nothing to show
    kRejected,    // a picture came out but its size or layout is not usable
  };

  H264Decoder() = default;
  ~H264Decoder();
  H264Decoder(const H264Decoder&) = delete;
  H264Decoder& operator=(const H264Decoder&) = delete;

  // Creates the openh264 decoder. False when it cannot be made.
  bool Open();
  // Decodes one access unit. `picture` keeps its buffer between calls.
  Result Decode(const uint8_t* data, size_t size, int64_t capture_time_ms, Picture* picture);

 private:
  ISVCDecoder* decoder_ = nullptr;
};

// True when the Annex B stream holds an IDR slice (NAL unit type 5).
bool ContainsKeyFrame(const uint8_t* data, size_t size);

}  // namespace loopback
