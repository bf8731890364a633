// The host's notification sink as a recording fake: every call goes into one
// ordered list with copies of its records and the calling thread, and runs an
// action armed with RunOnNextCall.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <condition_variable>

#include "fake_sync.h"
#include "host_call_log.h"
#include "service_interfaces.h"

namespace fakes {

// One notification. Only the fields of the operation's record are set.
struct ControllerNotification {
  std::string op;  // e.g. "OnStartJobResult"
  std::thread::id thread;
  bool null_record = false;  // the record pointer was null
  VideoDataNotifyInfo video{};
  std::vector<uint8_t> video_bytes;  // data_size bytes at video.data
  AudioDataInfo audio{};
  int32_t code = 0;  // JobResult
  std::string message;
  bool message_null = false;
  EventAInfo event_a{};
  EventBInfo event_b{};
  int32_t value = 0;  // OnEventC, OnEncoderKind
};

class FakeControllerNotify : public Service::IServiceControllerVeldraNotify, public FakeObject {
 public:
  // Pass a host's log (FakeHostContext::host_log) to order these calls among
  // the host objects' calls.
  explicit FakeControllerNotify(std::shared_ptr<HostCallLog> log = nullptr);

  void OnVideoData(const VideoDataNotifyInfo* info) override;
  void OnAudioData(const AudioDataInfo* info) override;
  void OnStartJobResult(const JobResult* result) override;
  void OnKeepAliveResult(const JobResult* result) override;
  void OnEndJobResult(const JobResult* result) override;
  void OnEventA(const EventAInfo* event) override;
  void OnHandShakeReady() override;
  void OnEventB(const EventBInfo* event) override;
  void OnEventC(int32_t value) override;
  void OnEncoderKind(int32_t kind) override;

  std::vector<ControllerNotification> notifications() const;
  std::vector<ControllerNotification> NotificationsOf(std::string_view op) const;

  // Wait until `count` notifications in all (or of `op`) have arrived.
  // Record a failure listing what did arrive on timeout.
  bool WaitForCount(size_t count, std::chrono::milliseconds timeout = kFakeWaitTimeout);
  bool WaitForCountOf(std::string_view op, size_t count, std::chrono::milliseconds timeout = kFakeWaitTimeout);

  // Calls of the named operations pass gate() after being recorded.
  void BlockOn(std::set<std::string> ops);
  Gate& gate() { return gate_; }

 private:
  void Add(ControllerNotification notification, std::string args);
  size_t CountLocked(std::string_view op) const;

  std::vector<ControllerNotification> notifications_;
  std::set<std::string> blocked_ops_;
  std::condition_variable arrived_;
  Gate gate_{"ControllerNotify"};
};

}  // namespace fakes
