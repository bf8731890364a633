// PNG pictures with libpng: the applet item's snapshot and the report's image.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace veldra_host {

// Encodes 8-bit RGB rows (R, G, B in memory, `stride` bytes apart) as PNG.
bool EncodePng(const uint8_t* rgb, uint32_t width, uint32_t height, uint32_t stride,
               std::vector<uint8_t>* png, std::string* error);

// Writes `bytes` to the new file `fd` and closes it. On failure `error`
// says why.
bool WriteFileBytes(int fd, const std::vector<uint8_t>& bytes, std::string* error);

}  // namespace veldra_host
