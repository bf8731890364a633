#include "host_call_log.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace fakes {

std::string HostCall::Text() const { return object + "." + op + "(" + args + ")"; }

uint64_t HostCallLog::Add(HostCall call) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Numbered under the lock, so list order matches number order.
  call.sequence = NextSequence();
  calls_.push_back(std::move(call));
  return calls_.back().sequence;
}

void HostCallLog::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The sequence isn't restarted, so later calls still get greater numbers.
  calls_.clear();
}

std::vector<HostCall> HostCallLog::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> HostCallLog::Texts() const {
  return TextsWhere([](const HostCall&) { return true; });
}

std::vector<std::string> HostCallLog::TextsOf(std::initializer_list<std::string_view> objects) const {
  std::vector<std::string_view> names(objects);
  return TextsWhere([&](const HostCall& call) {
    return std::find(names.begin(), names.end(), call.object) != names.end();
  });
}

std::vector<std::string> HostCallLog::TextsWhere(const std::function<bool(const HostCall&)>& keep) const {
  std::vector<std::string> texts;
  // Walks a copy, so the filter runs without the lock held.
  for (const HostCall& call : calls()) {
    if (keep(call)) texts.push_back(call.Text());
  }
  return texts;
}

size_t HostCallLog::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_.size();
}

std::string FormatArgs(std::initializer_list<std::string> parts) {
  std::string text;
  for (const std::string& part : parts) {
    // "3" and "30" give "3,30"; an empty first part adds no comma.
    if (!text.empty()) text += ",";
    text += part;
  }
  return text;
}

std::string FormatDouble(double value) {
  char buffer[64];
  // Six significant digits: 30.0 becomes "30", 1234567.0 becomes "1.23457e+06".
  std::snprintf(buffer, sizeof(buffer), "%g", value);
  return buffer;
}

FakeObject::FakeObject(std::string name, std::shared_ptr<HostCallLog> log)
    : name_(std::move(name)), log_(log ? std::move(log) : std::make_shared<HostCallLog>()) {}

uint64_t FakeObject::RecordLocked(std::string op, std::string args) {
  HostCall call{name_, std::move(op), std::move(args), std::this_thread::get_id()};
  // Add numbers its own copy, so the result must be stored here too.
  call.sequence = log_->Add(call);
  calls_.push_back(std::move(call));
  return calls_.back().sequence;
}

bool FakeObject::CountedLocked(const char* op) {
  if (log_->recording() != Recording::kCounting) return false;
  for (auto& [counted_op, calls] : counted_) {
    if (counted_op == op) {
      ++calls;
      return true;
    }
  }
  counted_.emplace_back(op, 1);
  return true;
}

void FakeObject::RunOnNextCall(std::string op, std::function<void()> action, std::string args_prefix) {
  std::lock_guard<std::mutex> lock(actions_mutex_);
  actions_.push_back(CallAction{std::move(op), std::move(args_prefix), std::move(action)});
  has_actions_.store(true);
}

void FakeObject::AfterCall(std::string_view op, std::string_view args) {
  if (!has_actions_.load()) return;
  std::function<void()> action;
  {
    std::lock_guard<std::mutex> lock(actions_mutex_);
    for (auto it = actions_.begin(); it != actions_.end(); ++it) {
      if (it->op == op && args.substr(0, it->args_prefix.size()) == it->args_prefix) {
        action = std::move(it->action);
        actions_.erase(it);
        break;
      }
    }
    has_actions_.store(!actions_.empty());
  }
  if (action) action();
}

std::vector<HostCall> FakeObject::calls() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return calls_;
}

std::vector<std::string> FakeObject::Ops() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::string> ops;
  for (const HostCall& call : calls_) ops.push_back(call.op);
  return ops;
}

size_t FakeObject::CountOf(std::string_view op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  size_t count = static_cast<size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const HostCall& call) { return call.op == op; }));
  // Adds both kinds, as the mode can change midway: 3 recorded and 2 counted calls give 5.
  for (const auto& [counted_op, calls] : counted_) {
    if (counted_op == op) count += calls;
  }
  return count;
}

std::vector<std::thread::id> FakeObject::ThreadsOf(std::string_view op) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<std::thread::id> threads;
  // Counted calls keep no thread and so don't appear.
  for (const HostCall& call : calls_) {
    if (call.op == op) threads.push_back(call.thread);
  }
  return threads;
}

}  // namespace fakes
