/*
 * Configures one openh264 encoder and feeds it pictures. Open checks the settings, fills the
 * parameters and passes the initialized encoder to the object, whose destructor releases it.
 * EncodeNV12 rearranges the picture into the scratch buffer i420_ and continues through
 * EncodeI420. Encoded pictures and parameter sets both leave through AppendLayers. The encoder and
 * the scratch buffer are shared by the calls without a lock, so calls must not overlap.
 */
#include "agent/internal/platform/linux/openh264_encoder_linux.hpp"

#include <wels/codec_api.h>

#include <cstring>

namespace vls::platform {
namespace {

// A value other than 66 or 77 is not refused: it selects High.
EProfileIdc ProfileOf(std::uint32_t profile) {
  switch (profile) {
    case 66:
      return PRO_BASELINE;
    case 77:
      return PRO_MAIN;
    default:
      return PRO_HIGH;
  }
}

// Appends every NAL unit of every layer (openh264 writes them with start codes already).
void AppendLayers(const SFrameBSInfo& info, std::vector<std::uint8_t>& out) {
  for (int i = 0; i < info.iLayerNum; ++i) {
    const SLayerBSInfo& layer = info.sLayerInfo[i];
    std::size_t bytes = 0;
    // A layer's NAL units lie back to back in pBsBuf, so the sum of their lengths is the size to
    // copy: units of 10, 4 and 500 bytes give 514.
    for (int n = 0; n < layer.iNalCount; ++n) bytes += layer.pNalLengthInByte[n];
    out.insert(out.end(), layer.pBsBuf, layer.pBsBuf + bytes);
  }
}

}  // namespace

// Both buffers hold w * h * 3 / 2 bytes, without row padding, and must not overlap. For 16 x 16
// the luma takes 256 bytes, U starts at 256 and V at 320, with 64 bytes each.
void SplitNV12ToI420(const std::uint8_t* nv12, int w, int h, std::uint8_t* i420) {
  const std::size_t luma = static_cast<std::size_t>(w) * h;
  std::memcpy(i420, nv12, luma);
  const std::uint8_t* uv = nv12 + luma;
  std::uint8_t* u = i420 + luma;
  std::uint8_t* v = u + luma / 4;
  const std::size_t pairs = luma / 4;
  for (std::size_t i = 0; i < pairs; ++i) {
    u[i] = uv[2 * i];
    v[i] = uv[2 * i + 1];
  }
}

std::unique_ptr<Openh264Encoder> Openh264Encoder::Open(const Openh264Settings& s) {
  // Sides must be even because 4:2:0 chroma halves both of them.
  if (s.width < 16 || s.height < 16 || s.width % 2 || s.height % 2 || s.fps <= 0 || s.bitrate <= 0)
    return nullptr;
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || !encoder) return nullptr;
  int quiet = WELS_LOG_QUIET;
  // Set before initialization, so that its messages are silenced too.
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);

  SEncParamExt p;
  // Has to come before the assignments below, which it would otherwise overwrite; fields not set
  // here keep the library's defaults.
  encoder->GetDefaultParams(&p);
  p.iUsageType = CAMERA_VIDEO_REAL_TIME;
  p.iPicWidth = s.width;
  p.iPicHeight = s.height;
  p.iTargetBitrate = s.bitrate;
  p.iMaxBitrate = UNSPECIFIED_BIT_RATE;
  p.iRCMode = RC_BITRATE_MODE;
  p.fMaxFrameRate = static_cast<float>(s.fps);
  p.iTemporalLayerNum = 1;
  p.iSpatialLayerNum = 1;
  p.iComplexityMode = LOW_COMPLEXITY;
  p.uiIntraPeriod = s.gop;
  p.iNumRefFrame = 1;
  p.eSpsPpsIdStrategy = CONSTANT_ID;
  p.bPrefixNalAddingCtrl = false;
  p.bEnableSSEI = false;
  // Baseline does not allow CABAC, so this choice must stay in step with ProfileOf.
  p.iEntropyCodingModeFlag = s.profile == 66 ? 0 : 1;
  p.bEnableFrameSkip = false;
  p.iMultipleThreadIdc = 1;
  p.bEnableDenoise = false;
  p.bEnableBackgroundDetection = true;
  p.bEnableAdaptiveQuant = true;
  p.bEnableSceneChangeDetect = false;
  p.bEnableLongTermReference = false;
  // The single spatial layer carries the whole stream, so it repeats the picture's size, rate and
  // bitrate.
  SSpatialLayerConfig& layer = p.sSpatialLayers[0];
  layer.iVideoWidth = s.width;
  layer.iVideoHeight = s.height;
  layer.fFrameRate = static_cast<float>(s.fps);
  layer.iSpatialBitrate = s.bitrate;
  layer.iMaxSpatialBitrate = UNSPECIFIED_BIT_RATE;
  layer.uiProfileIdc = ProfileOf(s.profile);
  layer.uiLevelIdc = LEVEL_UNKNOWN;
  layer.sSliceArgument.uiSliceMode = SM_SINGLE_SLICE;
  layer.bVideoSignalTypePresent = true;
  layer.uiVideoFormat = VF_UNDEF;
  layer.bFullRange = false;
  layer.bColorDescriptionPresent = true;
  layer.uiColorPrimaries = CP_BT709;
  layer.uiTransferCharacteristics = TRC_BT709;
  layer.uiColorMatrix = CM_BT709;

  // No object owns the encoder yet, so a failure must destroy it here.
  if (encoder->InitializeExt(&p) != cmResultSuccess) {
    WelsDestroySVCEncoder(encoder);
    return nullptr;
  }
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  // The constructor is private, which rules out make_unique.
  return std::unique_ptr<Openh264Encoder>(new Openh264Encoder(encoder, s));
}

// Takes ownership of an initialized encoder. The cast makes the size computation run in size_t;
// 1920 x 1080 gives 3110400 bytes.
Openh264Encoder::Openh264Encoder(ISVCEncoder* encoder, const Openh264Settings& settings)
    : encoder_(encoder),
      settings_(settings),
      i420_(static_cast<std::size_t>(settings.width) * settings.height * 3 / 2) {}

Openh264Encoder::~Openh264Encoder() {
  encoder_->Uninitialize();
  WelsDestroySVCEncoder(encoder_);
}

bool Openh264Encoder::EncodeNV12(const std::uint8_t* nv12, std::int64_t time_ms, bool key,
                                 std::vector<std::uint8_t>& out) {
  SplitNV12ToI420(nv12, settings_.width, settings_.height, i420_.data());
  return EncodeI420(i420_.data(), time_ms, key, out);
}

// Clears `out` first, so a failed call leaves it empty and not holding the previous picture.
bool Openh264Encoder::EncodeI420(const std::uint8_t* i420, std::int64_t time_ms, bool key,
                                 std::vector<std::uint8_t>& out) {
  out.clear();
  const int w = settings_.width, h = settings_.height;
  SSourcePicture picture{};
  picture.iColorFormat = videoFormatI420;
  picture.iPicWidth = w;
  picture.iPicHeight = h;
  picture.iStride[0] = w;
  picture.iStride[1] = picture.iStride[2] = w / 2;
  picture.pData[0] = const_cast<unsigned char*>(i420);
  // The planes follow each other without gaps: at 1920 x 1080, U starts at byte 2073600 and V at
  // 2592000.
  picture.pData[1] = picture.pData[0] + static_cast<std::size_t>(w) * h;
  picture.pData[2] = picture.pData[1] + static_cast<std::size_t>(w) * h / 4;
  picture.uiTimeStamp = time_ms;
  // Must precede EncodeFrame, since the request applies to the next picture encoded.
  if (key && encoder_->ForceIntraFrame(true) != cmResultSuccess) return false;
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&picture, &info) != cmResultSuccess) return false;
  // A skipped picture counts as success with `out` empty, so callers must check for that.
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid)
    return true;
  AppendLayers(info, out);
  return true;
}

bool Openh264Encoder::SetBitrate(int bitrate) {
  if (bitrate <= 0) return false;
  SBitrateInfo info{};
  info.iLayer = SPATIAL_LAYER_ALL;
  info.iBitrate = bitrate;
  if (encoder_->SetOption(ENCODER_OPTION_BITRATE, &info) != cmResultSuccess) return false;
  // Stored only after openh264 accepts the rate, so settings() does not report a refused one.
  settings_.bitrate = bitrate;
  return true;
}

// An empty result means that openh264 failed.
std::vector<std::uint8_t> Openh264Encoder::ParameterSets() {
  SFrameBSInfo info{};
  std::vector<std::uint8_t> out;
  if (encoder_->EncodeParameterSets(&info) != cmResultSuccess) return out;
  AppendLayers(info, out);
  return out;
}

}  // namespace vls::platform
