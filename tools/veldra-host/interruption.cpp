/*
 * Turns SIGINT and SIGTERM into handler calls on a thread of their own: the constructor blocks the
 * signals, Start launches the thread, and Wait takes them one by one with sigwait. The first one
 * taken stays in signal_, which tells it from a second.
 */
#include "interruption.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include "console.h"
#include "platform/thread_name.h"

namespace veldra_host {
namespace {

// SIGUSR2 only wakes the waiting thread to end it.
sigset_t WaitedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

Interruption::Interruption() {
  const sigset_t set = WaitedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

Interruption::~Interruption() {
  if (thread_.joinable()) {
    // Set before the wake-up, because Wait returns on SIGUSR2 only if it finds the flag set; in
    // the other order join could wait forever.
    stopping_.store(true);
    pthread_kill(thread_.native_handle(), SIGUSR2);
    thread_.join();
  }
}

void Interruption::Start() { thread_ = std::thread([this] { Wait(); }); }

void Interruption::SetHandlers(std::function<void(int)> on_first, std::function<void(int)> at_once) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  on_first_ = std::move(on_first);
  at_once_ = std::move(at_once);
}

void Interruption::Wait() {
  platform::SetCurrentThreadName("signals");
  const sigset_t set = WaitedSignals();
  for (;;) {
    int taken = 0;
    if (sigwait(&set, &taken) != 0) continue;
    if (taken == SIGUSR2) {
      if (stopping_.load()) return;
      continue;
    }
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    int none = 0;
    const bool first = signal_.compare_exchange_strong(none, taken);
    if (first && on_first_) {
      // Runs on the only thread that takes signals, so a second signal is not acted on until
      // on_first returns.
      on_first_(taken);
      continue;
    }
    if (!first && at_once_) at_once_(taken);
    if (!on_first_) PrintErrorLine("veldra-host: %s: ended at once", Name(taken));
    // For SIGINT, number 2, the exit status is 130.
    _exit(128 + taken);
  }
}

const char* Interruption::Name(int signal) {
  switch (signal) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    default: return "a signal";
  }
}

}  // namespace veldra_host
