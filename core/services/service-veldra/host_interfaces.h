// The host core's objects as the plug-in uses them. The host owns every object
// here; the plug-in borrows them and ends only those it is told to release.
// Operations stand in slot order (slot 0 is the virtual destructor); a slot the
// plug-in never calls is kept by a placeholder with an empty body, so that each
// named operation keeps the slot the host gives it.
#pragma once

#include <cstdint>

#include "host_types.h"
#include "video_frame_types.h"

#define VELDRA_RESERVED_SLOT(n) \
  virtual void ReservedSlot##n() {}

namespace Core {
class IDataNotify;
class Encoder;
}  // namespace Core

namespace orvane {

// Identifiers of the objects that the host context hands out.
enum HostObjectId : int32_t {
  kHostObjectEncoderFactory = 4,
  kHostObjectVideoConfigSource = 6,
  kHostObjectSceneManager = 8,
  kHostObjectDisplayManager = 10,
  kHostObjectStatistics = 11,
  kHostObjectOperatorManager = 12,
  kHostObjectDataSource = 13,
};

// Kinds of operator that the operator manager hands out.
enum OperatorKind : int32_t {
  kOperatorKindApplet = 0,
  kOperatorKindStreamOutput = 15,
};

// The host context, given to the service's Init. Called on the host's threads;
// the objects it returns stay the host's and live as long as the host.
// GetHostObject gives an object of no common type: the object an identifier
// names is the interface below that goes with that identifier (4
// Core::IEncoderFactory, 6 IVideoConfigSource, 8 ISceneManager, 11
// IStatistics, 12 IOperatorManager, 13 IDataSource), and the plug-in converts
// the pointer to it without a run-time check. Object 10, the display manager,
// is only tested for presence and never used.
class IHostContext {
 public:
  virtual ~IHostContext() = default;
  virtual void* GetHostObject(int32_t id) = 0;  // 1: null when absent
};

// An operator made by the operator manager; the caller releases it.
class IOperator {
 public:
  virtual ~IOperator() = default;
  virtual void Release() = 0;  // 1
};

// Host object 12. Called during the controller's initialisation.
class IOperatorManager {
 public:
  virtual ~IOperatorManager() = default;
  VELDRA_RESERVED_SLOT(1)
  VELDRA_RESERVED_SLOT(2)
  VELDRA_RESERVED_SLOT(3)
  // Caller releases. The plug-in converts the answer at run time to
  // IStreamOutputOperator (kind 15) or IAppletOperator (kind 0). That
  // conversion starts from the static type returned here: Itanium and MSVC
  // run-time type information find a class by its name, so a host's operator
  // must derive publicly from a class named orvane::IOperator as well as
  // from the target class. The return type is part of the binary contract,
  // not only its slot.
  virtual IOperator* GetOperator(int32_t kind) = 0;  // 4
};

// An output item of a stream output operator; the caller releases it.
class IOutputItem {
 public:
  virtual ~IOutputItem() = default;
  virtual void Release() = 0;  // 1
};

// Operator of kind 15: hands out the output items.
class IStreamOutputOperator : public IOperator {
 public:
  VELDRA_RESERVED_SLOT(2)
  // Caller releases. Item 3 is converted at run time to
  // IStreamOutputVirtualCameraItem from this static type: as for
  // GetOperator, a host's item must derive from a class named
  // orvane::IOutputItem, whose name the run-time type information compares.
  virtual IOutputItem* GetOutputItem(int32_t index) = 0;  // 3
};

// The host's virtual camera output. StartOutput/StopOutput come from the
// host's calling thread; SendVideoFrame from the plug-in's workers and from
// the cloud library's thread, one call at a time. The frame's planes are the
// plug-in's and valid only during the call.
class IStreamOutputVirtualCameraItem : public IOutputItem {
 public:
  VELDRA_RESERVED_SLOT(2)
  virtual bool StartOutput() = 0;                                   // 3
  virtual void StopOutput() = 0;                                    // 4
  VELDRA_RESERVED_SLOT(5)
  virtual bool SendVideoFrame(const VirtualCameraVideoFrame* frame) = 0;  // 6
};

// The scene's applet item that shows the pulled video. Created once by the
// applet operator, released by the plug-in at shutdown. SetVideoData is
// called on the cloud library's thread with planes valid only for the call.
class IAppletItem {
 public:
  virtual ~IAppletItem() = default;
  virtual void Release() = 0;                       // 1
  VELDRA_RESERVED_SLOT(2)
  virtual int32_t GetItemId() = 0;                  // 3
  VELDRA_RESERVED_SLOT(4)
  virtual bool SetOptionA(int32_t value) = 0;       // 5
  VELDRA_RESERVED_SLOT(6)
  VELDRA_RESERVED_SLOT(7)
  VELDRA_RESERVED_SLOT(8)
  VELDRA_RESERVED_SLOT(9)
  VELDRA_RESERVED_SLOT(10)
  VELDRA_RESERVED_SLOT(11)
  virtual bool SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t format,
                            int32_t line_size, int32_t flags) = 0;  // 12
  virtual bool SetOptionB(int32_t value) = 0;       // 13
  virtual bool SetOptionC(int32_t value) = 0;       // 14
};

// Operator of kind 0: makes applet items. The item it returns through `item`
// belongs to the caller.
class IAppletOperator : public IOperator {
 public:
  VELDRA_RESERVED_SLOT(2)
  virtual bool AddAppletItem(int32_t owner_id, const AppletItemParam* param, IAppletItem** item,
                             int32_t kind) = 0;  // 3
};

// Host object 8: places items in the scene. Called during initialisation.
class ISceneManager {
 public:
  virtual ~ISceneManager() = default;
  VELDRA_RESERVED_SLOT(1)
  VELDRA_RESERVED_SLOT(2)
  VELDRA_RESERVED_SLOT(3)
  VELDRA_RESERVED_SLOT(4)
  VELDRA_RESERVED_SLOT(5)
  VELDRA_RESERVED_SLOT(6)
  VELDRA_RESERVED_SLOT(7)
  VELDRA_RESERVED_SLOT(8)
  VELDRA_RESERVED_SLOT(9)
  VELDRA_RESERVED_SLOT(10)
  VELDRA_RESERVED_SLOT(11)
  VELDRA_RESERVED_SLOT(12)
  VELDRA_RESERVED_SLOT(13)
  VELDRA_RESERVED_SLOT(14)
  VELDRA_RESERVED_SLOT(15)
  VELDRA_RESERVED_SLOT(16)
  VELDRA_RESERVED_SLOT(17)
  VELDRA_RESERVED_SLOT(18)
  VELDRA_RESERVED_SLOT(19)
  VELDRA_RESERVED_SLOT(20)
  VELDRA_RESERVED_SLOT(21)
  VELDRA_RESERVED_SLOT(22)
  VELDRA_RESERVED_SLOT(23)
  VELDRA_RESERVED_SLOT(24)
  VELDRA_RESERVED_SLOT(25)
  VELDRA_RESERVED_SLOT(26)
  VELDRA_RESERVED_SLOT(27)
  VELDRA_RESERVED_SLOT(28)
  VELDRA_RESERVED_SLOT(29)
  VELDRA_RESERVED_SLOT(30)
  VELDRA_RESERVED_SLOT(31)
  VELDRA_RESERVED_SLOT(32)
  VELDRA_RESERVED_SLOT(33)
  VELDRA_RESERVED_SLOT(34)
  VELDRA_RESERVED_SLOT(35)
  VELDRA_RESERVED_SLOT(36)
  VELDRA_RESERVED_SLOT(37)
  VELDRA_RESERVED_SLOT(38)
  VELDRA_RESERVED_SLOT(39)
  VELDRA_RESERVED_SLOT(40)
  VELDRA_RESERVED_SLOT(41)
  VELDRA_RESERVED_SLOT(42)
  virtual bool PlaceItemB(int32_t owner_id, int32_t item_id, int32_t mode) = 0;  // 43
  VELDRA_RESERVED_SLOT(44)
  VELDRA_RESERVED_SLOT(45)
  VELDRA_RESERVED_SLOT(46)
  virtual bool PlaceItemA(int32_t owner_id, int32_t item_id, int32_t mode) = 0;  // 47
};

// Host object 11: receives statistics from any of the plug-in's threads.
class IStatistics {
 public:
  virtual ~IStatistics() = default;
  VELDRA_RESERVED_SLOT(1)
  VELDRA_RESERVED_SLOT(2)
  VELDRA_RESERVED_SLOT(3)
  VELDRA_RESERVED_SLOT(4)
  VELDRA_RESERVED_SLOT(5)
  VELDRA_RESERVED_SLOT(6)
  VELDRA_RESERVED_SLOT(7)
  VELDRA_RESERVED_SLOT(8)
  VELDRA_RESERVED_SLOT(9)
  VELDRA_RESERVED_SLOT(10)
  VELDRA_RESERVED_SLOT(11)
  virtual void ReportIntStat(int32_t key, int32_t value) = 0;  // 12
  VELDRA_RESERVED_SLOT(13)
  VELDRA_RESERVED_SLOT(14)
  VELDRA_RESERVED_SLOT(15)
  VELDRA_RESERVED_SLOT(16)
  VELDRA_RESERVED_SLOT(17)
  VELDRA_RESERVED_SLOT(18)
  VELDRA_RESERVED_SLOT(19)
  VELDRA_RESERVED_SLOT(20)
  VELDRA_RESERVED_SLOT(21)
  virtual void ReportDoubleStat(int32_t key, double value) = 0;  // 22
};

// Host object 13: delivers encoded packets to registered notifications on
// its own threads. The registration is ended with its handle.
class IDataSource {
 public:
  virtual ~IDataSource() = default;
  VELDRA_RESERVED_SLOT(1)
  VELDRA_RESERVED_SLOT(2)
  VELDRA_RESERVED_SLOT(3)
  VELDRA_RESERVED_SLOT(4)
  VELDRA_RESERVED_SLOT(5)
  virtual int32_t RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) = 0;  // 6: 0 = none
  virtual void UnregisterDataNotify(int32_t handle) = 0;                           // 7
};

// Host object 6: the live video configuration, written into the caller's
// pre-filled record.
class IVideoConfigSource {
 public:
  virtual ~IVideoConfigSource() = default;
  VELDRA_RESERVED_SLOT(1)
  VELDRA_RESERVED_SLOT(2)
  VELDRA_RESERVED_SLOT(3)
  VELDRA_RESERVED_SLOT(4)
  VELDRA_RESERVED_SLOT(5)
  VELDRA_RESERVED_SLOT(6)
  VELDRA_RESERVED_SLOT(7)
  VELDRA_RESERVED_SLOT(8)
  VELDRA_RESERVED_SLOT(9)
  VELDRA_RESERVED_SLOT(10)
  virtual bool GetLiveVideoConfig(LiveVideoConfig* config) = 0;  // 11
};

}  // namespace orvane

namespace Core {

// Encoder kinds of the encoder factory.
enum EncoderKind : int32_t {
  kEncoderKindSoftware = 0,
  kEncoderKindHardware = 4,
};

// A host encoder. Made by the factory on the host's thread; the plug-in owns
// it until DestroyEncoder, which ends the object. EncodeFrame runs on the
// plug-in's pre-cloud worker; the packet's bytes stay the encoder's.
class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) = 0;  // 1
  virtual bool EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                           bool* got_output) = 0;                                      // 2
  virtual void DestroyEncoder() = 0;                                                   // 3
};

// A video encoder: an encoder that can be told the stream's description.
class VideoEncoder : public Encoder {
 public:
  virtual bool SetEncoderInfo(const VideoEncoderInfo* info) = 0;  // 4
};

// Host object 4: makes encoders. Null when it cannot make the kind asked for.
class IEncoderFactory {
 public:
  virtual ~IEncoderFactory() = default;
  VELDRA_RESERVED_SLOT(1)
  VELDRA_RESERVED_SLOT(2)
  VELDRA_RESERVED_SLOT(3)
  // The plug-in converts the encoder at run time to VideoEncoder from this
  // static type, so a host's encoder derives from a class named Core::Encoder.
  virtual Encoder* CreateEncoder(int32_t kind) = 0;  // 4
};

// Data notifications, implemented by the controller and registered with the
// host's data source, which calls them on its own threads. The packets stay
// the host's and are valid only during the call. Slots without a use here
// keep empty bodies.
class IDataNotify {
 public:
  virtual ~IDataNotify() = default;
  virtual void OnNotifyA(int32_t) {}                                      // 1
  virtual void OnNotifyB(int32_t) {}                                      // 2
  virtual void OnNotifyC(int32_t) {}                                      // 3
  virtual void OnAudioOriginData(const EncodedVideoPacket* /*packet*/) {} // 4
  virtual void OnNotifyE(int32_t) {}                                      // 5
  virtual void OnNotifyF(int32_t) {}                                      // 6
  virtual void OnNotifyG(int32_t) {}                                      // 7
  virtual void OnVideoOriginData(const EncodedVideoPacket* /*packet*/) {} // 8
};

}  // namespace Core
