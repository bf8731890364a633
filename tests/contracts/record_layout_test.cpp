// The byte layouts of boundary records are checked at compile time when
// pointers are 4 bytes (the headers' static_asserts). These tests show, on
// every target, that the records the controller builds carry no stale bytes
// and that 64-bit fields are 8-aligned as on Win32.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "host_types.h"
#include "rate_calc_types.h"
#include "veldra_types.h"
#include "video_frame_types.h"

namespace {

TEST(ContractsRecordLayout, SixtyFourBitFieldsAreEightAligned) {
  EXPECT_EQ(offsetof(VideoFrameData, timestamp) % 8, 0u);
  EXPECT_EQ(offsetof(VirtualCameraVideoFrame, timestamp) % 8, 0u);
  EXPECT_EQ(offsetof(EncodedVideoPacket, pts) % 8, 0u);
  EXPECT_EQ(offsetof(EncodedVideoPacket, capture_time) % 8, 0u);
  EXPECT_EQ(offsetof(VideoPacketInfo, pts) % 8, 0u);
  EXPECT_EQ(offsetof(AudioPacketInfo, pts) % 8, 0u);
  EXPECT_EQ(offsetof(VideoDataInfo, elapsed_time_ms) % 8, 0u);
  EXPECT_EQ(offsetof(FpsCalcState, time) % 8, 0u);
  EXPECT_EQ(offsetof(PerTimeCalcState, accumulated_ms) % 8, 0u);
  EXPECT_EQ(alignof(VideoFrameData), 8u);
}

TEST(ContractsRecordLayout, ZeroRecordBytesClearsPadding) {
  VeldraInitConfig config;
  auto* bytes = reinterpret_cast<unsigned char*>(&config);
  for (size_t i = 0; i < sizeof(config); ++i) bytes[i] = 0xAB;
  ZeroRecordBytes(config);
  for (size_t i = 0; i < sizeof(config); ++i) ASSERT_EQ(bytes[i], 0) << "byte " << i;
}

TEST(ContractsRecordLayout, DefaultsOfTheLiveVideoConfiguration) {
  const LiveVideoConfig config;
  EXPECT_EQ(config.fps_num, 30u);
  EXPECT_EQ(config.fps_den, 1u);
  EXPECT_EQ(config.video_width, 1920);
  EXPECT_EQ(config.video_height, 1080);
  EXPECT_EQ(config.encoder_width, 1920);
  EXPECT_EQ(config.encoder_height, 1080);
  EXPECT_TRUE(config.flag);
  EXPECT_EQ(config.value_a, 2);
  EXPECT_EQ(config.value_b, 2);
  EXPECT_EQ(config.value_c, 2);
  EXPECT_EQ(config.value_d, 4);
  EXPECT_EQ(config.bit_rate, 3000);
  EXPECT_EQ(config.value_e, 0);
}

}  // namespace
