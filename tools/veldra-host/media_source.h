// The camera pictures of a video file: whatever FFmpeg's libavformat and
// libavcodec read (Y4M, MP4 or MKV with H.264, a PNG or JPEG picture, ...),
// turned into the camera format the job asks for with libswscale and played
// in a loop. The file is opened once, by its literal name, and FFmpeg reads
// that descriptor only: no protocol, pattern or other file it might name.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "camera.h"
#include "results_folder.h"
#include "video_frame_types.h"

namespace veldra_host {

// A --input file, opened for reading. Refuses what is not a regular file.
class InputFile {
 public:
  ~InputFile();
  bool Open(const std::filesystem::path& path, std::string* error);
  int fd() const { return fd_; }
  const FileId& id() const { return id_; }
  uint64_t size() const { return size_; }
  const std::filesystem::path& path() const { return path_; }

 private:
  int fd_ = -1;
  FileId id_;
  uint64_t size_ = 0;
  std::filesystem::path path_;
};

struct MediaInfo {
  uint32_t width = 0;  // as the camera takes the pictures (after a rotation)
  uint32_t height = 0;
  // The rate the file carries; 0 when it carries none (or a still picture).
  uint32_t fps_num = 0;
  uint32_t fps_den = 1;
  std::string rate_origin;  // where the rate came from, e.g. "its Y4M header"
  bool still = false;       // one picture, held as a still camera
  // Frames paced by their timestamps: each one's time after the first
  // (seconds) in one pass through the file, and that pass's length.
  bool timed = false;
  std::vector<double> offsets;
  double pass_seconds = 0.0;
  int rotation = 0;         // clockwise degrees applied to every picture
  std::string orientation;  // what the console says of the display matrix; empty when none
  VideoFormat format = kVideoFormatI420;  // the camera format its pixels map to best
  std::string codec;                      // e.g. "h264", "rawvideo"
  std::string pixel_format;               // e.g. "yuv420p"
  uint64_t frames_checked = 0;            // frames decoded by the check
};

// Checks the file before any job: a video stream that can be decoded, of a
// size the camera may have (even, 16x16 to 4096x4096), with a rate of its own
// from 1 to 120 (unless `fps_num` is not 0: then fps_num/fps_den is used, as
// it is for a still picture), whose frames for `seconds` (all of them when
// the file has fewer: they are played in a loop, which is tried too) decode
// without an error. On failure returns false with one line of reason.
bool CheckMediaFile(const InputFile& file, double seconds, uint32_t fps_num, uint32_t fps_den, MediaInfo* info,
                    std::string* error);

// The file's pictures in `format`, again and again, as the check found them.
std::unique_ptr<FrameSource> OpenMediaSource(const InputFile& file, const MediaInfo& info, VideoFormat format,
                                             std::string* error);

}  // namespace veldra_host
