// The peer library of cross_module_test.cpp: a module of its own, which
// takes and makes std::function and std::shared_ptr<std::function> objects
// and destroys the test program's.
#include <thread>

#include "cross_module_peer.h"

#if defined(_WIN32)
#define CROSS_MODULE_EXPORT extern "C" __declspec(dllexport)
#else
#define CROSS_MODULE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

namespace cross_module {
namespace {

// Counted per thread, so a thread the peer starts begins at 0 whatever its creator's depth is.
thread_local int depth = 0;

struct Inside {
  Inside() { ++depth; }
  ~Inside() { --depth; }
  Inside(const Inside&) = delete;
  Inside& operator=(const Inside&) = delete;
};

uint64_t ThreadId() { return std::hash<std::thread::id>()(std::this_thread::get_id()); }

// The peer's own captured value.
struct PeerCapture {
  Probe* probe;
  explicit PeerCapture(Probe* p) : probe(p) { ++probe->alive; }
  // The declared copy constructor suppresses an implicit move, so moving a closure that holds this
  // also copies it and raises `alive`.
  PeerCapture(const PeerCapture& other) : probe(other.probe) { ++probe->alive; }
  PeerCapture& operator=(const PeerCapture&) = delete;
  ~PeerCapture() {
    --probe->alive;
    ++probe->destroyed;
    probe->last_destroyed_in_peer = depth > 0;
    probe->last_destroyed_on_thread = ThreadId();
  }
};

void TakeCallback(Callback callback) {
  Inside inside;
  callback();
  // Destroys the target while `inside` still lives; left to the parameter's own destruction, it
  // could run after depth had dropped back to 0.
  callback = nullptr;
}

Task MakeTask(Probe* probe) {
  Inside inside;
  // This local and the closure temporary are gone by the return, which leaves one live copy,
  // inside the task.
  PeerCapture capture(probe);
  return std::make_shared<std::function<void()>>([capture] { ++capture.probe->calls; });
}

void RunTaskOnOwnThread(Task task) {
  Inside inside;
  std::thread thread([moved = std::move(task)]() mutable {
    Inside on_thread;
    (*moved)();
    // The closure outlives its body, so without this reset the task would be released after
    // `on_thread` had ended.
    moved.reset();
  });
  // Destroying a joinable thread calls std::terminate, and the join also makes the probe's plain
  // fields safe for the caller to read.
  thread.join();
}

bool InsidePeer() { return depth > 0; }

const PeerTable kTable = {TakeCallback, MakeTask, RunTaskOnOwnThread, InsidePeer, ThreadId};

}  // namespace
}  // namespace cross_module

CROSS_MODULE_EXPORT const cross_module::PeerTable* CrossModulePeer() { return &cross_module::kTable; }
