// Camera to virtual camera: the video type, the producers' staging hand-off
// (shared with the push path), the pre-camera worker's per-frame work, and the
// one send operation through which every path reaches the output item.
#include <atomic>

#include "veldra.h"
#include "veldra_counters.h"
#include "veldra_frames.h"
#include "veldra_log.h"

namespace Service {

namespace {

using veldra_log::CatchAll;
using veldra_log::CountedMessage;
using veldra_log::kLevelError;
using veldra_log::kLevelInfo;
using veldra_log::kLevelWarning;
using veldra_log::kSourceVeldra;

constexpr char kFnSetType[] = "Service::ServiceVeldra::SetVirtualCameraVideoType";
constexpr char kFnSendVirtualCameraVideo[] = "Service::ServiceVeldra::SendVirtualCameraVideo";
constexpr char kFnCustomVideo[] = "Service::ServiceVeldra::SendVirtualCameraCustomVideo";

constexpr int32_t kStatSendFps = 30;
constexpr int32_t kStatCameraProcessTime = 37;
constexpr int32_t kStatCameraFrameDelay = 41;
constexpr int32_t kVirtualCameraFrameKind = 1;

// Format 0 and values above 16 (as the host's unsigned 32-bit value, so
// 0xFFFFFFFF too) cannot be staged: InitVideoTmpData logs them
// and the producer answers as for any failed preparation.
bool IsUnpreparableFormatOnly(const VideoFrameData& frame, CameraFrameError error) {
  return error == CameraFrameError::kFormat &&
         (frame.format == kVideoFormatNone ||
          static_cast<uint32_t>(frame.format) > static_cast<uint32_t>(kVideoFormatMax));
}

// Format 16 is staged like any other (the conversion then leaves it alone);
// its one plane of four bytes per pixel is checked as BGRX, which has the
// same layout.
bool IsSafeToStage(const VideoFrameData& frame, CameraFrameError* error) {
  if (frame.format != kVideoFormatPacked32) return ValidateCameraFrame(&frame, error);
  VideoFrameData as_bgrx = frame;
  as_bgrx.format = kVideoFormatBGRX;
  return ValidateCameraFrame(&as_bgrx, error);
}

const char* CameraFrameErrorText(CameraFrameError error) {
  switch (error) {
    case CameraFrameError::kNone: return "ok";
    case CameraFrameError::kNoFrame: return "no frame";
    case CameraFrameError::kFormat: return "format";
    case CameraFrameError::kSize: return "size";
    case CameraFrameError::kLineSize: return "line size";
    case CameraFrameError::kMissingPlane: return "missing plane";
  }
  return "unknown";
}

}  // namespace


int32_t ServiceVeldra::StageCameraFrame(const VideoFrameData& frame, const StagingSlot& slot) {
  // A frame whose planes cannot be read safely is refused before anything
  // is claimed, prepared or copied, whether the worker is busy or not: the
  // check reads the frame only. Formats the staging does not know are left
  // to InitVideoTmpData, which reports them.
  CameraFrameError error = CameraFrameError::kNone;
  if (!IsSafeToStage(frame, &error) && !IsUnpreparableFormatOnly(frame, error)) {
    if (slot.rejected_counter.TickFirstThenEvery()) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, slot.function,
                 L"Invalid video frame data: format %d, %u x %u, line size %u (%hs).", static_cast<int>(frame.format),
                 frame.width, frame.height, frame.line_size[0], CameraFrameErrorText(error));
    }
    // A frame of no size, or one whose staging would pass the caps, gets no
    // buffer: it fails as a preparation does, before anything is allocated,
    // and the staging already prepared stays as it was.
    if (error == CameraFrameError::kSize) {
      VELDRA_LOG(kSourceVeldra, kLevelError, slot.function, slot.init_failed_message);
      return 8;
    }
    return 1;
  }

  // Claim the slot; while the worker still owns the previous frame this one
  // is dropped, never queued.
  if (!slot.ready.exchange(false)) {
    if (slot.loss_counter.Tick()) VELDRA_LOG(kSourceVeldra, kLevelWarning, slot.function, slot.loss_message);
    return 0;
  }

  // The buffer's layout follows the first line size too, so a frame that
  // does not fit the prepared layout prepares it again.
  if (frame.format != slot.staged.format || frame.height != slot.staged.height ||
      frame.width != slot.staged.width || !IsStagedFor(slot.source, frame)) {
    InitVideoTmpData(frame.line_size[0], frame.format, frame.width, frame.height, slot.source);
    if (slot.source.data[0] == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, slot.function, slot.init_failed_message);
      // The next frame prepares again, and the slot is free for it.
      slot.staged.format = kVideoFormatNone;
      slot.ready.exchange(true);
      return 8;
    }
    slot.staged.format = frame.format;
    slot.staged.height = frame.height;
    slot.staged.width = frame.width;
  }
  slot.staged.timestamp = frame.timestamp;
  slot.staged.flip = frame.flip;
  CopyCustomVideoTmpData(&frame, slot.source);
  platform::SignalEvent(slot.event);
  return 0;
}

int32_t ServiceVeldra::SetVirtualCameraVideoType(int32_t type) {
  return CatchAll(kSourceVeldra, kFnSetType, 0, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnSetType);
      return 0;
    }
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnSetType, L"Set virtual camera video type: %d.", type);
    // After the frame in progress, if any: a type change never lands between
    // a frame's conversion and its send. The send lock passes a change made
    // from inside SendVideoFrame on the same thread.
    std::lock_guard<std::recursive_mutex> send_lock(virtual_camera_send_mutex_);
    std::lock_guard<std::mutex> lock(virtual_camera_mutex_);
    virtual_camera_video_type_.store(type);
    // Every path prepares its buffers again on its next frame. The push
    // worker reads its source format without this lock.
    virtual_camera_src_scale_info_.format = kVideoFormatNone;
    std::atomic_ref<VideoFormat>(push_video_src_scale_info_.format).store(kVideoFormatNone);
    pull_virtual_camera_src_scale_info_.format = kVideoFormatNone;
    return 0;
  });
}

int32_t ServiceVeldra::GetVirtualCameraVideoType() { return virtual_camera_video_type_.load(); }

int32_t ServiceVeldra::SendVirtualCameraVideo(const VideoFrameData* video_frame_data) {
  return CatchAll(kSourceVeldra, kFnSendVirtualCameraVideo, 8, [&]() -> int32_t {
    const CallScope call(this, CallKind::kHost);
    if (!call.admitted()) {
      LogCallAfterRelease(kFnSendVirtualCameraVideo);
      return 0;
    }
    if (video_frame_data == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelWarning, kFnSendVirtualCameraVideo,
                 L"Invalid video_frame_data args-virtual camera.");
      return 1;
    }
    // The type is read without a lock: a frame in progress holds the send
    // lock through its send, and a producer must drop a frame rather than
    // wait for it. The worker checks the type again under the lock.
    if (virtual_camera_video_type_.load() != kVirtualCameraVideoCamera) return 0;
    const StagingSlot slot{pre_camera_frame_ready_,
                           pre_camera_video_frame_data_,
                           virtual_camera_video_data_src_tmp_,
                           pre_camera_event_,
                           counters::virtual_camera_loss,
                           counters::virtual_camera_rejected,
                           kFnSendVirtualCameraVideo,
                           L"Loss camera video frame data to virtual camera.",
                           L"Init virtual camera src data failed."};
    return StageCameraFrame(*video_frame_data, slot);
  });
}

int32_t ServiceVeldra::SendVirtualCameraCustomVideo(const VideoFrameData* frame) {
  if (frame == nullptr || virtual_camera_video_type_.load() != kVirtualCameraVideoCamera) return 0;
  // The destination is shared with the pulled path: it is written and sent
  // under the send lock. The type and this path's descriptions are checked
  // and changed under virtual_camera_mutex_, which is left before anything
  // outside the plug-in is called.
  std::lock_guard<std::recursive_mutex> send_lock(virtual_camera_send_mutex_);
  std::unique_lock<std::mutex> lock(virtual_camera_mutex_);
  if (virtual_camera_video_type_.load() != kVirtualCameraVideoCamera || virtual_camera_outputer_ == nullptr) {
    return 0;
  }
  // Format 0: no camera frame is staged (none yet since the worker started,
  // or the last one could not be prepared). The wake-up of a stop lands here
  // too; the output item must not get empty or stale planes.
  if (frame->format == kVideoFormatNone) return 0;
  if (frame->format != virtual_camera_src_scale_info_.format ||
      frame->width != virtual_camera_src_scale_info_.width ||
      frame->height != virtual_camera_src_scale_info_.height) {
    const VideoScaleInfo& dest = virtual_camera_dest_scale_info_;
    VELDRA_LOG(kSourceVeldra, kLevelInfo, kFnCustomVideo,
               L"Init virtual camera dest scale info, format: %d, width: %d, height: %d.",
               static_cast<int>(dest.format), static_cast<int>(dest.width), static_cast<int>(dest.height));
    InitVideoTmpData(dest.width, dest.format, dest.width, dest.height, virtual_camera_video_data_dest_tmp_);
    if (virtual_camera_video_data_dest_tmp_.data[0] == nullptr) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnCustomVideo, L"Init virtual camera dest data failed.");
      return 8;
    }
    virtual_camera_src_scale_info_.format = frame->format;
    virtual_camera_src_scale_info_.width = frame->width;
    virtual_camera_src_scale_info_.height = frame->height;
  }

  const int64_t t0 = GetStartupElapsedTimeMilliSecond();
  const bool source_is_picture = FormatCameraVideoToNV12(
      frame, push_video_dest_scale_info_.width, push_video_dest_scale_info_.height,
      virtual_camera_video_data_i420_tmp_, virtual_camera_video_data_nv12_tmp_, virtual_camera_video_scale_tables_,
      virtual_camera_video_data_src_tmp_, virtual_camera_video_data_dest_tmp_);
  lock.unlock();
  AddPerTime(camera_process_time_calc_, GetStartupElapsedTimeMilliSecond() - t0, kStatCameraProcessTime);

  // A free slot means no producer staged a frame since the last work: this
  // is the stop's wake-up repeating a frame already measured, whose capture
  // time is long past.
  const bool repeat = pre_camera_frame_ready_.load();
  SendVirtualCameraVideo(frame->timestamp, source_is_picture ? virtual_camera_video_data_src_tmp_
                                                             : virtual_camera_video_data_dest_tmp_);
  if (!repeat) {
    AddPerTime(camera_frame_delay_calc_, GetStartupElapsedTimeMilliSecond() - frame->timestamp,
               kStatCameraFrameDelay);
  }
  return 0;
}

void ServiceVeldra::SendVirtualCameraVideo(int64_t timestamp, const VideoTmpData& buffer) {
  if (virtual_camera_outputer_ == nullptr) {
    VELDRA_LOG(kSourceVeldra, kLevelError, kFnSendVirtualCameraVideo, L"Invalid virtual_camera_outputer_ obj.");
    return;
  }
  VirtualCameraVideoFrame frame;
  ZeroRecordBytes(frame);
  for (int i = 0; i < kMaxVideoPlanes; ++i) {
    frame.data[i] = buffer.data[i];
    frame.line_size[i] = buffer.line_size[i];
  }
  frame.kind = kVirtualCameraFrameKind;
  frame.timestamp = timestamp;

  std::lock_guard<std::recursive_mutex> lock(virtual_camera_send_mutex_);
  if (!virtual_camera_outputer_->SendVideoFrame(&frame)) {
    if (counters::virtual_camera_send_failure.Tick()) {
      VELDRA_LOG(kSourceVeldra, kLevelError, kFnSendVirtualCameraVideo, L"Virtual camera outputer send failed.");
    }
    return;
  }
  CountFps(virtual_camera_send_fps_calc_, kStatSendFps);
}

void ServiceVeldra::StopVirtualCameraOutput() {
  if (virtual_camera_outputer_ == nullptr) return;
  // Under the send lock, which a frame holds through its send: the item never
  // sees a stop in the middle of a send. Recursive, so a call the host makes
  // back into the controller from inside StopOutput passes it; a Release made
  // there is deferred like any other from inside a call of the plug-in.
  const std::unique_lock<std::recursive_mutex> lock = LockObserved(virtual_camera_send_mutex_, RacePoint::kSendLockBusy);
  virtual_camera_outputer_->StopOutput();
}

}  // namespace Service
