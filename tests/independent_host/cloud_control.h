// What the independent cloud library shows its test, beside the contract's
// one entry point: its call record and a thread of its own on which the test
// fires notifications into the plug-in.
#pragma once

#include "contract.h"
#include "recorder.h"

namespace ihost {

class CloudControl {
 public:
  virtual ~CloudControl() = default;
  virtual Recorder* Record() = 0;
  // The notification sink handed to the last cloud object's Init (null before).
  virtual Veldra::IVeldraNotify* Notify() = 0;
  // Runs `work` on a new thread of the cloud library and waits for it at most
  // `seconds`; false when it did not finish in time.
  virtual bool RunOnCloudThread(void (*work)(void* context), void* context, double seconds) = 0;
  // Results the next cloud object calls answer with.
  virtual void SetResults(int32_t init_result, int32_t start_result, int32_t end_result) = 0;
  // Objects made and not yet released.
  virtual int32_t LiveObjects() = 0;
};

}  // namespace ihost

// Exported by the independent cloud library next to CreateVeldraInstance.
extern "C" {
typedef ihost::CloudControl* (*IhostCloudControlFunction)();
}
