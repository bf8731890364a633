// The pull stream: processed video and audio that the cloud library streams
// back. Video goes to the host's sink, to the applet item and, with the pulled
// video type, to the virtual camera; audio goes to the sink.
#include <cstdint>
#include <cstring>

#include "nv12_scale.h"
#include "veldra.h"
#include "veldra_counters.h"
#include "veldra_frames.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::CatchAll;
using veldra_log::kLevelError;
using veldra_log::kLevelInfo;
using veldra_log::kLevelWarning;
using veldra_log::kSourceVeldra;

constexpr char kFnVideoDataCallback[] = "Service::ServiceVeldra::VideoDataCallback";
constexpr char kFnAudioDataCallback[] = "Service::ServiceVeldra::AudioDataCallback";
constexpr char kFnFormatYUV[] = "Service::ServiceVeldra::FormatYUVToVirtualCamera";

constexpr int32_t kStatPullAudioFps = 24;
constexpr int32_t kStatPullVideoFps = 25;
constexpr int32_t kStatAppletFrame = 38;
constexpr int32_t kStatPullConvertTime = 39;
constexpr int32_t kStatAppletDelay = 42;
constexpr int32_t kStatVirtualCameraDelay = 43;
constexpr int32_t kStatStreamDelay = 44;

constexpr int32_t kAppletCodeNV12 = 3;
constexpr int32_t kAppletCodeI420 = 4;

bool IsYuvCode(int32_t code) { return code == kCloudVideoFormatNV12 || code == kCloudVideoFormatI420; }

// A pulled I420 or NV12 frame is used only when its size is sane and its data
// holds every plane: W x H luma bytes and W x H / 2 chroma bytes.
bool PulledFrameIsUsable(const VideoDataInfo& info) {
  if (info.data == nullptr || info.width == 0 || info.height == 0) return false;
  if (info.width > kMaxFrameSide || info.height > kMaxFrameSide) return false;
  const uint64_t pixels = static_cast<uint64_t>(info.width) * info.height;
  if (pixels > kMaxFramePixels) return false;
  return static_cast<uint64_t>(info.data_size) >= pixels * 3 / 2;
}

}  // namespace

void ServiceVeldra::VideoDataCallback(const VideoDataInfo* video_data_info) {
  CatchAll(kSourceVeldra, kFnVideoDataCallback, [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    if (video_data_info == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnVideoDataCallback, L"Invalid pull video_data_info args.");
      return;
    }
    const VideoDataInfo& info = *video_data_info;

    int64_t average_ms = 0;
    int32_t fps = 0;
    if (counters::pull_video_rate.Tick(&average_ms, &fps)) {
      VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnVideoDataCallback,
                 L"Pull Stream video real per elapsed time: %I64d ms, %d fps.", average_ms, fps);
    }

    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify != nullptr) {
      VideoDataNotifyInfo notify_info;
      ZeroRecordBytes(notify_info);
      notify_info.timestamp = info.timestamp;
      notify_info.data = info.data;
      notify_info.data_size = info.data_size;
      notify_info.width = info.width;
      notify_info.height = info.height;
      notify_info.format = ConvertVideoFormatCloud(info.format);
      notify->OnVideoData(&notify_info);
    }

    if (!IsYuvCode(info.format)) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnVideoDataCallback, L"UnKnown format: %d", info.format);
    } else if (!PulledFrameIsUsable(info)) {
      // The record comes from a network-facing library: a frame whose size
      // does not add up is neither shown, copied, converted nor sent.
      if (counters::pull_rejected.Tick()) {
        VELDRA_LOG(kSourceVeldra, kLevelError, kFnVideoDataCallback,
                   L"Invalid pull video frame: format %d, %u x %u, data size %u.", info.format, info.width,
                   info.height, info.data_size);
      }
    } else {
      if (applet_video_enabled_.load() && applet_item_ != nullptr) {
        applet_item_->SetVideoData(static_cast<int32_t>(info.width), static_cast<int32_t>(info.height), info.data,
                                   info.format == kCloudVideoFormatNV12 ? kAppletCodeNV12 : kAppletCodeI420,
                                   static_cast<int32_t>(info.width), 0);
        if (statistics_ != nullptr) {
          ReportStat(kStatAppletFrame, 0.0);
          AddPerTime(pull_applet_delay_calc_, GetStartupElapsedTimeMilliSecond() - info.elapsed_time_ms,
                     kStatAppletDelay);
        }
      }
      FormatYUVToVirtualCamera(video_data_info);
    }

    CountFps(pull_video_fps_calc_, kStatPullVideoFps);
  });
}

void ServiceVeldra::FormatYUVToVirtualCamera(const VideoDataInfo* info) {
  if (info == nullptr || virtual_camera_video_type_.load() != kVirtualCameraVideoPull) return;
  // As on the camera path: the shared destination is written and sent under
  // the send lock; virtual_camera_mutex_ is left before the statistics and
  // the send.
  std::lock_guard<std::recursive_mutex> send_lock(virtual_camera_send_mutex_);
  std::unique_lock<std::mutex> lock(virtual_camera_mutex_);
  if (virtual_camera_video_type_.load() != kVirtualCameraVideoPull || virtual_camera_outputer_ == nullptr) return;

  const VideoFormat format = ConvertVideoFormatCamera(info->format);
  const VideoScaleInfo& dest = virtual_camera_dest_scale_info_;
  VideoScaleInfo& source = pull_virtual_camera_src_scale_info_;
  if (format != source.format || info->width != source.width || info->height != source.height) {
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnFormatYUV,
               L"Init virtual camera dest scale info, format: %d, width: %d, height: %d.", static_cast<int>(dest.format),
               static_cast<int>(dest.width), static_cast<int>(dest.height));
    InitVideoTmpData(dest.width, dest.format, dest.width, dest.height, virtual_camera_video_data_dest_tmp_);
    if (virtual_camera_video_data_dest_tmp_.data[0] == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnFormatYUV, L"Init virtual camera dest data failed.");
      return;
    }
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnFormatYUV,
               L"Init pull virtual camera src scale info, format: %d, width: %d, height: %d.", static_cast<int>(format),
               static_cast<int>(info->width), static_cast<int>(info->height));
    InitVideoTmpData(info->width, format, info->width, info->height, pull_virtual_camera_video_data_src_tmp_);
    if (pull_virtual_camera_video_data_src_tmp_.data[0] == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnFormatYUV, L"Init pull virtual camera src data failed.");
      return;
    }
    // The scaler's tables, kept from the first preparation on: they would
    // not fit on a cloud library's thread's stack.
    if (!pull_virtual_camera_scale_tables_.Prepare()) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnFormatYUV, L"Init pull virtual camera scale tables failed.");
      return;
    }
    source.format = format;
    source.width = info->width;
    source.height = info->height;
  }

  const int64_t t0 = GetStartupElapsedTimeMilliSecond();
  const int width = static_cast<int>(info->width);
  const int height = static_cast<int>(info->height);
  const int dest_width = static_cast<int>(dest.width);
  const int dest_height = static_cast<int>(dest.height);
  const bool destination_size = info->width == dest.width && info->height == dest.height;
  VideoTmpData& out = virtual_camera_video_data_dest_tmp_;
  VideoTmpData& src = pull_virtual_camera_video_data_src_tmp_;
  NV12ScaleTables& scale_tables = pull_virtual_camera_scale_tables_;

  if (info->format == kCloudVideoFormatNV12) {
    if (destination_size) {
      CopyPullVideoTmpData(info, out);
    } else {
      CopyPullVideoTmpData(info, src);
      if (src.data[0] != nullptr && src.data[1] != nullptr) {
        NV12ScaleNearest(scale_tables, src.data[0], static_cast<int>(src.line_size[0]), src.data[1],
                         static_cast<int>(src.line_size[1]), width, height, out.data[0],
                         static_cast<int>(out.line_size[0]), out.data[1], static_cast<int>(out.line_size[1]),
                         dest_width, dest_height);
      }
    }
  } else {
    ConvertTmpData& nv12 = pull_virtual_camera_video_data_nv12_tmp_;
    // After a failed preparation the recorded size is the old one but the
    // block is gone: prepare again rather than convert into nothing.
    if (!destination_size && (nv12.width != info->width || nv12.height != info->height || nv12.data[0] == nullptr)) {
      InitVideoTmpData(info->width, kVideoFormatNV12, info->width, info->height, nv12);
      if (nv12.data[0] == nullptr) {
        VELDRA_LOG(kSourceVeldra, kLevelError, kFnFormatYUV, L"Init pull_virtual_camera_video_data_nv12_tmp_ failed.");
        return;
      }
      nv12.width = info->width;
      nv12.height = info->height;
    }
    ConvertPulledI420ToNV12(info, src, nv12, scale_tables, out, dest_width, dest_height);
  }
  lock.unlock();
  AddPerTime(pull_convert_time_calc_, GetStartupElapsedTimeMilliSecond() - t0, kStatPullConvertTime);

  const int64_t timestamp = static_cast<int64_t>(static_cast<uint64_t>(info->timestamp));
  SendVirtualCameraVideo(timestamp, out);
  const int64_t now_ms = GetStartupElapsedTimeMilliSecond();
  AddPerTime(pull_virtual_camera_delay_calc_, now_ms - info->elapsed_time_ms, kStatVirtualCameraDelay);
  if (PullStreamWarmedUp(now_ms)) {
    AddPerTime(pull_stream_delay_calc_, GetStartupElapsedTimeMilliSecond() - timestamp, kStatStreamDelay);
  }
}

void ServiceVeldra::AudioDataCallback(const AudioDataInfo* audio_data_info) {
  CatchAll(kSourceVeldra, kFnAudioDataCallback, [&] {
    const CallScope call(this, CallKind::kCallback);
    if (!call.admitted()) return;
    int64_t average_ms = 0;
    int32_t fps = 0;
    if (counters::pull_audio_rate.Tick(&average_ms, &fps)) {
      VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnAudioDataCallback,
                 L"Pull Stream audio real per elapsed time: %I64d ms, %d fps.", average_ms, fps);
    }
    IServiceControllerVeldraNotify* notify = controller_notify_.load();
    if (notify != nullptr && audio_data_info != nullptr) {
      AudioDataInfo copy;
      ZeroRecordBytes(copy);
      copy.value_a = audio_data_info->value_a;
      copy.value_b = audio_data_info->value_b;
      copy.value_c = audio_data_info->value_c;
      // Moved as bytes: a float load on x87 would quiet a signalling NaN.
      std::memcpy(&copy.value_d, &audio_data_info->value_d, sizeof(copy.value_d));
      notify->OnAudioData(&copy);
    }
    double rate = 0.0;
    if (UpdateFps(pull_audio_fps_calc_, &rate) && statistics_ != nullptr) {
      // The audio rate reaches the host on the task pumper's thread.
      PostTask([this, rate] {
        if (statistics_ != nullptr) statistics_->ReportDoubleStat(kStatPullAudioFps, rate);
      });
    }
  });
}

}  // namespace Service
