// Camera to cloud: the host hands camera frames to SendVeldraVideo; the
// pre-cloud worker converts each staged frame to NV12, encodes it and hands
// the packet to the cloud object, optionally mirroring the picture to the
// virtual camera.
#include <atomic>

#include "veldra.h"
#include "veldra_counters.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::CatchAll;
using veldra_log::kLevelError;
using veldra_log::kLevelInfo;
using veldra_log::kLevelWarning;
using veldra_log::kSourceVeldra;

constexpr char kFnSendVeldraVideo[] = "Service::ServiceVeldra::SendVeldraVideo";
constexpr char kFnSendCloudCustomVideo[] = "Service::ServiceVeldra::SendCloudCustomVideo";

// Keys 14 and 31 carry frame rates counted by CountFps; the others carry times in milliseconds
// gathered by AddPerTime.
constexpr int32_t kStatPushVideoFps = 14;
constexpr int32_t kStatPushInputFps = 31;
constexpr int32_t kStatPushEncodeTime = 33;
constexpr int32_t kStatPushConvertTime = 36;
constexpr int32_t kStatCameraProcessTime = 37;
constexpr int32_t kStatPushSendDelay = 40;
constexpr int32_t kStatCameraFrameDelay = 41;

constexpr int32_t kEncoderFrameKind = 1;
constexpr int32_t kPacketParamA = 30;
constexpr int32_t kPacketParamB = 1;
constexpr int32_t kPacketParamC = 1;

}  // namespace

int32_t ServiceVeldra::SendVeldraVideo(const VideoFrameData* video_frame_data, bool to_virtual_camera) {
  return CatchAll(kSourceVeldra, kFnSendVeldraVideo, 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnSendVeldraVideo);
      return 0;
    }
    if (video_frame_data == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnSendVeldraVideo, L"Invalid video_frame_data args-veldra.");
      return 1;
    }
    CountFps(push_video_input_fps_calc_, kStatPushInputFps);
    push_to_virtual_camera_.store(to_virtual_camera);
    const StagingSlot slot{pre_cloud_frame_ready_,
                           pre_cloud_video_frame_data_,
                           push_video_data_src_tmp_,
                           pre_cloud_event_,
                           counters::cloud_frame_loss,
                           counters::cloud_rejected,
                           kFnSendVeldraVideo,
                           L"Loss camera video frame data to cloud.",
                           L"Init veldra src data failed."};
    return StageCameraFrame(*video_frame_data, slot);
  });
}

int32_t ServiceVeldra::SendCloudCustomVideo(const VideoFrameData* frame) {
  // A wake-up with nothing staged (the stop request's, before any frame or
  // after a failed preparation) has no picture to encode.
  if (frame == nullptr || frame->format == kVideoFormatNone || !job_started_.load()) return 8;
  {
    std::lock_guard<std::mutex> lock(encoder_mutex_);
    if (video_encoder_ == nullptr) return 8;
  }
  const int64_t capture_time = frame->timestamp;

  // A type change clears the source format from the host's thread.
  std::atomic_ref<VideoFormat> source_format(push_video_src_scale_info_.format);
  if (frame->format != source_format.load() || frame->width != push_video_src_scale_info_.width ||
      frame->height != push_video_src_scale_info_.height) {
    const VideoScaleInfo& dest = push_video_dest_scale_info_;
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnSendCloudCustomVideo,
               L"Init push video dest scale info, format: %d, width: %d, height: %d.", static_cast<int>(dest.format),
               static_cast<int>(dest.width), static_cast<int>(dest.height));
    InitVideoTmpData(dest.width, dest.format, dest.width, dest.height, push_video_data_dest_tmp_);
    if (push_video_data_dest_tmp_.data[0] == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnSendCloudCustomVideo, L"Init push video dest data failed.");
      return 8;
    }
    source_format.store(frame->format);
    push_video_src_scale_info_.width = frame->width;
    push_video_src_scale_info_.height = frame->height;
  }

  const int64_t t0 = GetStartupElapsedTimeMilliSecond();
  const bool source_is_picture =
      FormatCameraVideoToNV12(frame, push_video_dest_scale_info_.width, push_video_dest_scale_info_.height,
                              push_video_data_i420_tmp_, push_video_data_nv12_tmp_, push_video_scale_tables_,
                              push_video_data_src_tmp_, push_video_data_dest_tmp_);
  AddPerTime(push_convert_time_calc_, GetStartupElapsedTimeMilliSecond() - t0, kStatPushConvertTime);
  const VideoTmpData& picture = source_is_picture ? push_video_data_src_tmp_ : push_video_data_dest_tmp_;

  VirtualCameraVideoFrame input;
  ZeroRecordBytes(input);
  for (int i = 0; i < kMaxVideoPlanes; ++i) {
    input.data[i] = picture.data[i];
    input.line_size[i] = picture.line_size[i];
  }
  input.kind = kEncoderFrameKind;
  input.timestamp = capture_time;

  EncodedVideoPacket packet;
  ZeroRecordBytes(packet);
  packet.param_a = kPacketParamA;
  packet.param_b = kPacketParamB;
  packet.param_c = kPacketParamC;
  packet.capture_time = capture_time;
  bool got_output = false;

  {
    // The encoder's packet bytes live until its next encode or its release:
    // the lock covers the hand-over to the cloud as well.
    std::lock_guard<std::mutex> lock(encoder_mutex_);
    if (video_encoder_ == nullptr) return 8;  // released since the check above
    const int64_t t2 = GetStartupElapsedTimeMilliSecond();
    const bool encoded = video_encoder_->EncodeFrame(&input, &packet, &got_output);
    if (!encoded || !got_output) {
      if (counters::encode_failure.Tick()) {
        VELDRA_LOG(kSourceVeldra, kLevelError, kFnSendCloudCustomVideo, L"Video encoder encode failed.");
      }
      return 8;
    }
    AddPerTime(push_encode_time_calc_, GetStartupElapsedTimeMilliSecond() - t2, kStatPushEncodeTime);
    CountFps(push_video_fps_calc_, kStatPushVideoFps);
    if (veldra_ != nullptr) {
      const VideoPacketInfo info = MakeVideoPacketInfo(packet);
      veldra_->SendVideoPacket(&info);
    }
  }
  AddPerTime(push_send_delay_calc_, GetStartupElapsedTimeMilliSecond() - packet.capture_time, kStatPushSendDelay);

  if (push_to_virtual_camera_.load() && virtual_camera_video_type_.load() != kVirtualCameraVideoPull) {
    SendVirtualCameraVideo(capture_time, picture);
    AddPerTime(camera_process_time_calc_, GetStartupElapsedTimeMilliSecond() - t0, kStatCameraProcessTime);
    AddPerTime(camera_frame_delay_calc_, GetStartupElapsedTimeMilliSecond() - capture_time, kStatCameraFrameDelay);
  }
  return 0;
}

}  // namespace Service
