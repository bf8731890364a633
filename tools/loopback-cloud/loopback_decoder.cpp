/*
 * Turns H.264 access units into tightly packed I420 pictures with inverted chroma, and scans raw
 * packets for IDR slices. Open has to succeed before Decode, which otherwise returns kError.
 * Decode hands the bytes to openh264, checks the layout that comes back and passes the planes to
 * ApplyCloudEffect, which copies them into the caller's Picture. ContainsKeyFrame needs no
 * decoder, so it can run before a packet is decoded.
 */
#include "loopback_decoder.h"

#include <wels/codec_api.h>

#include <cstring>

namespace loopback {

void ApplyCloudEffect(const uint8_t* y, int y_stride, const uint8_t* u, const uint8_t* v,
                      int uv_stride, uint32_t width, uint32_t height, std::vector<uint8_t>* out) {
  const size_t luma = static_cast<size_t>(width) * height;
  const size_t chroma_width = width / 2;
  const size_t chroma_height = height / 2;
  // A 4x2 picture takes 8 luma bytes and 2 for each chroma plane, 12 in all. A reused vector only
  // reallocates when the picture outgrows its capacity.
  out->resize(luma + 2 * chroma_width * chroma_height);
  uint8_t* dst = out->data();
  for (uint32_t row = 0; row < height; ++row) {
    // The stride may be wider than the picture, so rows are copied one by one and the padding is
    // left behind.
    std::memcpy(dst + row * static_cast<size_t>(width), y + row * static_cast<ptrdiff_t>(y_stride), width);
  }
  uint8_t* dst_u = dst + luma;
  uint8_t* dst_v = dst_u + chroma_width * chroma_height;
  for (size_t row = 0; row < chroma_height; ++row) {
    const uint8_t* src_u = u + row * static_cast<ptrdiff_t>(uv_stride);
    const uint8_t* src_v = v + row * static_cast<ptrdiff_t>(uv_stride);
    uint8_t* row_u = dst_u + row * chroma_width;
    uint8_t* row_v = dst_v + row * chroma_width;
    for (size_t x = 0; x < chroma_width; ++x) {
      // 0 becomes 255 and 128 becomes 127, so neutral grey stays almost grey.
      row_u[x] = static_cast<uint8_t>(255 - src_u[x]);
      row_v[x] = static_cast<uint8_t>(255 - src_v[x]);
    }
  }
}

H264Decoder::~H264Decoder() {
  if (decoder_ != nullptr) {
    decoder_->Uninitialize();
    WelsDestroyDecoder(decoder_);
  }
}

bool H264Decoder::Open() {
  if (decoder_ != nullptr) return true;
  ISVCDecoder* decoder = nullptr;
  if (WelsCreateDecoder(&decoder) != 0 || decoder == nullptr) return false;
  int trace_level = WELS_LOG_QUIET;
  decoder->SetOption(DECODER_OPTION_TRACE_LEVEL, &trace_level);
  SDecodingParam param;
  std::memset(&param, 0, sizeof(param));
  param.sVideoProperty.size = sizeof(param.sVideoProperty);
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  // A damaged picture is not shown at all rather than shown concealed.
  param.eEcActiveIdc = ERROR_CON_DISABLE;
  if (decoder->Initialize(&param) != 0) {
    WelsDestroyDecoder(decoder);
    return false;
  }
  // Stored only after Initialize succeeded, so the destructor never uninitializes a half-made
  // decoder.
  decoder_ = decoder;
  return true;
}

H264Decoder::Result H264Decoder::Decode(const uint8_t* data, size_t size, int64_t capture_time_ms,
                                        Picture* picture) {
  if (decoder_ == nullptr || data == nullptr || size == 0 || size > INT32_MAX) return Result::kError;
  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info;
  std::memset(&info, 0, sizeof(info));
  info.uiInBsTimeStamp = static_cast<unsigned long long>(capture_time_ms);
  const DECODING_STATE state =
      decoder_->DecodeFrameNoDelay(data, static_cast<int>(size), planes, &info);
  // The state matters only when no picture came out: it tells accepted data from an error.
  if (info.iBufferStatus != 1) return state == dsErrorFree ? Result::kNoPicture : Result::kError;

  // The stream comes from outside: every figure of the picture is checked
  // before a byte of it is read.
  const SSysMEMBuffer& layout = info.UsrData.sSystemBuffer;
  const int width = layout.iWidth;
  const int height = layout.iHeight;
  // Even sides make the halved chroma sizes exact, and the strides must cover a full row. On
  // rejection `picture` keeps its former content.
  if (layout.iFormat != videoFormatI420 || width <= 0 || height <= 0 ||
      static_cast<uint32_t>(width) > kMaxPictureSide ||
      static_cast<uint32_t>(height) > kMaxPictureSide || width % 2 != 0 || height % 2 != 0 ||
      layout.iStride[0] < width || layout.iStride[1] < width / 2 || planes[0] == nullptr ||
      planes[1] == nullptr || planes[2] == nullptr) {
    return Result::kRejected;
  }
  picture->width = static_cast<uint32_t>(width);
  picture->height = static_cast<uint32_t>(height);
  picture->capture_time_ms = static_cast<int64_t>(info.uiOutYuvTimeStamp);
  ApplyCloudEffect(planes[0], layout.iStride[0], planes[1], planes[2], layout.iStride[1],
                   picture->width, picture->height, &picture->i420);
  return Result::kPicture;
}

bool ContainsKeyFrame(const uint8_t* data, size_t size) {
  if (data == nullptr) return false;
  constexpr uint8_t kNalTypeIdr = 5;
  // Adding to i, not subtracting from size, keeps inputs under 3 bytes from wrapping around. A
  // four-byte start code matches from its second zero.
  for (size_t i = 0; i + 3 < size; ++i) {
    if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
      // The low five bits hold the type: 0x65 gives 5, 0x67 gives 7.
      if ((data[i + 3] & 0x1F) == kNalTypeIdr) return true;
      // With the loop's own step, the scan resumes at the NAL header byte.
      i += 2;
    }
  }
  return false;
}

}  // namespace loopback
