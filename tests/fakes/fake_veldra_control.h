// The control of the fake cloud library (libsdk_veldra.so / sdk_veldra.dll
// built from fake_veldra.cpp). Tests resolve FakeVeldraGetControl from the
// loaded library and use the control through its virtual functions only, so
// they never link the library: the plug-in under test loads it the way it
// loads the vendor's, and both see the same objects and records.
//
// The library stays loaded across tests (sanitizer builds load it with
// RTLD_NODELETE, and a test may keep it loaded), so each test starts with
// Reset().
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "veldra_interfaces.h"
#include "veldra_types.h"

namespace fake_veldra {

// What the dependency library returns; the fake hands it to DependencyValue().
inline constexpr int32_t kDependencyValue = 0x5eed;

// One call into the library: CreateVeldraInstance or an operation of a cloud
// object.
struct CloudCall {
  // "CreateVeldraInstance", "Init", "Release", "StartJob", "EndJob",
  // "SendVideoPacket", "SendAudioPacket", "RequestA" ... "RequestF".
  std::string op;
  uint32_t object = 0;  // the object's number: 1 for the first made since Reset; 0 none
  std::thread::id thread;
  bool null_record = false;          // the record pointer was null
  std::vector<uint8_t> record;       // the record's bytes as received
  std::vector<uint8_t> payload;      // packets: the `size` bytes at `data`
  Veldra::IVeldraNotify* notify = nullptr;  // Init's notification pointer
  int32_t a = 0;                     // RequestF's values
  int32_t b = 0;

  // The record as T (value-initialised when the sizes differ).
  template <typename T>
  T As() const {
    T value{};
    if (record.size() == sizeof(T)) std::memcpy(static_cast<void*>(&value), record.data(), sizeof(T));
    return value;
  }
};

// The notification operations, numbered by their slot in IVeldraNotify.
enum class NotifyOp : int32_t {
  kVideoData = 1,
  kAudioData = 2,
  kStartJob = 3,
  kKeepAlive = 4,
  kEndJob = 5,
  kEventA = 6,
  kHandShakeReady = 7,
  kStatsBlock = 8,
  kStatsValueA = 9,
  kEventB = 10,
  kStatsValueB = 11,
  kStatsValueC = 12,
  kStatsValueD = 13,
  kStatsValueE = 14,
  kEventC = 15,
  kEventD = 16,
  kStatsDoubleA = 17,
  kStatsDoubleB = 18,
};

// A notification to send. The library builds the records from these fields
// for each delivery; the records (and video bytes) live only during the call.
struct Notification {
  NotifyOp op = NotifyOp::kHandShakeReady;
  bool null_record = false;  // pointer operations receive nullptr

  VideoDataInfo video{};              // kVideoData; `data` points at a copy of
  std::vector<uint8_t> video_bytes;   // video_bytes when those are not empty
  AudioDataInfo audio{};              // kAudioData
  int32_t code = 0;                   // kStartJob, kKeepAlive, kEndJob
  std::string message;
  bool null_message = false;
  EventAInfo event_a{};               // kEventA
  EventBInfo event_b{};               // kEventB
  std::array<int32_t, 8> block{};     // kStatsBlock
  int32_t value = 0;                  // kStatsValueA (by pointer) .. kEventD
  double double_value = 0.0;          // kStatsDoubleA, kStatsDoubleB

  static Notification Of(NotifyOp op) {
    Notification notification;
    notification.op = op;
    return notification;
  }
  // `message` null sends a JobResult without text.
  static Notification Job(NotifyOp op, int32_t code, const char* message) {
    Notification notification = Of(op);
    notification.code = code;
    notification.null_message = message == nullptr;
    if (message) notification.message = message;
    return notification;
  }
  // data_size is set to the number of bytes.
  static Notification Video(const VideoDataInfo& info, std::vector<uint8_t> bytes) {
    Notification notification = Of(NotifyOp::kVideoData);
    notification.video = info;
    notification.video.data_size = static_cast<uint32_t>(bytes.size());
    notification.video_bytes = std::move(bytes);
    return notification;
  }
  static Notification Int(NotifyOp op, int32_t value) {
    Notification notification = Of(op);
    notification.value = value;
    return notification;
  }
  static Notification Double(NotifyOp op, double value) {
    Notification notification = Of(op);
    notification.double_value = value;
    return notification;
  }
};

enum class FireThread {
  kCallingThread,  // the test's own thread
  kNewThread,      // a new thread, joined before Fire returns
};

class FakeVeldraControl {
 public:
  // Forgets the calls, counts, configured results, holds and problems of
  // earlier tests, stops and joins background firing, and joins forgotten
  // background fires. Objects still alive stay usable and keep counting as
  // live. Call it only while no other thread uses the library.
  virtual void Reset() = 0;

  // Results of the objects' operations (0 by default), and whether
  // CreateVeldraInstance fails (returns null).
  virtual void SetInitResult(int32_t result) = 0;
  virtual void SetStartJobResult(int32_t result) = 0;
  virtual void SetEndJobResult(int32_t result) = 0;
  virtual void SetCreateFails(bool fails) = 0;

  virtual int CreateCount() = 0;  // CreateVeldraInstance calls since Reset
  virtual int LiveObjects() = 0;  // objects made and not released yet
  // What the dependency library returned to the last CreateVeldraInstance
  // (kDependencyValue), 0 before the first since Reset.
  virtual int32_t DependencyValue() = 0;

  virtual std::vector<CloudCall> Calls() = 0;
  // Waits until `count` calls of `op` have been recorded; false on timeout.
  virtual bool WaitForCalls(const std::string& op, size_t count, std::chrono::milliseconds timeout) = 0;
  // Misuse the library noticed (e.g. a second Init, a Release from inside a
  // notification or from inside a call into the object, a held call that was
  // never let go), in order.
  virtual std::vector<std::string> Problems() = 0;

  // Calls of `op` from now on are recorded and then held inside the library
  // until ReleaseHeld(). WaitHeld waits until `count` calls were held.
  virtual void Hold(const std::string& op) = 0;
  virtual void ReleaseHeld() = 0;
  virtual bool WaitHeld(size_t count, std::chrono::milliseconds timeout) = 0;

  // Notifications go to the newest live object that Init gave a notification
  // pointer. Like the vendor's library, an object sends nothing after its
  // Release began, and Release waits for notifications in progress.
  virtual bool HasNotify() = 0;
  // False (and nothing sent) when no object can notify. `fired_on`, when
  // given, receives the thread the notification was sent on.
  virtual bool Fire(const Notification& notification, FireThread where, std::thread::id* fired_on) = 0;
  // Starts sending on a new thread and returns a handle for Join; 0 when no
  // object can notify.
  virtual uint64_t FireInBackground(const Notification& notification) = 0;
  // Joins a background send and returns the thread it ran on.
  virtual std::thread::id Join(uint64_t handle) = 0;

  // Keeps sending `notifications` in turn from `threads` new threads until
  // the object's Release, which stops and joins them before it returns.
  virtual bool StartBackgroundFiring(const std::vector<Notification>& notifications, int threads) = 0;
  virtual uint64_t BackgroundFiredCount() = 0;
  virtual bool WaitBackgroundFired(uint64_t count, std::chrono::milliseconds timeout) = 0;
  virtual std::vector<std::thread::id> BackgroundFiringThreads() = 0;

  // The function the library asks for the calling thread's id when it
  // records one (calls, `fired_on`, Join, BackgroundFiringThreads); null
  // restores std::this_thread::get_id of the library itself. Windows builds
  // link their own copy of the thread library into every executable and DLL,
  // and each copy numbers the same thread differently: the test installs its
  // own so that every id it compares is of one numbering. Kept across Reset.
  using ThreadIdSource = std::thread::id (*)();
  virtual void SetThreadIdSource(ThreadIdSource source) = 0;

  // Runs `hook(context)` once, on the thread of the next call of `op`, after
  // the call was recorded (and held), outside the library's lock: the test
  // acts from inside that call. Null forgets a hook not run yet; so does
  // Reset.
  using CallHook = void (*)(void* context);
  virtual void SetCallHook(const std::string& op, CallHook hook, void* context) = 0;

  // For long runs with many thousands of frames: from now on each
  // SendVideoPacket is counted instead of recorded. The library keeps only
  // the packet's capture_time, in order of arrival, in storage reserved
  // once and behind a lock of its own; Calls() leaves these calls out, and
  // holds and hooks do not apply to them. A null packet is still recorded.
  // Reset records every packet again and forgets the times.
  virtual void SetCountVideoPackets(bool count) = 0;
  virtual std::vector<int64_t> VideoPacketCaptureTimes() = 0;

  // Threads inside the library's code right now, on its behalf: calls into
  // its objects (and CreateVeldraInstance) and notifications being
  // delivered. The library may be unloaded only when this is 0.
  virtual int ThreadsInside() = 0;

  // Helpers built on Calls().
  std::vector<std::string> Ops() {
    std::vector<std::string> ops;
    for (const CloudCall& call : Calls()) ops.push_back(call.op);
    return ops;
  }
  std::vector<CloudCall> CallsOf(const std::string& op) {
    std::vector<CloudCall> matching;
    for (const CloudCall& call : Calls()) {
      if (call.op == op) matching.push_back(call);
    }
    return matching;
  }

 protected:
  virtual ~FakeVeldraControl() = default;
};

}  // namespace fake_veldra

extern "C" {
typedef fake_veldra::FakeVeldraControl* (*FakeVeldraGetControlFunction)();
}
inline constexpr char kFakeVeldraGetControlName[] = "FakeVeldraGetControl";
