// The host contract as an independent host declares it: the contract's names
// where the contract names a type, this host's own names (namespace ihost)
// for every other host object. Nothing here comes from the plug-in.
//
// Slots count from 0 as in the contract's tables; slot 0 of every interface is
// its virtual destructor (one slot under the Microsoft ABI, two entries under
// the Itanium ABI, where both sides declare it alike). A slot the contract
// leaves unnamed is a placeholder that nobody calls.
//
// Records: the byte offsets are the contract's for the 32-bit target and are
// checked there; a 64-bit build keeps the same fields in natural alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

// The number is pasted into the name, so each placeholder is a new virtual function and takes a
// vtable entry of its own. Only the order of declaration fixes the position; the compiler never
// checks the number. Removing or moving a placeholder shifts all slots after it. A derived class
// must pick a number its bases have not used: the same name would override the inherited slot and
// add no entry.
#define IHOST_SLOT(n) \
  virtual void UnusedSlot##n() {}

// ---------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------

#if UINTPTR_MAX == 0xFFFFFFFFu
#define IHOST_LAYOUT_32 1
#else
// With 8-byte pointers an array such as data[8] takes 64 bytes instead of 32, so the offset checks
// on records with pointers cannot hold. This value compiles them out.
#define IHOST_LAYOUT_32 0
#endif

// On the 32-bit target the plane pointers fill bytes 0 to 31 and the line sizes 32 to 63, so width
// starts at 64. The record only points at the pixels; whoever receives it must read them while the
// sender keeps them alive.
struct VideoFrameData {
  uint8_t* data[8];
  uint32_t line_size[8];
  uint32_t width;
  uint32_t height;
  // Some 32-bit ABIs align a 64-bit integer inside a struct to 4 bytes only. Forcing 8 gives the
  // same offsets and a size that is a multiple of 8 under each of them.
  alignas(8) int64_t timestamp;
  uint8_t flip;
  // Written out so that format lands at 84: flip at 80, plus 1, plus 3.
  uint8_t pad[3];
  int32_t format;
};

// The first 64 bytes match VideoFrameData, but two plain integers then stand where width and
// height would be, and there is no format. The frame size must therefore be known from elsewhere,
// and a pointer to one record cannot be passed off as the other: this one ends at 80, not 88.
struct VirtualCameraVideoFrame {
  uint8_t* data[8];
  uint32_t line_size[8];
  int32_t one;
  int32_t unset;
  alignas(8) int64_t timestamp;
};

// An encoder fills this in and the data callbacks deliver it, for audio as well as video. The
// numbers in the field names are 32-bit offsets. In a 64-bit build data takes 8 bytes and time_a
// moves to 16, so value_24 really sits at 32; use the fields by name, never by those numbers.
struct EncodedVideoPacket {
  uint8_t* data;
  uint32_t size;
  alignas(8) int64_t time_a;
  alignas(8) int64_t time_b;
  int32_t value_24;
  int32_t value_28;
  int32_t value_32;
  uint8_t reserved_36[4];
  int32_t value_40;
  // Bridges the gap to the last field: 44 + 36 = 80, already a multiple of 8, so no hidden padding
  // comes before capture_time.
  uint8_t reserved_44[36];
  alignas(8) int64_t capture_time;
};

struct VideoPacketInfo {
  int32_t value;
  const uint8_t* data;
  uint32_t size;
  // On the 32-bit target size ends at byte 12, and these 4 bytes bring time_a to 16. With 8-byte
  // pointers size ends at 20 and the same 4 bytes bring it to 24, so the gap is explicit in both
  // builds.
  uint8_t pad[4];
  alignas(8) int64_t time_a;
  alignas(8) int64_t time_b;
  alignas(8) int64_t capture_time;
};

// Pointer and size make exactly 8 bytes on the 32-bit target, so time follows at 8 with no filler,
// unlike in VideoPacketInfo.
struct AudioPacketInfo {
  const uint8_t* data;
  uint32_t size;
  alignas(8) int64_t time;
  alignas(8) int64_t capture_time;
};

// This is the record the cloud side passes to VideoDataCallback. Its fields up to format have the
// same order and types as VideoDataNotifyInfo.
struct VideoDataInfo {
  uint32_t timestamp;
  const uint8_t* data;
  uint32_t data_size;
  uint32_t width;
  uint32_t height;
  int32_t format;
  alignas(8) int64_t elapsed_time_ms;
};

// The shorter form for OnVideoData: VideoDataInfo without the elapsed time, 24 bytes instead of 32
// on the 32-bit target. Code that turns one into the other must keep the shared fields in step.
struct VideoDataNotifyInfo {
  uint32_t timestamp;
  const uint8_t* data;
  uint32_t data_size;
  uint32_t width;
  uint32_t height;
  int32_t format;
};

struct AudioDataInfo {
  int32_t a;
  int32_t b;
  int32_t c;
  float d;
};

// The message may be null; otherwise it must end in a zero byte, because the receiving side here
// measures it with strlen.
struct JobResult {
  int32_t code;
  const char* message;
};

// What the controller's StartJob takes. The cloud object's StartJob takes the larger StartJobInfo,
// so one cannot be cast to the other. The eleven integers end at 44, the two flags use 44 and 45,
// and the padding rounds the size up to 48.
struct StartJobArgs {
  int32_t values[11];  // offsets 0 to 40
  uint8_t use_hardware;  // 44
  uint8_t value_45;      // 45
  uint8_t pad[2];
};

// Eight integers end at 32 and the reserved one at 36, so width is at 36, height at 40 and fps at
// 44. From there the four settings up to audio_sample_rate end at 60, where init_value begins.
struct StartJobInfo {
  int32_t values[8];  // 0 to 28
  int32_t reserved;   // 32
  int32_t video_width;
  int32_t video_height;
  uint32_t fps;
  int32_t bit_rate;
  int32_t audio_channels;
  int32_t audio_sample_rate;
  int32_t init_value;  // 60
  int32_t values_64[3];
  uint8_t value_76;
  // Bytes 77 to 79 belong to the record, so a raw byte comparison includes whatever they happen to
  // hold.
  uint8_t unset[3];
};

// The controller's Init takes this; the cloud object's Init takes VeldraInitConfig. They differ in
// size, 76 against 68, and in where the byte flag sits, 72 against 60.
struct VeldraInitArgs {
  int32_t values[18];  // 0 to 68
  uint8_t value_72;
  uint8_t pad[3];
};

struct VeldraInitConfig {
  int32_t value_0;
  int32_t value_4;
  int32_t value_8;
  int32_t value_12;
  int32_t value_16;
  // Five integers come first, so this array starts at 20, and its ten entries end at 60, where
  // value_60 follows.
  int32_t values_20[10];
  uint8_t value_60;
  uint8_t pad[3];
  int32_t value_64;
};

// The frame rate is a fraction: 50 over 2 means 25 frames per second. VideoEncoderInfo has fps_num
// but no denominator, so the two records do not express the rate in the same way.
struct LiveVideoConfig {
  uint32_t fps_num;
  uint32_t fps_den;
  int32_t video_width;
  int32_t video_height;
  int32_t encoder_width;
  int32_t encoder_height;
  uint8_t flag;
  uint8_t pad[3];
  int32_t value_28;
  int32_t value_32;
  int32_t value_36;
  int32_t value_40;
  int32_t bit_rate;
  int32_t value_48;
};

struct VideoEncoderInfo {
  int32_t fps_num;
  int32_t width;
  int32_t height;
  int32_t bit_rate;
  uint8_t flag;
  uint8_t pad[3];
  int32_t value_20;
};

struct RequestAInfo {
  int32_t a0, a4, a8;
  uint8_t a12;
  uint8_t pad[3];
  // A byte array needs no alignment of its own, so it occupies exactly 16 to 31 and a32 follows at
  // 32.
  uint8_t block[16];
  int32_t a32, a36;
};
struct RequestBInfo {
  uint8_t b0;
  uint8_t pad[3];
  int32_t b4, b8;
  uint8_t b12, b13;
  // The two flags end at 14; these bytes spell out the tail that the 4-byte alignment would add
  // anyway, making 16.
  uint8_t pad2[2];
};
struct RequestCInfo { int32_t c0, c4, c8; };
struct RequestDInfo { int32_t d0, d4; };
struct RequestEInfo { int32_t e0; };
struct EventAInfo { int32_t a0, a4; };
struct EventBInfo {
  uint8_t b0;
  uint8_t pad[3];
  int32_t b4, b8;
};

namespace ihost {
// Second argument of AddAppletItem: a 32-bit 0 and an empty text.
struct AppletItemParam {
  int32_t value;
  // When not null this must point to at least one readable byte, because AppletOperator looks at
  // the first one to tell whether the text is empty.
  const void* text;
};
// What ChangeWindowInfo is given; only its presence counts.
struct WindowInfo {
  int32_t unused[4];
};
}  // namespace ihost

// Records without pointers have one layout everywhere.
static_assert(sizeof(AudioDataInfo) == 16 && offsetof(AudioDataInfo, d) == 12);
// These checks stop the build when a field is added, moved or resized. Without them both sides
// would still compile and would silently read each other's fields at wrong offsets.
static_assert(sizeof(StartJobArgs) == 48 && offsetof(StartJobArgs, use_hardware) == 44 &&
              offsetof(StartJobArgs, value_45) == 45);
static_assert(sizeof(StartJobInfo) == 80 && offsetof(StartJobInfo, reserved) == 32 &&
              offsetof(StartJobInfo, fps) == 44 && offsetof(StartJobInfo, init_value) == 60 &&
              offsetof(StartJobInfo, values_64) == 64 && offsetof(StartJobInfo, value_76) == 76);
static_assert(sizeof(VeldraInitArgs) == 76 && offsetof(VeldraInitArgs, value_72) == 72);
static_assert(sizeof(VeldraInitConfig) == 68 && offsetof(VeldraInitConfig, values_20) == 20 &&
              offsetof(VeldraInitConfig, value_60) == 60 && offsetof(VeldraInitConfig, value_64) == 64);
static_assert(sizeof(LiveVideoConfig) == 52 && offsetof(LiveVideoConfig, flag) == 24 &&
              offsetof(LiveVideoConfig, value_28) == 28 && offsetof(LiveVideoConfig, bit_rate) == 44 &&
              offsetof(LiveVideoConfig, value_48) == 48);
static_assert(sizeof(VideoEncoderInfo) == 24 && offsetof(VideoEncoderInfo, flag) == 16 &&
              offsetof(VideoEncoderInfo, value_20) == 20);
static_assert(sizeof(RequestAInfo) == 40 && offsetof(RequestAInfo, a12) == 12 &&
              offsetof(RequestAInfo, block) == 16 && offsetof(RequestAInfo, a32) == 32 &&
              offsetof(RequestAInfo, a36) == 36);
static_assert(sizeof(RequestBInfo) == 16 && offsetof(RequestBInfo, b4) == 4 &&
              offsetof(RequestBInfo, b8) == 8 && offsetof(RequestBInfo, b12) == 12 &&
              offsetof(RequestBInfo, b13) == 13);
static_assert(sizeof(RequestCInfo) == 12 && sizeof(RequestDInfo) == 8 && sizeof(RequestEInfo) == 4);
static_assert(sizeof(EventAInfo) == 8 && sizeof(EventBInfo) == 12 && offsetof(EventBInfo, b4) == 4 &&
              offsetof(EventBInfo, b8) == 8);

#if IHOST_LAYOUT_32
// Checking the total size as well as the offsets catches changes at the tail, such as a field
// added after format, that no offset check would notice.
static_assert(sizeof(VideoFrameData) == 88 && offsetof(VideoFrameData, line_size) == 32 &&
              offsetof(VideoFrameData, width) == 64 && offsetof(VideoFrameData, height) == 68 &&
              offsetof(VideoFrameData, timestamp) == 72 && offsetof(VideoFrameData, flip) == 80 &&
              offsetof(VideoFrameData, format) == 84);
static_assert(sizeof(VirtualCameraVideoFrame) == 80 && offsetof(VirtualCameraVideoFrame, line_size) == 32 &&
              offsetof(VirtualCameraVideoFrame, one) == 64 && offsetof(VirtualCameraVideoFrame, timestamp) == 72);
static_assert(sizeof(EncodedVideoPacket) == 88 && offsetof(EncodedVideoPacket, size) == 4 &&
              offsetof(EncodedVideoPacket, time_a) == 8 && offsetof(EncodedVideoPacket, time_b) == 16 &&
              offsetof(EncodedVideoPacket, value_24) == 24 && offsetof(EncodedVideoPacket, value_28) == 28 &&
              offsetof(EncodedVideoPacket, value_32) == 32 && offsetof(EncodedVideoPacket, value_40) == 40 &&
              offsetof(EncodedVideoPacket, reserved_44) == 44 &&
              offsetof(EncodedVideoPacket, capture_time) == 80);
static_assert(sizeof(VideoPacketInfo) == 40 && offsetof(VideoPacketInfo, data) == 4 &&
              offsetof(VideoPacketInfo, size) == 8 && offsetof(VideoPacketInfo, time_a) == 16 &&
              offsetof(VideoPacketInfo, time_b) == 24 && offsetof(VideoPacketInfo, capture_time) == 32);
static_assert(sizeof(AudioPacketInfo) == 24 && offsetof(AudioPacketInfo, size) == 4 &&
              offsetof(AudioPacketInfo, time) == 8 && offsetof(AudioPacketInfo, capture_time) == 16);
static_assert(sizeof(VideoDataInfo) == 32 && offsetof(VideoDataInfo, data) == 4 &&
              offsetof(VideoDataInfo, data_size) == 8 && offsetof(VideoDataInfo, width) == 12 &&
              offsetof(VideoDataInfo, height) == 16 && offsetof(VideoDataInfo, format) == 20 &&
              offsetof(VideoDataInfo, elapsed_time_ms) == 24);
static_assert(sizeof(VideoDataNotifyInfo) == 24 && offsetof(VideoDataNotifyInfo, data) == 4 &&
              offsetof(VideoDataNotifyInfo, format) == 20);
static_assert(sizeof(JobResult) == 8 && offsetof(JobResult, message) == 4);
static_assert(sizeof(ihost::AppletItemParam) == 8);
#endif

// ---------------------------------------------------------------------------
// Host objects. Own names (ihost) where the contract names no class.
// ---------------------------------------------------------------------------

namespace Core {
// MediaSource and EncoderMaker name these types only through pointers, so a declaration is enough
// here. The full definitions come further down, after the ihost bases.
class IDataNotify;
class Encoder;
}  // namespace Core

namespace ihost {

class HostContext {
 public:
  virtual ~HostContext() = default;
  // The result carries no type, so the caller must know which interface belongs to the id. The
  // pointer has to be stored as that same interface type, since a cast back from void* adjusts
  // nothing.
  virtual void* GetHostObject(int32_t id) = 0;  // 1
};

// The common part of the operators the operator manager hands out.
class HostOperator {
 public:
  virtual ~HostOperator() = default;
  virtual void Release() = 0;  // 1
  // Keeps slot 2 occupied, so the first method a derived operator adds, GetOutputItem or
  // AddAppletItem, lands in slot 3.
  IHOST_SLOT(2)
};

// GetOperator returns the common base for each kind, or null for a kind it does not have. The
// caller picks the derived type from the kind it asked for; a mismatch would call through slots
// that mean something else.
class OperatorManager {
 public:
  virtual ~OperatorManager() = default;
  IHOST_SLOT(1)
  IHOST_SLOT(2)
  IHOST_SLOT(3)
  virtual HostOperator* GetOperator(int32_t kind) = 0;  // 4
};

// Reserves slots 0 to 2 for the items of a stream operator, in the same way as HostOperator, so
// that StartOutput comes at 3.
class HostOutputItem {
 public:
  virtual ~HostOutputItem() = default;
  virtual void Release() = 0;  // 1
  IHOST_SLOT(2)
};

class SceneItem {
 public:
  virtual ~SceneItem() = default;
  virtual void Release() = 0;  // 1
  IHOST_SLOT(2)
  virtual int32_t GetItemId() = 0;  // 3
  IHOST_SLOT(4)
  virtual bool Setter5(int32_t value) = 0;  // 5
  IHOST_SLOT(6)
  IHOST_SLOT(7)
  IHOST_SLOT(8)
  IHOST_SLOT(9)
  IHOST_SLOT(10)
  IHOST_SLOT(11)
  virtual bool SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t code,
                            int32_t line_size, int32_t last) = 0;  // 12
  // Setter13 and Setter14 must stay directly after SetVideoData: their names record the slots they
  // are expected to fill.
  virtual bool Setter13(int32_t value) = 0;  // 13
  virtual bool Setter14(int32_t value) = 0;  // 14
};

class Scene {
 public:
  virtual ~Scene() = default;
// Declares ten placeholders for one tens digit: the digit is pasted to 0 through 9 before
// IHOST_SLOT sees it, so IHOST_SLOTS_10(1) yields UnusedSlot10 to UnusedSlot19.
#define IHOST_SLOTS_10(d) IHOST_SLOT(d##0) IHOST_SLOT(d##1) IHOST_SLOT(d##2) IHOST_SLOT(d##3) \
  IHOST_SLOT(d##4) IHOST_SLOT(d##5) IHOST_SLOT(d##6) IHOST_SLOT(d##7) IHOST_SLOT(d##8) IHOST_SLOT(d##9)
  // Nine single placeholders, thirty from the helper and three more make 42. With the destructor
  // at 0 this puts Place43 in slot 43.
  IHOST_SLOT(1) IHOST_SLOT(2) IHOST_SLOT(3) IHOST_SLOT(4) IHOST_SLOT(5) IHOST_SLOT(6)
  IHOST_SLOT(7) IHOST_SLOT(8) IHOST_SLOT(9)
  IHOST_SLOTS_10(1)
  IHOST_SLOTS_10(2)
  IHOST_SLOTS_10(3)
  IHOST_SLOT(40) IHOST_SLOT(41) IHOST_SLOT(42)
  virtual bool Place43(int32_t owner, int32_t item, int32_t mode) = 0;  // 43
  // Three fillers carry the count from 43 to 47. Place43 and Place47 take the same arguments, so a
  // slip of the slot count here would not show up as a type error.
  IHOST_SLOT(44) IHOST_SLOT(45) IHOST_SLOT(46)
  virtual bool Place47(int32_t owner, int32_t item, int32_t mode) = 0;  // 47
#undef IHOST_SLOTS_10
};

// Present, never called: deliberately not polymorphic.
struct Display {
  int32_t unused;
};

class Stats {
 public:
  virtual ~Stats() = default;
  IHOST_SLOT(1) IHOST_SLOT(2) IHOST_SLOT(3) IHOST_SLOT(4) IHOST_SLOT(5) IHOST_SLOT(6)
  IHOST_SLOT(7) IHOST_SLOT(8) IHOST_SLOT(9) IHOST_SLOT(10) IHOST_SLOT(11)
  virtual void ReportIntStat(int32_t key, int32_t value) = 0;  // 12
  // Nine placeholders, 13 to 21, bring ReportDoubleStat to 22. Its double takes a different path
  // through the calling convention than the integer of slot 12, so the two must not be swapped.
  IHOST_SLOT(13) IHOST_SLOT(14) IHOST_SLOT(15) IHOST_SLOT(16) IHOST_SLOT(17)
  IHOST_SLOT(18) IHOST_SLOT(19) IHOST_SLOT(20) IHOST_SLOT(21)
  virtual void ReportDoubleStat(int32_t key, double value) = 0;  // 22
};

class MediaSource {
 public:
  virtual ~MediaSource() = default;
  IHOST_SLOT(1) IHOST_SLOT(2) IHOST_SLOT(3) IHOST_SLOT(4) IHOST_SLOT(5)
  virtual int32_t RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) = 0;  // 6
  // Takes the handle that RegisterDataNotify returned, not the notify pointer, so the caller has
  // to keep that number.
  virtual void UnregisterDataNotify(int32_t handle) = 0;                           // 7
};

class ConfigSource {
 public:
  virtual ~ConfigSource() = default;
  IHOST_SLOT(1) IHOST_SLOT(2) IHOST_SLOT(3) IHOST_SLOT(4) IHOST_SLOT(5)
  IHOST_SLOT(6) IHOST_SLOT(7) IHOST_SLOT(8) IHOST_SLOT(9) IHOST_SLOT(10)
  virtual bool GetLiveVideoConfig(LiveVideoConfig* config) = 0;  // 11
};

// The result is typed as the base Core::Encoder and may be null when the kind cannot be supplied.
// SetEncoderInfo exists only on Core::VideoEncoder, so a caller needs a cast to reach it.
class EncoderMaker {
 public:
  virtual ~EncoderMaker() = default;
  IHOST_SLOT(1) IHOST_SLOT(2) IHOST_SLOT(3)
  virtual Core::Encoder* CreateEncoder(int32_t kind) = 0;  // 4
};

}  // namespace ihost

namespace orvane {

// Single inheritance appends new virtual functions after the inherited ones, so GetOutputItem
// follows slots 0 to 2 of the base.
class IStreamOutputOperator : public ihost::HostOperator {
 public:
  virtual ihost::HostOutputItem* GetOutputItem(int32_t index) = 0;  // 3
};

// GetOutputItem hands this out as a HostOutputItem, and the caller casts it according to the index
// it asked for. The placeholder at 5 continues the numbering beyond the base, whose own
// placeholder is 2.
class IStreamOutputVirtualCameraItem : public ihost::HostOutputItem {
 public:
  virtual bool StartOutput() = 0;  // 3
  virtual void StopOutput() = 0;   // 4
  IHOST_SLOT(5)
  virtual bool SendVideoFrame(const VirtualCameraVideoFrame* frame) = 0;  // 6
};

class IAppletOperator : public ihost::HostOperator {
 public:
  // Success is reported twice: by the return value and through the item pointer, which the
  // implementation fills. Use the item only after a true result.
  virtual bool AddAppletItem(int32_t owner_id, const ihost::AppletItemParam* param,
                             ihost::SceneItem** item, int32_t value) = 0;  // 3
};

}  // namespace orvane

namespace Core {

class Encoder {
 public:
  virtual ~Encoder() = default;
  virtual bool InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) = 0;  // 1
  // The return value tells whether the call worked; has_output tells whether the packet holds
  // anything. They are separate results, so the packet should be read only when both are true.
  virtual bool EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                           bool* has_output) = 0;  // 2
  virtual void DestroyEncoder() = 0;                // 3
};

class VideoEncoder : public Encoder {
 public:
  // Overrides nothing in Encoder, so it is appended behind DestroyEncoder as slot 4.
  virtual bool SetEncoderInfo(const VideoEncoderInfo* info) = 0;  // 4
};

// ---------------------------------------------------------------------------
// The plug-in's interfaces, as the host calls them.
// ---------------------------------------------------------------------------

class IDataNotify {
 public:
  // The empty bodies let a receiver override only the events it wants, while the others still hold
  // their slots. A changed signature in a receiver would add a new function instead of overriding;
  // marking it override turns that into a compile error.
  virtual ~IDataNotify() = default;
  virtual void OnNotify1(int32_t) {}
  virtual void OnNotify2(int32_t) {}
  virtual void OnNotify3(int32_t) {}
  // Audio arrives in the same record type as video, so the slot called, not the data, tells them
  // apart.
  virtual void OnAudioOriginData(const EncodedVideoPacket*) {}  // 4
  virtual void OnNotify5(int32_t) {}
  virtual void OnNotify6(int32_t) {}
  virtual void OnNotify7(int32_t) {}
  virtual void OnVideoOriginData(const EncodedVideoPacket*) {}  // 8
};

// IService needs only a pointer to this type. The definition has to wait until
// Service::IServiceObject is declared, because Create returns a pointer to one.
class IProvider;

}  // namespace Core

// Slots 1 to 7 run parallel to IVeldraNotify, but then the two part: event B is 8 here and 10
// there, event C is 9 here and 15 there. Forward events by name, never by slot number. All methods
// are pure, so a receiver must implement each one.
class IServiceControllerVeldraNotify {
 public:
  virtual ~IServiceControllerVeldraNotify() = default;
  virtual void OnVideoData(const VideoDataNotifyInfo* info) = 0;  // 1
  virtual void OnAudioData(const AudioDataInfo* info) = 0;        // 2
  virtual void OnStartJobResult(const JobResult* result) = 0;     // 3
  virtual void OnKeepAliveResult(const JobResult* result) = 0;    // 4
  virtual void OnEndJobResult(const JobResult* result) = 0;       // 5
  virtual void OnEventA(const EventAInfo* info) = 0;              // 6
  virtual void OnHandShakeReady() = 0;                            // 7
  virtual void OnEventB(const EventBInfo* info) = 0;              // 8
  virtual void OnEventC(int32_t value) = 0;                       // 9
  virtual void OnEncoderKind(int32_t kind) = 0;                   // 10
};

namespace Veldra {

class IVeldraNotify {
 public:
  virtual ~IVeldraNotify() = default;
  virtual void VideoDataCallback(const VideoDataInfo*) {}  // 1
  virtual void AudioDataCallback(const AudioDataInfo*) {}  // 2
  virtual void StartJobCallback(const JobResult*) {}       // 3
  virtual void KeepAliveCallback(const JobResult*) {}      // 4
  virtual void EndJobCallback(const JobResult*) {}         // 5
  virtual void EventACallback(const EventAInfo*) {}        // 6
  virtual void SignalHandShakeReady() {}                   // 7
  // A bare pointer with no count: the number of integers behind it has to be agreed outside this
  // signature.
  virtual void StatsBlockCallback(const int32_t*) {}       // 8
  virtual void StatsValueACallback(const int32_t*) {}      // 9
  virtual void EventBCallback(const EventBInfo*) {}        // 10
  virtual void StatsValueBCallback(int32_t) {}             // 11
  virtual void StatsValueCCallback(int32_t) {}             // 12
  virtual void StatsValueDCallback(int32_t) {}             // 13
  virtual void StatsValueECallback(int32_t) {}             // 14
  virtual void EventCCallback(int32_t) {}                  // 15
  virtual void EventDCallback(int32_t) {}                  // 16
  virtual void StatsDoubleACallback(double) {}             // 17
  virtual void StatsDoubleBCallback(double) {}             // 18
};

}  // namespace Veldra

namespace Service {

// Has only its destructor, so the derived controller's Init is slot 1. A method added here would
// push the whole derived table down.
class IServiceController {
 public:
  virtual ~IServiceController() = default;
};

class IServiceControllerVeldra : public IServiceController {
 public:
  virtual int32_t Init(const VeldraInitArgs* args, IServiceControllerVeldraNotify* notify) = 0;  // 1
  virtual int32_t ChangeWindowInfo(const ihost::WindowInfo* info) = 0;                          // 2
  virtual int32_t StartJob(const StartJobArgs* args) = 0;                                       // 3
  virtual int32_t EndJob() = 0;                                                                 // 4
  virtual int32_t SendVeldraRequestA(const RequestAInfo* info) = 0;                             // 5
  virtual int32_t SendVeldraRequestB(const RequestBInfo* info) = 0;                             // 6
  virtual int32_t SendVeldraRequestC(const RequestCInfo* info) = 0;                             // 7
  virtual int32_t SendVeldraRequestD(const RequestDInfo* info) = 0;                             // 8
  virtual int32_t SendVeldraRequestE(const RequestEInfo* info) = 0;                             // 9
  virtual int32_t SendVeldraRequestF(int32_t a, int32_t b) = 0;                                 // 10
  virtual int32_t SetVirtualCameraVideoType(int32_t type) = 0;                                  // 11
  virtual int32_t GetVirtualCameraVideoType() = 0;                                              // 12
  // Takes the full VideoFrameData, whereas the camera item takes VirtualCameraVideoFrame. The
  // frame has to be rebuilt field by field in between, since the layouts differ after byte 64.
  virtual int32_t SendVirtualCameraVideo(const VideoFrameData* frame) = 0;                      // 13
  virtual int32_t SendVeldraVideo(const VideoFrameData* frame, bool to_virtual_camera) = 0;     // 14
  virtual int32_t SetAppletVideoEnabled(bool enabled) = 0;                                      // 15
  virtual bool GetAppletVideoEnabled() = 0;                                                     // 16
};

class IServiceObject {
 public:
  virtual ~IServiceObject() = default;
  virtual bool Init() = 0;                                        // 1
  virtual void Release() = 0;                                     // 2
  virtual const char* GetName() = 0;                              // 3
  virtual int32_t GetKind() = 0;                                  // 4
  virtual int32_t GetValueA() = 0;                                // 5
  virtual bool CheckA() = 0;                                      // 6
  virtual void SetValueA(int32_t value) = 0;                      // 7
  virtual int32_t GetValueB() = 0;                                // 8
  // A std::function passed by value crosses the module boundary, and its layout is set by the
  // standard library. Both sides must be built with a matching library and settings. The returned
  // id is what RemoveCallback expects.
  virtual int64_t AddCallback(std::function<void()> callback) = 0;  // 9
  virtual bool RemoveCallback(int64_t id) = 0;                    // 10
  virtual IServiceControllerVeldra* QueryController(int32_t kind) = 0;  // 11
};

// The way to a controller starts here: GetProvider gives a provider, its Create gives a service
// object, and that object's QueryController gives the controller.
class IService {
 public:
  virtual ~IService() = default;
  virtual bool Init(ihost::HostContext* context) = 0;   // 1
  virtual void Release() = 0;                           // 2
  virtual Core::IProvider* GetProvider(int32_t index) = 0;  // 3
  virtual int32_t GetKind() = 0;                        // 4
  virtual const char* GetId() = 0;                      // 5
  virtual const char* GetName() = 0;                    // 6
  virtual const char* GetDisplayName() = 0;             // 7
  virtual const char* GetVersion() = 0;                 // 8
  virtual const char* GetDescription() = 0;             // 9
};

}  // namespace Service

namespace Core {

class IProvider {
 public:
  virtual ~IProvider() = default;
  virtual const char* GetId() = 0;                // 1
  virtual const char* GetName() = 0;              // 2
  virtual int32_t GetProviderKind() = 0;          // 3
  virtual const char* GetDisplayName() = 0;       // 4
  virtual int32_t GetValueA() = 0;                // 5
  // Release is slot 6 here but slot 2 in IService and IServiceObject, so these interfaces are not
  // interchangeable even for cleanup.
  virtual void Release() = 0;                     // 6
  virtual Service::IServiceObject* Create(int32_t first, int32_t second) = 0;  // 7
  virtual int32_t GetKind() = 0;                  // 8
};

}  // namespace Core

// ---------------------------------------------------------------------------
// The cloud object as the cloud library implements it (the contract gives
// its operations, not its class name).
// ---------------------------------------------------------------------------
namespace ihost {

// The requests take the same records as the controller's SendVeldraRequest methods, but they sit
// in slots 7 to 12 instead of 5 to 10 and return nothing. The destructor only holds slot 0; the
// object is ended through Release.
class CloudSession {
 public:
  virtual ~CloudSession() = default;                                                     // 0, never called
  virtual int32_t Init(const VeldraInitConfig* config, Veldra::IVeldraNotify* notify) = 0;  // 1
  virtual void Release() = 0;                                                            // 2
  virtual int32_t StartJob(const StartJobInfo* info) = 0;                                // 3
  virtual int32_t EndJob() = 0;                                                          // 4
  virtual void SendVideoPacket(const VideoPacketInfo* info) = 0;                         // 5
  virtual void SendAudioPacket(const AudioPacketInfo* info) = 0;                         // 6
  virtual void RequestA(const RequestAInfo* info) = 0;                                   // 7
  virtual void RequestB(const RequestBInfo* info) = 0;                                   // 8
  virtual void RequestC(const RequestCInfo* info) = 0;                                   // 9
  virtual void RequestD(const RequestDInfo* info) = 0;                                   // 10
  virtual void RequestE(const RequestEInfo* info) = 0;                                   // 11
  virtual void RequestF(int32_t a, int32_t b) = 0;                                       // 12
};

}  // namespace ihost
