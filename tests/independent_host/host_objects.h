// The independent host's objects: each records its calls (with the thread)
// into the host's one Recorder. Own class names everywhere the contract
// names none.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "contract.h"
#include "recorder.h"

namespace ihost {

// Copies the bytes, so a recording stays valid after the caller reuses its buffer. Null gives an
// empty result whatever the count; otherwise count bytes must be readable, as nothing here checks
// the length.
inline std::vector<uint8_t> Prefix(const uint8_t* data, size_t count) {
  if (data == nullptr) return {};
  return std::vector<uint8_t>(data, data + count);
}

class Context final : public HostContext {
 public:
  explicit Context(Recorder& record) : record_(record) {}
  void* GetHostObject(int32_t id) override {
    // Recorded before the lookup, so requests for unknown ids, which get null, show up too.
    record_.Add("GetHostObject", {id});
    auto found = objects_.find(id);
    return found == objects_.end() ? nullptr : found->second;
  }
  // Filled from outside and not owned. Convert an object to its interface type before storing it,
  // because the entry is handed back as a bare void*.
  std::map<int32_t, void*> objects_;

 private:
  Recorder& record_;
};

class StreamOperator final : public orvane::IStreamOutputOperator {
 public:
  StreamOperator(Recorder& record, HostOutputItem* item) : record_(record), item_(item) {}
  // Only records the call. The object stays alive and usable, so a second Release appears as a
  // second entry instead of a crash.
  void Release() override { record_.Add("StreamOperator.Release"); }
  HostOutputItem* GetOutputItem(int32_t index) override {
    record_.Add("GetOutputItem", {index});
    // Index 3 is the one place that has an item; asking for another yields null after the call has
    // been recorded.
    return index == 3 ? item_ : nullptr;
  }

 private:
  Recorder& record_;
  HostOutputItem* item_;
};

class CameraOutput final : public orvane::IStreamOutputVirtualCameraItem {
 public:
  explicit CameraOutput(Recorder& record) : record_(record) {}
  void Release() override { record_.Add("CameraOutput.Release"); }
  bool StartOutput() override {
    record_.Add("StartOutput");
    return start_result_;
  }
  void StopOutput() override { record_.Add("StopOutput"); }
  bool SendVideoFrame(const VirtualCameraVideoFrame* frame) override {
    Call call;
    call.name = "SendVideoFrame";
    call.bytes = BytesOf(frame);
    if (frame != nullptr) {
      // The first bytes of the luma and chroma planes, read during the call.
      std::vector<uint8_t> y = Prefix(frame->data[0], 16), uv = Prefix(frame->data[1], 16);
      y.resize(16);
      uv.resize(16);
      call.bytes.insert(call.bytes.end(), y.begin(), y.end());
      call.bytes.insert(call.bytes.end(), uv.begin(), uv.end());
    }
    record_.Add(std::move(call));
    if (on_send_) std::exchange(on_send_, nullptr)();
    return true;
  }
  bool start_result_ = true;
  // Runs once, inside the next SendVideoFrame, on its thread.
  std::function<void()> on_send_;

 private:
  Recorder& record_;
};

class Item final : public SceneItem {
 public:
  explicit Item(Recorder& record) : record_(record) {}
  void Release() override { record_.Add("Item.Release"); }
  int32_t GetItemId() override {
    record_.Add("GetItemId");
    // A fixed number, so a later recorded call that is given this id shows 321 among its
    // arguments.
    return 321;
  }
  bool Setter5(int32_t value) override { return Set(5, value); }
  bool Setter13(int32_t value) override { return Set(13, value); }
  bool Setter14(int32_t value) override { return Set(14, value); }
  bool SetVideoData(int32_t width, int32_t height, const uint8_t* data, int32_t code,
                    int32_t line_size, int32_t last) override {
    // The last argument is 1 or 0 for whether data was given. Bytes are copied only when data is
    // not null and width is above 0, and then always 16, even for a narrow picture, so the buffer
    // must hold that many.
    record_.Add("SetVideoData", {width, height, code, line_size, last, data != nullptr},
                Prefix(data, data != nullptr && width > 0 ? 16 : 0));
    return true;
  }

 private:
  // The three setters share one entry name and are told apart by the slot in front: Setter13(1) is
  // recorded as {13, 1}.
  bool Set(int32_t slot, int32_t value) {
    record_.Add("Item.Set", {slot, value});
    return true;
  }
  Recorder& record_;
};

class AppletOperator final : public orvane::IAppletOperator {
 public:
  AppletOperator(Recorder& record, SceneItem* item) : record_(record), item_(item) {}
  void Release() override { record_.Add("AppletOperator.Release"); }
  bool AddAppletItem(int32_t owner_id, const AppletItemParam* param, SceneItem** item,
                     int32_t value) override {
    // Each test guards the next, so a null param or null text gives false without being read. Only
    // the first byte is examined, which works for narrow and wide empty texts alike.
    bool empty_text = param != nullptr && param->text != nullptr &&
                      *static_cast<const char*>(param->text) == 0;
    // A null param is recorded as -1, where a real one shows its value. The entry is made before
    // the null check on item, so a rejected call is visible as well.
    record_.Add("AddAppletItem",
                {owner_id, param != nullptr ? param->value : -1, empty_text, item != nullptr, value});
    if (item == nullptr) return false;
    *item = item_;
    return true;
  }

 private:
  Recorder& record_;
  SceneItem* item_;
};

class Operators final : public OperatorManager {
 public:
  Operators(Recorder& record, HostOperator* stream, HostOperator* applet)
      : record_(record), stream_(stream), applet_(applet) {}
  HostOperator* GetOperator(int32_t kind) override {
    record_.Add("GetOperator", {kind});
    // Kind 15 gives the stream operator and kind 0 the applet operator; other kinds give null.
    return kind == 15 ? stream_ : kind == 0 ? applet_ : nullptr;
  }

 private:
  Recorder& record_;
  HostOperator* stream_;
  HostOperator* applet_;
};

class SceneImpl final : public Scene {
 public:
  explicit SceneImpl(Recorder& record) : record_(record) {}
  bool Place43(int32_t owner, int32_t item, int32_t mode) override { return Place(43, owner, item, mode); }
  bool Place47(int32_t owner, int32_t item, int32_t mode) override { return Place(47, owner, item, mode); }

 private:
  // Puts the slot first, so Place47(1, 321, 0) becomes {47, 1, 321, 0} and the two methods stay
  // distinguishable.
  bool Place(int32_t slot, int32_t owner, int32_t item, int32_t mode) {
    record_.Add("Place", {slot, owner, item, mode});
    return true;
  }
  Recorder& record_;
};

class StatsImpl final : public Stats {
 public:
  explicit StatsImpl(Recorder& record) : record_(record) {}
  void ReportIntStat(int32_t key, int32_t value) override { record_.Add("ReportIntStat", {key, value}); }
  void ReportDoubleStat(int32_t key, double value) override {
    Call call;
    call.name = "ReportDoubleStat";
    call.args = {key};
    // The double goes into its own field, beside the integer arguments, so that its fraction is
    // kept.
    call.real = value;
    record_.Add(std::move(call));
  }

 private:
  Recorder& record_;
};

class Source final : public MediaSource {
 public:
  explicit Source(Recorder& record) : record_(record) {}
  int32_t RegisterDataNotify(int32_t kind, Core::IDataNotify* notify) override {
    record_.Add("RegisterDataNotify", {kind, notify != nullptr});
    // Only the latest pointer is held, without ownership, and each registration returns the same
    // handle, 77. Unregistering leaves the pointer in place, so check that the receiver still
    // exists before calling through it.
    notify_ = notify;
    return 77;
  }
  void UnregisterDataNotify(int32_t handle) override { record_.Add("UnregisterDataNotify", {handle}); }
  Core::IDataNotify* notify_ = nullptr;

 private:
  Recorder& record_;
};

class Config final : public ConfigSource {
 public:
  explicit Config(Recorder& record) : record_(record) {}
  bool GetLiveVideoConfig(LiveVideoConfig* config) override {
    // Taken before anything is written, so the entry shows the record as the caller prepared it.
    record_.Add("GetLiveVideoConfig", {}, BytesOf(config));
    if (config == nullptr) return false;
    // Gives 50 / 2 = 25 frames per second. Only seven fields are written; flag, value_28 to
    // value_40 and value_48 keep what the caller put there.
    config->fps_num = 50;
    config->fps_den = 2;
    config->video_width = 1280;
    config->video_height = 720;
    config->encoder_width = 1280;
    config->encoder_height = 720;
    config->bit_rate = 2500;
    return true;
  }

 private:
  Recorder& record_;
};

class Encoder final : public Core::VideoEncoder {
 public:
  Encoder(Recorder& record, int32_t kind) : record_(record), kind_(kind) {}
  bool InitEncoder(const wchar_t* log_folder, const wchar_t* log_file_name) override {
    std::string name;
    for (const wchar_t* c = log_file_name; c != nullptr && *c != 0; ++c) name += static_cast<char>(*c);
    Call call;
    call.name = "InitEncoder";
    call.args = {kind_, log_folder != nullptr};
    call.bytes.assign(name.begin(), name.end());
    record_.Add(std::move(call));
    return true;
  }
  bool EncodeFrame(const VirtualCameraVideoFrame* frame, EncodedVideoPacket* packet,
                   bool* has_output) override {
    Call call;
    call.name = "EncodeFrame";
    call.bytes = BytesOf(frame);
    std::vector<uint8_t> y = Prefix(frame != nullptr ? frame->data[0] : nullptr, 16);
    y.resize(16);
    call.bytes.insert(call.bytes.end(), y.begin(), y.end());
    std::vector<uint8_t> before = BytesOf(packet);
    call.bytes.insert(call.bytes.end(), before.begin(), before.end());
    record_.Add(std::move(call));
    packet->data = output_;
    packet->size = sizeof(output_);
    packet->time_a = 111;
    packet->time_b = 222;
    packet->value_40 = 7;
    *has_output = true;
    return true;
  }
  void DestroyEncoder() override {
    record_.Add("DestroyEncoder", {kind_});
    if (on_destroy_) std::exchange(on_destroy_, nullptr)();
  }
  bool SetEncoderInfo(const VideoEncoderInfo* info) override {
    record_.Add("SetEncoderInfo", {}, BytesOf(info));
    return true;
  }
  uint8_t output_[6] = {'E', 'N', 'C', 'O', 'D', 'E'};
  // Runs once, inside the next DestroyEncoder, on its thread.
  std::function<void()> on_destroy_;

 private:
  Recorder& record_;
  int32_t kind_;
};

class Encoders final : public EncoderMaker {
 public:
  explicit Encoders(Recorder& record) : record_(record), hardware_(record, 4), software_(record, 0) {}
  Core::Encoder* CreateEncoder(int32_t kind) override {
    record_.Add("CreateEncoder", {kind});
    if (kind == 4) return hardware_available_ ? &hardware_ : nullptr;
    return kind == 0 ? &software_ : nullptr;
  }
  bool hardware_available_ = true;
  Encoder& hardware() { return hardware_; }

 private:
  Recorder& record_;
  Encoder hardware_;
  Encoder software_;
};

class Sink final : public IServiceControllerVeldraNotify {
 public:
  explicit Sink(Recorder& record) : record_(record) {}
  void OnVideoData(const VideoDataNotifyInfo* info) override { record_.Add("OnVideoData", {}, BytesOf(info)); }
  void OnAudioData(const AudioDataInfo* info) override { record_.Add("OnAudioData", {}, BytesOf(info)); }
  void OnStartJobResult(const JobResult* result) override { Result("OnStartJobResult", result); }
  void OnKeepAliveResult(const JobResult* result) override { Result("OnKeepAliveResult", result); }
  void OnEndJobResult(const JobResult* result) override { Result("OnEndJobResult", result); }
  void OnEventA(const EventAInfo* info) override { record_.Add("OnEventA", {}, BytesOf(info)); }
  void OnHandShakeReady() override { record_.Add("OnHandShakeReady"); }
  void OnEventB(const EventBInfo* info) override { record_.Add("OnEventB", {}, BytesOf(info)); }
  void OnEventC(int32_t value) override { record_.Add("OnEventC", {value}); }
  void OnEncoderKind(int32_t kind) override { record_.Add("OnEncoderKind", {kind}); }

 private:
  // A null result is recorded with code -1. The message is copied without its closing zero, and a
  // null message looks the same as an empty one.
  void Result(const char* name, const JobResult* result) {
    Call call;
    call.name = name;
    call.args = {result != nullptr ? result->code : -1};
    if (result != nullptr && result->message != nullptr) {
      call.bytes.assign(result->message, result->message + std::strlen(result->message));
    }
    record_.Add(std::move(call));
  }
  Recorder& record_;
};

}  // namespace ihost
