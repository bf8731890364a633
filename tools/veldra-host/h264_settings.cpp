#include "h264_settings.h"

#include <algorithm>
#include <thread>

namespace veldra_host {

H264Settings HostH264Settings(int32_t width, int32_t height, int32_t fps, int32_t kbps) {
  H264Settings settings;
  settings.width = width;
  settings.height = height;
  settings.fps = fps;
  settings.kbps = kbps;
  const int32_t cpus = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
  // Two slices a thread: a thread that the system holds back leaves its
  // second slice to the others, which keeps the slow frames rarer on a busy
  // machine (bench/encoder_bench.cpp).
  settings.threads = std::min<int32_t>(4, cpus);
  settings.slices = 2 * settings.threads;
  settings.lean = true;
  return settings;
}

void FillH264Params(const H264Settings& settings, int key_frame_seconds, SEncParamExt* param) {
  param->iUsageType = CAMERA_VIDEO_REAL_TIME;
  param->iPicWidth = settings.width;
  param->iPicHeight = settings.height;
  param->iTargetBitrate = settings.kbps * 1000;
  param->iMaxBitrate = UNSPECIFIED_BIT_RATE;
  param->iRCMode = RC_BITRATE_MODE;
  param->fMaxFrameRate = static_cast<float>(settings.fps);
  // Every picture the plug-in hands over must come back as a packet.
  param->bEnableFrameSkip = false;
  param->uiIntraPeriod = static_cast<unsigned int>(settings.fps * key_frame_seconds);
  param->iSpatialLayerNum = 1;
  param->iTemporalLayerNum = 1;
  param->iNumRefFrame = 1;
  param->eSpsPpsIdStrategy = CONSTANT_ID;
  param->iEntropyCodingModeFlag = 0;
  param->iMultipleThreadIdc = static_cast<unsigned short>(settings.threads);
  param->iComplexityMode = LOW_COMPLEXITY;
  if (settings.lean) {
    param->bEnableSceneChangeDetect = false;
    param->bEnableBackgroundDetection = false;
    param->bEnableAdaptiveQuant = false;
  }
  SSpatialLayerConfig& layer = param->sSpatialLayers[0];
  layer.iVideoWidth = settings.width;
  layer.iVideoHeight = settings.height;
  layer.fFrameRate = static_cast<float>(settings.fps);
  layer.iSpatialBitrate = param->iTargetBitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = PRO_BASELINE;
  if (settings.slices > 1) {
    layer.sSliceArgument.uiSliceMode = SM_FIXEDSLCNUM_SLICE;
    layer.sSliceArgument.uiSliceNum = static_cast<unsigned int>(settings.slices);
  } else {
    layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  }
}

}  // namespace veldra_host
