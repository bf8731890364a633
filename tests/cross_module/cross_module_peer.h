// What the test program and its peer library, two separately built
// modules, hand each other: std::function and std::shared_ptr of one, by
// value, in both directions, as the host contract passes them (a callback
// to AddCallback, a task to PostTaskNow). Neither side's objects are
// destroyed by the side that made them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace cross_module {

using Callback = std::function<void()>;
using Task = std::shared_ptr<std::function<void()>>;

// Counts the copies of a captured value alive, and how the last one went.
struct Probe {
  int calls = 0;
  int alive = 0;
  int destroyed = 0;
  bool last_destroyed_in_peer = false;
  uint64_t last_destroyed_on_thread = 0;
};

struct PeerTable {
  // Calls `callback` once and destroys it before returning.
  void (*take_callback)(Callback callback);
  // A task made by the peer whose captured value reports to `probe`.
  Task (*make_task)(Probe* probe);
  // Runs `task` on a thread of the peer's own and drops it there; returns
  // when that thread has ended.
  void (*run_task_on_own_thread)(Task task);
  // True while the calling thread is inside one of the functions above.
  bool (*inside_peer)();
  // The calling thread's id as the peer reads it.
  uint64_t (*thread_id)();
};

}  // namespace cross_module

// The peer library's one export, CrossModulePeer.
using CrossModulePeerFunction = const cross_module::PeerTable* (*)();
