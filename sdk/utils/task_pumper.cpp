// Task pumper: one thread that runs posted tasks once each, in posting order.
//
// Handles are looked up in a registry of live pumpers, so a call with a
// destroyed handle finds nothing and fails instead of touching freed memory,
// and a call racing with DestroyTaskPumper keeps the pumper alive until it
// returns. The pumper's thread holds its own reference too.
//
// Strict where a real implementation would fail its caller: StopTaskPumper
// joins the pumper's thread, so a stop (or a destruction) from that thread
// itself would deadlock there; here it is refused. Such a call, and a post
// to a destroyed pumper (freed memory in a real library), is logged as an
// error and counted, so that tests fail on it.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "utils.h"
#include "utils_internal.h"

struct TaskPumper {
  enum class State { kCreated, kRunning, kStopped };

  std::mutex mutex;
  std::condition_variable wake;    // a task was queued, or the pumper stopped
  std::condition_variable joined;  // the thread was joined
  std::deque<std::shared_ptr<Task>> pending;
  State state = State::kCreated;
  std::thread thread;
  std::thread::id thread_id;
  bool joining = false;      // a Stop call is joining the thread
  std::thread::id joiner;    // the thread of that call
};

namespace {

constexpr char kSource[] = "sdk/utils/task_pumper";

std::mutex& RegistryMutex() {
  static std::mutex* const mutex = new std::mutex();
  return *mutex;
}

std::unordered_map<TaskPumper*, std::shared_ptr<TaskPumper>>& Registry() {
  static auto* const registry = new std::unordered_map<TaskPumper*, std::shared_ptr<TaskPumper>>();
  return *registry;
}

// Handles of pumpers destroyed since, for the misuse report; a new pumper at
// the same address is live again.
std::unordered_set<TaskPumper*>& Destroyed() {
  static auto* const destroyed = new std::unordered_set<TaskPumper*>();
  return *destroyed;
}

std::atomic<uint64_t> misuse_count{0};

void ReportMisuse(const char* function, const wchar_t* text) {
  misuse_count.fetch_add(1);
  WriteLog(utils_internal::kLogLevelError, kSource, __LINE__, function, L"%ls", text);
}

bool WasDestroyed(TaskPumperHandle handle) {
  std::lock_guard<std::mutex> lock(RegistryMutex());
  return Destroyed().count(handle) != 0;
}

std::shared_ptr<TaskPumper> Find(TaskPumperHandle handle) {
  if (handle == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(RegistryMutex());
  const auto found = Registry().find(handle);
  return found == Registry().end() ? nullptr : found->second;
}

void RunTask(const Task& task) {
  try {
    task();
  } catch (const std::exception& error) {
    WriteLog(utils_internal::kLogLevelError, kSource, __LINE__, "TaskPumper::Run",
             L"A task threw an exception: %hs", error.what());
  } catch (...) {
    WriteLog(utils_internal::kLogLevelError, kSource, __LINE__, "TaskPumper::Run",
             L"A task threw an exception that is not a std::exception");
  }
}

void Pump(const std::shared_ptr<TaskPumper>& pumper) {
  for (;;) {
    std::shared_ptr<Task> task;
    {
      std::unique_lock<std::mutex> lock(pumper->mutex);
      pumper->wake.wait(lock, [&] {
        return pumper->state == TaskPumper::State::kStopped || !pumper->pending.empty();
      });
      if (pumper->state == TaskPumper::State::kStopped) return;
      task = std::move(pumper->pending.front());
      pumper->pending.pop_front();
    }
    RunTask(*task);
    task.reset();  // released here, on the pumper's thread, outside the lock
  }
}

// True when called on the pumper's own thread, which a stop would have to
// join.
bool OnOwnThread(TaskPumper& pumper) {
  std::lock_guard<std::mutex> lock(pumper.mutex);
  return pumper.thread_id != std::thread::id() && std::this_thread::get_id() == pumper.thread_id;
}

// Stops the pumper: rejects new tasks, wakes the thread, drops the pending
// tasks (released after the lock is left, as their destructors may post) and
// joins the thread. A second caller waits for the first one's join, so that
// the thread has ended whenever Stop returns (except on the joining thread
// itself, where a released task's destructor may stop or destroy the pumper
// again). Never called on the pumper's own thread.
void Stop(TaskPumper& pumper) {
  std::deque<std::shared_ptr<Task>> dropped;
  std::thread to_join;
  {
    std::unique_lock<std::mutex> lock(pumper.mutex);
    if (pumper.state == TaskPumper::State::kStopped) {
      if (pumper.joiner != std::this_thread::get_id()) {
        pumper.joined.wait(lock, [&] { return !pumper.joining; });
      }
      return;
    }
    pumper.state = TaskPumper::State::kStopped;
    dropped.swap(pumper.pending);
    if (pumper.thread.joinable()) {
      to_join = std::move(pumper.thread);
      pumper.joining = true;
      pumper.joiner = std::this_thread::get_id();
    }
  }
  pumper.wake.notify_all();
  dropped.clear();
  if (to_join.joinable()) {
    to_join.join();
    {
      std::lock_guard<std::mutex> lock(pumper.mutex);
      pumper.joining = false;
      pumper.joiner = std::thread::id();
    }
    pumper.joined.notify_all();
  }
}

}  // namespace

TaskPumperHandle CreateTaskPumper() {
  try {
    auto pumper = std::make_shared<TaskPumper>();
    TaskPumper* handle = pumper.get();
    std::lock_guard<std::mutex> lock(RegistryMutex());
    Destroyed().erase(handle);
    Registry().emplace(handle, std::move(pumper));
    return handle;
  } catch (...) {
    return nullptr;
  }
}

bool StartTaskPumper(TaskPumperHandle handle) {
  try {
    const std::shared_ptr<TaskPumper> pumper = Find(handle);
    if (pumper == nullptr) return false;
    std::lock_guard<std::mutex> lock(pumper->mutex);
    if (pumper->state != TaskPumper::State::kCreated) return false;
    // The id is stored under the lock before the thread can take a task, so
    // every task sees its own pumper's id.
    pumper->thread = std::thread(Pump, pumper);
    pumper->thread_id = pumper->thread.get_id();
    pumper->state = TaskPumper::State::kRunning;
    return true;
  } catch (...) {
    return false;
  }
}

void StopTaskPumper(TaskPumperHandle handle) {
  try {
    const std::shared_ptr<TaskPumper> pumper = Find(handle);
    if (pumper == nullptr) return;
    if (OnOwnThread(*pumper)) {
      ReportMisuse("StopTaskPumper", L"StopTaskPumper called on the pumper's own thread, which it joins: refused.");
      return;
    }
    Stop(*pumper);
  } catch (...) {
  }
}

void DestroyTaskPumper(TaskPumperHandle handle) {
  try {
    std::shared_ptr<TaskPumper> pumper = Find(handle);
    if (pumper == nullptr) return;
    if (OnOwnThread(*pumper)) {
      ReportMisuse("DestroyTaskPumper",
                   L"DestroyTaskPumper called on the pumper's own thread, which it joins: refused.");
      return;
    }
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      const auto found = Registry().find(handle);
      if (found == Registry().end()) return;
      Registry().erase(found);
      Destroyed().insert(handle);
    }
    Stop(*pumper);
  } catch (...) {
  }
}

bool PostTaskNow(TaskPumperHandle handle, std::shared_ptr<Task> task) {
  try {
    if (task == nullptr || !*task) {
      task.reset();
      return false;
    }
    const std::shared_ptr<TaskPumper> pumper = Find(handle);
    if (pumper == nullptr) {
      task.reset();
      if (WasDestroyed(handle)) {
        ReportMisuse("PostTaskNow", L"PostTaskNow called with a destroyed pumper: refused.");
      }
      return false;
    }
    {
      std::lock_guard<std::mutex> lock(pumper->mutex);
      if (pumper->state != TaskPumper::State::kStopped) {
        pumper->pending.push_back(std::move(task));
      }
    }
    if (task != nullptr) {
      task.reset();  // rejected: released now, outside the lock
      return false;
    }
    pumper->wake.notify_one();
    return true;
  } catch (...) {
    return false;
  }
}

uint64_t GetTaskPumperMisuseCountForTesting() { return misuse_count.load(); }
