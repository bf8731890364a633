/*
 * Encodes a picture as PNG in memory with libpng's simplified interface, and separately writes a
 * byte buffer to an open descriptor, so the encoded bytes can be embedded in a page as well as
 * stored in a file.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstring>

#include <unistd.h>

namespace veldra_host {

bool EncodePng(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t stride,
               std::vector<uint8_t>* png, std::string* error) {
  // The product is taken in 64 bits: in 32 bits a width above 1431655765 would wrap and could pass
  // the stride test.
  if (rgb == nullptr || width == 0 || height == 0 || stride < 3ull * width) {
    *error = "no picture";
    return false;
  }
  png_image image;
  std::memset(&image, 0, sizeof(image));
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  // The first call measures, the second writes.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, rgb, static_cast<png_int_32>(stride),
                                 nullptr)) {
    *error = image.message;
    png_image_free(&image);
    return false;
  }
  png->resize(size);
  if (!png_image_write_to_memory(&image, png->data(), &size, 0, rgb, static_cast<png_int_32>(stride),
                                 nullptr)) {
    *error = image.message;
    png_image_free(&image);
    return false;
  }
  // The second call leaves in `size` the number of bytes it wrote, and the buffer is cut to that.
  png->resize(size);
  png_image_free(&image);
  return true;
}

// Takes over `fd`: each way out closes it, so the caller must not close it again.
bool WriteFileBytes(int fd, const std::vector<uint8_t>& bytes, std::string* error) {
  size_t done = 0;
  while (done < bytes.size()) {
    // One write may take only part of the bytes; `done` carries on from where it stopped.
    const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      *error = written < 0 ? std::strerror(errno) : "nothing written";
      close(fd);
      return false;
    }
    done += static_cast<size_t>(written);
  }
  // A write error can show up as late as the close, so a failed close counts as a failed write.
  if (close(fd) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  return true;
}

}  // namespace veldra_host
