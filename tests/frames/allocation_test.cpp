// A camera frame's conversion allocates nothing once its buffers are
// prepared: the first call of a path prepares the intermediates and the
// scale tables, every later frame of the same shape reuses them. This
// program replaces the C library's allocator entry points with ones that
// count the calls of the calling thread (operator new comes through malloc
// too), so an allocation anywhere below the conversion shows: in the
// plug-in's code or in a libyuv function it calls. Linux builds without a
// sanitizer only (the sanitizers bring allocators of their own).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "veldra.h"
#include "veldra_frames.h"

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* pointer, size_t size);
void __libc_free(void* pointer);
}

namespace {
thread_local bool counting = false;
thread_local size_t allocations = 0;

void Count() {
  if (counting) ++allocations;
}
}  // namespace

extern "C" {
void* malloc(size_t size) {
  Count();
  return __libc_malloc(size);
}
void* calloc(size_t count, size_t size) {
  Count();
  return __libc_calloc(count, size);
}
void* realloc(void* pointer, size_t size) {
  Count();
  return __libc_realloc(pointer, size);
}
void free(void* pointer) { __libc_free(pointer); }
}

namespace {

using Service::ServiceVeldra;

// Counts the allocations of this thread while it lives.
class AllocationCount {
 public:
  AllocationCount() {
    allocations = 0;
    counting = true;
  }
  ~AllocationCount() { counting = false; }
  size_t value() const { return allocations; }
};

struct Format {
  VideoFormat format;
  const char* name;
  uint32_t bytes_per_pixel;  // of the first plane
};

constexpr Format kFormats[] = {
    {kVideoFormatI420, "I420", 1},      {kVideoFormatNV12, "NV12", 1},   {kVideoFormatPacked422, "Packed422", 2},
    {kVideoFormatYUY2, "YUY2", 2},      {kVideoFormatUYVY, "UYVY", 2},   {kVideoFormatRGBA, "RGBA", 4},
    {kVideoFormatBGRA, "BGRA", 4},      {kVideoFormatBGRX, "BGRX", 4},   {kVideoFormatGray8, "Gray8", 1},
    {kVideoFormatI444, "I444", 1},      {kVideoFormatBGR24, "BGR24", 3}, {kVideoFormatI422, "I422", 1},
    {kVideoFormatI420A, "I420A", 1},    {kVideoFormatI422A, "I422A", 1}, {kVideoFormatI444A, "I444A", 1},
};

TEST(CameraConversionAllocations, NoneOnceTheBuffersArePrepared) {
  constexpr uint32_t kSizes[][2] = {{640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}, {641, 361}};
  VideoTmpData dest;
  ServiceVeldra::InitVideoTmpData(1920, kVideoFormatNV12, 1920, 1080, dest);
  ASSERT_NE(dest.data[0], nullptr);
  for (const Format& f : kFormats) {
    for (const auto& size : kSizes) {
      for (bool flip : {false, true}) {
        const std::string name =
            std::string(f.name) + " " + std::to_string(size[0]) + "x" + std::to_string(size[1]) + (flip ? " flipped" : "");
        SCOPED_TRACE(name);
        VideoFrameData frame{};
        frame.format = f.format;
        frame.width = size[0];
        frame.height = size[1];
        frame.flip = flip && f.format != kVideoFormatNV12;
        frame.line_size[0] = f.format == kVideoFormatYUY2 || f.format == kVideoFormatPacked422 ||
                                     f.format == kVideoFormatUYVY
                                 ? (size[0] + 1) / 2 * 4
                                 : size[0] * f.bytes_per_pixel;
        VideoTmpData src;
        ServiceVeldra::InitVideoTmpData(frame.line_size[0], f.format, size[0], size[1], src);
        ASSERT_NE(src.data[0], nullptr);
        std::memset(src.block.get(), 0x5a, src.block.size());
        ConvertTmpData i420_tmp;
        ConvertTmpData nv12_tmp;
        Service::NV12ScaleTables tables;
        // The first frame prepares what the path keeps.
        ServiceVeldra::FormatCameraVideoToNV12(&frame, 1920, 1080, i420_tmp, nv12_tmp, tables, src, dest);
        size_t counted = 0;
        {
          AllocationCount count;
          ServiceVeldra::FormatCameraVideoToNV12(&frame, 1920, 1080, i420_tmp, nv12_tmp, tables, src, dest);
          counted = count.value();
        }
        EXPECT_EQ(counted, 0u);
      }
    }
  }
}

// The counter itself: one allocation below the conversion's level shows.
TEST(CameraConversionAllocations, TheCountSeesAnAllocation) {
  size_t counted = 0;
  {
    // Through a pointer the compiler cannot see through, so that the pair
    // is not left out.
    void* (*volatile allocate)(size_t) = std::malloc;
    void (*volatile release)(void*) = std::free;
    AllocationCount count;
    void* block = allocate(64);
    counted = count.value();
    release(block);
  }
  EXPECT_EQ(counted, 1u);
}

}  // namespace
