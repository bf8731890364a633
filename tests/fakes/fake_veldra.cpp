// The fake cloud library. Built as a shared library named like the vendor's
// (sdk_veldra), it exports CreateVeldraInstance, whose objects record every
// call (or only count video packets, for long runs) into one process-wide
// control, and FakeVeldraGetControl, which hands that control to the tests.
// Self-contained on purpose: it is the vendor's side, so it links nothing of
// the plug-in.
//
// Built with FAKE_VELDRA_WITHOUT_CREATE it leaves out CreateVeldraInstance
// (and its dependency), to stand for a library that lacks the entry point.

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fake_veldra_control.h"
#include "veldra_interfaces.h"

#if !defined(FAKE_VELDRA_WITHOUT_CREATE)
#include "fake_veldra_dep.h"
#endif

#if defined(_WIN32)
// Both entry points are found by name in the loaded library, so they must be exported. The
// attribute in the other branch keeps them visible even when the library is compiled with hidden
// symbol visibility.
#define FAKE_VELDRA_EXPORT __declspec(dllexport)
#else
#define FAKE_VELDRA_EXPORT __attribute__((visibility("default")))
#endif

namespace fake_veldra {
namespace {

// How long a held call waits before the library gives up and reports it.
constexpr std::chrono::milliseconds kHoldTimeout{10000};

// Kept outside Control and untouched by Reset(), so an installed source survives from test to
// test. It is atomic because delivery threads may read it while the test installs another.
std::atomic<FakeVeldraControl::ThreadIdSource> g_thread_id_source{nullptr};

// Counts a thread inside the library's code for its scope (ThreadsInside).
std::atomic<int> g_threads_inside{0};
struct Inside {
  Inside() { g_threads_inside.fetch_add(1); }
  ~Inside() { g_threads_inside.fetch_sub(1); }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

// The calling thread, as the test numbers threads (see SetThreadIdSource).
std::thread::id CurrentThreadId() {
  // Loaded once, so that the pointer tested for null is the same one that is called, even if
  // SetThreadIdSource changes it in between.
  const FakeVeldraControl::ThreadIdSource source = g_thread_id_source.load();
  return source != nullptr ? source() : std::this_thread::get_id();
}

// The notification path of one cloud object. Deliveries enter and leave it;
// Close() ends deliveries and waits for those in progress, the way the
// vendor's library stops notifying once an object's release begins.
class Channel {
 public:
  // Called by a successful Init.
  void Open(Veldra::IVeldraNotify* notify) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Closing is final: an Init that finishes after Close() leaves the channel silent. On an open
    // channel a later Open replaces the pointer, and deliveries already entered keep the one they
    // got from Enter().
    if (!closed_) notify_ = notify;
  }

  bool CanNotify() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !closed_ && notify_ != nullptr;
  }

  // The notification pointer for one delivery, or null when there is none.
  Veldra::IVeldraNotify* Enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !notify_) return nullptr;
    // Uses the library's own thread ids rather than CurrentThreadId(). These ids are compared only
    // with each other, in Leave() and Close(), so the numbering must not change when the test
    // installs another source during a delivery.
    if (in_flight_ < kMaxTracked) delivering_[in_flight_] = std::this_thread::get_id();
    ++in_flight_;
    // The lock ends here, before the callback runs. The receiver may therefore call back into the
    // library, even Release, without deadlocking on this mutex. Each non-null return must be
    // paired with one Leave(), or Close() waits without end.
    return notify_;
  }

  void Leave() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Deliveries nest and end innermost first on one thread, but threads
      // interleave: drop this thread's latest entry.
      const std::thread::id self = std::this_thread::get_id();
      // With entries A, B, A and B leaving, the scan passes index 2, matches index 1 and shifts
      // the last A down, which leaves A, A and a count of 2. The order of entry of the other
      // threads is kept.
      for (long i = std::min(in_flight_, kMaxTracked) - 1; i >= 0; --i) {
        if (delivering_[i] == self) {
          std::copy(delivering_ + i + 1, delivering_ + std::min(in_flight_, kMaxTracked), delivering_ + i);
          break;
        }
      }
      --in_flight_;
    }
    idle_.notify_all();
  }

  // Returns true when the calling thread is itself inside a delivery of this
  // channel (it is not waited for).
  bool Close() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The caller's own deliveries lie further up its stack and cannot end while it waits here, so
    // they are counted first and left out of the wait. With three in flight, one of them the
    // caller's, the wait ends when the count has fallen to one.
    const long own = static_cast<long>(
        std::count(delivering_, delivering_ + std::min(in_flight_, kMaxTracked), std::this_thread::get_id()));
    // Set before the wait, so that Enter() refuses newcomers and in_flight_ can only fall. The
    // wait has no timeout: a callback that does not return keeps the releasing thread here.
    closed_ = true;
    idle_.wait(lock, [&] { return in_flight_ <= own; });
    return own > 0;
  }

 private:
  // The threads inside a delivery of this channel, in order of entry. Kept
  // here rather than in thread-local storage: this library is unloaded while
  // the process goes on, and a thread-local block of an unloaded library is
  // left behind in every thread that touched it (LeakSanitizer then trips
  // over it at exit).
  static constexpr long kMaxTracked = 64;
  // Only the first min(in_flight_, kMaxTracked) slots are read. The ones behind them hold
  // leftovers from earlier deliveries.
  std::thread::id delivering_[kMaxTracked];

  std::mutex mutex_;
  std::condition_variable idle_;
  Veldra::IVeldraNotify* notify_ = nullptr;
  bool closed_ = false;
  long in_flight_ = 0;
};


void DeliverEntered(Veldra::IVeldraNotify* notify, const Notification& n);

// Builds the records of one notification and sends it. False when the
// channel cannot notify (no Init, or the release began).
bool Deliver(Channel& channel, const Notification& n) {
  Veldra::IVeldraNotify* notify = channel.Enter();
  if (!notify) return false;
  DeliverEntered(notify, n);
  channel.Leave();
  return true;
}

// The delivery itself, counted as a thread inside the library. It ends
// before the delivery leaves its channel: Close() waits for that, so once
// an object's release has returned no delivery thread is still counted
// (the few instructions of Leave and the return are the library's own
// business, as a vendor's release that has returned guarantees).
void DeliverEntered(Veldra::IVeldraNotify* notify, const Notification& n) {
  const Inside inside;
  switch (n.op) {
    case NotifyOp::kVideoData: {
      std::vector<uint8_t> bytes = n.video_bytes;
      VideoDataInfo info = n.video;
      if (!bytes.empty()) info.data = bytes.data();
      notify->VideoDataCallback(n.null_record ? nullptr : &info);
      break;
    }
    case NotifyOp::kAudioData: {
      AudioDataInfo info = n.audio;
      notify->AudioDataCallback(n.null_record ? nullptr : &info);
      break;
    }
    case NotifyOp::kStartJob:
    case NotifyOp::kKeepAlive:
    case NotifyOp::kEndJob: {
      const std::string message = n.message;
      JobResult result;
      result.code = n.code;
      result.message = n.null_message ? nullptr : message.c_str();
      const JobResult* record = n.null_record ? nullptr : &result;
      if (n.op == NotifyOp::kStartJob) notify->StartJobCallback(record);
      if (n.op == NotifyOp::kKeepAlive) notify->KeepAliveCallback(record);
      if (n.op == NotifyOp::kEndJob) notify->EndJobCallback(record);
      break;
    }
    case NotifyOp::kEventA: {
      EventAInfo event = n.event_a;
      notify->EventACallback(n.null_record ? nullptr : &event);
      break;
    }
    case NotifyOp::kHandShakeReady:
      notify->SignalHandShakeReady();
      break;
    case NotifyOp::kStatsBlock: {
      std::array<int32_t, 8> values = n.block;
      notify->StatsBlockCallback(n.null_record ? nullptr : values.data());
      break;
    }
    case NotifyOp::kStatsValueA: {
      int32_t value = n.value;
      notify->StatsValueACallback(n.null_record ? nullptr : &value);
      break;
    }
    case NotifyOp::kEventB: {
      EventBInfo event = n.event_b;
      notify->EventBCallback(n.null_record ? nullptr : &event);
      break;
    }
    case NotifyOp::kStatsValueB:
      notify->StatsValueBCallback(n.value);
      break;
    case NotifyOp::kStatsValueC:
      notify->StatsValueCCallback(n.value);
      break;
    case NotifyOp::kStatsValueD:
      notify->StatsValueDCallback(n.value);
      break;
    case NotifyOp::kStatsValueE:
      notify->StatsValueECallback(n.value);
      break;
    case NotifyOp::kEventC:
      notify->EventCCallback(n.value);
      break;
    case NotifyOp::kEventD:
      notify->EventDCallback(n.value);
      break;
    case NotifyOp::kStatsDoubleA:
      notify->StatsDoubleACallback(n.double_value);
      break;
    case NotifyOp::kStatsDoubleB:
      notify->StatsDoubleBCallback(n.double_value);
      break;
  }
}

// Threads that keep notifying for one object until its release.
struct Firing {
  uint32_t object = 0;
  // Shared with the threads, each of which holds a copy, so the flag stays valid when this Firing
  // is moved between vectors or destroyed while a detached thread still runs.
  std::shared_ptr<std::atomic<bool>> stop;
  std::vector<std::thread> threads;
};

class Control final : public FakeVeldraControl {
 public:
  // Destroying a std::thread that is still joinable ends the process, so threads left over at
  // unload or exit are stopped and joined first.
  ~Control() override { StopThreads(TakeAllThreads()); }

  // ---- FakeVeldraControl ----

  void Reset() override {
    // Done before taking mutex_: the threads being joined may be inside a callback that calls into
    // the library and needs that mutex. Problems noted while stopping are then cleared with the
    // rest.
    StopThreads(TakeAllThreads());
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
    problems_.clear();
    init_result_ = start_job_result_ = end_job_result_ = 0;
    create_fails_ = false;
    create_count_ = 0;
    dependency_value_ = 0;
    // Numbering restarts above the newest object still alive, because OnReleased() and
    // StopFiring() identify objects by number. With 2 and 5 alive the next object is 6; with none
    // alive it is 1.
    uint32_t newest_live = 0;
    for (const auto& live : live_) newest_live = std::max(newest_live, live.first);
    next_number_ = newest_live;
    held_ops_.clear();
    held_entered_ = 0;
    // Calls held right now wait for this number to change, not for held_ops_ to become empty, so
    // clearing the set alone would leave them blocked until their timeout.
    ++hold_generation_;
    hook_op_.clear();
    hook_ = nullptr;
    hook_context_ = nullptr;
    changed_.notify_all();
    // Nested locks are taken in the order mutex_, then fired_mutex_, then packets_mutex_. Taking
    // mutex_ while holding one of the other two could deadlock against this.
    std::lock_guard<std::mutex> fired_lock(fired_mutex_);
    fired_ = 0;
    firing_threads_.clear();
    std::lock_guard<std::mutex> packets_lock(packets_mutex_);
    // Clearing packet_times_ keeps its capacity, so a later test that counts packets need not
    // allocate the storage again.
    count_video_packets_.store(false);
    packet_times_.clear();
  }

  void SetInitResult(int32_t result) override { Set(&init_result_, result); }
  void SetStartJobResult(int32_t result) override { Set(&start_job_result_, result); }
  void SetEndJobResult(int32_t result) override { Set(&end_job_result_, result); }
  void SetCreateFails(bool fails) override {
    std::lock_guard<std::mutex> lock(mutex_);
    create_fails_ = fails;
  }

  int CreateCount() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return create_count_;
  }
  int LiveObjects() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(live_.size());
  }
  int32_t DependencyValue() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return dependency_value_;
  }

  std::vector<CloudCall> Calls() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }

  bool WaitForCalls(const std::string& op, size_t count, std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // Counts the calls recorded since Reset(), including those made before this wait began, so a
    // call that came early is not missed. Waiting for a second Init takes a count of 2, not
    // another wait for 1.
    return changed_.wait_for(lock, timeout, [&] {
      return static_cast<size_t>(std::count_if(calls_.begin(), calls_.end(),
                                               [&](const CloudCall& call) { return call.op == op; })) >= count;
    });
  }

  std::vector<std::string> Problems() override {
    std::lock_guard<std::mutex> lock(mutex_);
    return problems_;
  }

  void SetCallHook(const std::string& op, CallHook hook, void* context) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // There is one hook slot: a new hook replaces one that has not run yet, whatever operation
    // that was for.
    hook_op_ = hook != nullptr ? op : std::string();
    hook_ = hook;
    hook_context_ = context;
  }

  void Hold(const std::string& op) override {
    std::lock_guard<std::mutex> lock(mutex_);
    held_ops_.insert(op);
  }

  void ReleaseHeld() override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Lets go of every held operation at once and ends the holds. Calls made afterwards pass
      // until Hold() is called again.
      held_ops_.clear();
      ++hold_generation_;
    }
    changed_.notify_all();
  }

  bool WaitHeld(size_t count, std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(mutex_);
    // held_entered_ is a running total over all operations and does not drop when calls are let
    // go. After one call was held and released, waiting for the next one takes a count of 2.
    // Reset() sets it back to zero.
    return changed_.wait_for(lock, timeout, [&] { return held_entered_ >= count; });
  }

  bool HasNotify() override { return NewestChannel() != nullptr; }

  bool Fire(const Notification& notification, FireThread where, std::thread::id* fired_on) override {
    // The shared pointer keeps the channel alive even if the object is released meanwhile; Enter()
    // then finds it closed and the result is false. mutex_ is not held during the delivery, so the
    // receiver may call into the library.
    const std::shared_ptr<Channel> channel = NewestChannel();
    if (!channel) return false;
    if (where == FireThread::kCallingThread) {
      if (fired_on) *fired_on = CurrentThreadId();
      return Deliver(*channel, notification);
    }
    bool delivered = false;
    std::thread::id thread_id;
    std::thread thread([&] {
      thread_id = CurrentThreadId();
      delivered = Deliver(*channel, notification);
    });
    // The join also makes it valid to read the plain variables `thread_id` and `delivered`, which
    // the other thread wrote.
    thread.join();
    if (fired_on) *fired_on = thread_id;
    return delivered;
  }

  uint64_t FireInBackground(const Notification& notification) override {
    const std::shared_ptr<Channel> channel = NewestChannel();
    if (!channel) return 0;
    std::lock_guard<std::mutex> lock(mutex_);
    // Handles start at 1, since 0 reports that no object can notify. Reset() does not restart
    // them, so a handle from an earlier test cannot match a newer send.
    const uint64_t handle = ++next_handle_;
    // The thread and the map share this slot. The thread writes it without a lock, so it may be
    // read only after the join.
    auto id = std::make_shared<std::thread::id>();
    background_.emplace(handle, std::thread([channel, notification, id] {
      *id = CurrentThreadId();
      Deliver(*channel, notification);
    }));
    background_ids_.emplace(handle, std::move(id));
    return handle;
  }

  std::thread::id Join(uint64_t handle) override {
    // The thread is moved out under the lock but joined outside it, since its callback may need
    // mutex_ to finish. An unknown handle, or one already joined, gives a default id.
    std::thread thread;
    std::shared_ptr<std::thread::id> id;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto found = background_.find(handle);
      if (found == background_.end()) return {};
      thread = std::move(found->second);
      background_.erase(found);
      id = std::move(background_ids_[handle]);
      background_ids_.erase(handle);
    }
    thread.join();  // publishes what the thread wrote into `id`
    return id ? *id : std::thread::id();
  }

  bool StartBackgroundFiring(const std::vector<Notification>& notifications, int threads) override {
    if (notifications.empty() || threads <= 0) return false;
    std::lock_guard<std::mutex> lock(mutex_);
    const auto newest = NewestLocked();
    if (!newest.second) return false;
    Firing firing;
    firing.object = newest.first;
    firing.stop = std::make_shared<std::atomic<bool>>(false);
    size_t expected_threads = 0;
    {
      std::lock_guard<std::mutex> fired_lock(fired_mutex_);
      // The id list grows across calls until Reset(), so the wait below aims at the total. With
      // two ids present and three threads requested it waits for five.
      expected_threads = firing_threads_.size() + static_cast<size_t>(threads);
    }
    for (int t = 0; t < threads; ++t) {
      firing.threads.emplace_back(
          [this, channel = newest.second, stop = firing.stop, notifications, first = static_cast<size_t>(t)] {
            {
              // Each thread gives its own id, as the test numbers threads.
              std::lock_guard<std::mutex> fired_lock(fired_mutex_);
              firing_threads_.push_back(CurrentThreadId());
              fired_changed_.notify_all();
            }
            // Thread t starts at notification t, so several threads do not all send the same one
            // in step. With three notifications, thread 1 sends indexes 1, 2, 0, 1 and so on.
            for (size_t i = first; !stop->load(); ++i) {
              // A refused delivery means the channel was closed by Release, so the thread ends
              // without waiting for its stop flag. The count below therefore covers completed
              // callbacks only.
              if (!Deliver(*channel, notifications[i % notifications.size()])) break;
              CountFired();
              std::this_thread::yield();
            }
          });
    }
    {
      // The ids are there when this returns. The threads take no lock but
      // fired_mutex_ before they give them.
      std::unique_lock<std::mutex> fired_lock(fired_mutex_);
      if (!fired_changed_.wait_for(fired_lock, kHoldTimeout,
                                   [&] { return firing_threads_.size() >= expected_threads; })) {
        fired_lock.unlock();
        AddProblem("background firing threads did not start");
      }
    }
    firings_.push_back(std::move(firing));
    return true;
  }

  uint64_t BackgroundFiredCount() override {
    std::lock_guard<std::mutex> lock(fired_mutex_);
    return fired_;
  }

  bool WaitBackgroundFired(uint64_t count, std::chrono::milliseconds timeout) override {
    std::unique_lock<std::mutex> lock(fired_mutex_);
    // The total runs over all firing threads since Reset(). To see fresh deliveries, read
    // BackgroundFiredCount() and wait for more than that.
    return fired_changed_.wait_for(lock, timeout, [&] { return fired_ >= count; });
  }

  std::vector<std::thread::id> BackgroundFiringThreads() override {
    std::lock_guard<std::mutex> lock(fired_mutex_);
    return firing_threads_;
  }

  void SetThreadIdSource(ThreadIdSource source) override { g_thread_id_source.store(source); }

  void SetCountVideoPackets(bool count) override {
    std::lock_guard<std::mutex> lock(packets_mutex_);
    // Room for 65536 times is reserved before counting is switched on, so up to that many packets
    // are stored without a reallocation. Beyond it the vector grows as usual.
    if (count && packet_times_.capacity() < kPacketTimesReserve) packet_times_.reserve(kPacketTimesReserve);
    count_video_packets_.store(count);
  }

  std::vector<int64_t> VideoPacketCaptureTimes() override {
    std::lock_guard<std::mutex> lock(packets_mutex_);
    return packet_times_;
  }

  int ThreadsInside() override { return g_threads_inside.load(); }

  // ---- used by the library ----

  // Records a CreateVeldraInstance call. Returns the new object's number, or
  // 0 when told to fail.
  uint32_t OnCreate(int32_t dependency_value) {
    std::lock_guard<std::mutex> lock(mutex_);
    ++create_count_;
    dependency_value_ = dependency_value;
    CloudCall call;
    call.op = "CreateVeldraInstance";
    call.thread = CurrentThreadId();
    // A failed creation is still counted and recorded, with object 0, and uses up no number:
    // success, failure, success gives objects 1, 0 and 2.
    if (!create_fails_) call.object = ++next_number_;
    const uint32_t number = call.object;
    calls_.push_back(std::move(call));
    changed_.notify_all();
    return number;
  }

  void OnMade(uint32_t number, std::shared_ptr<Channel> channel) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.emplace_back(number, std::move(channel));
  }

  void OnReleased(uint32_t number) {
    std::lock_guard<std::mutex> lock(mutex_);
    live_.erase(std::remove_if(live_.begin(), live_.end(), [&](const auto& live) { return live.first == number; }),
                live_.end());
  }

  // True when the packet was counted (see SetCountVideoPackets).
  bool CountedVideoPacket(const VideoPacketInfo* packet) {
    // The flag is tested before locking, so recorded runs do not touch packets_mutex_. A null
    // packet has no capture_time to keep and goes the recorded way.
    if (packet == nullptr || !count_video_packets_.load()) return false;
    std::lock_guard<std::mutex> lock(packets_mutex_);
    packet_times_.push_back(packet->capture_time);
    return true;
  }

  // Records the call, then holds it when its operation is held.
  void Enter(CloudCall call) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Copied because `call` is moved into the list, while the hold and the hook still need the
    // name.
    const std::string op = call.op;
    // Recorded before any hold, so WaitForCalls() and Calls() already show a call that is still
    // blocked.
    calls_.push_back(std::move(call));
    changed_.notify_all();
    if (held_ops_.count(op) != 0) {
      ++held_entered_;
      changed_.notify_all();
      // Waiting for a change of generation, not for the operation to leave held_ops_, frees this
      // call even when the test holds the same operation again right after ReleaseHeld(). If it
      // noted 3 and the number is now 4, it goes on.
      const uint64_t generation = hold_generation_;
      if (!changed_.wait_for(lock, kHoldTimeout, [&] { return hold_generation_ != generation; })) {
        problems_.push_back("a held " + op + " was never let go");
      }
    }
    // Looked up after the hold, so a hook installed while the call was blocked still runs in it.
    if (hook_ == nullptr || hook_op_ != op) return;
    // The slot is emptied before unlocking, so a second call of the same operation cannot run the
    // hook too. Running it unlocked lets it use the control or make further cloud calls, which
    // take mutex_.
    const CallHook hook = std::exchange(hook_, nullptr);
    void* const context = std::exchange(hook_context_, nullptr);
    hook_op_.clear();
    lock.unlock();
    hook(context);
  }

  void AddProblem(std::string problem) {
    std::lock_guard<std::mutex> lock(mutex_);
    problems_.push_back(std::move(problem));
  }

  int32_t init_result() { return Get(&init_result_); }
  int32_t start_job_result() { return Get(&start_job_result_); }
  int32_t end_job_result() { return Get(&end_job_result_); }

  // Stops and joins the firing threads of one object. A thread that is the
  // caller (a Release from inside a notification) is detached instead.
  void StopFiring(uint32_t number) {
    // The object's entries are moved out under the lock and joined after it. Firings of other
    // objects stay in the list and keep running.
    std::vector<Firing> firings;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      for (auto it = firings_.begin(); it != firings_.end();) {
        if (it->object == number) {
          firings.push_back(std::move(*it));
          it = firings_.erase(it);
        } else {
          ++it;
        }
      }
    }
    StopThreads({std::move(firings), {}});
  }

 private:
  struct Threads {
    std::vector<Firing> firings;
    std::vector<std::thread> background;
  };

  void Set(int32_t* field, int32_t value) {
    std::lock_guard<std::mutex> lock(mutex_);
    *field = value;
  }
  int32_t Get(const int32_t* field) {
    std::lock_guard<std::mutex> lock(mutex_);
    return *field;
  }

  // Called by firing threads after each delivery. It takes fired_mutex_ alone, so a thread holding
  // mutex_ cannot stall it.
  void CountFired() {
    {
      std::lock_guard<std::mutex> lock(fired_mutex_);
      ++fired_;
    }
    fired_changed_.notify_all();
  }

  // The caller must hold mutex_. Objects that were not initialised, or whose channel is closed,
  // are passed over: with 1 initialised and 2 not, this returns 1. CanNotify() takes the channel's
  // mutex inside mutex_, so code holding a channel's mutex must not take mutex_.
  std::pair<uint32_t, std::shared_ptr<Channel>> NewestLocked() {
    for (auto it = live_.rbegin(); it != live_.rend(); ++it) {
      if (it->second->CanNotify()) return *it;
    }
    return {0, nullptr};
  }

  std::shared_ptr<Channel> NewestChannel() {
    std::lock_guard<std::mutex> lock(mutex_);
    return NewestLocked().second;
  }

  // Empties the lists and hands the threads to the caller, who has to stop and join them without
  // holding mutex_.
  Threads TakeAllThreads() {
    std::lock_guard<std::mutex> lock(mutex_);
    Threads threads;
    threads.firings = std::move(firings_);
    firings_.clear();
    for (auto& entry : background_) threads.background.push_back(std::move(entry.second));
    background_.clear();
    background_ids_.clear();
    return threads;
  }

  void StopThreads(Threads threads) {
    // All flags are set before the first join, so the threads wind down together rather than one
    // after another.
    for (Firing& firing : threads.firings) firing.stop->store(true);
    for (Firing& firing : threads.firings) {
      for (std::thread& thread : firing.threads) {
        // A thread cannot join itself. The detached one returns into its loop, where its captured
        // copies of the channel and the flag are still valid, and ends there.
        if (thread.get_id() == std::this_thread::get_id()) {
          AddProblem("an object was released from inside its own background notification");
          thread.detach();
        } else {
          thread.join();
        }
      }
    }
    // Background sends have no stop flag; each delivers once and ends, so this waits for its
    // callback to return.
    for (std::thread& thread : threads.background) thread.join();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CloudCall> calls_;
  std::vector<std::string> problems_;
  int32_t init_result_ = 0;
  int32_t start_job_result_ = 0;
  int32_t end_job_result_ = 0;
  bool create_fails_ = false;
  int create_count_ = 0;
  int32_t dependency_value_ = 0;
  uint32_t next_number_ = 0;
  std::vector<std::pair<uint32_t, std::shared_ptr<Channel>>> live_;  // creation order
  std::string hook_op_;
  CallHook hook_ = nullptr;
  void* hook_context_ = nullptr;
  std::set<std::string> held_ops_;
  size_t held_entered_ = 0;
  uint64_t hold_generation_ = 0;
  uint64_t next_handle_ = 0;
  std::map<uint64_t, std::thread> background_;
  std::map<uint64_t, std::shared_ptr<std::thread::id>> background_ids_;  // what Join returns
  std::vector<Firing> firings_;

  static constexpr size_t kPacketTimesReserve = size_t{1} << 16;
  std::mutex packets_mutex_;  // separate: counted packets never take mutex_
  std::atomic<bool> count_video_packets_{false};
  std::vector<int64_t> packet_times_;

  std::mutex fired_mutex_;  // separate: firing threads never take mutex_
  std::condition_variable fired_changed_;
  uint64_t fired_ = 0;
  std::vector<std::thread::id> firing_threads_;
};

// Built on first use, which the language makes thread-safe, and shared by the exported functions
// and all cloud objects.
Control& TheControl() {
  static Control control;
  return control;
}

// A cloud object. Every operation is recorded with the bytes of its record;
// Release stops the object's notifications and deletes it.
class FakeVeldra final : public Veldra::IVeldra {
 public:
  explicit FakeVeldra(uint32_t number) : number_(number) {}
  const std::shared_ptr<Channel>& channel() const { return channel_; }

  int32_t Init(const VeldraInitConfig* config, Veldra::IVeldraNotify* notify) override {
    const Inside inside;
    CloudCall call = MakeCall("Init", config);
    call.notify = notify;
    if (initialised_.exchange(true)) {
      TheControl().AddProblem("object " + std::to_string(number_) + " was initialised twice");
    }
    TheControl().Enter(std::move(call));
    const int32_t result = TheControl().init_result();
    if (result == 0) channel_->Open(notify);
    return result;
  }

  void Release() override {
    const Inside inside;
    if (calls_in_progress_.load() != 0) {
      TheControl().AddProblem("object " + std::to_string(number_) + " was released from inside a call into it");
    }
    TheControl().Enter(MakeCall("Release"));
    if (channel_->Close()) {
      TheControl().AddProblem("object " + std::to_string(number_) + " was released from inside its notification");
    }
    TheControl().StopFiring(number_);
    TheControl().OnReleased(number_);
    delete this;
  }

  int32_t StartJob(const StartJobInfo* info) override {
    const Inside inside;
    TheControl().Enter(MakeCall("StartJob", info));
    return TheControl().start_job_result();
  }

  int32_t EndJob() override {
    const Inside inside;
    TheControl().Enter(MakeCall("EndJob"));
    return TheControl().end_job_result();
  }

  void SendVideoPacket(const VideoPacketInfo* packet) override {
    const Inside inside;
    calls_in_progress_.fetch_add(1);
    const bool counted = TheControl().CountedVideoPacket(packet);
    calls_in_progress_.fetch_sub(1);
    if (counted) return;
    CloudCall call = MakeCall("SendVideoPacket", packet);
    if (packet && packet->data && packet->size > 0) call.payload.assign(packet->data, packet->data + packet->size);
    calls_in_progress_.fetch_add(1);
    TheControl().Enter(std::move(call));
    calls_in_progress_.fetch_sub(1);
  }

  void SendAudioPacket(const AudioPacketInfo* packet) override {
    const Inside inside;
    CloudCall call = MakeCall("SendAudioPacket", packet);
    if (packet && packet->data && packet->size > 0) call.payload.assign(packet->data, packet->data + packet->size);
    TheControl().Enter(std::move(call));
  }

  void RequestA(const RequestAInfo* request) override {
    const Inside inside;
    TheControl().Enter(MakeCall("RequestA", request));
  }
  void RequestB(const RequestBInfo* request) override {
    const Inside inside;
    TheControl().Enter(MakeCall("RequestB", request));
  }
  void RequestC(const RequestCInfo* request) override {
    const Inside inside;
    TheControl().Enter(MakeCall("RequestC", request));
  }
  void RequestD(const RequestDInfo* request) override {
    const Inside inside;
    TheControl().Enter(MakeCall("RequestD", request));
  }
  void RequestE(const RequestEInfo* request) override {
    const Inside inside;
    TheControl().Enter(MakeCall("RequestE", request));
  }

  void RequestF(int32_t a, int32_t b) override {
    const Inside inside;
    CloudCall call = MakeCall("RequestF");
    call.a = a;
    call.b = b;
    TheControl().Enter(std::move(call));
  }

 private:
  ~FakeVeldra() override = default;

  // A call of an operation that takes no record.
  CloudCall MakeCall(const char* op) const {
    CloudCall call;
    call.op = op;
    call.object = number_;
    call.thread = CurrentThreadId();
    return call;
  }

  // Copies the struct itself and nothing it points to: pointers inside the saved bytes may be
  // stale by the time a test reads them. The size must equal sizeof(T) for CloudCall::As() to give
  // the record back.
  template <typename T>
  CloudCall MakeCall(const char* op, const T* record) const {
    CloudCall call = MakeCall(op);
    call.null_record = record == nullptr;
    if (record) {
      call.record.resize(sizeof(T));
      std::memcpy(call.record.data(), static_cast<const void*>(record), sizeof(T));
    }
    return call;
  }

  const uint32_t number_;
  // Shared with the control's live list and with delivery threads, so the channel outlives `delete
  // this` for as long as one of them still uses it.
  const std::shared_ptr<Channel> channel_ = std::make_shared<Channel>();
  std::atomic<bool> initialised_{false};
  std::atomic<int> calls_in_progress_{0};  // video packets being handed over
};

}  // namespace
}  // namespace fake_veldra

extern "C" {

#if !defined(FAKE_VELDRA_WITHOUT_CREATE)
FAKE_VELDRA_EXPORT Veldra::IVeldra* CreateVeldraInstance() {
  const fake_veldra::Inside inside;
  const uint32_t number = fake_veldra::TheControl().OnCreate(FakeVeldraDependencyValue());
  if (number == 0) return nullptr;
  auto* object = new fake_veldra::FakeVeldra(number);
  fake_veldra::TheControl().OnMade(number, object->channel());
  return object;
}
#endif

// Returns the same object on each call. It belongs to the library, and its protected base
// destructor keeps tests from deleting it; the pointer is valid only while the library stays
// loaded.
FAKE_VELDRA_EXPORT fake_veldra::FakeVeldraControl* FakeVeldraGetControl() { return &fake_veldra::TheControl(); }

}  // extern "C"
