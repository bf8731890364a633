// Names of the camera formats in benchmark names and tables, shared by the
// Google Benchmark program and the frame benchmark.
#pragma once

#include "video_frame_types.h"

namespace bench {

inline const char* FormatName(VideoFormat format) {
  switch (format) {
    case kVideoFormatI420: return "I420";
    case kVideoFormatNV12: return "NV12";
    case kVideoFormatPacked422: return "Packed422";
    case kVideoFormatYUY2: return "YUY2";
    case kVideoFormatUYVY: return "UYVY";
    case kVideoFormatRGBA: return "RGBA";
    case kVideoFormatBGRA: return "BGRA";
    case kVideoFormatBGRX: return "BGRX";
    case kVideoFormatGray8: return "Gray8";
    case kVideoFormatI444: return "I444";
    case kVideoFormatBGR24: return "BGR24";
    case kVideoFormatI422: return "I422";
    case kVideoFormatI420A: return "I420A";
    case kVideoFormatI422A: return "I422A";
    case kVideoFormatI444A: return "I444A";
    default: return "other";
  }
}

}  // namespace bench
