// Pulled frames as the cloud library hands them over: any format code,
// width, height and data size (with a buffer of exactly that size), copied
// into a staging record prepared for the frame or for something else.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>

#include "fuzz_support.h"
#include "veldra.h"

namespace {

using Service::ServiceVeldra;

constexpr uint32_t kMaxDataSize = 1u << 20;

int PlanesUsed(int32_t code) {
  switch (code) {
    case 3: return 3;
    case 7: return 2;
    case 20: return 1;
    default: return 0;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Reader in(data, size);
  static const int32_t kCodes[8] = {3, 7, 20, 19, 5, 0, -1, 3};
  const uint8_t code_bits = in.U8();
  const int32_t code = code_bits < 0xF0 ? kCodes[code_bits % 8] : static_cast<int8_t>(code_bits);
  const uint32_t width = in.U16() % 513;
  const uint32_t height = in.U16() % 513;
  const uint8_t flags = in.U8();
  const bool no_data = (flags & 0x0F) == 1;
  const bool raw_size = flags & 2;
  const bool restage = flags & 4;
  const uint32_t size_bits = in.U32();

  const uint64_t luma = uint64_t{width} * height;
  const uint64_t natural = code == 20 ? luma * 4 : code == 7 || code == 3 ? luma * 3 / 2 : luma;
  const int64_t wanted = raw_size ? int64_t{size_bits % (kMaxDataSize + 1)}
                                  : int64_t(natural) + static_cast<int16_t>(size_bits);
  if (wanted < 0 || wanted > kMaxDataSize) return 0;
  const uint32_t data_size = static_cast<uint32_t>(wanted);

  // The staging record: the one a caller prepares for this frame, or any other.
  VideoTmpData tmp;
  if (restage) {
    const VideoFormat format = static_cast<VideoFormat>(in.U8() % 18);
    const uint32_t line = in.U16() % 2049;
    const uint32_t rows = in.U16() % 513;
    if (uint64_t{line} * rows > 4 * uint64_t{kMaxDataSize}) return 0;
    ServiceVeldra::InitVideoTmpData(line, format, line, rows, tmp);
  } else if (code == 20) {
    ServiceVeldra::InitVideoTmpData(width * 4, kVideoFormatBGRA, width * 4, height, tmp);
  } else {
    ServiceVeldra::InitVideoTmpData(width, code == 7 ? kVideoFormatNV12 : kVideoFormatI420, width,
                                    height, tmp);
  }

  // The cloud's buffer, kept from input to input.
  static fuzz::GuardedBuffer buffer;
  VideoDataInfo info;
  if (!no_data) {
    info.data = buffer.Resize(data_size);
    fuzz::FillFrom(buffer.data(), data_size, in.rest(), in.rest_size());
  }
  info.data_size = data_size;
  info.width = width;
  info.height = height;
  info.format = code;

  const uint8_t* const block = tmp.block.get();
  const size_t block_size = tmp.block.size();
  uint8_t* planes_before[kMaxVideoPlanes];
  uint32_t lines_before[kMaxVideoPlanes];
  std::memcpy(planes_before, tmp.data, sizeof planes_before);
  std::memcpy(lines_before, tmp.line_size, sizeof lines_before);

  // Twice: the second copy goes into the record the first one left.
  for (int round = 0; round < 2; ++round) {
    ServiceVeldra::CopyPullVideoTmpData(&info, tmp);
    FUZZ_CHECK(tmp.block.get() == block && tmp.block.size() == block_size);
    if (info.data == nullptr || info.data_size == 0) {
      FUZZ_CHECK(std::memcmp(planes_before, tmp.data, sizeof planes_before) == 0);
      FUZZ_CHECK(std::memcmp(lines_before, tmp.line_size, sizeof lines_before) == 0);
      continue;
    }
    for (int plane = PlanesUsed(code); plane < kMaxVideoPlanes; ++plane) {
      FUZZ_CHECK(tmp.data[plane] == nullptr && tmp.line_size[plane] == 0);
    }
  }
  return 0;
}
