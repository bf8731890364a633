// YUV4MPEG2 (Y4M) files: the writer of the virtual camera's output file.
// (--input files, Y4M among them, are read through FFmpeg: media_source.h.)
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace veldra_host {

// Writes 4:2:0 pictures of a fixed size. Not thread-safe: one writer thread.
class Y4mWriter {
 public:
  Y4mWriter() = default;
  ~Y4mWriter();
  Y4mWriter(const Y4mWriter&) = delete;
  Y4mWriter& operator=(const Y4mWriter&) = delete;

  // Takes over `fd` (a new, empty file) and writes the header.
  bool Open(int fd, uint32_t width, uint32_t height, uint32_t fps_num, uint32_t fps_den, std::string* error);
  // Writes one tightly packed I420 picture. False when the write failed.
  bool WriteFrame(const uint8_t* i420);
  // Flushes and closes; false when anything could not be written.
  bool Close();
  bool is_open() const { return file_ != nullptr; }
  uint64_t frames() const { return frames_; }
  // Why the first failed write failed.
  const std::string& failure() const { return failure_; }

 private:
  FILE* file_ = nullptr;
  uint64_t frame_bytes_ = 0;
  uint64_t frames_ = 0;
  bool failed_ = false;
  std::string failure_;
};

// fopen for a path on every platform.
FILE* OpenFile(const std::filesystem::path& path, const char* mode);

}  // namespace veldra_host
