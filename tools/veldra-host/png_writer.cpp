/*
 * Encodes RGB rows to PNG in memory with libpng's simplified API, and writes byte vectors to
 * files. A failed write can leave a partial file behind.
 */
#include "png_writer.h"

#include <png.h>

#include <cerrno>
#include <cstring>

#include "y4m.h"

namespace veldra_host {

bool EncodePng(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t stride,
               std::vector<uint8_t>* png, std::string* error) {
  // The product is taken in 64 bits, so a huge width cannot wrap and pass the test.
  if (rgb == nullptr || width == 0 || height == 0 || stride < 3ull * width) {
    *error = "no picture";
    return false;
  }
  png_image image;
  // libpng requires the unused fields, its `opaque` pointer among them, to be zero before the
  // first call.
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
  // The second call stores the bytes really written in `size`.
  png->resize(size);
  png_image_free(&image);
  return true;
}

bool WriteFileBytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes,
                    std::string* error) {
  FILE* file = OpenFile(path, "wb");
  if (file == nullptr) {
    *error = std::strerror(errno);
    return false;
  }
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // Buffered bytes may reach the disk only in fclose, so its result counts too.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    *error = "write failed";
    return false;
  }
  return true;
}

}  // namespace veldra_host
