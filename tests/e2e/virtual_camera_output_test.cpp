// The demo host's virtual camera: SendFrame returns at once whatever its
// writer is doing, a full queue drops and counts, and the file holds every
// frame that was not dropped, in order.
#include "virtual_camera_output.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host_counters.h"

#include <fcntl.h>
#include <unistd.h>

namespace veldra_host {
namespace {

namespace fs = std::filesystem;
constexpr uint32_t kW = VirtualCameraOutput::kWidth;
constexpr uint32_t kH = VirtualCameraOutput::kHeight;

class VirtualCameraOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() /
              ("vcam_output_test_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "_" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A folder left by an earlier run with the same seed and test name would otherwise bring its
    // old out.y4m into this test.
    fs::remove_all(folder_);
    fs::create_directories(folder_);
    file_ = folder_ / "out.y4m";
    y_.resize(static_cast<size_t>(kW) * kH);
    // NV12 has one U and one V byte for each 2 x 2 block of luma, hence half the luma size; 128 is
    // neutral chroma.
    uv_.assign(static_cast<size_t>(kW) * kH / 2, 128);
  }
  void TearDown() override { fs::remove_all(folder_); }

  // A new file for the output to write.
  int NewFile() { return open(file_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644); }

  // An NV12 frame whose luma is all `value`.
  VirtualCameraVideoFrame Frame(uint8_t value) {
    // All frames share y_ and uv_, so the next call overwrites the pixels of the frame before. The
    // tests that read the file back therefore also prove that SendFrame takes a copy: a queue of
    // bare pointers would write the latest value several times.
    std::fill(y_.begin(), y_.end(), value);
    VirtualCameraVideoFrame frame{};
    frame.data[0] = y_.data();
    frame.data[1] = uv_.data();
    frame.line_size[0] = kW;
    frame.line_size[1] = kW;
    frame.timestamp = 0;
    return frame;
  }

  // The first luma byte of each frame in the file.
  std::vector<int> FirstLumaOfEachFrame() {
    // Call this after Close, when the queued frames have reached the file. It skips the stream
    // header, then expects a FRAME line and one 4:2:0 picture of kW * kH * 3 / 2 bytes in turn.
    // Reading stops at the first other line or short picture, so a truncated frame is missing from
    // the result.
    std::ifstream in(file_, std::ios::binary);
    std::string header;
    std::getline(in, header);
    std::vector<int> values;
    std::vector<char> picture(static_cast<size_t>(kW) * kH * 3 / 2);
    std::string frame_header;
    while (std::getline(in, frame_header) && frame_header == "FRAME") {
      if (!in.read(picture.data(), static_cast<std::streamsize>(picture.size()))) break;
      // Plain char may be signed, and a luma of 200 would then come back as -56.
      values.push_back(static_cast<unsigned char>(picture[0]));
    }
    return values;
  }

  HostCounters counters_;
  fs::path folder_;
  fs::path file_;
  std::vector<uint8_t> y_;
  std::vector<uint8_t> uv_;
};

TEST_F(VirtualCameraOutputTest, FullQueueDropsAndCountsWithoutWaitingForTheWriter) {
  VirtualCameraOutput output(&counters_);
  std::string error;
  ASSERT_TRUE(output.Open(NewFile(), 60, 1, 100, &error)) << error;
  ASSERT_TRUE(output.Start());
  output.HoldWriterForTest(true);  // the writer is stuck, as on a slow disk

  const size_t extra = 3;
  const auto started = std::chrono::steady_clock::now();
  for (size_t i = 0; i < VirtualCameraOutput::kQueueSlots + extra; ++i) {
    EXPECT_TRUE(output.SendFrame(Frame(static_cast<uint8_t>(i + 1)))) << i;
  }
  // Returning at all proves no wait on the held writer; bounded for safety.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(output.frames_dropped(), extra);
  EXPECT_EQ(output.frames_written(), 0u);
  EXPECT_EQ(counters_.virtual_camera_frames.count(), VirtualCameraOutput::kQueueSlots + extra);
  EXPECT_EQ(output.latencies().size(), VirtualCameraOutput::kQueueSlots + extra);

  output.HoldWriterForTest(false);
  ASSERT_TRUE(output.Close(&error)) << error;
  EXPECT_EQ(output.frames_written(), VirtualCameraOutput::kQueueSlots);
  std::vector<int> expected;
  for (size_t i = 0; i < VirtualCameraOutput::kQueueSlots; ++i) expected.push_back(static_cast<int>(i + 1));
  EXPECT_EQ(FirstLumaOfEachFrame(), expected);
}

// The writer holds no lock while it writes: with the writer stopped inside a
// write (a slow disk), the next frame is still taken at once.
TEST_F(VirtualCameraOutputTest, HandOverDoesNotWaitForAWriteInProgress) {
  VirtualCameraOutput output(&counters_);
  std::mutex mutex;
  std::condition_variable changed;
  bool in_write = false;
  bool release = false;
  bool returned = false;
  output.SetWriteHookForTest([&] {
    std::unique_lock<std::mutex> lock(mutex);
    in_write = true;
    changed.notify_all();
    changed.wait(lock, [&] { return release; });
  });
  std::string error;
  ASSERT_TRUE(output.Open(NewFile(), 30, 1, 10, &error)) << error;
  ASSERT_TRUE(output.Start());
  ASSERT_TRUE(output.SendFrame(Frame(1)));
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(10), [&] { return in_write; }));
  }
  const VirtualCameraVideoFrame second = Frame(2);
  std::thread sender([&] {
    EXPECT_TRUE(output.SendFrame(second));
    std::lock_guard<std::mutex> lock(mutex);
    returned = true;
    changed.notify_all();
  });
  bool taken_at_once = false;
  {
    // The bound only ends the test when the hand-over waits for the write.
    std::unique_lock<std::mutex> lock(mutex);
    taken_at_once = changed.wait_for(lock, std::chrono::seconds(10), [&] { return returned; });
    release = true;
    changed.notify_all();
  }
  sender.join();
  EXPECT_TRUE(taken_at_once) << "SendFrame waited for the write in progress";
  ASSERT_TRUE(output.Close(&error)) << error;
  EXPECT_EQ(FirstLumaOfEachFrame(), (std::vector<int>{1, 2}));
}

TEST_F(VirtualCameraOutputTest, EveryFrameIsWrittenWhenTheWriterKeepsUp) {
  VirtualCameraOutput output(&counters_);
  std::string error;
  ASSERT_TRUE(output.Open(NewFile(), 30000, 1001, 20, &error)) << error;
  ASSERT_TRUE(output.Start());
  std::vector<int> expected;
  for (int i = 0; i < 20; ++i) {
    // Each frame waits for a free slot so that none is dropped: bounded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (output.frames_written() + VirtualCameraOutput::kQueueSlots <= static_cast<uint64_t>(i) &&
           std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    ASSERT_TRUE(output.SendFrame(Frame(static_cast<uint8_t>(200 - i))));
    expected.push_back(200 - i);
  }
  ASSERT_TRUE(output.Close(&error)) << error;
  EXPECT_EQ(output.frames_dropped(), 0u);
  EXPECT_EQ(FirstLumaOfEachFrame(), expected);
  std::ifstream in(file_, std::ios::binary);
  std::string header;
  std::getline(in, header);
  EXPECT_NE(header.find(" F30000:1001 "), std::string::npos) << header;
}

TEST_F(VirtualCameraOutputTest, RefusesFramesWhileStoppedOrWithoutPlanes) {
  VirtualCameraOutput output(&counters_);
  std::string error;
  ASSERT_TRUE(output.Open(NewFile(), 30, 1, 10, &error)) << error;
  EXPECT_FALSE(output.SendFrame(Frame(1)));  // not started
  ASSERT_TRUE(output.Start());
  VirtualCameraVideoFrame no_chroma = Frame(2);
  no_chroma.data[1] = nullptr;
  EXPECT_FALSE(output.SendFrame(no_chroma));
  output.Stop();
  EXPECT_FALSE(output.SendFrame(Frame(3)));
  EXPECT_EQ(counters_.virtual_camera_refused.load(), 3u);
  ASSERT_TRUE(output.Close(&error));
  EXPECT_EQ(output.frames_written(), 0u);
}

}  // namespace
}  // namespace veldra_host
