// The plug-in's host-facing contracts: the service and provider that the host
// registers, the controller object and its operations, and the host's
// notification sink. Operations stand in slot order; slot 0 is the virtual
// destructor. Texts returned are static narrow strings the caller must not free.
#pragma once

#include <cstdint>
#include <functional>

#include "host_interfaces.h"
#include "host_types.h"
#include "veldra_types.h"
#include "video_frame_types.h"

namespace Service {
class IServiceObject;
}

namespace Core {

// A factory of controllers. Owned by the service that made it; called on the
// host's thread. Each Create returns a new controller that the host owns and
// ends with its Release.
class IProvider {
 public:
  virtual ~IProvider() = default;
  virtual const char* GetId() = 0;                                        // 1
  virtual const char* GetName() = 0;                                      // 2
  virtual int32_t GetProviderKind() = 0;                                  // 3
  virtual const char* GetDisplayName() = 0;                               // 4
  virtual int32_t GetValueA() = 0;                                        // 5
  virtual void Release() = 0;                                             // 6
  virtual Service::IServiceObject* Create(int32_t first, int32_t second) = 0;  // 7
  virtual int32_t GetKind() = 0;                                          // 8
};

// Base of the plug-in's providers.
class ServiceProvider : public IProvider {
 public:
  ~ServiceProvider() override = default;
};

}  // namespace Core

namespace Service {

// The service the host gets from GetLiveService. The host owns it and ends it
// with Release; the service owns its provider. Called on the host's thread.
class IService {
 public:
  virtual ~IService() = default;
  virtual bool Init(orvane::IHostContext* host_context) = 0;  // 1
  virtual void Release() = 0;                                  // 2
  virtual Core::IProvider* GetProvider(int32_t index) = 0;     // 3: owned by the service
  virtual int32_t GetKind() = 0;                               // 4
  virtual const char* GetId() = 0;                             // 5
  virtual const char* GetName() = 0;                           // 6
  virtual const char* GetDisplayName() = 0;                    // 7
  virtual const char* GetVersion() = 0;                        // 8
  virtual const char* GetDescription() = 0;                    // 9
};

// Base of every controller interface.
class IServiceController {
 public:
  virtual ~IServiceController() = default;
};

// The host's notification sink, given to the controller's Init. The plug-in
// calls OnEventA, OnEventB, OnVideoData and OnAudioData on the cloud library's
// threads and every other operation on its task pumper's thread. Records are
// valid only during the call.
class IServiceControllerVeldraNotify {
 public:
  virtual ~IServiceControllerVeldraNotify() = default;
  virtual void OnVideoData(const VideoDataNotifyInfo* info) = 0;  // 1
  virtual void OnAudioData(const AudioDataInfo* info) = 0;        // 2
  virtual void OnStartJobResult(const JobResult* result) = 0;     // 3
  virtual void OnKeepAliveResult(const JobResult* result) = 0;    // 4
  virtual void OnEndJobResult(const JobResult* result) = 0;       // 5
  virtual void OnEventA(const EventAInfo* event) = 0;             // 6
  virtual void OnHandShakeReady() = 0;                            // 7
  virtual void OnEventB(const EventBInfo* event) = 0;             // 8
  virtual void OnEventC(int32_t value) = 0;                       // 9
  virtual void OnEncoderKind(int32_t kind) = 0;                   // 10
};

// The controller's operations, called on the host's threads. Integer results
// are 0 (success or nothing to do), 1 (invalid argument) or 8 (a required
// object is missing or a step failed). Records are the host's, read during the
// call only.
class IServiceControllerVeldra : public IServiceController {
 public:
  virtual int32_t Init(const VeldraInitArgs* args, IServiceControllerVeldraNotify* notify) = 0;  // 1
  virtual int32_t ChangeWindowInfo(const WindowInfo* window_info) = 0;                           // 2
  virtual int32_t StartJob(const StartJobArgs* args) = 0;                                        // 3
  virtual int32_t EndJob() = 0;                                                                  // 4
  virtual int32_t SendVeldraRequestA(const RequestAInfo* request) = 0;                           // 5
  virtual int32_t SendVeldraRequestB(const RequestBInfo* request) = 0;                           // 6
  virtual int32_t SendVeldraRequestC(const RequestCInfo* request) = 0;                           // 7
  virtual int32_t SendVeldraRequestD(const RequestDInfo* request) = 0;                           // 8
  virtual int32_t SendVeldraRequestE(const RequestEInfo* request) = 0;                           // 9
  virtual int32_t SendVeldraRequestF(int32_t a, int32_t b) = 0;                                  // 10
  virtual int32_t SetVirtualCameraVideoType(int32_t type) = 0;                                   // 11
  virtual int32_t GetVirtualCameraVideoType() = 0;                                               // 12
  virtual int32_t SendVirtualCameraVideo(const VideoFrameData* video_frame_data) = 0;            // 13
  virtual int32_t SendVeldraVideo(const VideoFrameData* video_frame_data, bool to_virtual_camera) = 0;  // 14
  virtual int32_t SetAppletVideoEnabled(bool enabled) = 0;                                       // 15
  virtual bool GetAppletVideoEnabled() = 0;                                                      // 16
};

// The controller as an object of the host: initialised and released through
// this interface, which also leads to the controller operations.
class IServiceObject {
 public:
  virtual ~IServiceObject() = default;
  virtual bool Init() = 0;                                            // 1
  virtual void Release() = 0;                                         // 2
  virtual const char* GetName() = 0;                                  // 3
  virtual int32_t GetKind() = 0;                                      // 4
  virtual int32_t GetValueA() = 0;                                    // 5
  virtual bool CheckA() = 0;                                          // 6
  virtual void SetValueA(int32_t value) = 0;                          // 7
  virtual int32_t GetValueB() = 0;                                    // 8
  virtual int64_t AddCallback(std::function<void()> callback) = 0;    // 9
  virtual bool RemoveCallback(int64_t id) = 0;                        // 10
  virtual IServiceController* QueryController(int32_t kind) = 0;      // 11
};

}  // namespace Service
