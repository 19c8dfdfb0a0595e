/*
 * Encodes NV12 pictures to H.264 behind the interfaces of a Media Foundation transform,
 * synchronous or asynchronous. The output type must be set before the input type, and setting the
 * latter opens the encoder. In synchronous mode ProcessInput encodes at once and ProcessOutput
 * hands over the unit. In asynchronous mode a need-input event allows one ProcessInput, a worker
 * thread encodes the picture and announces the unit, and taking that unit asks for the next
 * picture. One mutex guards the state shared by the callers and the worker, and shutdown is final.
 */
#include "agent/internal/platform/linux/h264_transform_linux.hpp"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "agent/internal/platform/linux/openh264_encoder_linux.hpp"
#include "agent/internal/platform/media_objects.hpp"

namespace vls::platform {
namespace {

// One encoded picture; its time and duration are those of the sample it came from.
struct Unit {
  std::vector<std::uint8_t> bytes;
  std::int64_t time = 0;
  std::int64_t duration = 0;
};

class SimpleEvent final : public MfEvent {
 public:
  explicit SimpleEvent(std::uint32_t type) : type_(type) {}
  HResult GetType(std::uint32_t& type) override {
    type = type_;
    return kS_OK;
  }

 private:
  std::uint32_t type_;
};

// Declared early because the small classes below hold pointers to it; their methods are defined
// after the full class, where they can call into it.
class Openh264Transform;

// The interfaces the transform object also offers, each holding the object alive.
class TransformCodec final : public CodecApi {
 public:
  explicit TransformCodec(std::shared_ptr<Openh264Transform> t) : t_(std::move(t)) {}
  HResult SetValue(CodecProperty property, const CodecValue& value) override;

 private:
  std::shared_ptr<Openh264Transform> t_;
};

class TransformEvents final : public MfEventGenerator {
 public:
  explicit TransformEvents(std::shared_ptr<Openh264Transform> t) : t_(std::move(t)) {}
  HResult GetEvent(std::uint32_t flags, std::shared_ptr<MfEvent>& event) override;

 private:
  std::shared_ptr<Openh264Transform> t_;
};

class TransformShutdown final : public MfShutdown {
 public:
  explicit TransformShutdown(std::shared_ptr<Openh264Transform> t) : t_(std::move(t)) {}
  HResult Shutdown() override;

 private:
  std::shared_ptr<Openh264Transform> t_;
};

// Must be owned by a shared_ptr: the Query methods use shared_from_this to give out objects that
// keep the transform alive.
class Openh264Transform final : public MfTransform,
                                public std::enable_shared_from_this<Openh264Transform> {
 public:
  explicit Openh264Transform(bool asynchronous) : async_(asynchronous) {
    attributes_ = std::make_shared<MemoryAttributes>();
    // The attribute tells callers that they must unlock the transform and follow its events.
    if (async_) (void)attributes_->SetUINT32(MfKey::kTransformAsync, 1);
  }

  // The worker uses this object through a plain pointer, so it must have ended before the members
  // go.
  ~Openh264Transform() override { StopWorker(); }

  HResult GetAttributes(std::shared_ptr<MfAttributes>& attributes) override {
    attributes = attributes_;
    return kS_OK;
  }

  HResult GetOutputStreamInfo(std::uint32_t stream, MfOutputStreamInfo& info) override {
    if (stream != 0) return kMF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mu_);
    // Both types are required, although the size below depends on the output type alone.
    if (!output_type_ || !input_type_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
    info = {};
    info.flags = kMftOutputWholeSamples | kMftOutputSingleSamplePerBuffer;
    // In asynchronous mode ProcessOutput makes the sample itself and refuses one from the caller;
    // this flag says so beforehand.
    if (async_) info.flags |= kMftOutputProvidesSamples;
    // The size of an uncompressed NV12 picture: 1920 x 1080 gives 3,110,400 bytes.
    info.size = static_cast<std::uint32_t>(width_) * height_ * 3 / 2;
    return kS_OK;
  }

  HResult GetOutputAvailableType(std::uint32_t stream, std::uint32_t index,
                                 std::shared_ptr<MfMediaType>& type) override {
    if (stream != 0) return kMF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mu_);
    // One type is on offer, the one already set. A higher index ends the caller's enumeration,
    // even before a type is set.
    if (index > 0) return kMF_E_NO_MORE_TYPES;
    if (!output_type_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
    type = CopyMediaType(*output_type_);
    return kS_OK;
  }

  // Checks the whole type before it takes the lock, so a refused type leaves the current settings
  // as they were. An accepted one drops the input type and the encoder, and SetInputType must
  // follow before pictures can be encoded.
  HResult SetOutputType(std::uint32_t stream, const std::shared_ptr<MfMediaType>& type,
                        std::uint32_t flags) override {
    (void)flags;
    if (stream != 0) return kMF_E_INVALIDSTREAMNUMBER;
    if (!type) return kE_POINTER;
    MfGuid major = MfGuid::kNone, sub = MfGuid::kNone;
    std::uint64_t size = 0, rate = 0;
    // These values hold when the type names no profile or bitrate; a bitrate of 0 leaves the
    // stored one alone.
    std::uint32_t profile = kH264ProfileBase, bitrate = 0;
    if (Failed(type->GetGUID(MfKey::kMajorType, major)) || major != MfGuid::kMediaTypeVideo ||
        Failed(type->GetGUID(MfKey::kSubtype, sub)) || sub != MfGuid::kVideoFormatH264 ||
        Failed(type->GetUINT64(MfKey::kFrameSize, size)) ||
        Failed(type->GetUINT64(MfKey::kFrameRate, rate)))
      return kMF_E_INVALIDMEDIATYPE;
    (void)type->GetUINT32(MfKey::kMpeg2Profile, profile);
    (void)type->GetUINT32(MfKey::kAvgBitrate, bitrate);
    // Both attributes pack two 32-bit numbers: width above height, and the rate's numerator above
    // its denominator.
    const int w = static_cast<int>(size >> 32), h = static_cast<int>(size & 0xFFFFFFFF);
    const std::uint32_t num = static_cast<std::uint32_t>(rate >> 32),
                        den = static_cast<std::uint32_t>(rate & 0xFFFFFFFF);
    // NV12 stores colour at half the resolution both ways, so width and height must be even. A
    // zero denominator would break the division below.
    if (w < 16 || h < 16 || w % 2 || h % 2 || num == 0 || den == 0) return kMF_E_INVALIDMEDIATYPE;
    if (profile != kH264ProfileBase && profile != kH264ProfileMain && profile != kH264ProfileHigh)
      return kMF_E_INVALIDMEDIATYPE;
    auto kept = std::make_shared<MemoryMediaType>();
    CopyInto(*type, *kept);
    std::lock_guard lock(mu_);
    output_type_ = std::move(kept);
    width_ = w;
    height_ = h;
    // Rounds up to whole frames: 30000/1001 gives 31000 / 1001 = 30, where plain division would
    // give 29.
    fps_ = static_cast<int>((num + den - 1) / den);
    profile_ = profile;
    // A bitrate set through SetCodecValue has priority over the one in the type.
    if (bitrate > 0 && !bitrate_set_) bitrate_ = bitrate;
    // A new output type asks for a new input type, and a new encoder with it.
    input_type_.reset();
    encoder_.reset();
    return kS_OK;
  }

  // Opens the encoder with the settings gathered so far. The new encoder replaces the old one only
  // once it has opened, so a failure leaves the previous encoder and input type in place.
  HResult SetInputType(std::uint32_t stream, const std::shared_ptr<MfMediaType>& type,
                       std::uint32_t flags) override {
    (void)flags;
    if (stream != 0) return kMF_E_INVALIDSTREAMNUMBER;
    if (!type) return kE_POINTER;
    std::lock_guard lock(mu_);
    if (!output_type_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
    MfGuid major = MfGuid::kNone, sub = MfGuid::kNone;
    std::uint64_t size = 0;
    // The frame size must equal that of the output type, since nothing here scales pictures.
    if (Failed(type->GetGUID(MfKey::kMajorType, major)) || major != MfGuid::kMediaTypeVideo ||
        Failed(type->GetGUID(MfKey::kSubtype, sub)) || sub != MfGuid::kVideoFormatNV12 ||
        Failed(type->GetUINT64(MfKey::kFrameSize, size)) ||
        size != (static_cast<std::uint64_t>(width_) << 32 | static_cast<std::uint32_t>(height_)))
      return kMF_E_INVALIDMEDIATYPE;
    Openh264Settings settings;
    settings.width = width_;
    settings.height = height_;
    settings.fps = fps_;
    // Without a bitrate from either source, 2 Mbit/s is used.
    settings.bitrate = static_cast<int>(bitrate_ ? bitrate_ : 2'000'000);
    settings.profile = profile_;
    // The GOP size is read here alone: a later change waits for the next SetInputType.
    settings.gop = gop_;
    auto encoder = Openh264Encoder::Open(settings);
    if (!encoder) return kE_FAIL;
    (void)output_type_->SetBlob(MfKey::kMpegSequenceHeader, encoder->ParameterSets());
    encoder_ = std::move(encoder);
    auto kept = std::make_shared<MemoryMediaType>();
    CopyInto(*type, *kept);
    input_type_ = std::move(kept);
    return kS_OK;
  }

  HResult GetOutputCurrentType(std::uint32_t stream, std::shared_ptr<MfMediaType>& type) override {
    if (stream != 0) return kMF_E_INVALIDSTREAMNUMBER;
    std::lock_guard lock(mu_);
    if (!output_type_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
    // The type holds the encoder's parameter sets only after SetInputType, which writes them into
    // it as the sequence header.
    type = CopyMediaType(*output_type_);
    return kS_OK;
  }

  HResult ProcessMessage(std::uint32_t message, std::uintptr_t) override {
    std::unique_lock lock(mu_);
    if (shut_down_) return kMF_E_SHUTDOWN;
    switch (message) {
      case kMftMessageNotifyBeginStreaming:
        if (!encoder_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
        // A repeated begin message finds the thread joinable and does not start a second one. The
        // new thread waits for the lock held here before it looks at the queues.
        if (async_ && !worker_.joinable())
          worker_ = std::thread([self = this] { self->WorkerLoop(); });
        return kS_OK;
      case kMftMessageNotifyStartOfStream:
        // Gives the caller its first permission to send a picture; later ones follow from the
        // pictures themselves.
        if (async_) AskForInputLocked();
        return kS_OK;
      case kMftMessageCommandFlush:
        units_.clear();
        inputs_.clear();
        return kS_OK;
      default:
        return kS_OK;
    }
  }

  // In asynchronous mode this queues the picture and returns, so an encoding failure does not show
  // here; in synchronous mode the picture is encoded before the return.
  HResult ProcessInput(std::uint32_t stream, const std::shared_ptr<MfSample>& sample,
                       std::uint32_t flags) override {
    (void)flags;
    if (stream != 0) return kMF_E_INVALIDSTREAMNUMBER;
    if (!sample) return kE_POINTER;
    std::unique_lock lock(mu_);
    if (shut_down_) return kMF_E_SHUTDOWN;
    // The caller must have set the unlock attribute, by which it shows that it knows the
    // asynchronous rules.
    if (async_ && !Unlocked()) return kMF_E_TRANSFORM_ASYNC_LOCKED;
    if (!encoder_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
    // The picture is read where it lies, in the sample's buffer, which is kept until encoded.
    Input in;
    if (HResult hr = sample->ConvertToContiguousBuffer(in.buffer); Failed(hr)) return hr;
    std::uint32_t length = 0;
    // The encoder is given a bare pointer, so a buffer shorter than a whole NV12 picture must be
    // refused here: 640 x 480 needs 460,800 bytes.
    if (Failed(in.buffer->GetCurrentLength(length)) ||
        length < static_cast<std::size_t>(width_) * height_ * 3 / 2)
      return kE_INVALIDARG;
    (void)sample->GetSampleTime(in.time);
    (void)sample->GetSampleDuration(in.duration);
    if (async_) {
      // Every accepted picture uses up one request. An extra one is refused instead of piling up
      // in the queue.
      if (asked_ == 0) return kMF_E_NOTACCEPTING;
      --asked_;
      // Reading the request also clears it, so one request makes one key frame.
      in.key = std::exchange(force_key_, false);
      inputs_.push_back(std::move(in));
      work_.notify_all();
      return kS_OK;
    }
    // The previous unit must be taken first, so the queue holds one unit at most in this mode.
    if (!units_.empty()) return kMF_E_NOTACCEPTING;
    in.key = std::exchange(force_key_, false);
    Unit out;
    if (!EncodeLocked(in, out)) return kE_FAIL;
    // The encoder may succeed without making a unit; ProcessOutput then asks for more input.
    if (!out.bytes.empty()) units_.push_back(std::move(out));
    return kS_OK;
  }

  // The unit leaves the queue only after it has been copied. On an earlier error, such as a buffer
  // that is too small, it stays there and the caller can try again.
  HResult ProcessOutput(std::uint32_t flags, MfOutputDataBuffer& output,
                        std::uint32_t& status) override {
    (void)flags;
    status = 0;
    if (output.stream_id != 0) return kMF_E_INVALIDSTREAMNUMBER;
    std::unique_lock lock(mu_);
    if (shut_down_) return kMF_E_SHUTDOWN;
    if (async_ && !Unlocked()) return kMF_E_TRANSFORM_ASYNC_LOCKED;
    if (units_.empty()) return kMF_E_TRANSFORM_NEED_MORE_INPUT;
    // A reference into the queue, valid until the pop_front below; nothing may use it after that.
    Unit& unit = units_.front();
    std::shared_ptr<MfSample> sample = output.sample;
    if (async_) {
      // The caller must leave the sample empty here; the one made below has a buffer of exactly
      // the unit's size.
      if (sample) return kE_INVALIDARG;
      auto made = std::make_shared<MemorySample>();
      (void)made->AddBuffer(
          std::make_shared<MemoryBuffer>(static_cast<std::uint32_t>(unit.bytes.size())));
      sample = made;
    } else if (!sample) {
      return kE_INVALIDARG;
    }
    std::shared_ptr<MfMediaBuffer> buffer;
    if (HResult hr = sample->ConvertToContiguousBuffer(buffer); Failed(hr)) return hr;
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0, current = 0;
    if (HResult hr = buffer->Lock(data, max, current); Failed(hr)) return hr;
    if (max < unit.bytes.size()) {
      (void)buffer->Unlock();
      return kMF_E_BUFFERTOOSMALL;
    }
    std::memcpy(data, unit.bytes.data(), unit.bytes.size());
    (void)buffer->Unlock();
    (void)buffer->SetCurrentLength(static_cast<std::uint32_t>(unit.bytes.size()));
    (void)sample->SetSampleTime(unit.time);
    (void)sample->SetSampleDuration(unit.duration);
    output.sample = std::move(sample);
    units_.pop_front();
    // The next picture is asked for only now, which keeps one picture in the transform at a time.
    if (async_ && units_.empty()) AskForInputLocked();
    return kS_OK;
  }

  HResult QueryCodecApi(std::shared_ptr<CodecApi>& codec) override {
    codec = std::make_shared<TransformCodec>(shared_from_this());
    return kS_OK;
  }

  HResult QueryEventGenerator(std::shared_ptr<MfEventGenerator>& generator) override {
    // The synchronous transform raises no events and has no worker, so this interface and the
    // shutdown one are not offered.
    if (!async_) return kE_NOINTERFACE;
    generator = std::make_shared<TransformEvents>(shared_from_this());
    return kS_OK;
  }

  HResult QueryShutdown(std::shared_ptr<MfShutdown>& shutdown) override {
    if (!async_) return kE_NOINTERFACE;
    shutdown = std::make_shared<TransformShutdown>(shared_from_this());
    return kS_OK;
  }

  // Some properties describe what the encoder does anyway: they are checked and accepted, but
  // nothing is stored. Low latency passes with any boolean, rate control must be CBR, and the
  // count of B pictures must be 0.
  HResult SetCodecValue(CodecProperty property, const CodecValue& value) {
    std::lock_guard lock(mu_);
    switch (property) {
      case CodecProperty::kLowLatencyMode:
        return value.vt == CodecValue::kVtBool ? kS_OK : kE_INVALIDARG;
      case CodecProperty::kRateControlMode:
        return value.vt == CodecValue::kVtUI4 && value.value == kRateControlCBR ? kS_OK
                                                                                : kE_INVALIDARG;
      case CodecProperty::kDefaultBPictureCount:
        return value.vt == CodecValue::kVtUI4 && value.value == 0 ? kS_OK : kE_INVALIDARG;
      case CodecProperty::kGopSize:
        if (value.vt != CodecValue::kVtUI4) return kE_INVALIDARG;
        gop_ = value.value;
        return kS_OK;
      case CodecProperty::kQualityVsSpeed:
      case CodecProperty::kBufferSize:
        return value.vt == CodecValue::kVtUI4 ? kS_OK : kE_INVALIDARG;
      case CodecProperty::kMeanBitRate:
        // The encoder takes the bitrate as an int, hence the upper bound.
        if (value.vt != CodecValue::kVtUI4 || value.value == 0 || value.value > 0x7FFFFFFF)
          return kE_INVALIDARG;
        // A running encoder is changed first; if it refuses, the stored bitrate keeps its old
        // value. Without an encoder, the value waits for SetInputType.
        if (encoder_ && !encoder_->SetBitrate(static_cast<int>(value.value))) return kE_FAIL;
        bitrate_ = value.value;
        // From here on, the bitrate of a new output type is ignored.
        bitrate_set_ = true;
        return kS_OK;
      case CodecProperty::kForceKeyFrame:
        if (value.vt != CodecValue::kVtUI4) return kE_INVALIDARG;
        // Stays set until the next accepted picture takes it; a value of 0 withdraws a request not
        // yet used.
        force_key_ = value.value != 0;
        return kS_OK;
      case CodecProperty::kMinQP:
      case CodecProperty::kMaxQP:
        return kE_NOTIMPL;
    }
    return kE_INVALIDARG;
  }

  // Blocks until there is an event or the transform is shut down. Shutdown comes first: events
  // still in the queue are then not delivered.
  HResult NextEvent(std::shared_ptr<MfEvent>& event) {
    std::unique_lock lock(mu_);
    events_changed_.wait(lock, [&] { return shut_down_ || !events_.empty(); });
    if (shut_down_) return kMF_E_SHUTDOWN;
    event = std::make_shared<SimpleEvent>(events_.front());
    events_.pop_front();
    return kS_OK;
  }

  HResult ShutdownNow() {
    {
      // The flag is set under the lock, so a waiting thread cannot check its condition and fall
      // asleep between the change and the notification.
      std::lock_guard lock(mu_);
      shut_down_ = true;
    }
    events_changed_.notify_all();
    work_.notify_all();
    StopWorker();
    return kS_OK;
  }

 private:
  // A picture on its way to the encoder. It holds the sample's buffer, so the caller may release
  // the sample before the worker gets to it.
  struct Input {
    std::shared_ptr<MfMediaBuffer> buffer;
    std::int64_t time = 0;
    std::int64_t duration = 0;
    bool key = false;
  };

  // Caller holds mu_.
  bool EncodeLocked(const Input& in, Unit& out) {
    out.time = in.time;
    out.duration = in.duration;
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0, current = 0;
    // The buffer stays locked only while the encoder reads it. False covers a missing encoder, a
    // failed lock and a failed encoding alike.
    if (!encoder_ || Failed(in.buffer->Lock(data, max, current))) return false;
    // Sample times count units of 100 ns, so dividing by 10,000 gives milliseconds: 333,333
    // becomes 33.
    const bool ok = encoder_->EncodeNV12(data, in.time / 10'000, in.key, out.bytes);
    (void)in.buffer->Unlock();
    return ok;
  }

  static void CopyInto(MfMediaType& from, MemoryMediaType& to) {
    if (auto* memory = dynamic_cast<MemoryMediaType*>(&from)) memory->CopyAllTo(to);
  }

  // Caller holds mu_.
  bool Unlocked() {
    // Read anew on each call, because the caller sets it on the attributes object that
    // GetAttributes shares with it. A missing attribute counts as locked.
    std::uint32_t unlock = 0;
    return !Failed(attributes_->GetUINT32(MfKey::kTransformAsyncUnlock, unlock)) && unlock != 0;
  }

  // Caller holds mu_.
  void AskForInputLocked() {
    // The count and the event go together: ProcessInput accepts as many pictures as there were
    // events.
    ++asked_;
    events_.push_back(kMETransformNeedInput);
    events_changed_.notify_all();
  }

  // Holds the lock except while it waits, so other calls on the transform wait during an encoding.
  void WorkerLoop() {
    std::unique_lock lock(mu_);
    for (;;) {
      work_.wait(lock, [&] { return shut_down_ || !inputs_.empty(); });
      // Shutdown is checked before the queue, so pictures still waiting are dropped.
      if (shut_down_) return;
      Input in = std::move(inputs_.front());
      inputs_.pop_front();
      Unit out;
      // The encoder is only touched under the lock; the capture side waits on events anyway.
      // One picture in the transform at a time: the next one is asked for once this one's unit
      // is taken (or at once when it made none).
      if (EncodeLocked(in, out) && !out.bytes.empty()) {
        units_.push_back(std::move(out));
        events_.push_back(kMETransformHaveOutput);
        events_changed_.notify_all();
      } else {
        // Also reached when the encoding fails: the picture is lost, but asking again keeps the
        // stream going.
        AskForInputLocked();
      }
    }
  }

  // Called from both the shutdown and the destructor, and harmless when repeated or when no worker
  // was started.
  void StopWorker() {
    std::thread worker;
    {
      std::lock_guard lock(mu_);
      shut_down_ = true;
      // Moved out under the lock, so that a single caller gets the thread to join. The join itself
      // comes after the lock is released, since the worker needs the lock to wake up and leave.
      worker = std::move(worker_);
    }
    work_.notify_all();
    events_changed_.notify_all();
    // A thread cannot join itself, so if the worker ever runs this, it is detached below instead.
    if (worker.joinable() && worker.get_id() != std::this_thread::get_id()) worker.join();
    if (worker.joinable()) worker.detach();
  }

  const bool async_;
  std::shared_ptr<MemoryAttributes> attributes_;
  // Guards the members declared after it, together with the condition variables' predicates.
  std::mutex mu_;
  std::condition_variable events_changed_, work_;
  std::shared_ptr<MemoryMediaType> output_type_, input_type_;
  int width_ = 0, height_ = 0, fps_ = 0;
  std::uint32_t profile_ = kH264ProfileHigh;
  std::uint32_t bitrate_ = 0;
  bool bitrate_set_ = false;
  std::uint32_t gop_ = 0;
  bool force_key_ = false;
  std::unique_ptr<Openh264Encoder> encoder_;
  // Encoded units waiting for ProcessOutput, oldest first.
  std::deque<Unit> units_;
  std::deque<Input> inputs_;
  std::deque<std::uint32_t> events_;
  // Requests for input announced but not yet answered by a picture.
  int asked_ = 0;
  // Never goes back to false: a transform that was shut down cannot be started again.
  bool shut_down_ = false;
  std::thread worker_;
};

HResult TransformCodec::SetValue(CodecProperty property, const CodecValue& value) {
  return t_->SetCodecValue(property, value);
}

// The flags have no effect, so the call waits even if the caller asked it not to.
HResult TransformEvents::GetEvent(std::uint32_t flags, std::shared_ptr<MfEvent>& event) {
  (void)flags;
  return t_->NextEvent(event);
}

HResult TransformShutdown::Shutdown() { return t_->ShutdownNow(); }

}  // namespace

std::shared_ptr<MfTransform> NewOpenh264Transform(bool asynchronous) {
  return std::make_shared<Openh264Transform>(asynchronous);
}

}  // namespace vls::platform
