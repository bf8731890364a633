// Staging records: layout of the block InitVideoTmpData prepares, the bytes
// CopyCustomVideoTmpData and CopyPullVideoTmpData copy into it, the format
// code mappings, and the producers' frame checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "frames_test_support.h"
#include "veldra.h"
#include "veldra_frames.h"

namespace {

using frames_test::GuardedBuffer;
using frames_test::LogCapture;
using frames_test::LogLine;
using Service::ServiceVeldra;

// These levels and names are compared with captured log lines, so a change to the logged level,
// function name or message has to be made here as well.
constexpr int kWarning = 30000;
constexpr int kError = 40000;
constexpr char kInit[] = "Service::ServiceVeldra::InitVideoTmpData";
constexpr char kCopyCustom[] = "Service::ServiceVeldra::CopyCustomVideoTmpData";
constexpr char kCopyPull[] = "Service::ServiceVeldra::CopyPullVideoTmpData";
constexpr char kPlaneSize[] = "GetVideoFrameDataPlaneDataSize";

// Rounds up to the next multiple of 32 and leaves exact multiples alone: 77,361 becomes 77,376,
// while 921,600 stays 921,600.
uint64_t AlignUp32(uint64_t value) { return (value + 31) / 32 * 32; }

// A staging plane as the tests expect it, and the bytes a host frame of the
// same first line size and height supplies for it.
struct ExpectedPlane {
  // Bytes in one row of the staging plane, already rounded to what the format can hold, so it may
  // be below the line size that was passed in.
  uint64_t line;
  uint64_t rows;
  // Computed from the unrounded frame size, so for odd sizes it can be smaller than line * rows; a
  // copy must fill exactly this many bytes.
  uint64_t host_bytes;
};

// Restates the layout rules independently of the code under test. For format 1 at 7 x 3, s is 21:
// luma is 7 x 3, each chroma plane is staged as 4 x 2 = 8 bytes, yet the host supplies only 21 / 4
// = 5 for it. Packed formats cut the line to whole units instead, so format 11 turns a line of 7
// into 6 and holds 18 bytes. An unlisted format gives an empty list.
std::vector<ExpectedPlane> ExpectedPlanes(int format, uint64_t l, uint64_t h) {
  const uint64_t s = l * h;
  const uint64_t cl = (l + 1) / 2;  // chroma rows round up for odd sizes
  const uint64_t ch = (h + 1) / 2;
  switch (format) {
    case 1: return {{l, h, s}, {cl, ch, s / 4}, {cl, ch, s / 4}};
    case 2: return {{l, h, s}, {cl * 2, ch, s / 2}};
    case 3: case 4: case 5: return {{l / 2 * 2, h, l / 2 * 2 * h}};
    case 6: case 7: case 8: case 16: return {{l / 4 * 4, h, l / 4 * 4 * h}};
    case 9: return {{l, h, s}};
    case 10: return {{l, h, s}, {l, h, s}, {l, h, s}};
    case 11: return {{l / 3 * 3, h, l / 3 * 3 * h}};
    case 12: return {{l, h, s}, {cl, h, s / 2}, {cl, h, s / 2}};
    case 13: return {{l, h, s}, {cl, ch, s / 4}, {cl, ch, s / 4}, {l, h, s}};
    case 14: return {{l, h, s}, {cl, h, s / 2}, {cl, h, s / 2}, {l, h, s}};
    case 15: return {{l, h, s}, {l, h, s}, {l, h, s}, {l, h, s}};
    default: return {};
  }
}

// The remainder is 0 to 250, so the result is 1 to 251. The plane number shifts the start (plane 0
// begins with 1, plane 1 with 54, plane 2 with 107), so bytes taken from the wrong plane do not
// compare equal. Zero has to stay out of the pattern because WrittenPrefix reads it as the end of
// a copy.
uint8_t PatternByte(int plane, size_t index) {
  return static_cast<uint8_t>((index * 7 + static_cast<size_t>(plane) * 53) % 251 + 1);  // never 0
}

// A host frame whose planes are guarded buffers of the given sizes, filled
// with a pattern without zero bytes.
struct HostFrame {
  // Holds bare pointers into the buffers in planes, so the frame can be used only while this
  // HostFrame lives.
  VideoFrameData frame;
  std::vector<std::unique_ptr<GuardedBuffer>> planes;
};

// The sizes are given separately from width, height and line, so a test can describe a frame whose
// dimensions do not match the record it is copied into.
HostFrame MakeHostFrame(VideoFormat format, uint32_t width, uint32_t height, uint32_t line,
                        const std::vector<uint64_t>& sizes) {
  HostFrame host;
  host.frame.format = format;
  host.frame.width = width;
  host.frame.height = height;
  // Only the first line size is filled in; the tests derive the chroma sizes from it and the
  // height.
  host.frame.line_size[0] = line;
  for (size_t plane = 0; plane < sizes.size(); ++plane) {
    auto buffer = std::make_unique<GuardedBuffer>(static_cast<size_t>(sizes[plane]));
    for (size_t i = 0; i < buffer->size(); ++i) {
      buffer->data()[i] = PatternByte(static_cast<int>(plane), i);
    }
    host.frame.data[plane] = buffer->data();
    // Moving the unique_ptr does not move the buffer object, so the pointer stored in the frame on
    // the line before stays valid.
    host.planes.push_back(std::move(buffer));
  }
  return host;
}

// Must run after InitVideoTmpData and before the copy under test, since zero is what marks a byte
// as unwritten. The null check is needed because memset may not be given a null pointer, even for
// zero bytes.
void ZeroBlock(VideoTmpData& tmp) {
  if (tmp.block.get() != nullptr) std::memset(tmp.block.get(), 0, tmp.block.size());
}

// Meaningful only for a plane that lies in the block; callers establish that the plane is not null
// first.
uint64_t OffsetOf(const VideoTmpData& tmp, int plane) {
  return static_cast<uint64_t>(tmp.data[plane] - tmp.block.get());
}

// Leading bytes of `plane` that differ from 0, i.e. how much a copy into a
// zeroed block wrote there (the test patterns contain no zero byte).
uint64_t WrittenPrefix(const uint8_t* plane, uint64_t capacity) {
  // The capacity bound keeps the scan inside the plane when the copy filled it completely and no
  // zero byte follows.
  uint64_t n = 0;
  while (n < capacity && plane[n] != 0) ++n;
  return n;
}

bool AllZero(const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// An empty record has no block, no plane pointers and no line sizes; a pointer left behind after
// the block is released would dangle.
void ExpectEmpty(const VideoTmpData& tmp) {
  EXPECT_EQ(tmp.block.get(), nullptr);
  EXPECT_EQ(tmp.block.size(), 0u);
  for (int plane = 0; plane < kMaxVideoPlanes; ++plane) {
    EXPECT_EQ(tmp.data[plane], nullptr) << "plane " << plane;
    EXPECT_EQ(tmp.line_size[plane], 0u) << "plane " << plane;
  }
}

// ---------------------------------------------------------------------------
// Layout and host copy, every format at a few sizes.

struct LayoutCase {
  int format;
  uint32_t line;
  uint32_t height;
};

// Sixteen formats at three sizes make 48 cases: one even size whose planes need little or no
// padding, one with both sides odd, and one so small that a whole plane can fit in a single
// 32-byte unit.
std::vector<LayoutCase> LayoutCases() {
  std::vector<LayoutCase> cases;
  for (int format = 1; format <= 16; ++format) {
    for (auto [line, height] : {std::pair{1280u, 720u}, {641u, 481u}, {7u, 3u}}) {
      cases.push_back({format, line, height});
    }
  }
  return cases;
}

// GoogleTest finds this by argument-dependent lookup and uses it to describe a failing case;
// without it the struct would be shown as raw bytes.
void PrintTo(const LayoutCase& c, std::ostream* os) {
  *os << "format " << c.format << ", " << c.line << " x " << c.height;
}

class FramesStagingLayout : public testing::TestWithParam<LayoutCase> {};

// Checks the layout first, then copies a matching host frame into the same record. The second half
// relies on the offsets proved by the first, which is why null planes stop the test with ASSERT.
TEST_P(FramesStagingLayout, PlanesSitAt32ByteOffsetsAndHoldWhatTheHostSupplies) {
  const LayoutCase c = GetParam();
  const std::vector<ExpectedPlane> expected = ExpectedPlanes(c.format, c.line, c.height);
  LogCapture log;
  VideoTmpData tmp;
  // The line size is passed as the width too, so the padding warning cannot appear and an empty
  // log can be expected for each format.
  ServiceVeldra::InitVideoTmpData(c.line, static_cast<VideoFormat>(c.format), c.line, c.height,
                                  tmp);
  EXPECT_TRUE(log.lines().empty());
  ASSERT_NE(tmp.block.get(), nullptr);

  // Runs through the planes as a sum of aligned sizes. For format 1 at 7 x 3 the planes need 21, 8
  // and 8 bytes, each rounded up to 32, so the offsets are 0, 32 and 64 and the block is 96 bytes.
  uint64_t offset = 0;
  for (size_t plane = 0; plane < expected.size(); ++plane) {
    SCOPED_TRACE("plane " + std::to_string(plane));
    ASSERT_NE(tmp.data[plane], nullptr);
    EXPECT_EQ(OffsetOf(tmp, static_cast<int>(plane)), offset);
    EXPECT_EQ(offset % 32, 0u);
    EXPECT_EQ(tmp.line_size[plane], expected[plane].line);
    // The rounded-up staging plane never holds less than the host supplies.
    EXPECT_LE(expected[plane].host_bytes, expected[plane].line * expected[plane].rows);
    offset += AlignUp32(expected[plane].line * expected[plane].rows);
  }
  // The last plane's padding counts as part of the block, so the size is the aligned sum and not
  // the end of the last row.
  EXPECT_EQ(tmp.block.size(), offset);
  // Slots beyond the format's planes must be cleared, since a non-null pointer is what tells a
  // reader that a plane exists.
  for (size_t plane = expected.size(); plane < kMaxVideoPlanes; ++plane) {
    EXPECT_EQ(tmp.data[plane], nullptr);
    EXPECT_EQ(tmp.line_size[plane], 0u);
  }

  // The host planes end at a page boundary: reading past one faults.
  std::vector<uint64_t> host_sizes;
  for (const ExpectedPlane& plane : expected) host_sizes.push_back(plane.host_bytes);
  HostFrame host = MakeHostFrame(static_cast<VideoFormat>(c.format), c.line, c.height, c.line,
                                 host_sizes);
  // Clears whatever the fresh block holds, so that only bytes written by the copy are non-zero
  // when they are counted below.
  ZeroBlock(tmp);
  // Kept to show that the host copy fills planes without touching the line sizes set at
  // preparation.
  uint32_t lines_before[kMaxVideoPlanes];
  std::memcpy(lines_before, tmp.line_size, sizeof lines_before);
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, tmp);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(std::memcmp(lines_before, tmp.line_size, sizeof lines_before), 0);
  for (size_t plane = 0; plane < expected.size(); ++plane) {
    SCOPED_TRACE("plane " + std::to_string(plane));
    // The capacity runs to the next plane, padding included, so a copy that goes on past the
    // host's bytes is counted too. At 7 x 3 in format 1, plane 1 has room for 32 bytes but must
    // show exactly 5.
    const uint64_t end = plane + 1 < expected.size() ? OffsetOf(tmp, static_cast<int>(plane) + 1)
                                                     : tmp.block.size();
    const uint64_t capacity = end - OffsetOf(tmp, static_cast<int>(plane));
    EXPECT_EQ(WrittenPrefix(tmp.data[plane], capacity), expected[plane].host_bytes);
    EXPECT_EQ(std::memcmp(tmp.data[plane], host.frame.data[plane], expected[plane].host_bytes), 0);
  }
}

// Test names may hold only letters, digits and underscores, hence forms such as Format1_1280x720.
INSTANTIATE_TEST_SUITE_P(AllFormats, FramesStagingLayout, testing::ValuesIn(LayoutCases()),
                         [](const testing::TestParamInfo<LayoutCase>& param_info) {
                           return "Format" + std::to_string(param_info.param.format) + "_" +
                                  std::to_string(param_info.param.line) + "x" +
                                  std::to_string(param_info.param.height);
                         });

// ---------------------------------------------------------------------------
// Known layouts, with the numbers written out.

TEST(FramesStaging, I420Of1280x720) {
  // Luma takes 1280 * 720 = 921,600 bytes and each chroma plane 640 * 360 = 230,400. All are
  // multiples of 32, so the planes follow each other without gaps and V starts at 921,600 +
  // 230,400 = 1,152,000.
  VideoTmpData tmp;
  ServiceVeldra::InitVideoTmpData(1280, kVideoFormatI420, 1280, 720, tmp);
  EXPECT_EQ(tmp.block.size(), 1382400u);
  EXPECT_EQ(OffsetOf(tmp, 0), 0u);
  EXPECT_EQ(OffsetOf(tmp, 1), 921600u);
  EXPECT_EQ(OffsetOf(tmp, 2), 1152000u);
  EXPECT_EQ(tmp.line_size[0], 1280u);
  EXPECT_EQ(tmp.line_size[1], 640u);
  EXPECT_EQ(tmp.line_size[2], 640u);

  HostFrame host = MakeHostFrame(kVideoFormatI420, 1280, 720, 1280, {921600, 230400, 230400});
  ZeroBlock(tmp);
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, tmp);
  EXPECT_EQ(WrittenPrefix(tmp.data[0], 921600), 921600u);
  EXPECT_EQ(WrittenPrefix(tmp.data[1], 230400), 230400u);
  EXPECT_EQ(WrittenPrefix(tmp.data[2], 230400), 230400u);
}

TEST(FramesStaging, PaddedYuy2LogsThePaddingAndKeepsTheLineSize) {
  LogCapture log;
  VideoTmpData tmp;
  // The layout follows the line size and not the width: 1280 * 480 = 614,400 bytes in one plane.
  // The warning is only a report and does not change what is prepared.
  ServiceVeldra::InitVideoTmpData(1280, kVideoFormatYUY2, 640, 480, tmp);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {kWarning, kInit, L"line_size_0(1280) more than width(640), so padding data."}}));
  EXPECT_EQ(tmp.block.size(), 1280u * 480u);
  EXPECT_EQ(tmp.line_size[0], 1280u);
  EXPECT_EQ(tmp.data[1], nullptr);
}

TEST(FramesStaging, Nv12Of1920x1080) {
  LogCapture log;
  VideoTmpData tmp;
  // The interleaved chroma plane keeps the full line of 1920 but has half the rows: 1920 * 540 =
  // 1,036,800 bytes.
  ServiceVeldra::InitVideoTmpData(1920, kVideoFormatNV12, 1920, 1080, tmp);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_EQ(OffsetOf(tmp, 1), 2073600u);
  EXPECT_EQ(tmp.block.size(), 2073600u + 1036800u);
  EXPECT_EQ(tmp.line_size[0], 1920u);
  EXPECT_EQ(tmp.line_size[1], 1920u);
}

TEST(FramesStaging, OddI420RoundsTheChromaPlanesUp) {
  VideoTmpData tmp;
  // Chroma becomes 321 x 241 = 77,361 bytes, padded to 77,376; luma is 641 * 481 = 308,321, padded
  // to 308,352. The block is therefore 308,352 + 2 * 77,376 = 463,104 bytes.
  ServiceVeldra::InitVideoTmpData(641, kVideoFormatI420, 641, 481, tmp);
  EXPECT_EQ(tmp.line_size[1], 321u);
  EXPECT_EQ(tmp.line_size[2], 321u);
  EXPECT_EQ(OffsetOf(tmp, 2) - OffsetOf(tmp, 1), AlignUp32(321u * 241u));
  EXPECT_EQ(tmp.block.size(), AlignUp32(641u * 481u) + 2 * AlignUp32(321u * 241u));
}

// ---------------------------------------------------------------------------
// Formats without a layout.

struct InvalidFormatCase {
  int format;
  // Expected from preparing a record with this format.
  LogLine init_line;
  // Expected from copying a host frame of this format, where the message comes from the plane size
  // calculation instead.
  LogLine size_line;
};

void PrintTo(const InvalidFormatCase& c, std::ostream* os) { *os << "format " << c.format; }

class FramesStagingInvalidFormat : public testing::TestWithParam<InvalidFormatCase> {};

TEST_P(FramesStagingInvalidFormat, PreparingReleasesTheBlockAndCopyingCopiesNothing) {
  const InvalidFormatCase c = GetParam();
  LogCapture log;
  VideoTmpData tmp;
  // Gives the record a block first, so that the empty state checked below shows a release and not
  // merely a record that was never filled.
  ServiceVeldra::InitVideoTmpData(64, kVideoFormatI420, 64, 48, tmp);
  log.Clear();
  ServiceVeldra::InitVideoTmpData(64, static_cast<VideoFormat>(c.format), 64, 48, tmp);
  EXPECT_EQ(log.lines(), std::vector<LogLine>{c.init_line});
  ExpectEmpty(tmp);

  // Sizing a host frame of that format gives 0 for every plane.
  ServiceVeldra::InitVideoTmpData(64, kVideoFormatI420, 64, 48, tmp);
  // Zeroed so that the final AllZero proves the refused copy wrote nothing into a record that was
  // ready to receive it.
  ZeroBlock(tmp);
  HostFrame host = MakeHostFrame(kVideoFormatI420, 64, 48, 64, {3072, 768, 768});
  // Changed only after the planes are built: the pointers and buffers are good, so the format
  // alone is what stops the copy.
  host.frame.format = static_cast<VideoFormat>(c.format);
  log.Clear();
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, tmp);
  // One line is expected for the whole copy, not one for each plane.
  EXPECT_EQ(log.lines(), std::vector<LogLine>{c.size_line});
  EXPECT_TRUE(AllZero(tmp.block.get(), tmp.block.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Formats, FramesStagingInvalidFormat,
    testing::Values(
        InvalidFormatCase{0, {kWarning, kInit, L"None video format."},
                          {kWarning, kPlaneSize, L"None video foramt."}},
        InvalidFormatCase{17, {kError, kInit, L"UnKnown video format: 17."},
                          {kWarning, kPlaneSize, L"Unknown video foramt: 17."}},
        InvalidFormatCase{-1, {kError, kInit, L"UnKnown video format: -1."},
                          {kWarning, kPlaneSize, L"Unknown video foramt: -1."}}),
    [](const testing::TestParamInfo<InvalidFormatCase>& param_info) {
      // A minus sign is not allowed in a test name. Names must also be unique, so a second
      // negative format would need a name of its own.
      return param_info.param.format < 0 ? std::string("Negative")
                                         : "Format" + std::to_string(param_info.param.format);
    });

TEST(FramesStaging, LayoutsThatCannotBeAllocatedLeaveTheRecordEmptyWithoutALine) {
  struct Case {
    uint32_t line;
    VideoFormat format;
    uint32_t height;
  };
  // The first three layouts come out with zero bytes; for YUY2 a line of 1 gives 1 / 2 * 2 = 0.
  // The four I444A planes together exceed 64 bits, while the single Gray8 plane still fits in 64
  // bits but is far beyond what can be allocated.
  for (const Case& c : {Case{0, kVideoFormatI420, 480}, Case{640, kVideoFormatI420, 0},
                        Case{1, kVideoFormatYUY2, 480},  // rounds down to an empty row
                        Case{0xFFFFFFFF, kVideoFormatI444A, 0xFFFFFFFF},
                        Case{0xFFFFFFFF, kVideoFormatGray8, 0xFFFFFFFF}}) {
    SCOPED_TRACE(std::to_string(c.line) + " x " + std::to_string(c.height));
    VideoTmpData tmp;
    // Starts from a prepared record, so the check at the end also shows that a failed preparation
    // does not keep the old block or its pointers.
    ServiceVeldra::InitVideoTmpData(64, kVideoFormatI420, 64, 48, tmp);
    LogCapture log;
    ServiceVeldra::InitVideoTmpData(c.line, c.format, c.line, c.height, tmp);
    EXPECT_TRUE(log.lines().empty());
    ExpectEmpty(tmp);
  }
}

// ---------------------------------------------------------------------------
// Copies of host frames that do not match the prepared record.

class FramesCopyCustom : public testing::Test {
 protected:
  // The planes hold 307,200, 76,800 and 76,800 bytes and fill the 460,800-byte block without
  // padding. Zeroing makes 0x00 mean untouched in the tests below.
  void SetUp() override {
    ServiceVeldra::InitVideoTmpData(640, kVideoFormatI420, 640, 480, tmp_);
    ZeroBlock(tmp_);
  }

  // Plane `plane` of the record holds `value` in every byte.
  bool PlaneFilledWith(int plane, uint64_t bytes, uint8_t value) const {
    // Stops at the first different byte. The caller must keep bytes within the plane, as nothing
    // here limits the read.
    for (uint64_t i = 0; i < bytes; ++i) {
      if (tmp_.data[plane][i] != value) return false;
    }
    return true;
  }

  // Builds an I420 frame whose line and height may exceed the record while the width stays 640.
  // Chroma planes are a quarter of luma, as in the host's own size calculation.
  static HostFrame SolidFrame(uint32_t line, uint32_t height) {
    const uint64_t s = uint64_t{line} * height;
    HostFrame host = MakeHostFrame(kVideoFormatI420, 640, height, line, {s, s / 4, s / 4});
    for (int plane = 0; plane < 3; ++plane) {
      // Replaces the pattern with 0x11, 0x22 and 0x33, so a byte that spilled into a neighbouring
      // plane can be traced to its source.
      std::memset(host.frame.data[plane], 0x11 * (plane + 1), host.planes[plane]->size());
    }
    return host;
  }

  VideoTmpData tmp_;
};

TEST_F(FramesCopyCustom, NullFrameOrUnpreparedRecordIsRefused) {
  LogCapture log;
  ServiceVeldra::CopyCustomVideoTmpData(nullptr, tmp_);
  HostFrame host = SolidFrame(640, 480);
  // Never passed to InitVideoTmpData, so it has no block to copy into.
  VideoTmpData unprepared;
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, unprepared);
  const LogLine refused{kError, kCopyCustom, L"Invalid video frame data or video data."};
  // Each refused call logs its own line, and both reasons share the same message.
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{refused, refused}));
  EXPECT_TRUE(AllZero(tmp_.block.get(), tmp_.block.size()));
}

TEST_F(FramesCopyCustom, LargerLineSizeIsCutAtEachStagingPlane) {
  // 704 x 480 asks for 337,920 / 84,480 / 84,480 bytes; the planes hold
  // 307,200 / 76,800 / 76,800 and the last one ends the block.
  HostFrame host = SolidFrame(704, 480);
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, tmp_);
  EXPECT_TRUE(PlaneFilledWith(0, 307200, 0x11));
  EXPECT_TRUE(PlaneFilledWith(1, 76800, 0x22));
  EXPECT_TRUE(PlaneFilledWith(2, 76800, 0x33));
}

TEST_F(FramesCopyCustom, MissingPlaneIsNotReadAndItsStagingPlaneIsKept) {
  HostFrame host = SolidFrame(704, 480);
  // With no source for plane 1, nothing overwrites what plane 0 might spill. Uncut, luma's surplus
  // of 337,920 - 307,200 = 30,720 bytes would show up as 0x11 at the start of plane 1.
  host.frame.data[1] = nullptr;
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, tmp_);
  EXPECT_TRUE(PlaneFilledWith(0, 307200, 0x11));
  EXPECT_TRUE(PlaneFilledWith(1, 76800, 0x00));  // no spill from plane 0 either
  EXPECT_TRUE(PlaneFilledWith(2, 76800, 0x33));
}

TEST_F(FramesCopyCustom, TallerFrameIsCutAtEachStagingPlane) {
  // Asks for 640 * 720 = 460,800 luma bytes, as much as the whole block, and 115,200 for each
  // chroma plane, which has room for 76,800.
  HostFrame host = SolidFrame(640, 720);
  // Only the chroma planes are copied, so the zeros expected in plane 0 also show that a missing
  // first plane does not stop the later ones.
  host.frame.data[0] = nullptr;
  ServiceVeldra::CopyCustomVideoTmpData(&host.frame, tmp_);
  EXPECT_TRUE(PlaneFilledWith(0, 307200, 0x00));
  EXPECT_TRUE(PlaneFilledWith(1, 76800, 0x22));
  EXPECT_TRUE(PlaneFilledWith(2, 76800, 0x33));
}

// ---------------------------------------------------------------------------
// Pulled records.

struct PullCase {
  const char* name;
  // The pulled record's own format code, a different numbering from VideoFormat: the cases use 3
  // for I420, 7 for NV12 and 20 for packed pixels.
  int32_t code;
  uint32_t width;
  uint32_t height;
  // The bytes really present, which may be fewer than width, height and code call for.
  uint32_t data_size;
  // The record the frame is copied into: InitVideoTmpData(line, format, line, height).
  VideoFormat staged_format;
  uint32_t staged_line;
  uint32_t staged_height;
  // Planes still set after the copy; the others must be cleared. Zero means the code is not copied
  // at all.
  int planes_used;
  // The line sizes after the copy come from the pulled frame and replace those set at preparation.
  // Entries left out of a case are zero.
  uint32_t lines[3];
  // Bytes expected in each plane after both limits are applied: what the record still has and what
  // the staging plane can hold.
  uint64_t copied[3];
};

void PrintTo(const PullCase& c, std::ostream* os) { *os << c.name; }

class FramesCopyPull : public testing::TestWithParam<PullCase> {};

// Covers the whole-record copy: it rewrites line sizes and clears unused planes, but must leave
// the block and the used plane pointers where they were.
TEST_P(FramesCopyPull, CopiesEachPieceBoundedByRecordAndPlane) {
  const PullCase c = GetParam();
  VideoTmpData tmp;
  ServiceVeldra::InitVideoTmpData(c.staged_line, c.staged_format, c.staged_line, c.staged_height,
                                  tmp);
  ASSERT_NE(tmp.data[0], nullptr);
  ZeroBlock(tmp);
  const uint8_t* const block = tmp.block.get();
  const size_t block_size = tmp.block.size();
  uint8_t* before[kMaxVideoPlanes];
  // Saved because the copy clears pointers, and the old ones are needed later to find where each
  // plane ends.
  std::memcpy(before, tmp.data, sizeof before);

  // The record ends at a page boundary: reading past data_size faults.
  GuardedBuffer data(c.data_size);
  for (size_t i = 0; i < data.size(); ++i) data.data()[i] = PatternByte(0, i);
  VideoDataInfo info;
  info.data = data.data();
  info.data_size = c.data_size;
  info.width = c.width;
  info.height = c.height;
  info.format = c.code;
  LogCapture log;
  ServiceVeldra::CopyPullVideoTmpData(&info, tmp);
  EXPECT_TRUE(log.lines().empty());

  EXPECT_EQ(tmp.block.get(), block);  // clearing never frees the block
  EXPECT_EQ(tmp.block.size(), block_size);
  const uint64_t luma = uint64_t{c.width} * c.height;
  // Pieces lie in the pulled record without padding. For 640 x 480 luma starts at 0, the next
  // piece at 307,200 and V at 384,000; NV12 uses the first two offsets and packed pixels only the
  // first.
  const uint64_t source_offsets[3] = {0, luma, luma + luma / 4};
  for (int plane = 0; plane < c.planes_used; ++plane) {
    SCOPED_TRACE("plane " + std::to_string(plane));
    EXPECT_EQ(tmp.data[plane], before[plane]);
    EXPECT_EQ(tmp.line_size[plane], c.lines[plane]);
    // The last used plane is measured to the end of the block. For I420 pulled into I420A staging
    // that includes the cleared fourth plane's area, so any byte written there would make plane 2
    // longer than 76,800.
    const uint8_t* end = plane + 1 < c.planes_used ? before[plane + 1] : block + block_size;
    EXPECT_EQ(WrittenPrefix(tmp.data[plane], static_cast<uint64_t>(end - tmp.data[plane])),
              c.copied[plane]);
    EXPECT_EQ(std::memcmp(tmp.data[plane], data.data() + source_offsets[plane], c.copied[plane]),
              0);
  }
  for (int plane = c.planes_used; plane < kMaxVideoPlanes; ++plane) {
    EXPECT_EQ(tmp.data[plane], nullptr) << "plane " << plane;
    EXPECT_EQ(tmp.line_size[plane], 0u) << "plane " << plane;
  }
  // The plane loop above did not run, so this is the check that an uncopied code leaves the pixels
  // alone even though its pointers are cleared.
  if (c.planes_used == 0) {
    EXPECT_TRUE(AllZero(block, block_size));
  }
}

// The pulled path copies a strip's rows just before converting them: after
// each step the rows asked for (and the chroma rows of their pairs) hold the
// record's bytes and nothing below them is written; after the rest the
// staging record is what the whole copy leaves, byte for byte.
TEST_P(FramesCopyPull, RowsCopiedFromTheTopEndAsTheWholeCopy) {
  const PullCase c = GetParam();
  // One record takes the whole copy as the reference and the other is filled in steps; both start
  // zeroed, so padding and unwritten tails compare equal too.
  VideoTmpData whole, by_rows;
  for (VideoTmpData* tmp : {&whole, &by_rows}) {
    ServiceVeldra::InitVideoTmpData(c.staged_line, c.staged_format, c.staged_line, c.staged_height, *tmp);
    ASSERT_NE(tmp->data[0], nullptr);
    ZeroBlock(*tmp);
  }
  GuardedBuffer data(c.data_size);
  for (size_t i = 0; i < data.size(); ++i) data.data()[i] = PatternByte(0, i);
  VideoDataInfo info;
  info.data = data.data();
  info.data_size = c.data_size;
  info.width = c.width;
  info.height = c.height;
  info.format = c.code;
  ServiceVeldra::CopyPullVideoTmpData(&info, whole);

  // Starts after the reference copy, so the empty log expected at the end concerns the stepwise
  // copy only.
  LogCapture log;
  Service::PulledRecordCopy copy(&info, by_rows);
  const uint64_t luma = uint64_t{c.width} * c.height;
  const uint64_t source_offsets[3] = {0, luma, luma + luma / 4};
  // Steps of odd and even sizes, the last past the bottom row.
  for (uint32_t end = 1; end < c.height + 4; end = end * 2 + 1) {
    SCOPED_TRACE("rows before " + std::to_string(end));
    // The argument is an exclusive end row counted from the top, not a number of further rows. At
    // height 480 the calls use 1, 3, 7 and so on up to 255, and each adds to what the earlier ones
    // copied.
    copy.CopyRowsBefore(end);
    for (int plane = 0; plane < c.planes_used; ++plane) {
      SCOPED_TRACE("plane " + std::to_string(plane));
      // A chroma row serves two luma rows, so an odd end needs the pair's chroma row already: for
      // rows before 7, plane 0 has 7 rows and a chroma plane 4.
      const uint64_t rows = plane == 0 ? end : (uint64_t{end} + 1) / 2;
      // Capped by the whole copy's count, because short records and small planes run out early. In
      // I420LargerThanRecord, 255 rows of 1280 would be 326,400 bytes, but plane 0 stops at
      // 307,200.
      const uint64_t expected = std::min<uint64_t>(c.copied[plane], rows * c.lines[plane]);
      // The scan may go as far as the full copy would, so a row written too early makes the prefix
      // longer than expected.
      EXPECT_EQ(WrittenPrefix(by_rows.data[plane], c.copied[plane]), expected);
      EXPECT_EQ(std::memcmp(by_rows.data[plane], data.data() + source_offsets[plane], expected), 0);
    }
  }
  // Completes the rows the steps left, after which the record must match the reference in
  // pointers, line sizes and bytes.
  copy.CopyRest();
  EXPECT_TRUE(log.lines().empty());
  for (int plane = 0; plane < kMaxVideoPlanes; ++plane) {
    // Each record has its own block: the planes sit at the same offsets.
    EXPECT_EQ(whole.data[plane] == nullptr ? -1 : whole.data[plane] - whole.block.get(),
              by_rows.data[plane] == nullptr ? -1 : by_rows.data[plane] - by_rows.block.get())
        << "plane " << plane;
  }
  EXPECT_EQ(std::memcmp(whole.line_size, by_rows.line_size, sizeof whole.line_size), 0);
  ASSERT_EQ(whole.block.size(), by_rows.block.size());
  EXPECT_EQ(std::memcmp(whole.block.get(), by_rows.block.get(), whole.block.size()), 0);
}

// The short cases follow from the offsets: with 400,000 bytes V starts at 384,000 and gets 16,000;
// with 310,000 NV12 chroma starts at 307,200 and gets 2,800. Packed 640 x 480 needs 1,228,800
// bytes at four per pixel but stops at the 460,800-byte block. The staged line of the BGRA cases
// is in bytes, 64 * 4 = 256.
INSTANTIATE_TEST_SUITE_P(
    Codes, FramesCopyPull,
    testing::Values(
        // I420A staging has a fourth plane, which the pulled I420 clears.
        PullCase{"I420", 3, 640, 480, 460800, kVideoFormatI420A, 640, 480, 3, {640, 320, 320},
                 {307200, 76800, 76800}},
        PullCase{"NV12", 7, 640, 480, 460800, kVideoFormatNV12, 640, 480, 2, {640, 640},
                 {307200, 153600}},
        PullCase{"Packed", 20, 64, 48, 12288, kVideoFormatBGRA, 256, 48, 1, {256}, {12288}},
        PullCase{"Packed19IsNotCopied", 19, 64, 48, 12288, kVideoFormatBGRA, 256, 48, 0, {}, {}},
        PullCase{"UnknownCode", 5, 640, 480, 460800, kVideoFormatI420, 640, 480, 0, {}, {}},
        // Shorter records than their size says: nothing is read past data_size.
        PullCase{"I420ShortOfLuma", 3, 640, 480, 300000, kVideoFormatI420, 640, 480, 3,
                 {640, 320, 320}, {300000, 0, 0}},
        PullCase{"I420ShortOfChroma", 3, 640, 480, 400000, kVideoFormatI420, 640, 480, 3,
                 {640, 320, 320}, {307200, 76800, 16000}},
        PullCase{"NV12ShortOfChroma", 7, 640, 480, 310000, kVideoFormatNV12, 640, 480, 2,
                 {640, 640}, {307200, 2800}},
        // Larger frames than the record was prepared for: each piece stops at
        // the next plane, the last at the end of the block.
        PullCase{"I420LargerThanRecord", 3, 1280, 720, 1382400, kVideoFormatI420, 640, 480, 3,
                 {1280, 640, 640}, {307200, 76800, 76800}},
        PullCase{"PackedLargerThanBlock", 20, 640, 480, 1228800, kVideoFormatI420, 640, 480, 1,
                 {2560}, {460800}}),
    [](const testing::TestParamInfo<PullCase>& param_info) { return std::string(param_info.param.name); });

TEST(FramesCopyPullRefused, InvalidRecordsLeaveTheStagingRecordAsItWas) {
  VideoTmpData tmp;
  ServiceVeldra::InitVideoTmpData(640, kVideoFormatI420, 640, 480, tmp);
  ZeroBlock(tmp);
  // Copies of the pointers and line sizes, since a refusal must come before the step that clears
  // or replaces them.
  uint8_t* planes[kMaxVideoPlanes];
  uint32_t lines[kMaxVideoPlanes];
  std::memcpy(planes, tmp.data, sizeof planes);
  std::memcpy(lines, tmp.line_size, sizeof lines);

  // Non-zero, so that copying even this one byte would fail the AllZero check at the end.
  uint8_t byte = 1;
  VideoDataInfo no_data{.data = nullptr, .data_size = 1, .width = 1, .height = 1, .format = 3};
  VideoDataInfo no_size{.data = &byte, .data_size = 0, .width = 1, .height = 1, .format = 3};
  LogCapture log;
  ServiceVeldra::CopyPullVideoTmpData(nullptr, tmp);
  ServiceVeldra::CopyPullVideoTmpData(&no_data, tmp);
  ServiceVeldra::CopyPullVideoTmpData(&no_size, tmp);
  const LogLine refused{kError, kCopyPull, L"Invalid video data info."};
  EXPECT_EQ(log.lines(), (std::vector<LogLine>{refused, refused, refused}));
  EXPECT_EQ(std::memcmp(planes, tmp.data, sizeof planes), 0);
  EXPECT_EQ(std::memcmp(lines, tmp.line_size, sizeof lines), 0);
  EXPECT_TRUE(AllZero(tmp.block.get(), tmp.block.size()));
}

TEST(FramesCopyPullRefused, EmptyRecordReceivesNothing) {
  GuardedBuffer data(460800, 7);
  // The frame itself is complete, 640 * 480 * 3 / 2 = 460,800 bytes, so only the lack of a block
  // keeps it from being copied. The copy must not allocate one.
  VideoDataInfo info{.data = data.data(), .data_size = 460800, .width = 640, .height = 480,
                     .format = 3};
  VideoTmpData tmp;
  ServiceVeldra::CopyPullVideoTmpData(&info, tmp);
  for (int plane = 0; plane < kMaxVideoPlanes; ++plane) EXPECT_EQ(tmp.data[plane], nullptr);
  EXPECT_EQ(tmp.block.get(), nullptr);
}

// ---------------------------------------------------------------------------
// Format codes.

TEST(FramesFormatCodes, CameraFormatOfCloudCode) {
  struct Case {
    int32_t code;
    VideoFormat format;
  };
  LogCapture log;
  for (const Case& c : {Case{3, kVideoFormatI420}, Case{7, kVideoFormatNV12},
                        Case{19, kVideoFormatRGBA}}) {
    EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCamera(c.code), c.format) << c.code;
  }
  EXPECT_TRUE(log.lines().empty());
  // Unknown codes fall back to NV12 with a warning. Code 20 counts as unknown here, although
  // ConvertVideoFormatCloud below accepts it.
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCamera(5), kVideoFormatNV12);
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCamera(20), kVideoFormatNV12);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{
                {kWarning, "Service::ServiceVeldra::ConvertVideoFormatCamera", L"UnKnown format: 5."},
                {kWarning, "Service::ServiceVeldra::ConvertVideoFormatCamera",
                 L"UnKnown format: 20."}}));
}

TEST(FramesFormatCodes, SinkCodeOfCloudCode) {
  LogCapture log;
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCloud(3), 2);
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCloud(7), 1);
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCloud(19), 0);
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCloud(20), 0);
  EXPECT_TRUE(log.lines().empty());
  // The fallback is 1, the same value code 7 gives, so only the warning tells an unknown code from
  // a real one.
  EXPECT_EQ(ServiceVeldra::ConvertVideoFormatCloud(-4), 1);
  EXPECT_EQ(log.lines(),
            (std::vector<LogLine>{{kWarning, "Service::ServiceVeldra::ConvertVideoFormatCloud",
                                   L"UnKnown format: -4."}}));
}

// ---------------------------------------------------------------------------
// The producers' checks.

struct ValidateCase {
  const char* name;
  VideoFormat format;
  uint32_t width;
  uint32_t height;
  // Bytes in a row of plane 0, not pixels: 640 pixels of YUY2 need 1280.
  uint32_t line;
  int null_plane;  // -1: every plane present
  // kNone means the frame must be accepted; any other value means refusal for that reason.
  Service::CameraFrameError error;
};

void PrintTo(const ValidateCase& c, std::ostream* os) { *os << c.name; }

class FramesValidate : public testing::TestWithParam<ValidateCase> {};

TEST_P(FramesValidate, RefusesWhatCannotBeStagedAndConvertedSafely) {
  const ValidateCase c = GetParam();
  uint8_t byte = 0;  // validation reads no pixel
  VideoFrameData frame;
  frame.format = c.format;
  frame.width = c.width;
  frame.height = c.height;
  frame.line_size[0] = c.line;
  // Fills four planes whatever the format uses, so a missing plane arises only where the case asks
  // for it.
  for (int plane = 0; plane < 4; ++plane) frame.data[plane] = plane == c.null_plane ? nullptr : &byte;
  Service::CameraFrameError error = Service::CameraFrameError::kNone;
  // The return value and the error are checked separately, as a caller may rely on either.
  EXPECT_EQ(Service::ValidateCameraFrame(&frame, &error),
            c.error == Service::CameraFrameError::kNone);
  EXPECT_EQ(error, c.error);
}

using E = Service::CameraFrameError;
// Limits are probed from both sides. YUY2 of width 641 takes 642 pixels, so 1284 bytes pass and
// 1283 do not. A side of 16,384 passes and 16,385 fails; 8193 x 8192 fails on area though both
// sides are allowed. HugeLine has a width of only 16, but its line of 20,000 over 16,384 rows is
// what makes it too large.
INSTANTIATE_TEST_SUITE_P(
    Frames, FramesValidate,
    testing::Values(
        ValidateCase{"I420", kVideoFormatI420, 641, 481, 641, -1, E::kNone},
        ValidateCase{"I420ShortLine", kVideoFormatI420, 641, 481, 640, -1, E::kLineSize},
        ValidateCase{"I420AWithoutAlpha", kVideoFormatI420A, 64, 48, 64, 3, E::kMissingPlane},
        ValidateCase{"NV12WithoutChroma", kVideoFormatNV12, 64, 48, 64, 1, E::kMissingPlane},
        ValidateCase{"I444WithoutV", kVideoFormatI444, 64, 48, 64, 2, E::kMissingPlane},
        ValidateCase{"Yuy2", kVideoFormatYUY2, 640, 480, 1280, -1, E::kNone},
        ValidateCase{"Yuy2ShortLine", kVideoFormatYUY2, 640, 480, 1279, -1, E::kLineSize},
        // An odd width still takes whole pixel pairs.
        ValidateCase{"Yuy2OddWidth", kVideoFormatYUY2, 641, 480, 1284, -1, E::kNone},
        ValidateCase{"Yuy2OddWidthShortLine", kVideoFormatYUY2, 641, 480, 1283, -1, E::kLineSize},
        ValidateCase{"Uyvy", kVideoFormatUYVY, 64, 48, 128, -1, E::kNone},
        ValidateCase{"BgraShortLine", kVideoFormatBGRA, 64, 48, 255, -1, E::kLineSize},
        ValidateCase{"Rgba", kVideoFormatRGBA, 64, 48, 256, -1, E::kNone},
        ValidateCase{"Bgr24", kVideoFormatBGR24, 64, 48, 192, -1, E::kNone},
        ValidateCase{"Bgr24ShortLine", kVideoFormatBGR24, 64, 48, 191, -1, E::kLineSize},
        ValidateCase{"I422OddWidth", kVideoFormatI422, 63, 48, 63, -1, E::kNone},
        ValidateCase{"None", kVideoFormatNone, 64, 48, 64, -1, E::kFormat},
        ValidateCase{"Packed32", kVideoFormatPacked32, 64, 48, 256, -1, E::kFormat},
        ValidateCase{"Format17", static_cast<VideoFormat>(17), 64, 48, 256, -1, E::kFormat},
        ValidateCase{"NegativeFormat", static_cast<VideoFormat>(-3), 64, 48, 256, -1,
                     E::kFormat},
        ValidateCase{"ZeroWidth", kVideoFormatI420, 0, 48, 64, -1, E::kSize},
        ValidateCase{"ZeroHeight", kVideoFormatI420, 64, 0, 64, -1, E::kSize},
        ValidateCase{"WiderThanLimit", kVideoFormatGray8, 16385, 16, 16400, -1, E::kSize},
        ValidateCase{"LargestSide", kVideoFormatGray8, 16384, 16, 16384, -1, E::kNone},
        ValidateCase{"LargerThanArea", kVideoFormatGray8, 8193, 8192, 8193, -1, E::kSize},
        ValidateCase{"HugeLine", kVideoFormatGray8, 16, 16384, 20000, -1, E::kSize}),
    [](const testing::TestParamInfo<ValidateCase>& param_info) { return std::string(param_info.param.name); });

TEST(FramesValidateNull, NullFrameIsRefused) {
  Service::CameraFrameError error = E::kNone;
  EXPECT_FALSE(Service::ValidateCameraFrame(nullptr, &error));
  EXPECT_EQ(error, E::kNoFrame);
}

// Each step changes one property and restores it before the next, so a false result has a single
// cause.
TEST(FramesIsStagedFor, ComparesTheWholeLayout) {
  VideoFrameData frame;
  frame.format = kVideoFormatYUY2;
  frame.width = 640;
  frame.height = 480;
  frame.line_size[0] = 1280;
  VideoTmpData tmp;
  // A record that was never prepared matches no frame.
  EXPECT_FALSE(Service::IsStagedFor(tmp, frame));
  ServiceVeldra::InitVideoTmpData(1280, kVideoFormatYUY2, 640, 480, tmp);
  EXPECT_TRUE(Service::IsStagedFor(tmp, frame));
  frame.line_size[0] = 1281;  // rounds down to the same layout
  EXPECT_TRUE(Service::IsStagedFor(tmp, frame));
  // 1282 is a whole number of two-pixel units and therefore a different line size, unlike 1281,
  // which rounds down to 1280.
  frame.line_size[0] = 1282;
  EXPECT_FALSE(Service::IsStagedFor(tmp, frame));
  frame.line_size[0] = 1280;
  frame.height = 481;
  EXPECT_FALSE(Service::IsStagedFor(tmp, frame));
  frame.height = 480;
  frame.format = kVideoFormatRGBA;  // same single plane of 1280 x 480
  EXPECT_TRUE(Service::IsStagedFor(tmp, frame));
  // A line of 1280 now asks for three planes, and the record has one.
  frame.format = kVideoFormatI420;
  EXPECT_FALSE(Service::IsStagedFor(tmp, frame));
}

}  // namespace
