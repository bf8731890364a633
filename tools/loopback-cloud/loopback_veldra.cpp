// The loopback cloud library (libsdk_veldra.so, sdk_veldra.dll on Windows): a
// cloud library that runs the remote job on this machine. It answers the job
// requests from its own thread, decodes the pushed H.264 stream, applies a
// visible effect (loopback_decoder.h) and streams the pictures back, sends
// audio pieces every 20 ms, a keep-alive every second and statistics, and
// records the stream it received in the file that the environment variable
// VELDRA_LOOPBACK_RECORD names (nothing is recorded without it; a link there
// is not followed).
//
// For the demo host's tests: VELDRA_LOOPBACK_HOLD_END names a FIFO that the
// job's end waits on (it is opened and read to its end before the end
// result), and VELDRA_LOOPBACK_FAULT=record-short leaves the second packet
// out of the recorded stream.
//
// Threads: the service thread (job results, keep-alives, audio, statistics)
// and the decoder thread (record, decode, effect, pictures back). Neither
// calls back while a caller of this object is inside it, and Release joins
// both before it returns, so no notification comes after it.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <pthread.h>
#endif
#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

#include "loopback_decoder.h"
#include "veldra_interfaces.h"

#if defined(_WIN32)
#define LOOPBACK_EXPORT __declspec(dllexport)
#else
#define LOOPBACK_EXPORT __attribute__((visibility("default")))
#endif

namespace loopback {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStartResultDelay{100};
constexpr milliseconds kEndResultDelay{50};
constexpr milliseconds kKeepAlivePeriod{1000};
constexpr milliseconds kAudioPeriod{20};
constexpr milliseconds kStatsPeriod{1000};
// Audio that falls this far behind its schedule skips ahead instead of
// sending a burst.
constexpr milliseconds kAudioMaxLag{200};

// Two seconds of pictures at 30 frames per second; beyond that the stream is
// not kept up with, packets are dropped and decoding resumes at a key frame.
constexpr size_t kMaxQueuedPackets = 60;
constexpr uint32_t kMaxPacketBytes = 8u << 20;

constexpr char kRecordVariable[] = "VELDRA_LOOPBACK_RECORD";
constexpr char kHoldEndVariable[] = "VELDRA_LOOPBACK_HOLD_END";
constexpr char kFaultVariable[] = "VELDRA_LOOPBACK_FAULT";
constexpr uint32_t kAudioSampleRate = 44100;
constexpr uint32_t kAudioChannels = 2;

enum class JobState : int32_t { kIdle = 0, kStarting = 1, kRunning = 2, kEnding = 3 };

struct QueuedPacket {
  std::vector<uint8_t> bytes;
  int64_t capture_time_ms = 0;
};

void NameThisThread(const char* name) {
#if defined(__linux__)
  pthread_setname_np(pthread_self(), name);
#else
  (void)name;
#endif
}

class LoopbackVeldra final : public Veldra::IVeldra {
 public:
  LoopbackVeldra() = default;

  int32_t Init(const VeldraInitConfig* /*config*/, Veldra::IVeldraNotify* notify) override {
    try {
      if (notify == nullptr || notify_ != nullptr) return 1;
      if (!decoder_.Open()) {
        std::fprintf(stderr, "loopback-cloud: the H.264 decoder cannot be created\n");
        return 2;
      }
      notify_ = notify;
      service_thread_ = std::thread([this] { ServiceLoop(); });
      decoder_thread_ = std::thread([this] { DecoderLoop(); });
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "loopback-cloud: Init failed: %s\n", e.what());
      StopThreads();
      return 3;
    }
  }

  void Release() override {
    StopThreads();
    CloseRecord();
    delete this;
  }

  int32_t StartJob(const StartJobInfo* info) override {
    if (info == nullptr) return 1;
    try {
      OpenRecord();
      std::lock_guard<std::mutex> lock(mutex_);
      ResetTotals();
      state_ = JobState::kStarting;
      start_due_ = Clock::now() + kStartResultDelay;
      end_due_.reset();
      need_key_frame_ = true;
      wake_service_.notify_all();
      return 0;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "loopback-cloud: StartJob failed: %s\n", e.what());
      return 3;
    }
  }

  int32_t EndJob() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != JobState::kIdle) state_ = JobState::kEnding;
    start_due_.reset();
    end_due_ = Clock::now() + kEndResultDelay;
    wake_service_.notify_all();
    return 0;
  }

  // Runs on the plug-in's pre-cloud worker, which holds its encoder lock:
  // the packet is copied into the queue and nothing is called back from here.
  void SendVideoPacket(const VideoPacketInfo* packet) override {
    try {
      if (packet == nullptr || packet->data == nullptr || packet->size == 0 ||
          packet->size > kMaxPacketBytes) {
        ++packets_dropped_;
        return;
      }
      QueuedPacket queued;
      queued.bytes.assign(packet->data, packet->data + packet->size);
      queued.capture_time_ms = packet->capture_time;
      const bool key_frame = ContainsKeyFrame(queued.bytes.data(), queued.bytes.size());
      ++packets_received_;
      bytes_received_ += packet->size;
      if (key_frame) ++key_frames_;

      std::lock_guard<std::mutex> lock(mutex_);
      if (state_ != JobState::kRunning || (need_key_frame_ && !key_frame)) {
        ++packets_dropped_;
        return;
      }
      if (packets_.size() >= kMaxQueuedPackets) {
        ++packets_dropped_;
        need_key_frame_ = true;
        return;
      }
      need_key_frame_ = false;
      packets_.push_back(std::move(queued));
      wake_decoder_.notify_one();
    } catch (const std::exception&) {
      ++packets_dropped_;
    }
  }

  void SendAudioPacket(const AudioPacketInfo* /*packet*/) override {}
  void RequestA(const RequestAInfo* /*request*/) override {}
  void RequestB(const RequestBInfo* /*request*/) override {}
  void RequestC(const RequestCInfo* /*request*/) override {}
  void RequestD(const RequestDInfo* /*request*/) override {}
  void RequestE(const RequestEInfo* /*request*/) override {}
  void RequestF(int32_t /*a*/, int32_t /*b*/) override {}

 private:
  ~LoopbackVeldra() override = default;

  void StopThreads() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    wake_service_.notify_all();
    wake_decoder_.notify_all();
    if (service_thread_.joinable()) service_thread_.join();
    if (decoder_thread_.joinable()) decoder_thread_.join();
  }

  void ResetTotals() {
    packets_received_ = 0;
    bytes_received_ = 0;
    frames_decoded_ = 0;
    frames_returned_ = 0;
    decode_errors_ = 0;
    packets_dropped_ = 0;
    key_frames_ = 0;
    audio_pieces_ = 0;
    keep_alives_ = 0;
    processing_us_ = 0;
    last_stats_ = {};
    job_stats_ = {};
  }

  // --- The recorded stream ---

  void OpenRecord() {
    const char* path = std::getenv(kRecordVariable);
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (record_ != nullptr || path == nullptr || *path == '\0') return;
    const char* fault = std::getenv(kFaultVariable);
    record_short_ = fault != nullptr && std::strcmp(fault, "record-short") == 0;
    recorded_ = 0;
#if defined(_WIN32)
    record_ = std::fopen(path, "wb");
#else
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    record_ = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (record_ == nullptr && fd >= 0) close(fd);
#endif
    if (record_ == nullptr) {
      std::fprintf(stderr, "loopback-cloud: cannot write the received stream to '%s': %s\n", path,
                   std::strerror(errno));
    }
  }

  void Record(const std::vector<uint8_t>& bytes) {
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (record_short_ && ++recorded_ == 2) return;
    if (record_ != nullptr && std::fwrite(bytes.data(), 1, bytes.size(), record_) != bytes.size()) {
      std::fprintf(stderr, "loopback-cloud: writing the received stream failed\n");
      std::fclose(record_);
      record_ = nullptr;
    }
  }

  void FlushRecord() {
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (record_ != nullptr) std::fflush(record_);
  }

  void CloseRecord() {
    std::lock_guard<std::mutex> lock(record_mutex_);
    if (record_ != nullptr) std::fclose(record_);
    record_ = nullptr;
  }

  // --- Decoder thread ---

  void DecoderLoop() {
    NameThisThread("loopback-decode");
    Picture picture;
    for (;;) {
      QueuedPacket packet;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_decoder_.wait(lock, [this] { return stop_ || !packets_.empty(); });
        if (stop_) return;
        packet = std::move(packets_.front());
        packets_.pop_front();
      }
      Record(packet.bytes);
      const auto started = Clock::now();
      const H264Decoder::Result result =
          decoder_.Decode(packet.bytes.data(), packet.bytes.size(), packet.capture_time_ms, &picture);
      if (result == H264Decoder::Result::kError || result == H264Decoder::Result::kRejected) {
        ++decode_errors_;
        continue;
      }
      if (result != H264Decoder::Result::kPicture) continue;
      ++frames_decoded_;
      processing_us_ += std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started).count();

      VideoDataInfo info;
      std::memset(static_cast<void*>(&info), 0, sizeof(info));
      // The capture time travels with the picture, so that the receiver can
      // tell how long the whole trip took.
      info.timestamp = static_cast<uint32_t>(picture.capture_time_ms);
      info.data = picture.i420.data();
      info.data_size = static_cast<uint32_t>(picture.i420.size());
      info.width = picture.width;
      info.height = picture.height;
      info.format = kCloudVideoFormatI420;
      info.elapsed_time_ms = picture.capture_time_ms;
      notify_->VideoDataCallback(&info);
      ++frames_returned_;
    }
  }

  // --- Service thread ---

  void ServiceLoop() {
    NameThisThread("loopback-job");
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
      const Clock::time_point now = Clock::now();
      if (start_due_ && now >= *start_due_) {
        start_due_.reset();
        state_ = JobState::kRunning;
        next_keep_alive_ = now + kKeepAlivePeriod;
        next_audio_ = now + kAudioPeriod;
        next_stats_ = now + kStatsPeriod;
        last_stats_ = Snapshot{now, bytes_received_.load(), packets_received_.load(), frames_returned_.load(),
                               frames_decoded_.load(), processing_us_.load()};
        job_stats_ = last_stats_;
        lock.unlock();
        SendResult(&Veldra::IVeldraNotify::StartJobCallback, 0, "job started");
        notify_->SignalHandShakeReady();
        lock.lock();
        continue;
      }
      if (end_due_ && now >= *end_due_) {
        end_due_.reset();
        state_ = JobState::kIdle;
        lock.unlock();
        HoldEnd();
        FlushRecord();
        SendStatistics(now, /*whole_job=*/true);
        SendResult(&Veldra::IVeldraNotify::EndJobCallback, 0, "job ended");
        lock.lock();
        continue;
      }
      if (state_ == JobState::kRunning || state_ == JobState::kEnding) {
        if (now >= next_keep_alive_) {
          next_keep_alive_ += kKeepAlivePeriod;
          lock.unlock();
          ++keep_alives_;
          SendResult(&Veldra::IVeldraNotify::KeepAliveCallback, 0, "alive");
          lock.lock();
          continue;
        }
        if (now >= next_audio_) {
          next_audio_ = now - next_audio_ > kAudioMaxLag ? now + kAudioPeriod : next_audio_ + kAudioPeriod;
          lock.unlock();
          SendAudioPiece();
          lock.lock();
          continue;
        }
        if (now >= next_stats_) {
          next_stats_ += kStatsPeriod;
          lock.unlock();
          SendStatistics(now, /*whole_job=*/false);
          lock.lock();
          continue;
        }
      }
      std::optional<Clock::time_point> wake;
      auto consider = [&wake](Clock::time_point t) {
        if (!wake || t < *wake) wake = t;
      };
      if (start_due_) consider(*start_due_);
      if (end_due_) consider(*end_due_);
      if (state_ == JobState::kRunning || state_ == JobState::kEnding) {
        consider(next_keep_alive_);
        consider(next_audio_);
        consider(next_stats_);
      }
      if (wake) {
        wake_service_.wait_until(lock, *wake);
      } else {
        wake_service_.wait(lock);
      }
    }
  }

  // Waits until the FIFO the test named has been written and closed.
  static void HoldEnd() {
#if !defined(_WIN32)
    const char* path = std::getenv(kHoldEndVariable);
    if (path == nullptr || *path == '\0') return;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char buffer[64];
    while (read(fd, buffer, sizeof(buffer)) > 0) {
    }
    close(fd);
#endif
  }

  void SendResult(void (Veldra::IVeldraNotify::*callback)(const JobResult*), int32_t code,
                  const char* message) {
    JobResult result;
    std::memset(static_cast<void*>(&result), 0, sizeof(result));
    result.code = code;
    result.message = message;
    (notify_->*callback)(&result);
  }

  // A 440 Hz tone's level, so that the pieces carry something that changes.
  void SendAudioPiece() {
    const uint32_t sequence = audio_pieces_++;
    AudioDataInfo info;
    std::memset(static_cast<void*>(&info), 0, sizeof(info));
    info.value_a = kAudioSampleRate;
    info.value_b = kAudioChannels;
    info.value_c = sequence;
    info.value_d = static_cast<float>(0.5 + 0.5 * std::sin(sequence * 0.1));
    notify_->AudioDataCallback(&info);
  }

  struct Snapshot {
    Clock::time_point time{};
    int64_t bytes = 0;
    int32_t packets = 0;
    int32_t frames = 0;
    int32_t decoded = 0;
    int64_t processing_us = 0;
  };

  // The statistics block (15 to 22 at the host), the single values and the
  // rates of the last period or, in the final report at the job's end, of the
  // whole job.
  void SendStatistics(Clock::time_point now, bool whole_job) {
    const Snapshot current{now, bytes_received_.load(), packets_received_.load(), frames_returned_.load(),
                           frames_decoded_.load(), processing_us_.load()};
    Snapshot previous;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      previous = whole_job ? job_stats_ : last_stats_;
      last_stats_ = current;
    }
    const double seconds = std::max(
        0.001, std::chrono::duration<double>(current.time - previous.time).count());
    int32_t queued = 0;
    int32_t state = 0;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queued = static_cast<int32_t>(packets_.size());
      state = static_cast<int32_t>(state_);
    }
    const int32_t block[8] = {current.packets,
                              static_cast<int32_t>(current.bytes / 1024),
                              current.decoded,
                              current.frames,
                              decode_errors_.load(),
                              packets_dropped_.load(),
                              queued,
                              key_frames_.load()};
    notify_->StatsBlockCallback(block);
    const int32_t bit_rate_kbps =
        static_cast<int32_t>(static_cast<double>(current.bytes - previous.bytes) * 8.0 / 1000.0 / seconds);
    notify_->StatsValueACallback(&bit_rate_kbps);
    notify_->StatsValueBCallback(keep_alives_.load());
    notify_->StatsValueCCallback(state);
    notify_->StatsValueDCallback(static_cast<int32_t>(audio_pieces_.load()));
    notify_->StatsValueECallback(
        static_cast<int32_t>(std::lround((current.frames - previous.frames) / seconds)));
    const int32_t decoded = current.decoded - previous.decoded;
    notify_->StatsDoubleACallback(
        decoded > 0 ? static_cast<double>(current.processing_us - previous.processing_us) / decoded / 1000.0
                    : 0.0);
    notify_->StatsDoubleBCallback((current.packets - previous.packets) / seconds);
  }

  Veldra::IVeldraNotify* notify_ = nullptr;  // set once by Init, before the threads start
  H264Decoder decoder_;                       // used by the decoder thread only, after Init

  std::mutex mutex_;  // guards the members down to last_stats_
  std::condition_variable wake_service_;
  std::condition_variable wake_decoder_;
  bool stop_ = false;
  JobState state_ = JobState::kIdle;
  std::optional<Clock::time_point> start_due_;
  std::optional<Clock::time_point> end_due_;
  Clock::time_point next_keep_alive_{};
  Clock::time_point next_audio_{};
  Clock::time_point next_stats_{};
  std::deque<QueuedPacket> packets_;
  bool need_key_frame_ = true;
  Snapshot last_stats_;
  Snapshot job_stats_;  // at the start result

  std::mutex record_mutex_;  // guards the three below
  FILE* record_ = nullptr;
  bool record_short_ = false;
  uint64_t recorded_ = 0;

  std::atomic<int32_t> packets_received_{0};
  std::atomic<int64_t> bytes_received_{0};
  std::atomic<int32_t> frames_decoded_{0};
  std::atomic<int32_t> frames_returned_{0};
  std::atomic<int32_t> decode_errors_{0};
  std::atomic<int32_t> packets_dropped_{0};
  std::atomic<int32_t> key_frames_{0};
  std::atomic<uint32_t> audio_pieces_{0};
  std::atomic<int32_t> keep_alives_{0};
  std::atomic<int64_t> processing_us_{0};

  std::thread service_thread_;
  std::thread decoder_thread_;
};

}  // namespace
}  // namespace loopback

extern "C" LOOPBACK_EXPORT Veldra::IVeldra* CreateVeldraInstance() {
  try {
    return new loopback::LoopbackVeldra();
  } catch (...) {
    return nullptr;
  }
}
