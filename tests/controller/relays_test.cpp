// The switchboard: pass-through requests to the cloud object, the cloud's
// statistics and events to the host, and the host's encoded packets to the
// cloud object.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "controller_fixture.h"

namespace controller_test {
namespace {

using fake_veldra::FireThread;
using fake_veldra::Notification;
using fake_veldra::NotifyOp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Marks host bytes that must not reach the cloud object. It differs from 0, which the cloud record
// must hold at those places, so a relay that copies the whole record with its padding fails the
// comparison. It also lies above every value Pattern writes here: those end at 40, this is 171.
constexpr uint8_t kNotCopied = 0xab;

// Going through memcpy lets offset be unaligned. The caller must keep offset + sizeof(T) within
// the vector, and names T at the call so that the width written is the field's and not that of the
// literal.
template <typename T>
void PutAt(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof(T));
}

class RelaysTest : public ControllerTest {
 protected:
  // ASSERT_ macros need a function returning void. A failure in here ends only this helper, not
  // the test that called it.
  void Start() {
    ASSERT_NE(Create(), nullptr);
    ASSERT_EQ(InitController(), 0);
  }
  // The controller seen through the interface on which it takes encoded packets, so a test can
  // call it directly, also with a null packet or without a controller Init.
  Core::IDataNotify* data_notify() { return controller_; }
  // Every task posted before has run when this returns.
  void DrainTasks() {
    // Shared with the task: the latch outlives its last use on the pumper.
    auto ran = std::make_shared<fakes::Latch>();
    // Works as a barrier because tasks run in the order they were posted, the same order the event
    // C test relies on.
    peer().PostTask([ran] { ran->CountDown(); });
    EXPECT_TRUE(ran->Wait());
  }
};

// ---------------------------------------------------------------------------
// Pass-through requests
// ---------------------------------------------------------------------------

using SendRecord = std::function<int32_t(Service::IServiceControllerVeldra*, const void*)>;

// One pass-through request. op is the name under which the fake cloud records the call, and send
// hides the record type behind const void* so that requests with different records fit in one
// table. host_bytes and expected have the same length.
struct RequestCase {
  const char* name;
  const char* op;
  SendRecord send;
  std::vector<uint8_t> host_bytes;  // kNotCopied where a byte carries no value
  std::vector<uint8_t> expected;    // what the cloud object receives
};

void PrintTo(const RequestCase& c, std::ostream* os) { *os << c.name; }

// Host bytes 1, 2, 3 ... with kNotCopied at the bytes not listed; the cloud
// gets the listed bytes and 0 elsewhere.
RequestCase Pattern(const char* name, const char* op, SendRecord send, size_t size, std::set<size_t> not_copied) {
  // Both vectors start at the full size and zeroed, so the loop can index them with the same i.
  RequestCase c{name, op, std::move(send), std::vector<uint8_t>(size), std::vector<uint8_t>(size)};
  for (size_t i = 0; i < size; ++i) {
    const bool copied = not_copied.count(i) == 0;
    // Counting from 1 keeps 0 out of the listed bytes, so a field left out by the relay shows up.
    // With size 40 and {13, 14, 15}, byte 12 is 13 on both sides, bytes 13 to 15 are 0xab for the
    // host and 0 for the cloud, and byte 16 is 17 on both sides.
    c.host_bytes[i] = copied ? static_cast<uint8_t>(i + 1) : kNotCopied;
    c.expected[i] = copied ? static_cast<uint8_t>(i + 1) : 0;
  }
  return c;
}

// The member function is a template argument, so the lambda captures nothing, and a Record that
// does not match the method's parameter fails to compile.
template <typename Record, int32_t (Service::IServiceControllerVeldra::*Send)(const Record*)>
SendRecord Sender() {
  return [](Service::IServiceControllerVeldra* controller, const void* bytes) {
    // A null pointer stays null through the cast, which the missing-record test depends on.
    // Otherwise the bytes must be aligned for Record.
    return (controller->*Send)(static_cast<const Record*>(bytes));
  };
}

// Each row runs through both RelaysRequestTest tests, so a new request needs only a row here.
// RequestB is written out by hand because some of its listed bytes are 0, which Pattern cannot
// produce: bytes 1 to 3, 14 and 15 carry the marker, all others must arrive unchanged.
std::vector<RequestCase> RequestCases() {
  using C = Service::IServiceControllerVeldra;
  const uint8_t x = kNotCopied;
  return {
      Pattern("RequestA", "RequestA", Sender<RequestAInfo, &C::SendVeldraRequestA>(), 40, {13, 14, 15}),
      RequestCase{"RequestB", "RequestB", Sender<RequestBInfo, &C::SendVeldraRequestB>(),
                  {1, x, x, x, 5, 0, 0, 0, 6, 0, 0, 0, 7, 8, x, x},
                  {1, 0, 0, 0, 5, 0, 0, 0, 6, 0, 0, 0, 7, 8, 0, 0}},
      Pattern("RequestC", "RequestC", Sender<RequestCInfo, &C::SendVeldraRequestC>(), 12, {}),
      Pattern("RequestD", "RequestD", Sender<RequestDInfo, &C::SendVeldraRequestD>(), 8, {}),
      Pattern("RequestE", "RequestE", Sender<RequestEInfo, &C::SendVeldraRequestE>(), 4, {}),
  };
}

class RelaysRequestTest : public RelaysTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RelaysRequestTest, ListedFieldsAreCopiedForTheCloudObject) {
  const RequestCase& c = GetParam();
  Start();
  // The record is read through a typed pointer, hence the alignment. The 64 bytes must hold the
  // largest row, 40 at present, because the memcpy below takes its length from the row.
  alignas(8) uint8_t host_record[64] = {};
  std::memcpy(host_record, c.host_bytes.data(), c.host_bytes.size());
  EXPECT_EQ(c.send(controller(), host_record), 0);
  const std::vector<fake_veldra::CloudCall> calls = cloud()->CallsOf(c.op);
  ASSERT_EQ(calls.size(), 1u);
  // Comparing vectors checks the record's size as well as its bytes.
  EXPECT_EQ(calls[0].record, c.expected);
  // The request is handed on synchronously on the caller's thread, which is why the calls can be
  // read without waiting.
  EXPECT_EQ(calls[0].thread, std::this_thread::get_id());
}

// The two refusals are separated by their setup: first a null record while the cloud object
// exists, then a valid record while it does not. Request F takes plain values and no record, so
// only the second refusal applies to it.
TEST_P(RelaysRequestTest, MissingRecordAnswers1AndMissingCloudObject8) {
  const RequestCase& c = GetParam();
  Start();
  EXPECT_EQ(c.send(controller(), nullptr), 1);
  EXPECT_THAT(cloud()->CallsOf(c.op), IsEmpty());

  Release();
  cloud()->Reset();
  // Has to be set before Create, since that is where the controller gets its cloud object; the
  // assertion on veldra() confirms that it got none.
  cloud()->SetCreateFails(true);
  ASSERT_NE(Create(), nullptr);
  ASSERT_EQ(peer().veldra(), nullptr);
  alignas(8) uint8_t host_record[64] = {};
  EXPECT_EQ(c.send(controller(), host_record), 8);
  EXPECT_EQ(controller()->SendVeldraRequestF(1, 2), 8);
  EXPECT_THAT(cloud()->CallsOf(c.op), IsEmpty());
  EXPECT_THAT(cloud()->CallsOf("RequestF"), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Cases, RelaysRequestTest, ::testing::ValuesIn(RequestCases()),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RelaysTest, RequestFPassesItsValues) {
  Start();
  // A negative value shows that the sign survives, and 70000 is above 65535, so a cut to 16 bits
  // would be noticed.
  EXPECT_EQ(controller()->SendVeldraRequestF(-3, 70000), 0);
  const std::vector<fake_veldra::CloudCall> calls = cloud()->CallsOf("RequestF");
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].a, -3);
  EXPECT_EQ(calls[0].b, 70000);
}

// ---------------------------------------------------------------------------
// Statistics and events from the cloud
// ---------------------------------------------------------------------------

struct StatCase {
  const char* name;
  Notification notification;
  // The key the host's statistics must receive, written as a literal because it cannot be derived
  // from the order of the operations: ValueB goes to 27 but ValueD to 26.
  int32_t key;
  // Holds integers too; small ones are exact in a double, so comparing with == is sound. is_double
  // tells which kind of report is expected.
  double value;
  bool is_double;
};

void PrintTo(const StatCase& c, std::ostream* os) { *os << c.name; }

class RelaysStatTest : public RelaysTest, public ::testing::WithParamInterface<StatCase> {};

// The keys do not follow the slot order.
TEST_P(RelaysStatTest, ValueIsReportedUnderItsKeyOnTheCloudsThread) {
  const StatCase& c = GetParam();
  Start();
  std::thread::id fired_on;
  ASSERT_TRUE(cloud()->Fire(c.notification, FireThread::kNewThread, &fired_on));
  // Read right after Fire without draining the task pumper, so a relay that posted the value
  // instead of reporting it directly could be missed here and would also fail the thread check.
  const std::vector<fakes::StatReport> reports = host_.statistics().reports();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].key, c.key);
  EXPECT_EQ(reports[0].value, c.value);
  EXPECT_EQ(reports[0].is_double, c.is_double);
  EXPECT_EQ(reports[0].thread, fired_on);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RelaysStatTest,
    ::testing::Values(StatCase{"ValueA", Notification::Int(NotifyOp::kStatsValueA, 7), 23, 7, false},
                      StatCase{"ValueB", Notification::Int(NotifyOp::kStatsValueB, 5), 27, 5, false},
                      StatCase{"ValueC", Notification::Int(NotifyOp::kStatsValueC, 5), 29, 5, false},
                      StatCase{"ValueD", Notification::Int(NotifyOp::kStatsValueD, 5), 26, 5, false},
                      StatCase{"ValueE", Notification::Int(NotifyOp::kStatsValueE, -5), 28, -5, false},
                      StatCase{"DoubleA", Notification::Double(NotifyOp::kStatsDoubleA, 2.5), 35, 2.5, true},
                      StatCase{"DoubleB", Notification::Double(NotifyOp::kStatsDoubleB, 2.5), 34, 2.5, true}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST_F(RelaysTest, StatsBlockReportsKeys15To22InOrder) {
  Start();
  Notification block = Notification::Of(NotifyOp::kStatsBlock);
  // Eight different values, so that swapped slots are noticed: value n belongs under key 14 + n,
  // for example 3 under 17.
  block.block = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_TRUE(cloud()->Fire(block, FireThread::kCallingThread, nullptr));
  std::vector<std::pair<int32_t, double>> reported;
  for (const fakes::StatReport& report : host_.statistics().reports()) {
    EXPECT_FALSE(report.is_double);
    reported.emplace_back(report.key, report.value);
  }
  // ElementsAre checks count and order together, so an extra, missing or reordered report fails.
  EXPECT_THAT(reported, ElementsAre(std::pair(15, 1.0), std::pair(16, 2.0), std::pair(17, 3.0), std::pair(18, 4.0),
                                    std::pair(19, 5.0), std::pair(20, 6.0), std::pair(21, 7.0), std::pair(22, 8.0)));
}

TEST_F(RelaysTest, MissingRecordsAndEventDReachNobody) {
  Start();
  // Drops whatever the start logged, so the final check sees only lines caused by the
  // notifications below.
  log_.Clear();
  for (NotifyOp op : {NotifyOp::kStatsBlock, NotifyOp::kStatsValueA, NotifyOp::kEventA, NotifyOp::kEventB}) {
    Notification notification = Notification::Of(op);
    notification.null_record = true;
    ASSERT_TRUE(cloud()->Fire(notification, FireThread::kCallingThread, nullptr));
  }
  ASSERT_TRUE(cloud()->Fire(Notification::Int(NotifyOp::kEventD, 4), FireThread::kCallingThread, nullptr));
  // A notification sent through the task pumper would arrive later. Without this wait the checks
  // for emptiness could pass before it came.
  DrainTasks();
  EXPECT_THAT(host_.statistics().reports(), IsEmpty());
  EXPECT_THAT(notify_.notifications(), IsEmpty());
  EXPECT_TRUE(log_.lines().empty());
}

// Events A and B reach the sink at once on the cloud's thread, as copies.
TEST_F(RelaysTest, EventsAAndBArriveOnTheCallingThread) {
  Start();
  Notification a = Notification::Of(NotifyOp::kEventA);
  a.event_a = EventAInfo{3, -4};
  Notification b = Notification::Of(NotifyOp::kEventB);
  b.event_b = EventBInfo{9, 10, -11};
  std::thread::id a_thread;
  std::thread::id b_thread;
  ASSERT_TRUE(cloud()->Fire(a, FireThread::kNewThread, &a_thread));
  ASSERT_TRUE(cloud()->Fire(b, FireThread::kNewThread, &b_thread));
  // No wait is needed: both events must have reached the sink by the time Fire returns.
  const std::vector<fakes::ControllerNotification> received = notify_.notifications();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].op, "OnEventA");
  EXPECT_EQ(received[0].thread, a_thread);
  EXPECT_EQ(received[0].event_a.value_a, 3);
  EXPECT_EQ(received[0].event_a.value_b, -4);
  EXPECT_EQ(received[1].op, "OnEventB");
  EXPECT_EQ(received[1].thread, b_thread);
  EXPECT_EQ(received[1].event_b.value_a, 9);
  EXPECT_EQ(received[1].event_b.value_b, 10);
  EXPECT_EQ(received[1].event_b.value_c, -11);
}

// Event C goes through the task pumper, in order with the job results.
TEST_F(RelaysTest, EventCArrivesOnTheTaskPumperInOrderWithJobResults) {
  Start();
  // Event C alternates with job results, so an event taking a different route could overtake a
  // result or fall behind it. The values 1, 2, 3 also tell the three events apart.
  const std::vector<Notification> sequence = {
      Notification::Job(NotifyOp::kStartJob, 0, "ok"), Notification::Int(NotifyOp::kEventC, 1),
      Notification::Job(NotifyOp::kKeepAlive, 0, "alive"), Notification::Int(NotifyOp::kEventC, 2),
      Notification::Job(NotifyOp::kEndJob, 0, "done"), Notification::Int(NotifyOp::kEventC, 3)};
  for (const Notification& notification : sequence) {
    ASSERT_TRUE(cloud()->Fire(notification, FireThread::kCallingThread, nullptr));
  }
  // Delivery happens on another thread, so the test waits for the full count. Being an ASSERT, it
  // also guards the use of received[0] below.
  ASSERT_TRUE(notify_.WaitForCount(sequence.size()));
  const std::vector<fakes::ControllerNotification> received = notify_.notifications();
  std::vector<std::string> ops;
  std::vector<int32_t> values;
  for (const fakes::ControllerNotification& n : received) {
    ops.push_back(n.op);
    if (n.op == "OnEventC") values.push_back(n.value);
    // One common thread for all six is what keeps them in order; the last check shows that it is
    // not the thread that fired them.
    EXPECT_EQ(n.thread, received[0].thread);
  }
  EXPECT_THAT(ops, ElementsAre("OnStartJobResult", "OnEventC", "OnKeepAliveResult", "OnEventC", "OnEndJobResult",
                               "OnEventC"));
  EXPECT_THAT(values, ElementsAre(1, 2, 3));
  EXPECT_NE(received[0].thread, std::this_thread::get_id());
}

// The callbacks are called directly on a controller that was created but not initialised. Events A
// and B would reach a sink at once and event C through the pumper, so the queue is drained before
// checking that nothing came.
TEST_F(RelaysTest, EventsNeedTheSink) {
  ASSERT_NE(Create(), nullptr);  // no controller Init: no sink
  const EventAInfo a{1, 2};
  const EventBInfo b{1, 2, 3};
  cloud_notify()->EventACallback(&a);
  cloud_notify()->EventBCallback(&b);
  cloud_notify()->EventCCallback(5);
  DrainTasks();
  EXPECT_THAT(notify_.notifications(), IsEmpty());
}

// ---------------------------------------------------------------------------
// The host's encoded packets
// ---------------------------------------------------------------------------

// A host packet with a value in every field the relays read, and junk in
// the others.
EncodedVideoPacket HostPacket(std::vector<uint8_t>& payload) {
  EncodedVideoPacket packet;
  // Must come before the assignments. Fields not set below keep the non-zero 0x5c, so a relay that
  // copies one of them into the cloud's record breaks the comparison with a record that expects 0
  // there.
  std::memset(static_cast<void*>(&packet), 0x5c, sizeof(packet));
  // The packet only points into payload, which must outlive it and must not be resized while it is
  // in use.
  packet.data = payload.data();
  packet.size = static_cast<uint32_t>(payload.size());
  // Every byte of the three 64-bit values is different, so swapped fields, a lost upper half or a
  // wrong offset all show up.
  packet.pts = 0x1112131415161718;
  packet.dts = 0x2122232425262728;
  packet.frame_flags = 0x31;
  packet.capture_time = 0x4142434445464748;
  return packet;
}

// Starts from zeros, so alignment bytes and unlisted fields are expected to be 0. offsetof keeps
// it valid for 4-byte and 8-byte pointers. The data pointer itself is compared: the cloud is given
// the host's buffer, not a copy.
std::vector<uint8_t> ExpectedVideoRecord(const EncodedVideoPacket& packet) {
  std::vector<uint8_t> bytes(sizeof(VideoPacketInfo), 0);
  PutAt<int32_t>(bytes, offsetof(VideoPacketInfo, frame_flags), packet.frame_flags);
  PutAt<uint8_t*>(bytes, offsetof(VideoPacketInfo, data), packet.data);
  PutAt<uint32_t>(bytes, offsetof(VideoPacketInfo, size), packet.size);
  PutAt<int64_t>(bytes, offsetof(VideoPacketInfo, pts), packet.pts);
  PutAt<int64_t>(bytes, offsetof(VideoPacketInfo, dts), packet.dts);
  PutAt<int64_t>(bytes, offsetof(VideoPacketInfo, capture_time), packet.capture_time);
  return bytes;
}

// The audio record takes neither dts nor frame_flags from the packet.
std::vector<uint8_t> ExpectedAudioRecord(const EncodedVideoPacket& packet) {
  std::vector<uint8_t> bytes(sizeof(AudioPacketInfo), 0);
  PutAt<uint8_t*>(bytes, offsetof(AudioPacketInfo, data), packet.data);
  PutAt<uint32_t>(bytes, offsetof(AudioPacketInfo, size), packet.size);
  PutAt<int64_t>(bytes, offsetof(AudioPacketInfo, pts), packet.pts);
  PutAt<int64_t>(bytes, offsetof(AudioPacketInfo, capture_time), packet.capture_time);
  return bytes;
}

TEST_F(RelaysTest, HostPacketsReachTheCloudWhetherOrNotAJobRuns) {
  Start();
  std::vector<uint8_t> payload = {9, 8, 7, 6, 5};
  const EncodedVideoPacket packet = HostPacket(payload);
  // Delivered before any StartJob; the same packet goes out again once the job runs, and both
  // video records must be identical.
  ASSERT_EQ(host_.data_source().DeliverVideo(packet), 1u);
  ASSERT_EQ(host_.data_source().DeliverAudio(packet), 1u);

  StartJobArgs args{};
  args.values[0] = 1;
  ASSERT_EQ(controller()->StartJob(&args), 0);
  ASSERT_TRUE(cloud()->Fire(Notification::Job(NotifyOp::kStartJob, 0, "ok"), FireThread::kCallingThread, nullptr));
  ASSERT_TRUE(peer().job_started());
  ASSERT_EQ(host_.data_source().DeliverVideo(packet), 1u);

  const std::vector<fake_veldra::CloudCall> video = cloud()->CallsOf("SendVideoPacket");
  ASSERT_EQ(video.size(), 2u);
  for (const fake_veldra::CloudCall& call : video) {
    EXPECT_EQ(call.record, ExpectedVideoRecord(packet));
    EXPECT_EQ(call.payload, payload);
    EXPECT_EQ(call.thread, std::this_thread::get_id());
  }
  // With 4-byte pointers, flags, data and size fill bytes 0 to 11, and the 8-byte pts starts at
  // 16. The gap from 12 to 15 must be zeroed, not left with stale memory.
  if (sizeof(void*) == 4) {
    EXPECT_EQ(std::vector<uint8_t>(video[0].record.begin() + 12, video[0].record.begin() + 16),
              std::vector<uint8_t>(4, 0));
  }
  const std::vector<fake_veldra::CloudCall> audio = cloud()->CallsOf("SendAudioPacket");
  ASSERT_EQ(audio.size(), 1u);
  EXPECT_EQ(audio[0].record, ExpectedAudioRecord(packet));
  EXPECT_EQ(audio[0].payload, payload);
}

// As with the requests, each condition is tested alone: a null packet with a cloud object, then a
// valid packet without one. The methods return nothing, so the recorded calls and the log are the
// evidence.
TEST_F(RelaysTest, PacketRelaysNeedAPacketAndACloudObject) {
  Start();
  data_notify()->OnVideoOriginData(nullptr);
  data_notify()->OnAudioOriginData(nullptr);
  EXPECT_THAT(cloud()->CallsOf("SendVideoPacket"), IsEmpty());
  EXPECT_THAT(cloud()->CallsOf("SendAudioPacket"), IsEmpty());

  Release();
  cloud()->Reset();
  cloud()->SetCreateFails(true);
  ASSERT_NE(Create(), nullptr);
  std::vector<uint8_t> payload = {1};
  const EncodedVideoPacket packet = HostPacket(payload);
  data_notify()->OnVideoOriginData(&packet);
  data_notify()->OnAudioOriginData(&packet);
  EXPECT_THAT(cloud()->CallsOf("SendVideoPacket"), IsEmpty());
  EXPECT_THAT(cloud()->CallsOf("SendAudioPacket"), IsEmpty());
  // Leaving out the first letter matches both spellings, with a capital or a small e. It tells a
  // relay that returned early from one that went on and ended in a logged exception.
  EXPECT_TRUE(log_.LinesContaining(L"xception").empty());
}

}  // namespace
}  // namespace controller_test
