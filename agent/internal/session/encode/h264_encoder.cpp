/*
 * Drives one encoder transform from enumeration to shutdown: open tries candidates until tryOpen
 * has one configured and streaming, then encode turns each NV12 picture into a timed sample and
 * collects the access units. A non-null gen_ selects the asynchronous way, where a pump thread
 * forwards event types and encodeAsync acts on them; otherwise encode feeds the transform and
 * drain empties it. Both ways read units through output and sampleBytes, which rely on the cached
 * outInfo_ and header_, refreshed at each stream change. The pump touches only the generator and
 * the queue, so the remaining state needs no lock as long as callers take turns.
 */
#include "agent/internal/session/encode/h264_encoder.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

#include "agent/internal/session/encode/media_start.hpp"
#include "agent/internal/session/encode/mf_error.hpp"
#include "agent/internal/session/encode/nal_units.hpp"

namespace vls::session {

using namespace platform;

namespace {

constexpr std::uint32_t kHardwareFlags = kMftEnumHardware | kMftEnumSortAndFilter;  // 0x44
constexpr std::uint32_t kSoftwareFlags =
    kMftEnumSyncMft | kMftEnumLocalMft | kMftEnumSortAndFilter;  // 0x51
// Tried in this order by tryOpen; the first profile the transform accepts as output type is kept.
constexpr std::uint32_t kProfiles[] = {kH264ProfileHigh, kH264ProfileMain, kH264ProfileBase};
constexpr std::int64_t kTicksPerSecond = 10'000'000;  // sample times are in 100 ns units

// Two 32-bit halves in one 64-bit attribute: 1920 x 1080 gives 1920 in the upper half and 1080 in
// the lower. The cast comes before the shift, since shifting a 32-bit value by 32 is undefined.
std::uint64_t pack(std::uint32_t high, std::uint32_t low) {
  return static_cast<std::uint64_t>(high) << 32 | low;
}

}  // namespace

h264Encoder::h264Encoder(std::shared_ptr<MediaFoundation> mf, const base::Clock& clock, int w,
                         int h, int fps, int kbps, bool hardware)
    : mf_(std::move(mf)),
      clock_(clock),
      w_(w),
      h_(h),
      fps_(fps),
      kbps_(kbps),
      hardware_(hardware) {}

h264Encoder::~h264Encoder() { close(); }

// NV12 holds one luma byte a pixel and half as much chroma: 1920 x 1080 gives 2,073,600 x 3 / 2 =
// 3,110,400 bytes.
std::size_t h264Encoder::frameBytes() const {
  return static_cast<std::size_t>(w_) * static_cast<std::size_t>(h_) * 3 / 2;
}

base::Error h264Encoder::open() {
  const MftTypeInfo input{MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatNV12};
  const MftTypeInfo output{MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatH264};
  // The array and every activation object but the kept one are let go when this returns.
  std::vector<std::shared_ptr<MfActivate>> activates;
  HResult hr =
      mf_->MFTEnumEx(MfGuid::kCategoryVideoEncoder, hardware_ ? kHardwareFlags : kSoftwareFlags,
                     input, output, activates);
  if (Failed(hr)) return newMfErr("recherche", hr);
  // A successful search may still find nothing; this has its own error, apart from a failed
  // search.
  if (activates.empty()) return errNoH264Encoder;
  base::Error last;
  for (const auto& activate : activates) {
    last = tryOpen(activate);
    if (!last) {
      activate_ = activate;
      std::string name;
      if (!Failed(activate->GetAllocatedString(MfKey::kFriendlyName, name)) && !name.empty())
        label_ = name;
      else
        label_ = "H.264";
      return {};
    }
    // A failed attempt can leave mft_, gen_ or codec_ set; they are cleared so that the next
    // candidate does not inherit them.
    release();
  }
  // When no candidate opens, the caller gets the error of the last one tried.
  return last;
}

// The order matters: an asynchronous transform is unlocked before other use, codec properties go
// in before the types are set, and the output type precedes the input type, as H.264 encoder
// transforms of Media Foundation expect. On an error the members set so far stay, and open
// releases them.
base::Error h264Encoder::tryOpen(const std::shared_ptr<MfActivate>& activate) {
  // Success with a null transform counts as a failure too, reported as kE_POINTER since hr itself
  // holds no error code.
  if (HResult hr = activate->ActivateObject(mft_); Failed(hr) || !mft_) {
    mft_.reset();
    return newMfErr("activation", Failed(hr) ? hr : kE_POINTER);
  }

  std::shared_ptr<MfAttributes> attributes;
  if (!Failed(mft_->GetAttributes(attributes)) && attributes) {
    std::uint32_t async = 0;
    if (!Failed(attributes->GetUINT32(MfKey::kTransformAsync, async)) && async != 0) {
      (void)attributes->SetUINT32(MfKey::kTransformAsyncUnlock, 1);
      // From here gen_ marks the transform as asynchronous. Without a generator its requests for
      // input could not be heard, so the candidate is given up.
      if (HResult hr = mft_->QueryEventGenerator(gen_); Failed(hr) || !gen_) {
        gen_.reset();
        return newMfErr("événements", Failed(hr) ? hr : kE_NOINTERFACE);
      }
    }
    (void)attributes->SetUINT32(MfKey::kLowLatency, 1);
  }
  attributes.reset();

  // The codec interface is optional: without it setProperty does nothing and the transform runs on
  // its own defaults plus the media types.
  if (Failed(mft_->QueryCodecApi(codec_))) codec_.reset();
  setProperty(CodecProperty::kLowLatencyMode, CodecValue::Bool(true));
  setProperty(CodecProperty::kRateControlMode, CodecValue::UI4(kRateControlCBR));
  // B pictures refer to later pictures, so they would hold output back; none are asked for.
  setProperty(CodecProperty::kDefaultBPictureCount, CodecValue::UI4(0));
  // A key picture at most every 600 seconds' worth of pictures, 18,000 at 30 a second; in between,
  // they are asked for through encode's `key`.
  setProperty(CodecProperty::kGopSize, CodecValue::UI4(static_cast<std::uint32_t>(fps_) * 600));
  setProperty(CodecProperty::kQualityVsSpeed, CodecValue::UI4(30));
  applyBitrate();

  HResult last = kE_FAIL;
  bool accepted = false;
  // A new type is built for each profile, and `last` keeps the refusal of the latest one for the
  // error below.
  for (std::uint32_t profile : kProfiles) {
    base::Result<std::shared_ptr<MfMediaType>> type = newVideoType(MfGuid::kVideoFormatH264);
    if (!type) return type.error();
    (void)(*type)->SetUINT32(MfKey::kAvgBitrate, static_cast<std::uint32_t>(kbps_) * 1000);
    (void)(*type)->SetUINT32(MfKey::kMpeg2Profile, profile);
    last = mft_->SetOutputType(0, *type, 0);
    if (!Failed(last)) {
      accepted = true;
      break;
    }
  }
  if (!accepted) return newMfErr("type de sortie", last);

  {
    base::Result<std::shared_ptr<MfMediaType>> type = newVideoType(MfGuid::kVideoFormatNV12);
    if (!type) return type.error();
    if (HResult hr = mft_->SetInputType(0, *type, 0); Failed(hr))
      return newMfErr("type d'entrée", hr);
  }

  // output reads these flags and this size to decide who allocates the output sample, so they are
  // fetched once both types are settled.
  if (HResult hr = mft_->GetOutputStreamInfo(0, outInfo_); Failed(hr))
    return newMfErr("sortie", hr);
  header_ = sequenceHeader();

  if (HResult hr = mft_->ProcessMessage(kMftMessageNotifyBeginStreaming, 0); Failed(hr))
    return newMfErr("démarrage du flux", hr);
  (void)mft_->ProcessMessage(kMftMessageNotifyStartOfStream, 0);

  if (gen_) startPump();
  return {};
}

void h264Encoder::setProperty(CodecProperty property, const CodecValue& value) {
  if (codec_) (void)codec_->SetValue(property, value);
}

// With 4000 kbit/s at 30 pictures a second, bits is 4,000,000 and the buffer 4 x 133,333 = 533,332
// bits. fps_ must not be zero, and kbps_ above 4,294,967 would wrap the 32-bit product.
void h264Encoder::applyBitrate() {
  const std::uint32_t bits = static_cast<std::uint32_t>(kbps_) * 1000;
  setProperty(CodecProperty::kMeanBitRate, CodecValue::UI4(bits));
  // Four pictures' worth of bits (the division first, as the rate control counts per picture).
  setProperty(CodecProperty::kBufferSize,
              CodecValue::UI4(4 * (bits / static_cast<std::uint32_t>(fps_))));
}

// Shared by the input and output types, so both sides agree on size, rate, square pixels and
// progressive pictures. The pixels given to encode are declared as BT.709 with the 16 to 235
// range; other data would be shown with wrong colours.
base::Result<std::shared_ptr<MfMediaType>> h264Encoder::newVideoType(MfGuid subtype) {
  std::shared_ptr<MfMediaType> type;
  if (HResult hr = mf_->MFCreateMediaType(type); Failed(hr) || !type)
    return base::Fail(newMfErr("type de média", Failed(hr) ? hr : kE_POINTER));
  (void)type->SetGUID(MfKey::kMajorType, MfGuid::kMediaTypeVideo);
  (void)type->SetGUID(MfKey::kSubtype, subtype);
  (void)type->SetUINT64(MfKey::kFrameSize,
                        pack(static_cast<std::uint32_t>(w_), static_cast<std::uint32_t>(h_)));
  (void)type->SetUINT64(MfKey::kFrameRate, pack(static_cast<std::uint32_t>(fps_), 1));
  (void)type->SetUINT64(MfKey::kPixelAspectRatio, pack(1, 1));
  (void)type->SetUINT32(MfKey::kInterlaceMode, kMfVideoInterlaceProgressive);
  (void)type->SetUINT32(MfKey::kYuvMatrix, kMfVideoTransferMatrixBT709);
  (void)type->SetUINT32(MfKey::kVideoNominalRange, kMfNominalRange16To235);
  (void)type->SetUINT32(MfKey::kVideoPrimaries, kMfVideoPrimariesBT709);
  (void)type->SetUINT32(MfKey::kTransferFunction, kMfVideoTransFunc709);
  return type;
}

std::vector<std::uint8_t> h264Encoder::sequenceHeader() {
  if (!mft_) return {};
  std::shared_ptr<MfMediaType> type;
  // The header exists only once an output type is set; every failure here yields an empty result,
  // which sampleBytes takes as nothing to add.
  if (Failed(mft_->GetOutputCurrentType(0, type)) || !type) return {};
  std::vector<std::uint8_t> blob;
  if (Failed(type->GetAllocatedBlob(MfKey::kMpegSequenceHeader, blob))) return {};
  return blob;
}

encoded h264Encoder::encode(std::span<const std::uint8_t> nv12, bool key) {
  // inputSample copies frameBytes() bytes without looking at the span's size, so a short picture
  // has to be turned away here.
  if (nv12.size() < frameBytes()) return {{}, newMfErr("taille d'image", 0)};
  if (!mft_) return {{}, newMfErr("entrée", kMF_E_SHUTDOWN)};
  // Set before the picture goes in, because the request applies to the next input.
  if (key) setProperty(CodecProperty::kForceKeyFrame, CodecValue::UI4(1));
  base::Result<std::shared_ptr<MfSample>> sample = inputSample(nv12);
  if (!sample) return {{}, sample.error()};
  // The sample is let go on every way out, with this scope.
  if (gen_) return encodeAsync(*sample);

  HResult hr = mft_->ProcessInput(0, *sample, 0);
  std::vector<accessUnit> units;
  // The transform is full of pending output: emptying it makes room, then the same sample is
  // offered once more. Units freed this way belong to earlier pictures and stay ahead of the new
  // ones.
  if (hr == kMF_E_NOTACCEPTING) {
    encoded first = drain();
    units = std::move(first.units);
    if (first.err) return {std::move(units), first.err};
    hr = mft_->ProcessInput(0, *sample, 0);
  }
  if (Failed(hr)) return {std::move(units), newMfErr("entrée", hr)};
  encoded rest = drain();
  for (accessUnit& unit : rest.units) units.push_back(std::move(unit));
  return {std::move(units), rest.err};
}

base::Result<std::shared_ptr<MfSample>> h264Encoder::inputSample(
    std::span<const std::uint8_t> nv12) {
  const auto bytes = static_cast<std::uint32_t>(frameBytes());
  std::shared_ptr<MfSample> sample;
  if (HResult hr = mf_->MFCreateSample(sample); Failed(hr) || !sample)
    return base::Fail(newMfErr("échantillon", Failed(hr) ? hr : kE_POINTER));
  std::shared_ptr<MfMediaBuffer> buffer;
  if (HResult hr = mf_->MFCreateMemoryBuffer(bytes, buffer); Failed(hr) || !buffer)
    return base::Fail(newMfErr("tampon", Failed(hr) ? hr : kE_POINTER));
  std::uint8_t* data = nullptr;
  std::uint32_t max = 0, current = 0;
  if (HResult hr = buffer->Lock(data, max, current); Failed(hr))
    return base::Fail(newMfErr("tampon", hr));
  std::memcpy(data, nv12.data(), std::min<std::size_t>(bytes, max));
  (void)buffer->Unlock();
  (void)buffer->SetCurrentLength(bytes);
  (void)sample->AddBuffer(std::move(buffer));
  // Whole ticks only: at 30 pictures a second each lasts 333,333, so the times run 0, 333,333,
  // 666,666.
  const std::int64_t duration = kTicksPerSecond / fps_;
  (void)sample->SetSampleTime(ts_);
  (void)sample->SetSampleDuration(duration);
  // Advances as soon as the sample is built, even if the transform then refuses it, so times never
  // repeat; a skipped one only leaves a gap.
  ts_ += duration;
  return sample;
}

encoded h264Encoder::drain() {
  encoded out;
  for (;;) {
    outputResult r = output();
    // The normal end of the loop: the transform has nothing more to give until the next picture.
    if (r.hr == kMF_E_TRANSFORM_NEED_MORE_INPUT) return out;
    if (Failed(r.hr)) {
      out.err = newMfErr("sortie", r.hr);
      return out;
    }
    // Empty data does not end the loop; it is what output returns after a stream change, and the
    // next round reads under the new type.
    if (!r.data.empty()) out.units.push_back(std::move(r.data));
  }
}

h264Encoder::outputResult h264Encoder::output() {
  outputResult result;
  MfOutputDataBuffer record;
  record.stream_id = 0;
  // Only a transform that cannot supply its own samples gets one from here; otherwise
  // record.sample stays null and the transform fills it.
  if (!(outInfo_.flags & (kMftOutputProvidesSamples | kMftOutputCanProvideSamples))) {
    std::shared_ptr<MfSample> sample;
    if (HResult hr = mf_->MFCreateSample(sample); Failed(hr) || !sample)
      return {Failed(hr) ? hr : kE_POINTER, {}};
    std::shared_ptr<MfMediaBuffer> buffer;
    // The announced size may be zero or small, so w x h bytes is the least allocated: 2,073,600
    // for 1920 x 1080.
    const std::uint32_t size = std::max<std::uint32_t>(
        outInfo_.size, static_cast<std::uint32_t>(w_) * static_cast<std::uint32_t>(h_));
    if (HResult hr = mf_->MFCreateMemoryBuffer(size, buffer); Failed(hr) || !buffer)
      return {Failed(hr) ? hr : kE_POINTER, {}};
    (void)sample->AddBuffer(std::move(buffer));
    record.sample = std::move(sample);
  }
  std::uint32_t status = 0;
  result.hr = mft_->ProcessOutput(0, record, status);
  // Events attached by the transform belong to the caller, who has to let them go.
  record.events.reset();
  // The bytes are copied out before the sample goes back: a transform may reuse the memory of
  // a released sample for its next picture at once.
  if (!Failed(result.hr) && record.sample) result.data = sampleBytes(record.sample);
  record.sample.reset();

  // The transform gives no picture until its new output type is set. Stream info and header are
  // read again, as both may differ, and kS_OK without data tells drain and onEvent to carry on.
  if (result.hr == kMF_E_TRANSFORM_STREAM_CHANGE) {
    std::shared_ptr<MfMediaType> type;
    if (!Failed(mft_->GetOutputAvailableType(0, 0, type)) && type)
      (void)mft_->SetOutputType(0, type, 0);
    (void)mft_->GetOutputStreamInfo(0, outInfo_);
    header_ = sequenceHeader();
    return {kS_OK, {}};
  }
  return result;
}

accessUnit h264Encoder::sampleBytes(const std::shared_ptr<MfSample>& sample) {
  accessUnit unit;
  {
    std::shared_ptr<MfMediaBuffer> buffer;
    if (Failed(sample->ConvertToContiguousBuffer(buffer)) || !buffer) return {};
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0, current = 0;
    if (Failed(buffer->Lock(data, max, current))) return {};
    // Only the `current` bytes are valid; `max` is the buffer's capacity.
    unit.assign(data, data + current);
    (void)buffer->Unlock();
  }
  if (unit.empty()) return {};
  std::vector<std::uint8_t> types = nalTypes(unit);
  auto has = [&](std::uint8_t t) {
    return std::find(types.begin(), types.end(), t) != types.end();
  };
  // Every key unit carries its parameter sets, so that a viewer can start from it.
  if (!header_.empty() && has(kNalSliceIDR) && !has(kNalSPS)) {
    accessUnit withHeader = header_;
    withHeader.insert(withHeader.end(), unit.begin(), unit.end());
    return withHeader;
  }
  return unit;
}

// A full queue blocks the pump in Send until the capture thread reads an event or stop_ cancels
// the context, so events are held back rather than dropped.
void h264Encoder::startPump() {
  events_ = std::make_shared<base::Queue<std::uint32_t>>(kEventCapacity);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  stopCtx_ = ctx;
  stop_ = cancel;
  // The pump holds its own references: it may still be leaving GetEvent when release returns
  // from joining it, never after.
  pump_ = std::thread([gen = gen_, events = events_, ctx = stopCtx_] {
    for (;;) {
      std::shared_ptr<MfEvent> event;
      HResult hr = gen->GetEvent(0, event);
      if (Failed(hr) || !event) return;
      std::uint32_t type = 0;
      (void)event->GetType(type);
      event.reset();
      if (events->Send(ctx, type)) return;
    }
  });
}

// Waits for a request for input, feeds the picture, then waits for a unit, all against one timer,
// so the two waits together share the 250 ms.
encoded h264Encoder::encodeAsync(const std::shared_ptr<MfSample>& sample) {
  encoded out;
  base::Timer timer = clock_.NewTimer(kAsyncWait);
  auto next = [&]() -> std::optional<std::uint32_t> {
    // Events first: a queued event counts even when the time is up.
    for (;;) {
      if (base::Select({events_.get(), &timer}) == 1) return std::nullopt;
      if (std::optional<std::uint32_t> type = events_->TryReceive()) return type;
    }
  };

  // Requests left from earlier calls count: with needIn_ at 2 this wait is skipped, and 1 remains
  // after the picture goes in. Output of earlier pictures arriving meanwhile is collected too.
  while (needIn_ == 0) {
    std::optional<std::uint32_t> type = next();
    if (!type) {
      out.err = newMfErr("encodeur sans réponse", 0);
      return out;
    }
    if ((out.err = onEvent(*type, out.units))) return out;
  }
  if (HResult hr = mft_->ProcessInput(0, sample, 0); Failed(hr)) {
    out.err = newMfErr("entrée", hr);
    return out;
  }
  --needIn_;

  // Units gathered before the input do not end the wait; with one already there, the loop runs
  // until a second comes.
  const std::size_t before = out.units.size();
  while (out.units.size() == before) {
    std::optional<std::uint32_t> type = next();
    if (!type) return out;  // no unit in time: the picture comes out with a later call
    if ((out.err = onEvent(*type, out.units))) return out;
  }
  // Takes what is already queued without waiting, so requests and units do not pile up until the
  // next picture.
  while (std::optional<std::uint32_t> type = events_->TryReceive())
    if ((out.err = onEvent(*type, out.units))) return out;
  return out;
}

// Each output event allows one ProcessOutput call, hence a single output() here rather than drain.
// A transform with nothing to give after all is no error, and other event types are ignored.
base::Error h264Encoder::onEvent(std::uint32_t type, std::vector<accessUnit>& out) {
  if (type == kMETransformNeedInput) {
    ++needIn_;
  } else if (type == kMETransformHaveOutput) {
    outputResult r = output();
    if (Failed(r.hr) && r.hr != kMF_E_TRANSFORM_NEED_MORE_INPUT) return newMfErr("sortie", r.hr);
    if (!r.data.empty()) out.push_back(std::move(r.data));
  }
  return {};
}

void h264Encoder::setBitrate(int kbps) {
  if (kbps == kbps_) return;
  kbps_ = kbps;
  applyBitrate();
}

// A refused bound leaves minQP_ as it was, so the same value is sent again at the next call.
void h264Encoder::setMinQP(int q) {
  if (q == minQP_) return;
  if (codec_ && !Failed(codec_->SetValue(CodecProperty::kMinQP,
                                         CodecValue::UI4(static_cast<std::uint32_t>(q)))))
    minQP_ = q;
}

void h264Encoder::setMaxQP(int q) {
  // 51, the largest QP, is what an encoder starts with: it is sent only to undo another value.
  if (q == qp_ || (qp_ == 0 && q == 51)) return;
  if (codec_ && !Failed(codec_->SetValue(CodecProperty::kMaxQP,
                                         CodecValue::UI4(static_cast<std::uint32_t>(q)))))
    qp_ = q;
}

// May be called repeatedly, since each step checks what is still held. ts_, header_ and label_
// keep their values.
void h264Encoder::release() {
  if (mft_) {
    (void)mft_->ProcessMessage(kMftMessageNotifyEndOfStream, 0);
    (void)mft_->ProcessMessage(kMftMessageNotifyEndStreaming, 0);
  }
  if (gen_) {
    std::shared_ptr<MfShutdown> shutdown;
    // The pump can be blocked in two places: shutting the transform down ends its GetEvent, and
    // stop_ ends a Send on a full queue. Both come before the join, which would otherwise wait on
    // a blocked thread.
    if (mft_ && !Failed(mft_->QueryShutdown(shutdown)) && shutdown) (void)shutdown->Shutdown();
    shutdown.reset();
    stop_();
    if (pump_.joinable()) pump_.join();
    gen_.reset();
    events_.reset();
  }
  codec_.reset();
  mft_.reset();
  needIn_ = 0;
}

// The transform goes before the activation object that made it. A second call finds nothing left,
// so the destructor may follow an explicit close.
void h264Encoder::close() {
  release();
  if (activate_) {
    (void)activate_->ShutdownObject();
    activate_.reset();
  }
}

base::Result<std::unique_ptr<h264Encoder>> newH264Encoder(std::shared_ptr<MediaFoundation> mf,
                                                          const base::Clock& clock, int w, int h,
                                                          int fps, int kbps, bool hardware) {
  // The framework has to be started before open enumerates anything, and mf is moved away only
  // after this use.
  if (base::Error err = mfStart(mf)) return base::Fail(err);
  auto encoder = std::make_unique<h264Encoder>(std::move(mf), clock, w, h, fps, kbps, hardware);
  if (base::Error err = encoder->open()) {
    encoder->close();
    return base::Fail(err);
  }
  return encoder;
}

}  // namespace vls::session
