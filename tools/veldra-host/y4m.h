// YUV4MPEG2 (Y4M) files: the reader behind --input and the writer of the
// virtual camera's output file. 8-bit planar pictures only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace veldra_host {

enum class Y4mChroma { k420, k422, k444, kMono };

struct Y4mFormat {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t fps_num = 0;  // 0 when the file names no frame rate
  uint32_t fps_den = 1;
  Y4mChroma chroma = Y4mChroma::k420;
};

// Bytes of one picture: Y, then U and V (none for mono).
uint64_t Y4mFrameBytes(const Y4mFormat& format);
// Width and height of the chroma planes (0 for mono).
uint32_t Y4mChromaWidth(const Y4mFormat& format);
uint32_t Y4mChromaHeight(const Y4mFormat& format);

// Reads the pictures of a file in order and starts again at the first after
// the last. Every figure of the header and of each frame header is checked;
// sizes are limited to kMaxY4mSide.
class Y4mReader {
 public:
  static constexpr uint32_t kMaxY4mSide = 4096;

  Y4mReader() = default;
  ~Y4mReader();
  Y4mReader(const Y4mReader&) = delete;
  Y4mReader& operator=(const Y4mReader&) = delete;

  // Opens the file and reads its header and first picture. On failure says
  // why in `error`.
  bool Open(const std::filesystem::path& path, std::string* error);
  const Y4mFormat& format() const { return format_; }

  // Reads the next picture into `frame` (Y4mFrameBytes bytes), going back to
  // the first after the last. False, with the reason, on a damaged file.
  bool ReadFrame(std::vector<uint8_t>* frame, std::string* error);

 private:
  bool ReadFrameAt(std::vector<uint8_t>* frame, bool* at_end, std::string* error);

  FILE* file_ = nullptr;
  Y4mFormat format_;
  long data_start_ = 0;  // offset of the first frame header
};

// Writes 4:2:0 pictures of a fixed size. Not thread-safe: one writer thread.
class Y4mWriter {
 public:
  Y4mWriter() = default;
  ~Y4mWriter();
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;

  bool Open(const std::filesystem::path& path, uint32_t width, uint32_t height, uint32_t fps_num,
            uint32_t fps_den, std::string* error);
  // Writes one tightly packed I420 picture. False when the write failed.
  bool WriteFrame(const uint8_t* i420);
  // Flushes and closes; false when anything could not be written.
  bool Close();
  bool is_open() const { return file_ != nullptr; }
  uint64_t frames() const { return frames_; }

 private:
  FILE* file_ = nullptr;
  uint64_t frame_bytes_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
};

// fopen for a path on every platform.
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace veldra_host
