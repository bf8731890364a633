// A cloud library written from the contract alone: it exports
// CreateVeldraInstance, records every call of its cloud objects with the
// thread it came on, and lets the test fire notifications from a thread of
// its own (exported IhostCloudControl).
#include <atomic>
#include <thread>

#include "cloud_control.h"

#if defined(_WIN32)
// C linkage keeps the plain function name, so the exports can be looked up by name at run time.
#define IHOST_EXPORT extern "C" __declspec(dllexport)
#else
#define IHOST_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace ihost {
namespace {

class Control;
Control& TheControl();

// One cloud object. It holds references to the recorder, notification slot and live counter inside
// Control, so Control must outlive it. The three results are copied at construction: a later
// SetResults reaches only objects made after it.
class Session final : public CloudSession {
 public:
  explicit Session(Recorder& record, Veldra::IVeldraNotify*& notify, std::atomic<int32_t>& live,
                   int32_t init_result, int32_t start_result, int32_t end_result)
      : record_(record), notify_(notify), live_(live), init_result_(init_result),
        start_result_(start_result), end_result_(end_result) {
    ++live_;
  }
  int32_t Init(const VeldraInitConfig* config, Veldra::IVeldraNotify* notify) override {
    record_.Add("Init", {}, BytesOf(config));
    // Stored whatever result Init returns. All sessions share this slot, so the latest Init wins,
    // and Release does not clear it.
    notify_ = notify;
    return init_result_;
  }
  // The call is recorded and the counter lowered before the delete, since the members are gone
  // afterwards. The object must come from new, as in Make().
  void Release() override {
    record_.Add("Release");
    --live_;
    delete this;
  }
  int32_t StartJob(const StartJobInfo* info) override {
    record_.Add("StartJob", {}, BytesOf(info));
    return start_result_;
  }
  int32_t EndJob() override {
    record_.Add("EndJob");
    return end_result_;
  }
  void SendVideoPacket(const VideoPacketInfo* info) override {
    Call call;
    call.name = "SendVideoPacket";
    call.bytes = BytesOf(info);
    if (info != nullptr && info->data != nullptr) {
      // The payload follows the struct bytes in the same record, so a packet of size 5 adds five
      // bytes at the end. Copying it now keeps the record independent of the caller's buffer.
      call.bytes.insert(call.bytes.end(), info->data, info->data + info->size);
    }
    record_.Add(std::move(call));
  }
  void SendAudioPacket(const AudioPacketInfo* info) override {
    record_.Add("SendAudioPacket", {}, BytesOf(info));
  }
  void RequestA(const RequestAInfo* info) override { record_.Add("RequestA", {}, BytesOf(info)); }
  void RequestB(const RequestBInfo* info) override { record_.Add("RequestB", {}, BytesOf(info)); }
  void RequestC(const RequestCInfo* info) override { record_.Add("RequestC", {}, BytesOf(info)); }
  void RequestD(const RequestDInfo* info) override { record_.Add("RequestD", {}, BytesOf(info)); }
  void RequestE(const RequestEInfo* info) override { record_.Add("RequestE", {}, BytesOf(info)); }
  void RequestF(int32_t a, int32_t b) override { record_.Add("RequestF", {a, b}); }

 private:
  // Private, so code outside the class cannot delete a session and bypass the record and the count
  // in Release.
  ~Session() override = default;
  Recorder& record_;
  Veldra::IVeldraNotify*& notify_;
  std::atomic<int32_t>& live_;
  int32_t init_result_, start_result_, end_result_;
};

class Control final : public CloudControl {
 public:
  Recorder* Record() override { return &record_; }
  Veldra::IVeldraNotify* Notify() override { return notify_; }
  bool RunOnCloudThread(void (*work)(void*), void* context, double seconds) override {
    struct Shared {
      std::mutex mutex;
      std::condition_variable done_changed;
      bool done = false;
    };
    // Shared ownership, because after a timeout the thread still runs and will lock this mutex
    // once RunOnCloudThread has returned. The context pointer is not protected this way: it must
    // stay valid until work ends, even after a false result.
    auto shared = std::make_shared<Shared>();
    std::thread thread([shared, work, context] {
      work(context);
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->done = true;
      shared->done_changed.notify_all();
    });
    bool finished;
    {
      std::unique_lock<std::mutex> lock(shared->mutex);
      // The predicate covers work that finishes before the wait begins, as well as spurious
      // wakeups.
      finished = shared->done_changed.wait_for(lock, std::chrono::duration<double>(seconds),
                                               [&] { return shared->done; });
    }
    if (finished) {
      // A std::thread that is still joinable when destroyed ends the process, so both branches
      // must settle it.
      thread.join();
    } else {
      thread.detach();  // the test fails; the process ends soon after
    }
    return finished;
  }
  void SetResults(int32_t init_result, int32_t start_result, int32_t end_result) override {
    init_result_ = init_result;
    start_result_ = start_result;
    end_result_ = end_result;
  }
  int32_t LiveObjects() override { return live_; }

  CloudSession* Make() {
    record_.Add("CreateVeldraInstance");
    return new Session(record_, notify_, live_, init_result_, start_result_, end_result_);
  }

 private:
  Recorder record_;
  Veldra::IVeldraNotify* notify_ = nullptr;
  // Atomic because sessions may be made and released on different threads.
  std::atomic<int32_t> live_{0};
  int32_t init_result_ = 0, start_result_ = 0, end_result_ = 0;
};

Control& TheControl() {
  // Built on first use and shared by both exports, so the test reads the same recorder that the
  // sessions write to.
  static Control control;
  return control;
}

}  // namespace
}  // namespace ihost

// Make() returns a CloudSession pointer, so that is the type the void pointer must be cast back
// to. The caller owns the object until it calls Release.
IHOST_EXPORT void* CreateVeldraInstance() { return ihost::TheControl().Make(); }

IHOST_EXPORT ihost::CloudControl* IhostCloudControl() { return &ihost::TheControl(); }
