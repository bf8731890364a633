// The ordered record of calls into the host fakes. Every fake keeps its own
// list and also appends to a log that can be shared by all fakes of one host
// (FakeHostContext shares one), so that a test can check the order of calls
// across objects, e.g. that an item is placed only after its options are set.
#pragma once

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

  // "AppletItem.SetOptionA(1)"
  std::string Text() const;
};

// Thread-safe ordered list of calls.
class HostCallLog {
 public:
  void Add(HostCall call);
  void Clear();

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
  size_t CountOf(std::string_view op) const;
  // Threads that the named operation arrived on, in order.
  std::vector<std::thread::id> ThreadsOf(std::string_view op) const;
  const std::string& object_name() const { return name_; }
  const std::shared_ptr<HostCallLog>& log() const { return log_; }

 protected:
  // `log` may be null: the fake then keeps a log of its own.
  FakeObject(std::string name, std::shared_ptr<HostCallLog> log);
  ~FakeObject() = default;
  FakeObject(const FakeObject&) = delete;
  FakeObject& operator=(const FakeObject&) = delete;

  // Records a call on the calling thread. The caller holds mutex_.
  void RecordLocked(std::string op, std::string args = {});

  mutable std::mutex mutex_;

 private:
  const std::string name_;
  const std::shared_ptr<HostCallLog> log_;
  std::vector<HostCall> calls_;
};

}  // namespace fakes
