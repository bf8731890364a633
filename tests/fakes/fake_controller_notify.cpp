/*
 * Turns each callback into a ControllerNotification and a text form of its arguments, then hands
 * both to Add, which alone appends to the list. Add stores the entry under mutex_, wakes waiting
 * tests, may hold the calling thread at the gate, and finishes with AfterCall. Tests read copies
 * made under the same mutex, so they can inspect the list while other threads keep notifying.
 * BlockOn affects a callback only if it is set before that callback reaches Add.
 */
#include "fake_controller_notify.h"

#include <gtest/gtest.h>

#include <mutex>
#include <utility>

namespace fakes {

namespace {

// Must run on the thread that makes the callback, because it stores the current thread id as the
// caller's.
ControllerNotification Named(const char* op) {
  ControllerNotification notification;
  notification.op = op;
  notification.thread = std::this_thread::get_id();
  return notification;
}

// Fills both the record and the log text so the three job callbacks treat nulls alike. A null
// result gives the text null and leaves the code and message at their defaults.
ControllerNotification FromJobResult(const char* op, const JobResult* result, std::string* args) {
  ControllerNotification notification = Named(op);
  notification.null_record = result == nullptr;
  if (result) {
    notification.code = result->code;
    // Kept apart from message, since a null message and an empty one both leave message empty. In
    // the log text the first is a bare null and the second a pair of quotes.
    notification.message_null = result->message == nullptr;
    if (result->message) notification.message = result->message;
    *args = FormatArgs({Arg(result->code), result->message ? "\"" + notification.message + "\"" : "null"});
  } else {
    *args = "null";
  }
  return notification;
}

}  // namespace

FakeControllerNotify::FakeControllerNotify(std::shared_ptr<HostCallLog> log)
    : FakeObject("ControllerNotify", std::move(log)) {}

void FakeControllerNotify::Add(ControllerNotification notification, std::string args) {
  // Copied because the notification is moved into the list before AfterCall needs the name.
  const std::string op = notification.op;
  bool block;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    RecordLocked(notification.op, std::move(args));
    // Decided under the same lock as the append, so a BlockOn made later does not change what this
    // call does.
    block = blocked_ops_.count(notification.op) > 0;
    notifications_.push_back(std::move(notification));
  }
  // Waiters are woken before the gate, so a test can wait for a blocked call to arrive, check it
  // while it is held, and then let it go.
  arrived_.notify_all();
  // Passed with mutex_ released; otherwise a held call would also block the accessors and other
  // callbacks.
  if (block) gate_.Pass();
  AfterCall(op);
}

void FakeControllerNotify::OnVideoData(const VideoDataNotifyInfo* info) {
  ControllerNotification notification = Named("OnVideoData");
  notification.null_record = info == nullptr;
  std::string args = "null";
  if (info) {
    notification.video = *info;
    // The copied struct still holds the caller's data pointer, so tests should read video_bytes
    // once the callback has returned. It stays empty for a null pointer or a size of zero.
    if (info->data && info->data_size > 0) notification.video_bytes.assign(info->data, info->data + info->data_size);
    args = FormatArgs({Arg(info->timestamp), Arg(info->data_size), Arg(info->width), Arg(info->height),
                       Arg(info->format)});
  }
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnAudioData(const AudioDataInfo* info) {
  ControllerNotification notification = Named("OnAudioData");
  notification.null_record = info == nullptr;
  std::string args = "null";
  if (info) {
    notification.audio = *info;
    args = FormatArgs({Arg(info->value_a), Arg(info->value_b), Arg(info->value_c), Arg(info->value_d)});
  }
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnStartJobResult(const JobResult* result) {
  std::string args;
  ControllerNotification notification = FromJobResult("OnStartJobResult", result, &args);
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnKeepAliveResult(const JobResult* result) {
  std::string args;
  ControllerNotification notification = FromJobResult("OnKeepAliveResult", result, &args);
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnEndJobResult(const JobResult* result) {
  std::string args;
  ControllerNotification notification = FromJobResult("OnEndJobResult", result, &args);
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnEventA(const EventAInfo* event) {
  ControllerNotification notification = Named("OnEventA");
  notification.null_record = event == nullptr;
  std::string args = "null";
  if (event) {
    notification.event_a = *event;
    args = FormatArgs({Arg(event->value_a), Arg(event->value_b)});
  }
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnHandShakeReady() { Add(Named("OnHandShakeReady"), {}); }

void FakeControllerNotify::OnEventB(const EventBInfo* event) {
  ControllerNotification notification = Named("OnEventB");
  notification.null_record = event == nullptr;
  std::string args = "null";
  if (event) {
    notification.event_b = *event;
    args = FormatArgs({Arg(event->value_a), Arg(event->value_b), Arg(event->value_c)});
  }
  Add(std::move(notification), std::move(args));
}

void FakeControllerNotify::OnEventC(int32_t value) {
  ControllerNotification notification = Named("OnEventC");
  notification.value = value;
  Add(std::move(notification), Arg(value));
}

void FakeControllerNotify::OnEncoderKind(int32_t kind) {
  ControllerNotification notification = Named("OnEncoderKind");
  notification.value = kind;
  Add(std::move(notification), Arg(kind));
}

std::vector<ControllerNotification> FakeControllerNotify::notifications() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return notifications_;
}

std::vector<ControllerNotification> FakeControllerNotify::NotificationsOf(std::string_view op) const {
  std::vector<ControllerNotification> matching;
  // Filters a snapshot, so mutex_ is held only while the list is copied.
  for (const ControllerNotification& notification : notifications()) {
    if (notification.op == op) matching.push_back(notification);
  }
  return matching;
}

size_t FakeControllerNotify::CountLocked(std::string_view op) const {
  size_t count = 0;
  for (const ControllerNotification& notification : notifications_) {
    // An empty op matches every entry, which is how WaitForCount asks for a total over all
    // operations.
    if (op.empty() || notification.op == op) ++count;
  }
  return count;
}

bool FakeControllerNotify::WaitForCount(size_t count, std::chrono::milliseconds timeout) {
  return WaitForCountOf({}, count, timeout);
}

bool FakeControllerNotify::WaitForCountOf(std::string_view op, size_t count, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  timeout = WaitBudget(timeout);
  // The condition is tested before sleeping, so a count already reached, or a count of 0, returns
  // at once. Extra arrivals also satisfy it: waiting for 2 succeeds when 3 are in the list.
  if (arrived_.wait_for(lock, timeout, [&] { return CountLocked(op) >= count; })) return true;
  NoteWaitRanOut();
  std::string arrived;
  // Read before the unlock, while the list cannot change. Each name brings its own leading space,
  // so two arrivals print as "arrived: OnEventA OnEventC".
  for (const ControllerNotification& notification : notifications_) arrived += " " + notification.op;
  // Released before reporting, so the failure output does not hold up threads that are still
  // notifying.
  lock.unlock();
  ADD_FAILURE() << "ControllerNotify: waited " << timeout.count() << " ms for " << count << " "
                << (op.empty() ? std::string("notification(s)") : std::string(op)) << "; arrived:"
                << (arrived.empty() ? " nothing" : arrived);
  return false;
}

// Replaces the whole set rather than adding to it, so an empty set stops blocking for later calls.
// A call already waiting at the gate stays there until the gate lets it go.
void FakeControllerNotify::BlockOn(std::set<std::string> ops) {
  std::lock_guard<std::mutex> lock(mutex_);
  blocked_ops_ = std::move(ops);
}

}  // namespace fakes
