// Checks the camera producers make before a host frame is staged and
// converted, and the limits behind them. The staging and conversion functions
// themselves are static members of ServiceVeldra (veldra.h); all of them live
// in veldra_frames.cpp.
#pragma once

#include <cstdint>

#include "nv12_scale.h"
#include "veldra_types.h"
#include "video_frame_types.h"

namespace Service {

// Largest width or height of a camera frame.
inline constexpr uint32_t kMaxFrameSide = 16384;
// Largest width x height of a camera frame.
inline constexpr uint64_t kMaxFramePixels = 8192ull * 8192ull;
// Largest line_size[0] x height: bounds every plane of a staged frame.
inline constexpr uint64_t kMaxFramePlaneBytes = 4 * kMaxFramePixels;
// Largest block InitVideoTmpData allocates; a larger layout is treated like a
// failed allocation. Every plane size, offset and line size of a staging
// record therefore fits the int sizes and strides libyuv takes.
inline constexpr uint64_t kMaxStagingBlockBytes = 0x7FFFFFFF;

// Why ValidateCameraFrame refused a frame.
enum class CameraFrameError : int32_t {
  kNone = 0,
  kNoFrame,       // null record
  kFormat,        // not one of the formats FormatCameraVideoToNV12 converts (1 to 15)
  kSize,          // width or height 0 or above kMaxFrameSide, area above kMaxFramePixels,
                  // or line_size[0] x height above kMaxFramePlaneBytes: no staging is made
  kLineSize,      // line_size[0] holds fewer than `width` pixels of the format
  kMissingPlane,  // a plane the format has (alpha included) is null
};

// True when the frame can be staged with InitVideoTmpData(frame.line_size[0],
// frame.format, frame.width, frame.height), copied with CopyCustomVideoTmpData
// and converted with FormatCameraVideoToNV12 without any plane being read or
// written out of bounds. Only line_size[0] is read, as the staging does.
// Stores the reason in `*error` when `error` is not null. Logs nothing.
bool ValidateCameraFrame(const VideoFrameData* frame, CameraFrameError* error = nullptr);

// True when `tmp` is prepared with exactly the layout InitVideoTmpData gives
// for this frame's first line size, format and height. A producer re-prepares
// its staging record when this is false; comparing line_size[0] alone is not
// enough (several formats round the first line size down, so two line sizes
// share a layout, and a change of height keeps the line sizes).
bool IsStagedFor(const VideoTmpData& tmp, const VideoFrameData& frame);

// The staging copy of a pulled record (ServiceVeldra::CopyPullVideoTmpData),
// made whole or in rows from the top, so that a conversion can copy a strip
// just before it reads it. The constructor describes the staging planes and
// logs an invalid record (which is then not copied at all); after CopyRest
// the staging record holds exactly what a whole copy leaves in it.
class PulledRecordCopy {
 public:
  PulledRecordCopy(const VideoDataInfo* info, VideoTmpData& tmp);
  PulledRecordCopy(const PulledRecordCopy&) = delete;
  PulledRecordCopy& operator=(const PulledRecordCopy&) = delete;

  // Copies what is not copied yet of luma rows [0, end_row) and of the rows
  // of every other plane that their pairs use, bounded as the whole copy is.
  void CopyRowsBefore(uint32_t end_row);
  // Copies the rest of every plane.
  void CopyRest();

 private:
  // A piece of the pulled record: where it starts in `data`, the bytes the
  // whole copy takes of it and the line size of the plane it fills.
  struct Piece {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    uint64_t line = 0;
  };
  const VideoDataInfo* info_;  // null when there is nothing to copy
  VideoTmpData& tmp_;
  Piece pieces_[3];
  uint64_t copied_[3] = {};
  int used_ = 0;
};

// Rows per strip ServiceVeldra::FormatCameraVideoToNV12 converts at a time
// for a frame `width` pixels wide (even, at least 2).
int CameraStripRows(uint32_t width);

// ServiceVeldra::FormatCameraVideoToNV12 with strips of `strip_rows` rows
// (rounded down to even; below 2 converts nothing and gives false). A frame
// that is scaled is converted a strip at a time into the first rows of the
// intermediates and scaled from there while they are in cache; the strips
// no destination row samples are skipped. The destination bytes are those
// of the whole-picture route (convert at the source size, then NV12Scale
// with kFilterNone) for every strip height.
bool FormatCameraVideoToNV12InStrips(const VideoFrameData* frame, uint32_t dest_width, uint32_t dest_height,
                                     ConvertTmpData& i420_tmp, ConvertTmpData& nv12_tmp,
                                     NV12ScaleTables& scale_tables, const VideoTmpData& src, VideoTmpData& dest,
                                     int strip_rows);

}  // namespace Service
