/*
 * Records the log lines reported to the library's observer while a capture object exists, so that
 * tests can list, count or wait for them. The static callback copies a record into a line that
 * owns its strings, appends it under the mutex, wakes any waiter and then runs the optional hook
 * with the mutex released. Queries take the same mutex: those that return lists filter a snapshot,
 * while the counting ones scan the stored lines in place.
 */
#include "log_capture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace fakes {

LogCapture::LogCapture() { SetLogObserver(&LogCapture::Observe, this); }

LogCapture::~LogCapture() { SetLogObserver(nullptr, nullptr); }

void LogCapture::Observe(const LogRecord* record, void* user_data) {
  if (!record) return;
  auto* self = static_cast<LogCapture*>(user_data);
  CapturedLogLine line;
  line.level = record->level;
  // Building a std::string from a null pointer is undefined, so a missing string leaves the field
  // empty.
  if (record->source_file) line.source_file = record->source_file;
  line.source_line = record->source_line;
  if (record->function_name) line.function = record->function_name;
  if (record->text) line.text = record->text;
  line.thread = std::this_thread::get_id();
  std::function<void(const CapturedLogLine&)> on_line;
  {
    std::lock_guard<std::mutex> lock(self->mutex_);
    // The hook is copied here and called after the lock ends, so it may itself call lines() or
    // Clear(): the mutex is not recursive.
    on_line = self->on_line_;
    if (on_line) self->lines_.push_back(line);
    else self->lines_.push_back(std::move(line));
  }
  self->added_.notify_all();
  if (on_line) on_line(line);
}

void LogCapture::SetOnLine(std::function<void(const CapturedLogLine&)> on_line) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_line_ = std::move(on_line);
}

std::vector<CapturedLogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

std::vector<std::wstring> LogCapture::Texts() const {
  std::vector<std::wstring> texts;
  for (const CapturedLogLine& line : lines()) texts.push_back(line.text);
  return texts;
}

std::vector<CapturedLogLine> LogCapture::LinesFromFunction(std::string_view function) const {
  std::vector<CapturedLogLine> matching;
  for (const CapturedLogLine& line : lines()) {
    if (line.function == function) matching.push_back(line);
  }
  return matching;
}

std::vector<CapturedLogLine> LogCapture::LinesContaining(std::wstring_view fragment) const {
  std::vector<CapturedLogLine> matching;
  for (const CapturedLogLine& line : lines()) {
    if (line.text.find(fragment) != std::wstring::npos) matching.push_back(line);
  }
  return matching;
}

size_t LogCapture::CountText(std::wstring_view text) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(
      std::count_if(lines_.begin(), lines_.end(), [&](const CapturedLogLine& line) { return line.text == text; }));
}

// The caller must hold mutex_. An empty fragment matches each stored line.
size_t LogCapture::CountContainingLocked(std::wstring_view fragment) const {
  return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), [&](const CapturedLogLine& line) {
    return line.text.find(fragment) != std::wstring::npos;
  }));
}

size_t LogCapture::CountContaining(std::wstring_view fragment) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return CountContainingLocked(fragment);
}

// `keep` runs with the mutex held, so it must not call back into this capture.
size_t LogCapture::CountWhere(const std::function<bool(const CapturedLogLine&)>& keep) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(lines_.begin(), lines_.end(), keep));
}

bool LogCapture::WaitForLineContaining(std::wstring_view fragment, size_t count,
                                       std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  timeout = WaitBudget(timeout);
  // The condition is tested before any waiting, so lines that arrived earlier count and a count of
  // 0 succeeds at once.
  if (added_.wait_for(lock, timeout, [&] { return CountContainingLocked(fragment) >= count; })) return true;
  NoteWaitRanOut();
  const size_t found = CountContainingLocked(fragment);
  const size_t total = lines_.size();
  lock.unlock();
  ADD_FAILURE() << "LogCapture: " << found << " of " << total << " line(s) contain the text within "
                << timeout.count() << " ms, expected " << count;
  return false;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  lines_.clear();
}

}  // namespace fakes
