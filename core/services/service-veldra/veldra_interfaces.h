// The cloud library's contract: the object that CreateVeldraInstance makes and
// the notifications it sends back. Every record is the caller's and valid only
// during the call that passes it.
#pragma once

#include <cstdint>

#include "veldra_types.h"

namespace Veldra {

// Notifications from the cloud library, on any of its threads, from the cloud
// object's Init until its release. Implemented by the controller; operations it
// does not use keep these empty bodies.
class IVeldraNotify {
 public:
  virtual ~IVeldraNotify() = default;
  virtual void VideoDataCallback(const VideoDataInfo* /*video_data_info*/) {}  // 1
  virtual void AudioDataCallback(const AudioDataInfo* /*audio_data_info*/) {}  // 2
  virtual void StartJobCallback(const JobResult* /*result*/) {}                // 3
  virtual void KeepAliveCallback(const JobResult* /*result*/) {}               // 4
  virtual void EndJobCallback(const JobResult* /*result*/) {}                  // 5
  virtual void EventACallback(const EventAInfo* /*event*/) {}                  // 6
  virtual void SignalHandShakeReady() {}                                       // 7
  virtual void StatsBlockCallback(const int32_t* /*values, eight*/) {}         // 8
  virtual void StatsValueACallback(const int32_t* /*value*/) {}                // 9
  virtual void EventBCallback(const EventBInfo* /*event*/) {}                  // 10
  virtual void StatsValueBCallback(int32_t /*value*/) {}                       // 11
  virtual void StatsValueCCallback(int32_t /*value*/) {}                       // 12
  virtual void StatsValueDCallback(int32_t /*value*/) {}                       // 13
  virtual void StatsValueECallback(int32_t /*value*/) {}                       // 14
  virtual void EventCCallback(int32_t /*value*/) {}                            // 15
  virtual void EventDCallback(int32_t /*value*/) {}                            // 16
  virtual void StatsDoubleACallback(double /*value*/) {}                       // 17
  virtual void StatsDoubleBCallback(double /*value*/) {}                       // 18
};

// The cloud object. Made by the library's CreateVeldraInstance, used by the
// controller on its threads, ended with Release (never deleted).
class IVeldra {
 protected:
  virtual ~IVeldra() = default;  // 0: never called; the object is ended by Release

 public:
  virtual int32_t Init(const VeldraInitConfig* config, IVeldraNotify* notify) = 0;  // 1: 0 = success
  virtual void Release() = 0;                                                        // 2
  virtual int32_t StartJob(const StartJobInfo* info) = 0;                            // 3: 0 = accepted
  virtual int32_t EndJob() = 0;                                                      // 4: 0 = accepted
  virtual void SendVideoPacket(const VideoPacketInfo* packet) = 0;                   // 5
  virtual void SendAudioPacket(const AudioPacketInfo* packet) = 0;                   // 6
  virtual void RequestA(const RequestAInfo* request) = 0;                            // 7
  virtual void RequestB(const RequestBInfo* request) = 0;                            // 8
  virtual void RequestC(const RequestCInfo* request) = 0;                            // 9
  virtual void RequestD(const RequestDInfo* request) = 0;                            // 10
  virtual void RequestE(const RequestEInfo* request) = 0;                            // 11
  virtual void RequestF(int32_t a, int32_t b) = 0;                                   // 12
};

}  // namespace Veldra

// The library's one entry point.
extern "C" {
typedef Veldra::IVeldra* (*CreateVeldraInstanceFunction)();
}
inline constexpr char kCreateVeldraInstanceName[] = "CreateVeldraInstance";
