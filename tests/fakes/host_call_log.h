// The ordered record of calls into the host fakes. Every fake keeps its own
// list and also appends to a log that can be shared by all fakes of one host
// (FakeHostContext shares one), so that a test can check the order of calls
// across objects, e.g. that an item is placed only after its options are set.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <vector>

namespace fakes {

// One call into a fake host object.
struct HostCall {
  std::string object;  // e.g. "AppletItem"
  std::string op;      // e.g. "SetOptionA"
  std::string args;    // the arguments as text, comma separated, e.g. "1"
  std::thread::id thread;
  // Its place in the log's sequence (see HostCallLog::NextSequence).
  uint64_t sequence = 0;

  // "AppletItem.SetOptionA(1)"
  std::string Text() const;
};

// How the fakes that share a log keep the calls of their frequent
// operations: the frames a virtual camera item is sent, encodes, applet
// frames and statistics reports.
enum class Recording {
  // Every call as text, in the log and in the object's own list.
  kFull,
  // For long runs with many thousands of frames: each object counts these
  // calls (CountOf) and keeps only the operation's own record without copies
  // of frame bytes (e.g. SentVideoFrame without planes), in storage reserved
  // once; neither list gets them, so no call builds text or takes the log's
  // lock. Every other operation is still recorded in full.
  kCounting,
};

// Thread-safe ordered list of calls.
class HostCallLog {
 public:
  // Gives the call the next number of the sequence, adds it and returns
  // the number.
  uint64_t Add(HostCall call);
  void Clear();

  // Applies to calls made from now on by every fake sharing this log.
  void SetRecording(Recording recording) { recording_.store(recording); }
  Recording recording() const { return recording_.load(); }

  // The next number of one sequence shared by the calls added here and the
  // records of counted calls (StatReport::sequence): a record made after a
  // call was added has a greater number, so records the log does not hold
  // can still be ordered against the calls it does.
  uint64_t NextSequence() { return next_sequence_.fetch_add(1); }

  std::vector<HostCall> calls() const;
  // Texts of every call, in order.
  std::vector<std::string> Texts() const;
  // Texts of the calls into the named objects only.
  std::vector<std::string> TextsOf(std::initializer_list<std::string_view> objects) const;
  std::vector<std::string> TextsWhere(const std::function<bool(const HostCall&)>& keep) const;
  size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<HostCall> calls_;
  std::atomic<Recording> recording_{Recording::kFull};
  std::atomic<uint64_t> next_sequence_{1};
};

// Joins argument texts for HostCall::args with commas.
std::string FormatArgs(std::initializer_list<std::string> parts);
std::string FormatDouble(double value);  // "%g"

// One argument as text: integers in decimal, doubles as "%g", booleans as
// true/false, pointers as "null" or "ptr".
template <typename T>
std::string Arg(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>) {
    return std::to_string(static_cast<long long>(value));
  } else if constexpr (std::is_floating_point_v<T>) {
    return FormatDouble(static_cast<double>(value));
  } else {
    static_assert(std::is_pointer_v<T>, "Arg takes numbers, booleans and pointers");
    return value ? "ptr" : "null";
  }
}

// Base of every host fake: a name, one mutex guarding the fake's state, its
// own call list and the (possibly shared) log.
class FakeObject {
 public:
  std::vector<HostCall> calls() const;
  std::vector<std::string> Ops() const;  // this object's op names in order
  // Calls of `op`, recorded or counted (see Recording).
  size_t CountOf(std::string_view op) const;
  // Threads that the named operation arrived on, in order.
  std::vector<std::thread::id> ThreadsOf(std::string_view op) const;
  const std::string& object_name() const { return name_; }
  const std::shared_ptr<HostCallLog>& log() const { return log_; }

  // Runs `action` once, on the thread of the next call of `op` whose
  // arguments (as HostCall::args has them) start with `args_prefix`, after
  // the call was recorded (and after any gate it passes), outside the
  // object's lock, before the call returns: the test acts from inside the
  // host's operation, on the plug-in's calling thread. Operations that
  // support it say so.
  void RunOnNextCall(std::string op, std::function<void()> action, std::string args_prefix = {});

 protected:
  // `log` may be null: the fake then keeps a log of its own.
  FakeObject(std::string name, std::shared_ptr<HostCallLog> log);
  ~FakeObject() = default;
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  // Records a call on the calling thread and gives its sequence number. The
  // caller holds mutex_.
  uint64_t RecordLocked(std::string op, std::string args = {});

  // For a frequent operation: under Recording::kCounting, counts the call and
  // returns true, and the caller keeps only its lean record; otherwise
  // returns false, and the caller records the call in full. The caller holds
  // mutex_.
  bool CountedLocked(const char* op);

  // Called by the fake once it recorded `op` and let go of mutex_ (see
  // RunOnNextCall); `args` as far as the matching needs them.
  void AfterCall(std::string_view op, std::string_view args = {});

  // Room for a long run's lean records, made once, on the first counted call.
  template <typename T>
  static void ReserveForCounting(std::vector<T>& records) {
    if (records.capacity() < kCountingReserve) records.reserve(kCountingReserve);
  }
  static constexpr size_t kCountingReserve = size_t{1} << 16;

  mutable std::mutex mutex_;

 private:
  const std::string name_;
  const std::shared_ptr<HostCallLog> log_;
  std::vector<HostCall> calls_;
  std::vector<std::pair<std::string, size_t>> counted_;  // op, calls

  struct CallAction {
    std::string op;
    std::string args_prefix;
    std::function<void()> action;
  };
  std::mutex actions_mutex_;  // a leaf, never held while an action runs
  std::atomic<bool> has_actions_{false};
  std::vector<CallAction> actions_;
};

}  // namespace fakes
