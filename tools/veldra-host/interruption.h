// SIGINT and SIGTERM as a host takes them: the first ends the job the way a
// host does (camera stopped, EndJob, Release) and the run then exits with
// 128 + the signal's number; a second ends the process at once. The signals
// are taken by a thread of their own (sigwait), so what they set off runs as
// ordinary code. SIGPIPE and SIGXFSZ are ignored: a closed pipe or a file
// size limit is a failed write, not the end of the job.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

namespace veldra_host {

class Interruption {
 public:
  // Blocks the signals in the calling thread, which every thread started
  // afterwards inherits: call it before any other thread starts.
  Interruption();
  ~Interruption();
  Interruption(const Interruption&) = delete;
  Interruption& operator=(const Interruption&) = delete;

  // Starts the thread that waits for the signals. Until handlers are set a
  // signal ends the process at once (nothing has been written yet).
  void Start();
  // From now on the first signal runs `on_first` on that thread, and a
  // second runs `at_once`, after which the process exits with 128 + its
  // number. Empty functions return to ending at once.
  void SetHandlers(std::function<void(int signal)> on_first, std::function<void(int signal)> at_once);

  // The first signal taken, 0 before any.
  int signal() const { return signal_.load(); }
  bool interrupted() const { return signal_.load() != 0; }

  // "SIGINT", "SIGTERM".
  static const char* Name(int signal);

 private:
  void Wait();

  std::atomic<int> signal_{0};
  std::atomic<bool> stopping_{false};
  std::mutex handlers_mutex_;  // guards the two handlers
  std::function<void(int)> on_first_;
  std::function<void(int)> at_once_;
  std::thread thread_;
};

}  // namespace veldra_host
