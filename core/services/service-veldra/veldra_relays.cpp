// The switchboard between host and cloud library: pass-through requests, the
// applet video flag, the cloud's statistics and events, the host's encoded
// packets, and the rate measurements that every path reports.
#include <cstring>

#include "veldra.h"
#include "veldra_counters.h"
#include "veldra_log.h"

namespace Service {

namespace counters {

veldra_log::CountedMessage virtual_camera_loss(100);
veldra_log::CountedMessage virtual_camera_send_failure(100);
veldra_log::CountedMessage virtual_camera_rejected(100);
veldra_log::CountedMessage cloud_frame_loss(100);
veldra_log::CountedMessage cloud_rejected(100);
veldra_log::CountedMessage encode_failure(1000);
veldra_log::CountedMessage pull_rejected(100);
veldra_log::CountedMessage call_after_release(100);
PullRateLog pull_video_rate;
PullRateLog pull_audio_rate;

// Measures the mean time between calls over a run of 1001 calls. The two outputs are written only
// when the result is true, so callers must not read them otherwise.
bool PullRateLog::Tick(int64_t* average_interval_ms, int32_t* frames_per_second) {
  if (!started_.load()) {
    // The first call sets the time from which the first report measures.
    std::lock_guard<std::mutex> lock(start_mutex_);
    // Tested again under the lock: a second thread that was waiting here would otherwise move the
    // start time set by the first.
    if (!started_.load()) {
      // The time is stored before the flag, so a thread that sees started_ set and skips the lock
      // also finds a valid start time.
      last_report_ms_.store(GetStartupElapsedTimeMilliSecond());
      started_.store(true);
    }
  }
  // fetch_add returns the count before the addition; adding 1 gives this call its own number in
  // the run.
  const uint32_t calls = calls_.fetch_add(1) + 1;
  if (calls <= 1000) return false;
  const int64_t now_ms = GetStartupElapsedTimeMilliSecond();
  // With 1001 calls in 40040 ms the average is 40 ms and the rate 25 fps. Fractions are cut off,
  // and an average below 1 ms reports 0 fps rather than dividing by zero.
  const double average = static_cast<double>(now_ms - last_report_ms_.load()) / static_cast<double>(calls);
  *average_interval_ms = static_cast<int64_t>(average);
  *frames_per_second =
      *average_interval_ms > 0 ? static_cast<int32_t>(1000.0 / static_cast<double>(*average_interval_ms)) : 0;
  // The next run is measured from this report, not from the first call.
  last_report_ms_.store(now_ms);
  calls_.store(0);
  return true;
}

void PullRateLog::ResetForTesting() {
  std::lock_guard<std::mutex> lock(start_mutex_);
  calls_.store(0);
  last_report_ms_.store(0);
  // With the flag cleared, the next Tick takes a new start time, so the zero stored above is not
  // measured from.
  started_.store(false);
}

}  // namespace counters

void ServiceVeldra::ResetProcessCountersForTesting() {
  for (veldra_log::CountedMessage* counter :
       {&counters::virtual_camera_loss, &counters::virtual_camera_send_failure, &counters::virtual_camera_rejected,
        &counters::cloud_frame_loss, &counters::cloud_rejected, &counters::encode_failure,
        &counters::pull_rejected, &counters::call_after_release}) {
    counter->ResetForTesting();
  }
  counters::pull_video_rate.ResetForTesting();
  counters::pull_audio_rate.ResetForTesting();
}

namespace {

using veldra_log::CatchAll;
using veldra_log::kSourceVeldra;

// Statistic keys of the values the cloud library reports.
constexpr int32_t kStatsBlockFirstKey = 15;  // 15 to 22
// The keys do not follow the letters: value D is 26 and value B is 27, double A is 35 and double B
// is 34. Keep each number with its own callback.
constexpr int32_t kStatsValueAKey = 23;
constexpr int32_t kStatsValueBKey = 27;
constexpr int32_t kStatsValueCKey = 29;
constexpr int32_t kStatsValueDKey = 26;
constexpr int32_t kStatsValueEKey = 28;
constexpr int32_t kStatsDoubleAKey = 35;
constexpr int32_t kStatsDoubleBKey = 34;

// Builds the cloud's packet record from a host packet; only these bytes of the
// packet are read.
VideoPacketInfo ToVideoPacketInfo(const EncodedVideoPacket& packet) {
  // The record takes over the data pointer, not the bytes behind it, so it is usable only as long
  // as the packet's data is.
  VideoPacketInfo info;
  ZeroRecordBytes(info);
  info.frame_flags = packet.frame_flags;
  info.data = packet.data;
  info.size = packet.size;
  info.pts = packet.pts;
  info.dts = packet.dts;
  info.capture_time = packet.capture_time;
  return info;
}

// The audio record is filled without frame flags or a decoding time.
AudioPacketInfo ToAudioPacketInfo(const EncodedVideoPacket& packet) {
  AudioPacketInfo info;
  ZeroRecordBytes(info);
  info.data = packet.data;
  info.size = packet.size;
  info.pts = packet.pts;
  info.capture_time = packet.capture_time;
  return info;
}

}  // namespace

// Each record for the cloud object is a stack copy zeroed in place, so that
// bytes that carry no value are not the caller's. (A zeroed record returned
// by value is copied member by member by the optimiser, padding left out.)

VideoPacketInfo MakeVideoPacketInfo(const EncodedVideoPacket& packet) { return ToVideoPacketInfo(packet); }

// --- Pass-through requests. A missing record is an invalid argument. ---

int32_t ServiceVeldra::SendVeldraRequestA(const RequestAInfo* request) {
  return CatchAll(kSourceVeldra, "Service::ServiceVeldra::SendVeldraRequestA", 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease("Service::ServiceVeldra::SendVeldraRequestA");
      return 8;
    }
    if (veldra_ == nullptr) return 8;
    if (request == nullptr) return 1;
    RequestAInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = request->value_a;
    copy.value_b = request->value_b;
    copy.value_c = request->value_c;
    copy.value_d = request->value_d;
    std::memcpy(copy.block, request->block, sizeof(copy.block));
    copy.value_e = request->value_e;
    copy.value_f = request->value_f;
    veldra_->RequestA(&copy);
    return 0;
  });
}

int32_t ServiceVeldra::SendVeldraRequestB(const RequestBInfo* request) {
  return CatchAll(kSourceVeldra, "Service::ServiceVeldra::SendVeldraRequestB", 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease("Service::ServiceVeldra::SendVeldraRequestB");
      return 8;
    }
    if (veldra_ == nullptr) return 8;
    if (request == nullptr) return 1;
    RequestBInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = request->value_a;
    copy.value_b = request->value_b;
    copy.value_c = request->value_c;
    copy.value_d = request->value_d;
    copy.value_e = request->value_e;
    veldra_->RequestB(&copy);
    return 0;
  });
}

int32_t ServiceVeldra::SendVeldraRequestC(const RequestCInfo* request) {
  return CatchAll(kSourceVeldra, "Service::ServiceVeldra::SendVeldraRequestC", 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease("Service::ServiceVeldra::SendVeldraRequestC");
      return 8;
    }
    if (veldra_ == nullptr) return 8;
    if (request == nullptr) return 1;
    RequestCInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = request->value_a;
    copy.value_b = request->value_b;
    copy.value_c = request->value_c;
    veldra_->RequestC(&copy);
    return 0;
  });
}

int32_t ServiceVeldra::SendVeldraRequestD(const RequestDInfo* request) {
  return CatchAll(kSourceVeldra, "Service::ServiceVeldra::SendVeldraRequestD", 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease("Service::ServiceVeldra::SendVeldraRequestD");
      return 8;
    }
    if (veldra_ == nullptr) return 8;
    if (request == nullptr) return 1;
    RequestDInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = request->value_a;
    copy.value_b = request->value_b;
    veldra_->RequestD(&copy);
    return 0;
  });
}

int32_t ServiceVeldra::SendVeldraRequestE(const RequestEInfo* request) {
  return CatchAll(kSourceVeldra, "Service::ServiceVeldra::SendVeldraRequestE", 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease("Service::ServiceVeldra::SendVeldraRequestE");
      return 8;
    }
    if (veldra_ == nullptr) return 8;
    if (request == nullptr) return 1;
    RequestEInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = request->value_a;
    veldra_->RequestE(&copy);
    return 0;
  });
}

int32_t ServiceVeldra::SendVeldraRequestF(int32_t a, int32_t b) {
  return CatchAll(kSourceVeldra, "Service::ServiceVeldra::SendVeldraRequestF", 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease("Service::ServiceVeldra::SendVeldraRequestF");
      return 8;
    }
    if (veldra_ == nullptr) return 8;
    veldra_->RequestF(a, b);
    return 0;
  });
}

int32_t ServiceVeldra::SetAppletVideoEnabled(bool enabled) {
  // Needs no cloud object and so cannot fail. VideoDataCallback reads the flag for each usable
  // frame, so a change takes effect with the next one; the host's sink and the virtual camera do
  // not depend on it.
  applet_video_enabled_.store(enabled);
  return 0;
}

bool ServiceVeldra::GetAppletVideoEnabled() { return applet_video_enabled_.load(); }

// --- Cloud events and statistics. ---

void ServiceVeldra::EventACallback(const EventAInfo* event) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::EventACallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify == nullptr || event == nullptr) return;
    EventAInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = event->value_a;
    copy.value_b = event->value_b;
    notify->OnEventA(&copy);
  });
}

void ServiceVeldra::EventBCallback(const EventBInfo* event) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::EventBCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify == nullptr || event == nullptr) return;
    EventBInfo copy;
    ZeroRecordBytes(copy);
    copy.value_a = event->value_a;
    copy.value_b = event->value_b;
    copy.value_c = event->value_c;
    notify->OnEventB(&copy);
  });
}

void ServiceVeldra::EventCCallback(int32_t value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::EventCCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify == nullptr) return;
    PostTask([notify, value] { notify->OnEventC(value); });
  });
}

void ServiceVeldra::StatsBlockCallback(const int32_t* values) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsBlockCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (values == nullptr || statistics_ == nullptr) return;
    for (int32_t i = 0; i < 8; ++i) statistics_->ReportIntStat(kStatsBlockFirstKey + i, values[i]);
  });
}

void ServiceVeldra::StatsValueACallback(const int32_t* value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsValueACallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (value != nullptr && statistics_ != nullptr) statistics_->ReportIntStat(kStatsValueAKey, *value);
  });
}

void ServiceVeldra::StatsValueBCallback(int32_t value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsValueBCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (statistics_ != nullptr) statistics_->ReportIntStat(kStatsValueBKey, value);
  });
}

void ServiceVeldra::StatsValueCCallback(int32_t value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsValueCCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (statistics_ != nullptr) statistics_->ReportIntStat(kStatsValueCKey, value);
  });
}

void ServiceVeldra::StatsValueDCallback(int32_t value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsValueDCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (statistics_ != nullptr) statistics_->ReportIntStat(kStatsValueDKey, value);
  });
}

void ServiceVeldra::StatsValueECallback(int32_t value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsValueECallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (statistics_ != nullptr) statistics_->ReportIntStat(kStatsValueEKey, value);
  });
}

void ServiceVeldra::StatsDoubleACallback(double value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsDoubleACallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (statistics_ != nullptr) statistics_->ReportDoubleStat(kStatsDoubleAKey, value);
  });
}

void ServiceVeldra::StatsDoubleBCallback(double value) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::StatsDoubleBCallback", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (statistics_ != nullptr) statistics_->ReportDoubleStat(kStatsDoubleBKey, value);
  });
}

// --- Host data notifications, relayed to the cloud object. ---

void ServiceVeldra::OnAudioOriginData(const EncodedVideoPacket* packet) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::OnAudioOriginData", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (veldra_ == nullptr || packet == nullptr) return;
    const AudioPacketInfo info = ToAudioPacketInfo(*packet);
    veldra_->SendAudioPacket(&info);
  });
}

void ServiceVeldra::OnVideoOriginData(const EncodedVideoPacket* packet) {
  CatchAll(kSourceVeldra, "Service::ServiceVeldra::OnVideoOriginData", [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (veldra_ == nullptr || packet == nullptr) return;
    const VideoPacketInfo info = ToVideoPacketInfo(*packet);
    veldra_->SendVideoPacket(&info);
  });
}

// --- Rate measurements. ---

bool ServiceVeldra::UpdateFps(FpsCalcState& state, double* value) {
  // One mutex guards all rate records, because the capture, worker and pull paths update them from
  // their own threads. The value is meaningful only when the result is true.
  std::lock_guard<std::mutex> lock(rate_records_mutex_);
  return FpsCalc(&state.counter, &state.time, value);
}

bool ServiceVeldra::UpdatePerTime(PerTimeCalcState& state, int64_t elapsed_ms, double* value) {
  std::lock_guard<std::mutex> lock(rate_records_mutex_);
  // The sample is added before the calculation, so a report made by this call already includes it.
  state.accumulated_ms += elapsed_ms;
  return PerTimeCalc(&state.counter, &state.accumulated_ms, &state.time, value);
}

void ServiceVeldra::ReportStat(int32_t key, double value) {
  if (statistics_ != nullptr) statistics_->ReportDoubleStat(key, value);
}

void ServiceVeldra::CountFps(FpsCalcState& state, int32_t key) {
  double value = 0.0;
  // UpdateFps has released the mutex by now, so a slow statistics sink does not hold up other
  // threads that are counting.
  if (UpdateFps(state, &value)) ReportStat(key, value);
}

void ServiceVeldra::AddPerTime(PerTimeCalcState& state, int64_t elapsed_ms, int32_t key) {
  double value = 0.0;
  // Most samples only accumulate; the sink is called just when the calculation yields a value.
  if (UpdatePerTime(state, elapsed_ms, &value)) ReportStat(key, value);
}

void ServiceVeldra::ZeroRateRecordsForJobStart() {
  // Held over the whole reset, so no thread can update a record between the first one cleared and
  // the last.
  std::lock_guard<std::mutex> lock(rate_records_mutex_);
  for (FpsCalcState* state : {&push_video_fps_calc_, &pull_video_fps_calc_, &pull_audio_fps_calc_,
                              &virtual_camera_send_fps_calc_, &push_video_input_fps_calc_}) {
    *state = FpsCalcState{};
  }
  // The key-44 record carries its state from one job to the next.
  for (PerTimeCalcState* state :
       {&push_encode_time_calc_, &push_convert_time_calc_, &camera_process_time_calc_, &pull_convert_time_calc_,
        &push_send_delay_calc_, &camera_frame_delay_calc_, &pull_applet_delay_calc_,
        &pull_virtual_camera_delay_calc_}) {
    *state = PerTimeCalcState{};
  }
  // Zero means that no frame has been seen yet, so each job start begins a new warm-up in
  // PullStreamWarmedUp.
  pull_first_frame_time_ = 0;
}

// The first call after a job start records its time, and the result turns true more than 2000 ms
// later. With a first frame at 5000, a clock reading of 7000 still gives false and 7001 gives
// true. FormatYUVToVirtualCamera uses this to keep early frames out of the stream delay.
bool ServiceVeldra::PullStreamWarmedUp(int64_t now_ms) {
  constexpr uint64_t kWarmUpMs = 2000;
  std::lock_guard<std::mutex> lock(rate_records_mutex_);
  if (pull_first_frame_time_ == 0) pull_first_frame_time_ = now_ms;
  // The clock is read again after taking the lock, so time spent waiting for it counts towards the
  // warm-up.
  const int64_t later_ms = GetStartupElapsedTimeMilliSecond();
  return static_cast<uint64_t>(later_ms) > static_cast<uint64_t>(pull_first_frame_time_) + kWarmUpMs;
}

}  // namespace Service
