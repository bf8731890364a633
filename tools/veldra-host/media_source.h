// The camera pictures of a video file: whatever FFmpeg's libavformat and
// libavcodec read (Y4M, MP4 or MKV with H.264, ...), turned into the camera
// format the job asks for with libswscale and played in a loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "camera.h"
#include "video_frame_types.h"

namespace veldra_host {

struct MediaInfo {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps_num = 0;  // the file's own rate; 0 when it names none that can be used
  uint32_t fps_den = 1;
  VideoFormat format = kVideoFormatI420;  // the camera format its pixels map to best
  std::string codec;                      // e.g. "h264", "rawvideo"
  std::string pixel_format;               // e.g. "yuv420p"
  uint64_t frames_checked = 0;            // frames decoded by the check
};

// Opens `path` and checks it before any job: a regular file, with a video
// stream that can be decoded, of a size the camera may have (even, 16x16 to
// 4096x4096), with a frame rate from 1 to 120 (its own, or fps_num/fps_den
// when that is not 0), whose frames for `seconds` at that rate (all of them
// when the file has fewer: they are played in a loop) decode without an
// error. On failure returns false with one line of reason in `error`.
bool CheckMediaFile(const std::filesystem::path& path, double seconds, uint32_t fps_num, uint32_t fps_den,
                    MediaInfo* info, std::string* error);

// The file's pictures in `format`, again and again. False, with the reason,
// when it cannot be opened.
std::unique_ptr<FrameSource> OpenMediaSource(const std::filesystem::path& path, VideoFormat format,
                                             std::string* error);

}  // namespace veldra_host
