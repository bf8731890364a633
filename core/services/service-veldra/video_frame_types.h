// Video frame records shared by every frame path: the host's frame record and
// format enumeration, the virtual camera frame, and the controller's staging
// buffers, conversion intermediates and path descriptions.
#pragma once

#include <cstddef>
#include <cstdint>

#include "layout_check.h"

// The host's video formats. Values are fixed by the host; above 16 is invalid.
enum VideoFormat : int32_t {
  kVideoFormatNone = 0,
  kVideoFormatI420 = 1,
  kVideoFormatNV12 = 2,
  kVideoFormatPacked422 = 3,
  kVideoFormatYUY2 = 4,
  kVideoFormatUYVY = 5,
  kVideoFormatRGBA = 6,
  kVideoFormatBGRA = 7,
  kVideoFormatBGRX = 8,
  kVideoFormatGray8 = 9,
  kVideoFormatI444 = 10,
  kVideoFormatBGR24 = 11,
  kVideoFormatI422 = 12,
  kVideoFormatI420A = 13,
  kVideoFormatI422A = 14,
  kVideoFormatI444A = 15,
  kVideoFormatPacked32 = 16,
};
inline constexpr int32_t kVideoFormatMax = kVideoFormatPacked32;

inline constexpr int kMaxVideoPlanes = 8;

// A camera frame as the host hands it over. The pixel memory is the host's and
// is valid only during the call that passes the record.
struct VideoFrameData {
  uint8_t* data[kMaxVideoPlanes] = {};
  uint32_t line_size[kMaxVideoPlanes] = {};
  uint32_t width = 0;
  uint32_t height = 0;
  alignas(8) int64_t timestamp = 0;  // ms on the host's start-up clock
  bool flip = false;                 // stored bottom-up
  VideoFormat format = kVideoFormatNone;
};
VELDRA_CHECK_SIZE(VideoFrameData, 88);
VELDRA_CHECK_OFFSET(VideoFrameData, data, 0);
VELDRA_CHECK_OFFSET(VideoFrameData, line_size, 32);
VELDRA_CHECK_OFFSET(VideoFrameData, width, 64);
VELDRA_CHECK_OFFSET(VideoFrameData, height, 68);
VELDRA_CHECK_OFFSET(VideoFrameData, timestamp, 72);
VELDRA_CHECK_OFFSET(VideoFrameData, flip, 80);
VELDRA_CHECK_OFFSET(VideoFrameData, format, 84);

// Which source feeds the host's virtual camera.
enum VirtualCameraVideoType : int32_t {
  kVirtualCameraVideoNone = 0,
  kVirtualCameraVideoCamera = 1,
  kVirtualCameraVideoPull = 2,
};

// A frame handed to the virtual camera output item. The planes stay the
// controller's: the item copies what it needs during the call.
struct VirtualCameraVideoFrame {
  uint8_t* data[kMaxVideoPlanes] = {};
  uint32_t line_size[kMaxVideoPlanes] = {};
  int32_t kind = 0;      // always 1; its meaning is the output item's
  int32_t reserved = 0;  // not set
  alignas(8) int64_t timestamp = 0;
};
VELDRA_CHECK_SIZE(VirtualCameraVideoFrame, 80);
VELDRA_CHECK_OFFSET(VirtualCameraVideoFrame, data, 0);
VELDRA_CHECK_OFFSET(VirtualCameraVideoFrame, line_size, 32);
VELDRA_CHECK_OFFSET(VirtualCameraVideoFrame, kind, 64);
VELDRA_CHECK_OFFSET(VirtualCameraVideoFrame, reserved, 68);
VELDRA_CHECK_OFFSET(VirtualCameraVideoFrame, timestamp, 72);

// Owner of one heap block, aligned to 32 bytes, that a staging record's planes
// point into. Move-only; freed when replaced or destroyed.
class StagingBlock {
 public:
  static constexpr size_t kAlignment = 32;

  StagingBlock() = default;
  StagingBlock(const StagingBlock&) = delete;
  StagingBlock& operator=(const StagingBlock&) = delete;
  StagingBlock(StagingBlock&& other) noexcept;
  StagingBlock& operator=(StagingBlock&& other) noexcept;
  ~StagingBlock() { Reset(); }

  // Frees the current block and allocates `size` bytes (contents not
  // initialised). Returns false, leaving the block empty, when the
  // allocation fails or `size` is 0.
  bool Allocate(size_t size);
  void Reset();

  uint8_t* get() const { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// A staging buffer: up to eight planes inside one owned block. Prepared when
// data[0] is not null. Clearing a plane pointer never frees the block.
struct VideoTmpData {
  uint8_t* data[kMaxVideoPlanes] = {};
  uint32_t line_size[kMaxVideoPlanes] = {};
  StagingBlock block;
};

// A conversion intermediate: a staging buffer plus the source size it was
// last prepared for (0 x 0 until then).
struct ConvertTmpData : VideoTmpData {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Description of a path's source or destination. The two further values are
// carried for the host and read by no operation.
struct VideoScaleInfo {
  VideoFormat format = kVideoFormatNV12;
  uint32_t width = 0;
  uint32_t height = 0;
  int32_t value_a = 2;
  int32_t value_b = 1;
};
