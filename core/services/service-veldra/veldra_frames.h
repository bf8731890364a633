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
// the staging record holds exactly what a whole copy leaves in it. The
// bytes a conversion of the planes reads past the end of the record's bytes
// (the last chroma row of an odd height) are cleared rather than left as
// they were.
class PulledRecordCopy {
 public:
  PulledRecordCopy(const VideoDataInfo* info, VideoTmpData& tmp);
  PulledRecordCopy(const PulledRecordCopy&) = delete;
  PulledRecordCopy& operator=(const PulledRecordCopy&) = delete;

  // Copies what is not copied yet of luma rows [0, end_row) and of the rows
  // of every other plane that their pairs use, as far as a conversion of
  // those rows reads (for the chroma of an odd width, into the row after),
  // bounded as the whole copy is.
  void CopyRowsBefore(uint32_t end_row);
  // Copies the rest of every plane.
  void CopyRest();

 private:
  // A piece of the pulled record: where it starts in `data`, the bytes the
  // whole copy takes of it, the line size of the plane it fills, the bytes a
  // conversion reads of each row (more than the line size for the chroma of
  // an odd width) and of the whole plane.
  struct Piece {
    uint64_t offset = 0;
    uint64_t bytes = 0;
    uint64_t line = 0;
    uint64_t row_read = 0;
    uint64_t reach = 0;
  };
  // Fills plane bytes [copied, end): from the record up to the piece's end,
  // zero past it (what a conversion reads beyond the record's bytes).
  void Fill(int plane, uint64_t end);
  const VideoDataInfo* info_;  // null when there is nothing to copy
  VideoTmpData& tmp_;
  Piece pieces_[3];
  uint64_t copied_[3] = {};
  int used_ = 0;
};

// A pulled I420 record to NV12 in `out` (dest_width x dest_height), as the
// whole staging copy into `src`, I420ToNV12 and (at another size)
// NV12Scale with kFilterNone give it. At another size without a pass over
// the whole frame in memory: the staging copy is made a strip at a time,
// each strip's chroma interleaved into the first rows of `nv12` while in
// cache and the scale sampling the staged luma where it is. `src` is left holding what CopyPullVideoTmpData leaves in it. The
// caller has prepared `src` for the record's size, `nv12` (at another size)
// as an NV12 picture of it, `scale_tables` and `out` at the destination size.
void ConvertPulledI420ToNV12(const VideoDataInfo* info, VideoTmpData& src, VideoTmpData& nv12,
                             NV12ScaleTables& scale_tables, VideoTmpData& out, int dest_width, int dest_height);

// Rows per strip ServiceVeldra::FormatCameraVideoToNV12 converts at a time
// for a frame `width` pixels wide (even, at least 2).
int CameraStripRows(uint32_t width);

// ServiceVeldra::FormatCameraVideoToNV12 with strips of `strip_rows` rows
// (rounded down to even; below 2 converts nothing and gives false). A frame
// that is scaled is converted a strip at a time into the first rows of the
// intermediates and scaled from there while they are in cache; the strips
// no destination row samples are skipped. The destination bytes are those
// of the whole-picture route (convert at the source size, then NV12Scale
// with kFilterNone) for every strip height and every gather `kernel`.
bool FormatCameraVideoToNV12InStrips(const VideoFrameData* frame, uint32_t dest_width, uint32_t dest_height,
                                     ConvertTmpData& i420_tmp, ConvertTmpData& nv12_tmp,
                                     NV12ScaleTables& scale_tables, const VideoTmpData& src, VideoTmpData& dest,
                                     int strip_rows, NV12ScaleKernel kernel = NV12ScaleKernel::kAuto);

}  // namespace Service
