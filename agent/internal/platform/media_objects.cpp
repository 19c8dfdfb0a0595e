/*
 * Keeps typed attributes, byte buffers and samples in memory, and turns keys and messages into
 * names. Media types inherit the attribute store, whose typed getters and setters all pass through
 * one locked map of variants. A sample holds shared buffers, and joining them goes through
 * SampleBytesOf, which locks each buffer in turn and copies its current length. Each object has
 * its own mutex, held only for short steps and not across calls that take it again, because
 * std::mutex is not recursive.
 */
#include "agent/internal/platform/media_objects.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace vls::platform {

// Looks for exactly the type T in the variant, with no conversion: a value stored by SetUINT32 and
// read by GetUINT64 gives kMF_E_INVALIDTYPE. On either error `out` keeps what it held.
template <typename T>
HResult MemoryAttributes::Get(MfKey key, T& out) {
  std::lock_guard lock(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return kMF_E_ATTRIBUTENOTFOUND;
  const T* value = std::get_if<T>(&it->second);
  if (!value) return kMF_E_INVALIDTYPE;
  out = *value;
  return kS_OK;
}

HResult MemoryAttributes::Set(MfKey key, Value value) {
  std::lock_guard lock(mu_);
  // Replaces an earlier value whatever its type was, so the last setter decides which getter
  // succeeds.
  values_[key] = std::move(value);
  return kS_OK;
}

HResult MemoryAttributes::GetUINT32(MfKey key, std::uint32_t& value) { return Get(key, value); }
HResult MemoryAttributes::GetUINT64(MfKey key, std::uint64_t& value) { return Get(key, value); }
HResult MemoryAttributes::GetGUID(MfKey key, MfGuid& value) { return Get(key, value); }
HResult MemoryAttributes::GetAllocatedString(MfKey key, std::string& utf8) {
  return Get(key, utf8);
}
HResult MemoryAttributes::GetAllocatedBlob(MfKey key, std::vector<std::uint8_t>& blob) {
  return Get(key, blob);
}
HResult MemoryAttributes::SetUINT32(MfKey key, std::uint32_t value) { return Set(key, value); }
HResult MemoryAttributes::SetUINT64(MfKey key, std::uint64_t value) { return Set(key, value); }
HResult MemoryAttributes::SetGUID(MfKey key, MfGuid value) { return Set(key, value); }
HResult MemoryAttributes::SetString(MfKey key, const std::string& utf8) { return Set(key, utf8); }
HResult MemoryAttributes::SetBlob(MfKey key, const std::vector<std::uint8_t>& blob) {
  return Set(key, blob);
}

void MemoryAttributes::CopyAllTo(MemoryAttributes& to) const {
  // The snapshot lets the first mutex go before the second is taken, so two stores copying into
  // each other, or one into itself, cannot deadlock.
  std::map<MfKey, Value> copy;
  {
    std::lock_guard lock(mu_);
    copy = values_;
  }
  std::lock_guard lock(to.mu_);
  // This merges: a key in both stores takes the copied value, and a key found only in `to` stays.
  for (auto& [key, value] : copy) to.values_[key] = std::move(value);
}

HResult MemoryBuffer::Lock(std::uint8_t*& data, std::uint32_t& max_length,
                           std::uint32_t& current_length) {
  std::lock_guard lock(mu_);
  // The count tracks nested locks and excludes nobody, since mu_ is released on return. The
  // pointer handed out stays valid while the buffer lives because bytes_ is never resized.
  ++locks_;
  data = bytes_.data();
  max_length = static_cast<std::uint32_t>(bytes_.size());
  current_length = length_;
  return kS_OK;
}

HResult MemoryBuffer::Unlock() {
  std::lock_guard lock(mu_);
  // An Unlock without a matching Lock is refused, so the count cannot fall below zero.
  if (locks_ == 0) return kE_UNEXPECTED;
  --locks_;
  return kS_OK;
}

HResult MemoryBuffer::GetCurrentLength(std::uint32_t& length) {
  std::lock_guard lock(mu_);
  length = length_;
  return kS_OK;
}

HResult MemoryBuffer::SetCurrentLength(std::uint32_t length) {
  std::lock_guard lock(mu_);
  // With a capacity of 8, a length of 8 is accepted and 9 is refused, leaving the old length in
  // place.
  if (length > bytes_.size()) return kE_INVALIDARG;
  length_ = length;
  return kS_OK;
}

HResult MemoryBuffer::GetMaxLength(std::uint32_t& length) {
  std::lock_guard lock(mu_);
  length = static_cast<std::uint32_t>(bytes_.size());
  return kS_OK;
}

void MemoryBuffer::Overwrite(std::uint8_t fill) {
  std::lock_guard lock(mu_);
  // Fills the whole capacity, including the bytes past length_, and leaves length_ as it was.
  std::fill(bytes_.begin(), bytes_.end(), fill);
}

HResult MemorySample::AddBuffer(std::shared_ptr<MfMediaBuffer> buffer) {
  if (!buffer) return kE_POINTER;
  std::lock_guard lock(mu_);
  buffers_.push_back(std::move(buffer));
  return kS_OK;
}

HResult MemorySample::ConvertToContiguousBuffer(std::shared_ptr<MfMediaBuffer>& buffer) {
  std::vector<std::shared_ptr<MfMediaBuffer>> buffers = Buffers();
  if (buffers.empty()) return kE_UNEXPECTED;
  // A single buffer is handed out itself, not a copy, so writes through it change the sample.
  if (buffers.size() == 1) {
    buffer = buffers.front();
    return kS_OK;
  }
  // mu_ must not be held here, because SampleBytesOf calls Buffers(), which locks it.
  std::vector<std::uint8_t> bytes = SampleBytesOf(*this);
  // Buffers with current lengths 3 and 5 give a capacity of 8. A new buffer's length is 0, so it
  // has to be set after the copy or readers would see no bytes.
  auto joined = std::make_shared<MemoryBuffer>(static_cast<std::uint32_t>(bytes.size()));
  std::uint8_t* data = nullptr;
  std::uint32_t max = 0, current = 0;
  (void)joined->Lock(data, max, current);
  // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  (void)joined->Unlock();
  (void)joined->SetCurrentLength(static_cast<std::uint32_t>(bytes.size()));
  // The sample now holds the one buffer, as on Windows.
  {
    std::lock_guard lock(mu_);
    buffers_ = {joined};
  }
  buffer = std::move(joined);
  return kS_OK;
}

HResult MemorySample::SetSampleTime(std::int64_t time) {
  std::lock_guard lock(mu_);
  time_ = time;
  // The flag tells a sample time of 0 from one that was never set.
  has_time_ = true;
  return kS_OK;
}

HResult MemorySample::GetSampleTime(std::int64_t& time) {
  std::lock_guard lock(mu_);
  if (!has_time_) return kMF_E_ATTRIBUTENOTFOUND;
  time = time_;
  return kS_OK;
}

HResult MemorySample::SetSampleDuration(std::int64_t duration) {
  std::lock_guard lock(mu_);
  duration_ = duration;
  has_duration_ = true;
  return kS_OK;
}

HResult MemorySample::GetSampleDuration(std::int64_t& duration) {
  std::lock_guard lock(mu_);
  if (!has_duration_) return kMF_E_ATTRIBUTENOTFOUND;
  duration = duration_;
  return kS_OK;
}

std::vector<std::shared_ptr<MfMediaBuffer>> MemorySample::Buffers() const {
  std::lock_guard lock(mu_);
  return buffers_;
}

std::vector<std::uint8_t> SampleBytesOf(MfSample& sample) {
  std::vector<std::uint8_t> out;
  // A MemorySample is read through its list, which leaves its buffers unjoined. It also prevents
  // endless recursion, as its ConvertToContiguousBuffer calls this function.
  auto* memory = dynamic_cast<MemorySample*>(&sample);
  std::vector<std::shared_ptr<MfMediaBuffer>> buffers;
  if (memory) {
    buffers = memory->Buffers();
  } else {
    std::shared_ptr<MfMediaBuffer> one;
    if (Failed(sample.ConvertToContiguousBuffer(one)) || !one) return {};
    buffers.push_back(std::move(one));
  }
  for (const auto& buffer : buffers) {
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0, current = 0;
    // One failed Lock drops the bytes gathered so far, so a caller never gets part of a sample.
    if (Failed(buffer->Lock(data, max, current))) return {};
    out.insert(out.end(), data, data + current);
    (void)buffer->Unlock();
  }
  return out;
}

std::string_view NameOf(MfKey key) {
  switch (key) {
    case MfKey::kMajorType:
      return "MF_MT_MAJOR_TYPE";
    case MfKey::kSubtype:
      return "MF_MT_SUBTYPE";
    case MfKey::kFrameSize:
      return "MF_MT_FRAME_SIZE";
    case MfKey::kFrameRate:
      return "MF_MT_FRAME_RATE";
    case MfKey::kPixelAspectRatio:
      return "MF_MT_PIXEL_ASPECT_RATIO";
    case MfKey::kInterlaceMode:
      return "MF_MT_INTERLACE_MODE";
    case MfKey::kYuvMatrix:
      return "MF_MT_YUV_MATRIX";
    case MfKey::kVideoNominalRange:
      return "MF_MT_VIDEO_NOMINAL_RANGE";
    case MfKey::kVideoPrimaries:
      return "MF_MT_VIDEO_PRIMARIES";
    case MfKey::kTransferFunction:
      return "MF_MT_TRANSFER_FUNCTION";
    case MfKey::kAvgBitrate:
      return "MF_MT_AVG_BITRATE";
    case MfKey::kMpeg2Profile:
      return "MF_MT_MPEG2_PROFILE";
    case MfKey::kMpegSequenceHeader:
      return "MF_MT_MPEG_SEQUENCE_HEADER";
    case MfKey::kTransformAsync:
      return "MF_TRANSFORM_ASYNC";
    case MfKey::kTransformAsyncUnlock:
      return "MF_TRANSFORM_ASYNC_UNLOCK";
    case MfKey::kLowLatency:
      return "MF_LOW_LATENCY";
    case MfKey::kFriendlyName:
      return "MFT_FRIENDLY_NAME_Attribute";
  }
  // Reached only by a value that matches no case; without a default label, compilers can warn
  // about an enumerator left out.
  return "?";
}

std::string_view NameOf(CodecProperty property) {
  switch (property) {
    case CodecProperty::kLowLatencyMode:
      return "AVLowLatencyMode";
    case CodecProperty::kRateControlMode:
      return "AVEncCommonRateControlMode";
    case CodecProperty::kDefaultBPictureCount:
      return "AVEncMPVDefaultBPictureCount";
    case CodecProperty::kGopSize:
      return "AVEncMPVGOPSize";
    case CodecProperty::kQualityVsSpeed:
      return "AVEncCommonQualityVsSpeed";
    case CodecProperty::kMeanBitRate:
      return "AVEncCommonMeanBitRate";
    case CodecProperty::kBufferSize:
      return "AVEncCommonBufferSize";
    case CodecProperty::kForceKeyFrame:
      return "AVEncVideoForceKeyFrame";
    case CodecProperty::kMinQP:
      return "AVEncVideoMinQP";
    case CodecProperty::kMaxQP:
      return "AVEncVideoMaxQP";
  }
  return "?";
}

std::string_view MessageName(std::uint32_t message) {
  switch (message) {
    case kMftMessageCommandFlush:
      return "COMMAND_FLUSH";
    case kMftMessageCommandDrain:
      return "COMMAND_DRAIN";
    case kMftMessageNotifyBeginStreaming:
      return "BEGIN_STREAMING";
    case kMftMessageNotifyEndStreaming:
      return "END_STREAMING";
    case kMftMessageNotifyEndOfStream:
      return "END_OF_STREAM";
    case kMftMessageNotifyStartOfStream:
      return "START_OF_STREAM";
    default:
      return "";
  }
}

// The values are copied, so later changes to one media type do not show in the other.
std::shared_ptr<MemoryMediaType> CopyMediaType(const MemoryMediaType& from) {
  auto copy = std::make_shared<MemoryMediaType>();
  from.CopyAllTo(*copy);
  return copy;
}

}  // namespace vls::platform
