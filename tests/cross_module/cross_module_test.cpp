// std::function and std::shared_ptr<std::function> objects cross between
// two separately built modules in both directions and are destroyed by the
// other module: the test program's callback and task by the peer library,
// the peer's task by the test program. Each side's captured value counts
// its copies and records where the last one went, so a layout the two
// modules disagree on (as libstdc++'s and Microsoft's std::function do) or
// a destruction through the wrong heap or table shows as a failure or a
// crash here.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "cross_module_peer.h"
#include "platform/native_library.h"

namespace cross_module {
namespace {

struct HostCapture {
  Probe* probe;
  const PeerTable* peer;
  HostCapture(Probe* p, const PeerTable* t) : probe(p), peer(t) { ++probe->alive; }
  HostCapture(const HostCapture& other) : probe(other.probe), peer(other.peer) { ++probe->alive; }
  HostCapture& operator=(const HostCapture&) = delete;
  ~HostCapture() {
    --probe->alive;
    ++probe->destroyed;
    probe->last_destroyed_in_peer = peer->inside_peer();
    probe->last_destroyed_on_thread = peer->thread_id();
  }
};

class CrossModule : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    library_ = platform::LoadNativeLibrary(CROSS_MODULE_PEER_LIBRARY, &error);
    ASSERT_NE(library_, nullptr) << error;
    auto peer = reinterpret_cast<CrossModulePeerFunction>(
        platform::GetFunctionPointer(library_, "CrossModulePeer", &error));
    ASSERT_NE(peer, nullptr) << error;
    peer_ = peer();
    ASSERT_NE(peer_, nullptr);
  }
  void TearDown() override { platform::UnloadNativeLibrary(library_); }

  platform::NativeLibrary library_ = nullptr;
  const PeerTable* peer_ = nullptr;
};

TEST_F(CrossModule, ACallbackPassedByValueIsCalledAndDestroyedByThePeer) {
  Probe probe;
  {
    Callback callback = [capture = HostCapture(&probe, peer_)] { ++capture.probe->calls; };
    peer_->take_callback(callback);
    EXPECT_EQ(probe.calls, 1);
    EXPECT_EQ(probe.alive, 1);  // the test's own copy
    EXPECT_TRUE(probe.last_destroyed_in_peer);
  }
  EXPECT_EQ(probe.alive, 0);
}

TEST_F(CrossModule, AMovedCallbackLeavesOnlyThePeerToDestroyIt) {
  Probe probe;
  Callback callback = [capture = HostCapture(&probe, peer_)] { ++capture.probe->calls; };
  peer_->take_callback(std::move(callback));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.alive, 0);
  EXPECT_TRUE(probe.last_destroyed_in_peer);
}

TEST_F(CrossModule, ThePeersTaskIsRunAndDestroyedByTheTestProgram) {
  Probe probe;
  Task task = peer_->make_task(&probe);
  ASSERT_NE(task, nullptr);
  ASSERT_TRUE(static_cast<bool>(*task));
  EXPECT_EQ(probe.alive, 1);
  Task second = task;  // the control block's count, shared by both modules
  EXPECT_EQ(task.use_count(), 2);
  (*second)();
  second.reset();
  EXPECT_EQ(probe.alive, 1);
  task.reset();
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.alive, 0);
  EXPECT_FALSE(probe.last_destroyed_in_peer);
}

TEST_F(CrossModule, TheTestProgramsTaskIsRunAndDestroyedOnThePeersThread) {
  Probe probe;
  Task task = std::make_shared<std::function<void()>>(
      [capture = HostCapture(&probe, peer_)] { ++capture.probe->calls; });
  const uint64_t own_thread = peer_->thread_id();
  peer_->run_task_on_own_thread(std::move(task));
  EXPECT_EQ(probe.calls, 1);
  EXPECT_EQ(probe.alive, 0);
  EXPECT_TRUE(probe.last_destroyed_in_peer);
  EXPECT_NE(probe.last_destroyed_on_thread, own_thread);
}

}  // namespace
}  // namespace cross_module
