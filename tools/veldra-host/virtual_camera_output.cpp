/*
 * Takes NV12 frames from a caller's thread, converts them to I420 in a ring of slots and writes
 * them to a Y4M file and an optional V4L2 device from a second thread. SendFrame fills the tail of
 * the ring and wakes WriterLoop, which empties it from the head; mutex_ guards the indexes and
 * counts but is released during the writes. OpenDevice, if wanted, comes before Open, which starts
 * the thread; Start then admits frames. Close drains the queue and joins the thread before it
 * closes the file.
 */
#include "virtual_camera_output.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#if defined(__linux__)
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "console.h"
#include "libyuv/convert.h"
#include "platform/thread_name.h"
#include "utils.h"

namespace veldra_host {

V4l2Output::~V4l2Output() { Close(); }

#if defined(__linux__)

bool V4l2Output::Open(const std::filesystem::path& device, uint32_t width, uint32_t height,
                      std::string* error) {
  Close();
  struct stat info;
  if (stat(device.c_str(), &info) != 0) {
    *error = std::strerror(errno);
    return false;
  }
  // Keeps a mistyped path to a regular file from being opened and written over with pictures.
  if (!S_ISCHR(info.st_mode)) {
    *error = "not a character device";
    return false;
  }
  fd_ = open(device.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd_ < 0) {
    *error = std::strerror(errno);
    return false;
  }
  v4l2_format format;
  std::memset(&format, 0, sizeof(format));
  format.type = V4L2_BUF_TYPE_VIDEO_OUTPUT;
  format.fmt.pix.width = width;
  format.fmt.pix.height = height;
  format.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
  format.fmt.pix.field = V4L2_FIELD_NONE;
  format.fmt.pix.bytesperline = width;
  // A full-size Y plane plus two quarter-size ones: 1920 x 1080 x 3 / 2 = 3,110,400 bytes.
  format.fmt.pix.sizeimage = width * height * 3 / 2;
  format.fmt.pix.colorspace = V4L2_COLORSPACE_SMPTE170M;
  if (ioctl(fd_, VIDIOC_S_FMT, &format) != 0) {
    *error = std::string("the device refuses YUV 4:2:0 output (VIDIOC_S_FMT: ") + std::strerror(errno) + ")";
    Close();
    return false;
  }
  // VIDIOC_S_FMT may succeed after changing the request to what the driver supports, so the
  // returned values are compared; a different size would garble the pictures.
  if (format.fmt.pix.width != width || format.fmt.pix.height != height ||
      format.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420) {
    *error = Format("the device offers %ux%u instead of %ux%u YUV 4:2:0", format.fmt.pix.width,
                    format.fmt.pix.height, width, height);
    Close();
    return false;
  }
  return true;
}

// Continues after a partial write and retries one interrupted by a signal. A return of 0 counts as
// failure, since looping on it might never end.
bool V4l2Output::Write(const uint8_t* i420, size_t bytes) {
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes) {
    const ssize_t written = write(fd_, i420 + done, bytes - done);
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) return false;
    done += static_cast<size_t>(written);
  }
  return true;
}

// Resetting fd_ makes repeated calls harmless; Open and the destructor rely on that.
void V4l2Output::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

#else

bool V4l2Output::Open(const std::filesystem::path&, uint32_t, uint32_t, std::string* error) {
  *error = "V4L2 devices exist on Linux only";
  return false;
}
bool V4l2Output::Write(const uint8_t*, size_t) { return false; }
void V4l2Output::Close() {}

#endif

// The thread has to be joined first: destroying a joinable std::thread terminates the program.
VirtualCameraOutput::~VirtualCameraOutput() {
  std::string ignored;
  Close(&ignored);
}

bool VirtualCameraOutput::OpenDevice(const std::filesystem::path& v4l2_device, std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  // v4l2_ holds a value only after a successful open, and WriterLoop takes that as the sign to
  // feed the device.
  v4l2_.emplace();
  if (!v4l2_->Open(v4l2_device, kWidth, kHeight, error)) {
    v4l2_.reset();
    return false;
  }
  return true;
}

bool VirtualCameraOutput::Open(int fd, uint32_t fps_num, uint32_t fps_den, uint64_t expected_frames,
                               std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string reason;
  if (!writer_.Open(fd, kWidth, kHeight, fps_num, fps_den, &reason)) {
    *error = "its file cannot be written: " + reason;
    return false;
  }
  // Allocated once, 8 slots of 3,110,400 bytes or about 25 MB, so that SendFrame need not allocate
  // picture memory.
  slots_.assign(kQueueSlots, std::vector<uint8_t>(static_cast<size_t>(kWidth) * kHeight * 3 / 2));
  head_ = 0;
  queued_ = 0;
  // Room for a few frames beyond the plan; none is recorded past it.
  latencies_.reserve(static_cast<size_t>(expected_frames) + 64);
  closing_ = false;
  // Comes last because the thread uses the slots and indexes set above. Open must not be called
  // again before Close, as assigning to a joinable thread terminates the program.
  thread_ = std::thread([this] { WriterLoop(); });
  return true;
}

bool VirtualCameraOutput::Start() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = writer_.is_open() && !closing_;
  return started_;
}

// Frames already queued are still written.
void VirtualCameraOutput::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  started_ = false;
}

namespace {

using Clock = std::chrono::steady_clock;

// Callers hold mutex_. Calls of 100 and 300 us leave calls 2, total_us 400 and max_us 300, from
// which a reader gets the mean of 200.
void AddTiming(VirtualCameraOutput::Timing* timing, Clock::time_point start) {
  const auto us = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count());
  ++timing->calls;
  timing->total_us += us;
  timing->max_us = std::max(timing->max_us, us);
}

}  // namespace

bool VirtualCameraOutput::SendFrame(const VirtualCameraVideoFrame& frame) {
  // Read before the lock is taken, so the hand-over time includes any wait for it.
  const Clock::time_point entered = Clock::now();
  const int64_t now_ms = GetStartupElapsedTimeMilliSecond();
  std::unique_lock<std::mutex> lock(mutex_);
  // The plug-in sends NV12 of the output size; planes it did not fill or
  // rows shorter than the picture are refused rather than read.
  if (!started_ || write_failed_ || frame.data[0] == nullptr || frame.data[1] == nullptr ||
      frame.line_size[0] < kWidth || frame.line_size[1] < kWidth) {
    ++counters_->virtual_camera_refused;
    return false;
  }
  // Taken at hand-over, written or not.
  if (latencies_.size() < latencies_.capacity()) {
    // Staying within the reserved capacity avoids a reallocation here. The subtraction needs
    // frame.timestamp on the start-up clock: 5040 now and 5000 at capture give 40 ms.
    latencies_.push_back(LatencySample{now_ms, now_ms - frame.timestamp});
  }
  counters_->virtual_camera_frames.Add();
  // The slot being written still counts as queued, so at most seven others wait behind it.
  if (queued_ == slots_.size()) {
    ++dropped_;
    AddTiming(&hand_over_, entered);
    return true;
  }
  // The writer never holds the lock while it writes, so this copy waits at
  // most for another producer's copy.
  uint8_t* y = slots_[(head_ + queued_) % slots_.size()].data();
  // The planes lie back to back: Y takes 2,073,600 bytes, U starts there with 518,400, and V
  // starts at 2,592,000.
  uint8_t* u = y + static_cast<size_t>(kWidth) * kHeight;
  uint8_t* v = u + static_cast<size_t>(kWidth / 2) * (kHeight / 2);
  libyuv::NV12ToI420(frame.data[0], static_cast<int>(frame.line_size[0]), frame.data[1],
                     static_cast<int>(frame.line_size[1]), y, kWidth, u, kWidth / 2, v, kWidth / 2,
                     kWidth, kHeight);
  // Counted after the copy, so the writer cannot pick up a half-filled slot. With head_ 6 and 2
  // queued, the frame went into slot (6 + 2) % 8 = 0.
  ++queued_;
  AddTiming(&hand_over_, entered);
  // Unlocked before the notify so that the woken writer does not run straight into a held mutex.
  lock.unlock();
  wake_.notify_one();
  return true;
}

void VirtualCameraOutput::WriterLoop() {
  platform::SetCurrentThreadName("vcam writer");
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Closing alone does not end the wait while pictures remain; they are taken one by one until
    // queued_ is 0.
    wake_.wait(lock, [this] { return (queued_ > 0 && !hold_) || (closing_ && queued_ == 0); });
    if (queued_ == 0) return;  // closing with nothing left
    // The pointer stays valid without the lock because the slot is released only after the write,
    // when head_ moves on.
    const uint8_t* picture = slots_[head_].data();
    const size_t bytes = slots_[head_].size();
    // After a file failure the loop goes on emptying slots without writing, so the queue still
    // reaches 0 and Close can join.
    const bool failed = write_failed_;
    lock.unlock();
    const Clock::time_point write_start = Clock::now();
    bool ok = true;
    if (!failed) {
      if (write_hook_) write_hook_();
      ok = writer_.WriteFrame(picture);
      // A device failure drops the device but leaves `ok` true, so the file continues and the
      // picture counts as written.
      if (ok && v4l2_ && !v4l2_->Write(picture, bytes)) {
        PrintErrorLine("veldra-host: writing to the V4L2 device failed: %s; it is no longer fed",
                       std::strerror(errno));
        v4l2_.reset();
      }
    }
    lock.lock();
    // Skipped pictures are timed too, so `calls` counts pictures that left the queue.
    AddTiming(&write_, write_start);
    if (!ok) write_failed_ = true;
    if (ok && !failed) ++written_;
    head_ = (head_ + 1) % slots_.size();
    --queued_;
  }
}

// WriterLoop reads the hook without the lock, so it has to be set before Open starts the thread.
void VirtualCameraOutput::SetWriteHookForTest(std::function<void()> hook) {
  std::lock_guard<std::mutex> lock(mutex_);
  write_hook_ = std::move(hook);
}

void VirtualCameraOutput::HoldWriterForTest(bool hold) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_ = hold;
  }
  wake_.notify_all();
}

bool VirtualCameraOutput::Close(std::string* error) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    started_ = false;
    closing_ = true;
    // A held writer would ignore its queue, and the join below would wait forever.
    hold_ = false;
  }
  wake_.notify_all();
  // Joined without mutex_, which the writer needs in order to finish.
  if (thread_.joinable()) thread_.join();
  std::lock_guard<std::mutex> lock(mutex_);
  v4l2_.reset();
  // An output that was not opened, or was already closed without a failure, counts as success.
  // After a write failure, each further call reports it again.
  if (!writer_.is_open() && !write_failed_) return true;
  // writer_.Close() stands first so that the file is closed even when a write had failed.
  if (!writer_.Close() || write_failed_) {
    *error = "writing virtual_camera.y4m failed: " + writer_.failure();
    return false;
  }
  return true;
}

// After Close with no failed write, this plus frames_dropped() equals the number of frames
// SendFrame accepted.
uint64_t VirtualCameraOutput::frames_written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

uint64_t VirtualCameraOutput::frames_dropped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return dropped_;
}

VirtualCameraOutput::Timing VirtualCameraOutput::hand_over_timing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return hand_over_;
}

VirtualCameraOutput::Timing VirtualCameraOutput::write_timing() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return write_;
}

std::vector<LatencySample> VirtualCameraOutput::latencies() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return latencies_;
}

}  // namespace veldra_host
