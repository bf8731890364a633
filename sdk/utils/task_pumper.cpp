// Task pumper: one thread that runs posted tasks once each, in posting order.
//
// Handles are looked up in a registry of live pumpers, so a call with a
// destroyed handle finds nothing and fails instead of touching freed memory,
// and a call racing with DestroyTaskPumper keeps the pumper alive until it
// returns. The pumper's thread holds its own reference too, so a detached
// thread never outlives the state it uses.
#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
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

// Stops the pumper: rejects new tasks, wakes the thread and drops the pending
// tasks (released after the lock is left, as their destructors may post).
// Joins the thread unless called on it; a second caller waits for the first
// one's join, so that the thread has ended whenever Stop returns elsewhere
// (except on the joining thread itself, where a released task's destructor
// may stop or destroy the pumper again).
void Stop(TaskPumper& pumper) {
  std::deque<std::shared_ptr<Task>> dropped;
  std::thread to_join;
  {
    std::unique_lock<std::mutex> lock(pumper.mutex);
    const bool on_own_thread = std::this_thread::get_id() == pumper.thread_id;
    if (pumper.state == TaskPumper::State::kStopped) {
      if (!on_own_thread && pumper.joiner != std::this_thread::get_id()) {
        pumper.joined.wait(lock, [&] { return !pumper.joining; });
      }
      return;
    }
    pumper.state = TaskPumper::State::kStopped;
    dropped.swap(pumper.pending);
    // On its own thread the thread object stays for Destroy to detach.
    if (pumper.thread.joinable() && !on_own_thread) {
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
    if (const std::shared_ptr<TaskPumper> pumper = Find(handle)) Stop(*pumper);
  } catch (...) {
  }
}

void DestroyTaskPumper(TaskPumperHandle handle) {
  try {
    std::shared_ptr<TaskPumper> pumper;
    {
      std::lock_guard<std::mutex> lock(RegistryMutex());
      const auto found = Registry().find(handle);
      if (found == Registry().end()) return;
      pumper = std::move(found->second);
      Registry().erase(found);
    }
    Stop(*pumper);
    std::thread left;
    {
      std::lock_guard<std::mutex> lock(pumper->mutex);
      left = std::move(pumper->thread);
    }
    // Still joinable only when stopped from its own thread: it ends after
    // its current task, holding its own reference to the pumper.
    if (left.joinable()) left.detach();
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
