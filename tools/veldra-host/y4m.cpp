/*
 * Streams raw 4:2:0 pictures to a Y4M file through buffered stdio: one text header, then a FRAME
 * line before each picture's bytes.
 */
#include "y4m.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#include "console.h"

namespace veldra_host {

FILE* OpenFile(const std::filesystem::path& path, const char* mode) {
#if defined(_WIN32)
  return _wfopen(path.wstring().c_str(), Utf8ToWide(mode).c_str());
#else
  return std::fopen(path.c_str(), mode);
#endif
}

Y4mWriter::~Y4mWriter() { Close(); }

bool Y4mWriter::Open(int fd, uint32_t width, uint32_t height, uint32_t fps_num, uint32_t fps_den,
                     std::string* error) {
  Close();
  file_ = fdopen(fd, "wb");
  if (file_ == nullptr) {
    *error = std::strerror(errno);
    // fdopen did not take the descriptor, so it is still ours to close on this path.
    close(fd);
    return false;
  }
  // Full-size Y plus quarter-size U and V: 640x480 gives 460800 bytes. The cast keeps the product
  // out of 32-bit arithmetic.
  frame_bytes_ = static_cast<uint64_t>(width) * height * 3 / 2;
  frames_ = 0;
  failed_ = false;
  if (std::fprintf(file_, "YUV4MPEG2 W%u H%u F%u:%u Ip A1:1 C420jpeg\n", width, height, fps_num,
                   fps_den) < 0) {
    *error = std::strerror(errno);
    Close();
    return false;
  }
  return true;
}

bool Y4mWriter::WriteFrame(const uint8_t* i420) {
  if (file_ == nullptr || failed_) return false;
  if (std::fputs("FRAME\n", file_) < 0 ||
      std::fwrite(i420, 1, static_cast<size_t>(frame_bytes_), file_) != frame_bytes_) {
    // Sticky: a partial frame may be on disk, so later frames are refused.
    failed_ = true;
    failure_ = std::strerror(errno);
    return false;
  }
  ++frames_;
  return true;
}

bool Y4mWriter::Close() {
  if (file_ == nullptr) return !failed_;
  // Buffered bytes are flushed here, so a full disk may only show now.
  const bool closed = std::fclose(file_) == 0;
  if (!closed && failure_.empty()) failure_ = std::strerror(errno);
  file_ = nullptr;
  return closed && !failed_;
}

}  // namespace veldra_host
