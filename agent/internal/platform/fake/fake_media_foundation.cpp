/*
 * Plays an encoder in memory behind the Media Foundation interfaces, with calls logged and their
 * answers scripted by a test. MFTEnumEx wraps the configured entries in activates, an activate
 * makes its transform on demand, and the codec, event and shutdown objects forward to that
 * transform while keeping it alive. Scriptable methods go through Record first and do their normal
 * work only when it has no answer queued. A picture accepted by ProcessInput becomes one queued
 * unit, scripted or made up, which ProcessOutput hands out. An async transform must first be
 * unlocked and told that the stream starts, and then takes one input per request it has made.
 */
#include "agent/internal/platform/fake/fake_media_foundation.hpp"

#include <fmt/format.h>

#include <condition_variable>
#include <cstring>
#include <utility>

#include "agent/internal/platform/media_objects.hpp"

namespace vls::platform {
namespace {

// Written over a sample's buffers on release, so bytes read through a pointer kept too long come
// back as 0xDD instead of as plausible picture data.
constexpr std::uint8_t kReleasedFill = 0xDD;

// A buffer whose Lock is recorded and scripted.
class FakeBuffer final : public MfMediaBuffer {
 public:
  // Only Lock reports to the fake; the other methods go straight to memory_, so they leave no
  // trace in the call log and cannot be made to fail.
  FakeBuffer(std::shared_ptr<FakeMediaFoundation> fake, std::uint32_t max)
      : fake_(std::move(fake)), memory_(max) {}
  HResult Lock(std::uint8_t*& data, std::uint32_t& max_length,
               std::uint32_t& current_length) override {
    // A scripted answer returns before memory_ is locked, so the out parameters stay as the caller
    // left them and no Unlock is owed.
    if (auto hr = fake_->Record("Lock")) return *hr;
    return memory_.Lock(data, max_length, current_length);
  }
  HResult Unlock() override { return memory_.Unlock(); }
  HResult GetCurrentLength(std::uint32_t& length) override {
    return memory_.GetCurrentLength(length);
  }
  HResult SetCurrentLength(std::uint32_t length) override {
    return memory_.SetCurrentLength(length);
  }
  HResult GetMaxLength(std::uint32_t& length) override { return memory_.GetMaxLength(length); }
  void Overwrite(std::uint8_t fill) { memory_.Overwrite(fill); }

 private:
  std::shared_ptr<FakeMediaFoundation> fake_;
  MemoryBuffer memory_;
};

// A sample whose buffers are overwritten when it is released.
class FakeSample final : public MemorySample {
 public:
  // Both casts are needed because a FakeBuffer contains a MemoryBuffer and does not derive from
  // it. A buffer still shared elsewhere outlives the sample but loses its contents here, so
  // callers must copy the bytes while they hold the sample.
  ~FakeSample() override {
    for (const auto& buffer : Buffers())
      if (auto* memory = dynamic_cast<MemoryBuffer*>(buffer.get()))
        memory->Overwrite(kReleasedFill);
      else if (auto* fake = dynamic_cast<FakeBuffer*>(buffer.get()))
        fake->Overwrite(kReleasedFill);
  }
};

// The capacity must be at least bytes.size(), since the copy below does not check it. The buffer
// is a plain MemoryBuffer, not a FakeBuffer, so filling it neither logs a Lock nor uses up an
// answer scripted for the code under test.
std::shared_ptr<MfSample> NewSampleHolding(const std::vector<std::uint8_t>& bytes,
                                           std::uint32_t capacity) {
  auto sample = std::make_shared<FakeSample>();
  auto buffer = std::make_shared<MemoryBuffer>(capacity);
  std::uint8_t* data = nullptr;
  std::uint32_t max = 0, current = 0;
  (void)buffer->Lock(data, max, current);
  // An empty vector may have a null data(), which memcpy must not be given even for zero bytes.
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  (void)buffer->Unlock();
  (void)buffer->SetCurrentLength(static_cast<std::uint32_t>(bytes.size()));
  (void)sample->AddBuffer(buffer);
  return sample;
}

// A made-up access unit: SPS, PPS and IDR slice for a key picture, a non-IDR slice otherwise,
// followed by the picture's number so that units differ.
std::vector<std::uint8_t> MadeUpUnit(bool key, int number) {
  std::vector<std::uint8_t> unit;
  // Each unit is a four-byte start code, the header, the number and a closing 0x80, 7 bytes in
  // all, so a key picture takes 21 bytes and any other 7. The number is cut to one byte: picture
  // 256 carries the same number as picture 0.
  auto nal = [&](std::uint8_t header) {
    unit.insert(unit.end(), {0, 0, 0, 1, header, static_cast<std::uint8_t>(number), 0x80});
  };
  if (key) {
    // The low five bits of the header are the H.264 unit type: 0x67 gives 7 (SPS), 0x68 gives 8
    // (PPS), 0x65 gives 5 (IDR), and 0x41 below gives 1 (non-IDR).
    nal(0x67);
    nal(0x68);
    nal(0x65);
  } else {
    nal(0x41);
  }
  return unit;
}

class FakeEvent final : public MfEvent {
 public:
  explicit FakeEvent(std::uint32_t type) : type_(type) {}
  HResult GetType(std::uint32_t& type) override {
    type = type_;
    return kS_OK;
  }

 private:
  std::uint32_t type_;
};

class FakeTransform;

// Logs and scripts SetUINT32 alone, with the key and value as detail; reads and other setters keep
// the behaviour of MemoryAttributes.
class FakeAttributes final : public MemoryAttributes {
 public:
  explicit FakeAttributes(std::shared_ptr<FakeMediaFoundation> fake) : fake_(std::move(fake)) {}
  HResult SetUINT32(MfKey key, std::uint32_t value) override {
    if (auto hr = fake_->Record("SetUINT32", fmt::format("{}={}", NameOf(key), value))) return *hr;
    return MemoryAttributes::SetUINT32(key, value);
  }

 private:
  std::shared_ptr<FakeMediaFoundation> fake_;
};

class FakeTransform final : public MfTransform, public std::enable_shared_from_this<FakeTransform> {
 public:
  FakeTransform(std::shared_ptr<FakeMediaFoundation> fake, FakeMediaFoundation::Entry entry)
      : fake_(std::move(fake)), entry_(std::move(entry)) {
    attributes_ = std::make_shared<FakeAttributes>(fake_);
    // The qualified call skips the recording override. Otherwise building a transform would log a
    // SetUINT32 nobody made and could consume an answer meant for the caller's own.
    if (entry_.async) (void)attributes_->MemoryAttributes::SetUINT32(MfKey::kTransformAsync, 1);
    fake_->TransformMade(1);
  }
  ~FakeTransform() override { fake_->TransformMade(-1); }

  HResult GetAttributes(std::shared_ptr<MfAttributes>& attributes) override {
    if (auto hr = fake_->Record("GetAttributes")) return *hr;
    attributes = attributes_;
    return kS_OK;
  }

  HResult GetOutputStreamInfo(std::uint32_t, MfOutputStreamInfo& info) override {
    if (auto hr = fake_->Record("GetOutputStreamInfo")) return *hr;
    info = {};
    info.flags = kMftOutputWholeSamples | (entry_.provides_samples ? kMftOutputProvidesSamples : 0);
    info.size = entry_.output_size;
    return kS_OK;
  }

  // Offers the type last accepted by SetOutputType, whatever the index, so it fails until one has
  // been set. The index matters only as the detail in the log.
  HResult GetOutputAvailableType(std::uint32_t, std::uint32_t index,
                                 std::shared_ptr<MfMediaType>& type) override {
    if (auto hr = fake_->Record("GetOutputAvailableType", fmt::format("{}", index))) return *hr;
    std::lock_guard lock(mu_);
    if (!output_type_) return kMF_E_TRANSFORM_TYPE_NOT_SET;
    type = output_type_;
    return kS_OK;
  }

  HResult SetOutputType(std::uint32_t, const std::shared_ptr<MfMediaType>& type,
                        std::uint32_t) override {
    std::uint32_t profile = 0;
    if (type) (void)type->GetUINT32(MfKey::kMpeg2Profile, profile);
    if (auto hr = fake_->Record("SetOutputType", fmt::format("profile={}", profile))) return *hr;
    // Reached only when no answer was scripted, so OutputTypes holds the types that took effect
    // and not the refused ones, which appear only in the call log.
    fake_->RecordType(true, type);
    std::lock_guard lock(mu_);
    output_type_ = type;
    return kS_OK;
  }

  HResult SetInputType(std::uint32_t, const std::shared_ptr<MfMediaType>& type,
                       std::uint32_t) override {
    if (auto hr = fake_->Record("SetInputType")) return *hr;
    fake_->RecordType(false, type);
    return kS_OK;
  }

  HResult GetOutputCurrentType(std::uint32_t, std::shared_ptr<MfMediaType>& type) override {
    if (auto hr = fake_->Record("GetOutputCurrentType")) return *hr;
    // Builds a new type on each call, holding just the sequence header. With no header set the
    // blob is left out, so a caller meets a missing attribute and not an empty one.
    auto current = std::make_shared<MemoryMediaType>();
    std::vector<std::uint8_t> header = fake_->Header();
    if (!header.empty()) (void)current->SetBlob(MfKey::kMpegSequenceHeader, header);
    type = current;
    return kS_OK;
  }

  HResult ProcessMessage(std::uint32_t message, std::uintptr_t) override {
    if (auto hr = fake_->Record("ProcessMessage", std::string(MessageName(message)))) return *hr;
    // Start of stream gives an async transform its first input request; before it asked_ is 0 and
    // ProcessInput refuses. mu_ must not be held here, since AskForInput locks it.
    if (message == kMftMessageNotifyStartOfStream && entry_.async) AskForInput();
    return kS_OK;
  }

  HResult ProcessInput(std::uint32_t, const std::shared_ptr<MfSample>& sample,
                       std::uint32_t) override {
    if (auto hr = fake_->Record("ProcessInput")) return *hr;
    std::unique_lock lock(mu_);
    // The two modes limit input differently. Async needs the unlock attribute and then spends one
    // outstanding request; sync holds a single unit at a time and refuses more until ProcessOutput
    // has taken it.
    if (entry_.async) {
      std::uint32_t unlocked = 0;
      (void)attributes_->GetUINT32(MfKey::kTransformAsyncUnlock, unlocked);
      if (!unlocked) return kMF_E_TRANSFORM_ASYNC_LOCKED;
      if (asked_ == 0) return kMF_E_NOTACCEPTING;
      --asked_;
    } else if (!pending_.empty()) {
      return kMF_E_NOTACCEPTING;
    }
    FakeMediaFoundation::Input input;
    input.bytes = SampleBytesOf(*sample);
    (void)sample->GetSampleTime(input.time);
    (void)sample->GetSampleDuration(input.duration);
    // Comes after the refusals above, so Inputs lists accepted samples only, while the call log
    // also shows the refused attempts.
    fake_->RecordInput(input);
    // Takes one scripted unit per accepted input, in the order pushed. When they run out,
    // MadeUpUnit fills in.
    std::optional<std::vector<std::uint8_t>> unit = fake_->TakeOutput();
    // The first picture is a key picture whatever was asked. This choice shapes made-up units
    // only; a scripted unit is passed on as it is.
    const bool key = pictures_ == 0 || ForcedKey();
    pending_.push_back(unit ? *unit : MadeUpUnit(key, pictures_));
    // Scripted units count too: with two pushed, the first made-up unit has number 2 and is not a
    // key picture unless one was forced.
    ++pictures_;
    if (entry_.async) {
      // The output event is queued ahead of the next input request, so a caller handling events in
      // order is told to drain this unit before feeding another picture.
      events_.push_back(kMETransformHaveOutput);
      if (entry_.asks_for_input) {
        ++asked_;
        events_.push_back(kMETransformNeedInput);
      }
      changed_.notify_all();
    }
    return kS_OK;
  }

  HResult ProcessOutput(std::uint32_t, MfOutputDataBuffer& output, std::uint32_t& status) override {
    status = 0;
    if (auto hr = fake_->Record("ProcessOutput")) return *hr;
    std::lock_guard lock(mu_);
    if (pending_.empty()) return kMF_E_TRANSFORM_NEED_MORE_INPUT;
    // A reference into the queue, valid until the pop at the end. Failures return before that pop,
    // so the unit is kept: 21 bytes offered a 10-byte buffer give kMF_E_BUFFERTOOSMALL, and a
    // retry with a larger one gets the same unit.
    const std::vector<std::uint8_t>& unit = pending_.front();
    if (entry_.provides_samples) {
      // Who supplies the sample is fixed by the entry, matching the flag from GetOutputStreamInfo:
      // a providing transform refuses a caller's sample, and the other kind refuses to go without
      // one.
      if (output.sample) return kE_INVALIDARG;
      output.sample = NewSampleHolding(unit, static_cast<std::uint32_t>(unit.size()));
    } else {
      if (!output.sample) return kE_INVALIDARG;
      std::shared_ptr<MfMediaBuffer> buffer;
      if (HResult hr = output.sample->ConvertToContiguousBuffer(buffer); Failed(hr)) return hr;
      std::uint8_t* data = nullptr;
      std::uint32_t max = 0, current = 0;
      // If this is a FakeBuffer, the lock is logged and may be scripted to fail, which ends the
      // call with the unit still queued.
      if (HResult hr = buffer->Lock(data, max, current); Failed(hr)) return hr;
      if (max < unit.size()) {
        (void)buffer->Unlock();
        return kMF_E_BUFFERTOOSMALL;
      }
      std::memcpy(data, unit.data(), unit.size());
      (void)buffer->Unlock();
      (void)buffer->SetCurrentLength(static_cast<std::uint32_t>(unit.size()));
    }
    pending_.pop_front();
    return kS_OK;
  }

  HResult QueryCodecApi(std::shared_ptr<CodecApi>& codec) override;

  HResult QueryEventGenerator(std::shared_ptr<MfEventGenerator>& generator) override;

  HResult QueryShutdown(std::shared_ptr<MfShutdown>& shutdown) override;

  // The value is recorded before the scripted answer is looked up, so CodecValues also contains
  // values that were refused. Only kForceKeyFrame changes what the transform does; the other
  // properties are just kept for the test.
  HResult SetCodecValue(CodecProperty property, const CodecValue& value) {
    fake_->RecordCodecValue(property, value);
    if (auto hr = fake_->Record("SetValue", std::string(NameOf(property)))) return *hr;
    if (property == CodecProperty::kForceKeyFrame) {
      std::lock_guard lock(mu_);
      force_key_ = value.value != 0;
    }
    return kS_OK;
  }

  // Blocks until there is an event or a shutdown. The call is logged before the wait, so a test
  // can see that a thread has entered it.
  HResult NextEvent(std::shared_ptr<MfEvent>& event) {
    if (auto hr = fake_->Record("GetEvent")) return *hr;
    std::unique_lock lock(mu_);
    changed_.wait(lock, [&] { return shut_down_ || !events_.empty(); });
    // Shutdown is tested first and wins over events still queued, which are then no longer
    // delivered.
    if (shut_down_) return kMF_E_SHUTDOWN;
    event = std::make_shared<FakeEvent>(events_.front());
    events_.pop_front();
    return kS_OK;
  }

  // Wakes every thread blocked in NextEvent, and later calls there return at once because the flag
  // is not cleared. A scripted answer skips all this and leaves the waiters blocked.
  HResult ShutdownNow() {
    if (auto hr = fake_->Record("Shutdown")) return *hr;
    std::lock_guard lock(mu_);
    shut_down_ = true;
    changed_.notify_all();
    return kS_OK;
  }

  FakeMediaFoundation& fake() { return *fake_; }

 private:
  // Caller holds mu_.
  bool ForcedKey() { return std::exchange(force_key_, false); }

  void AskForInput() {
    if (!entry_.asks_for_input) return;
    std::lock_guard lock(mu_);
    ++asked_;
    events_.push_back(kMETransformNeedInput);
    changed_.notify_all();
  }

  std::shared_ptr<FakeMediaFoundation> fake_;
  // A constant copy, so it can be read without mu_, and later edits to the fake's hardware or
  // software lists do not reach this transform.
  const FakeMediaFoundation::Entry entry_;
  std::shared_ptr<FakeAttributes> attributes_;
  // Guards the members below it. It may be held while taking the FakeMediaFoundation's own lock,
  // as ProcessInput does, so that class must not call into a transform under its lock.
  std::mutex mu_;
  std::condition_variable changed_;
  std::shared_ptr<MfMediaType> output_type_;
  std::deque<std::vector<std::uint8_t>> pending_;
  std::deque<std::uint32_t> events_;
  // Input requests announced by an event and not yet spent. Each increment goes with one
  // kMETransformNeedInput event, and each accepted async input takes one away.
  int asked_ = 0;
  int pictures_ = 0;
  bool force_key_ = false;
  bool shut_down_ = false;
};

class FakeCodec final : public CodecApi {
 public:
  explicit FakeCodec(std::shared_ptr<FakeTransform> t) : t_(std::move(t)) {}
  HResult SetValue(CodecProperty property, const CodecValue& value) override {
    return t_->SetCodecValue(property, value);
  }

 private:
  std::shared_ptr<FakeTransform> t_;
};

class FakeEvents final : public MfEventGenerator {
 public:
  explicit FakeEvents(std::shared_ptr<FakeTransform> t) : t_(std::move(t)) {}
  HResult GetEvent(std::uint32_t, std::shared_ptr<MfEvent>& event) override {
    return t_->NextEvent(event);
  }

 private:
  std::shared_ptr<FakeTransform> t_;
};

class FakeShutdownOf final : public MfShutdown {
 public:
  explicit FakeShutdownOf(std::shared_ptr<FakeTransform> t) : t_(std::move(t)) {}
  HResult Shutdown() override { return t_->ShutdownNow(); }

 private:
  std::shared_ptr<FakeTransform> t_;
};

// Defined here because it needs the complete FakeCodec. The shared_from_this call relies on the
// transform being owned by a shared_ptr, as ActivateObject arranges; the codec's share keeps it
// alive and counted by LiveTransforms.
HResult FakeTransform::QueryCodecApi(std::shared_ptr<CodecApi>& codec) {
  if (auto hr = fake_->Record("QueryCodecApi")) return *hr;
  if (!entry_.offers_codec_api) return kE_NOINTERFACE;
  codec = std::make_shared<FakeCodec>(shared_from_this());
  return kS_OK;
}

HResult FakeTransform::QueryEventGenerator(std::shared_ptr<MfEventGenerator>& generator) {
  if (auto hr = fake_->Record("QueryEventGenerator")) return *hr;
  if (!entry_.async) return kE_NOINTERFACE;
  generator = std::make_shared<FakeEvents>(shared_from_this());
  return kS_OK;
}

HResult FakeTransform::QueryShutdown(std::shared_ptr<MfShutdown>& shutdown) {
  if (auto hr = fake_->Record("QueryShutdown")) return *hr;
  if (!entry_.async) return kE_NOINTERFACE;
  shutdown = std::make_shared<FakeShutdownOf>(shared_from_this());
  return kS_OK;
}

class FakeActivate final : public MfActivate, public MemoryAttributes {
 public:
  FakeActivate(std::shared_ptr<FakeMediaFoundation> fake, FakeMediaFoundation::Entry entry)
      : fake_(std::move(fake)), entry_(std::move(entry)) {
    // An entry without a friendly name leaves the key unset, which lets a test exercise the lookup
    // failing.
    if (entry_.friendly_name) (void)SetString(MfKey::kFriendlyName, *entry_.friendly_name);
  }

  HResult GetAllocatedString(MfKey key, std::string& utf8) override {
    if (auto hr = fake_->Record("GetAllocatedString", std::string(NameOf(key)))) return *hr;
    return MemoryAttributes::GetAllocatedString(key, utf8);
  }

  HResult ActivateObject(std::shared_ptr<MfTransform>& transform) override {
    if (auto hr = fake_->Record("ActivateObject")) return *hr;
    // Repeated activation returns the same transform, with its queues and counters, until
    // ShutdownObject drops it; the next activation then starts afresh.
    if (!transform_) transform_ = std::make_shared<FakeTransform>(fake_, entry_);
    transform = transform_;
    return kS_OK;
  }

  HResult ShutdownObject() override {
    if (auto hr = fake_->Record("ShutdownObject")) return *hr;
    // Gives up only this object's share. A caller still holding the transform keeps it working and
    // counted as live.
    transform_.reset();
    return kS_OK;
  }

 private:
  std::shared_ptr<FakeMediaFoundation> fake_;
  const FakeMediaFoundation::Entry entry_;
  std::shared_ptr<FakeTransform> transform_;
};

}  // namespace

void FakeMediaFoundation::Answer(const std::string& call, std::vector<HResult> answers) {
  std::lock_guard lock(mu_);
  // Further answers are added behind those still waiting, so two calls for the same name play out
  // one after the other.
  auto& queue = answers_[call];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

void FakeMediaFoundation::SetHeader(std::vector<std::uint8_t> header) {
  std::lock_guard lock(mu_);
  header_ = std::move(header);
}

void FakeMediaFoundation::PushOutput(std::vector<std::uint8_t> unit) {
  std::lock_guard lock(mu_);
  outputs_.push_back(std::move(unit));
}

std::vector<FakeMediaFoundation::Call> FakeMediaFoundation::Calls() const {
  std::lock_guard lock(mu_);
  return calls_;
}

std::vector<std::string> FakeMediaFoundation::Names() const {
  std::vector<std::string> names;
  for (const Call& c : Calls())
    names.push_back(c.detail.empty() ? c.name : c.name + " " + c.detail);
  return names;
}

// Accepts a bare name or a name with its detail: "SetOutputType" counts every such call,
// "SetOutputType profile=77" only those with that profile.
int FakeMediaFoundation::Count(const std::string& name) const {
  int n = 0;
  for (const Call& c : Calls())
    if (c.name == name || c.name + " " + c.detail == name) ++n;
  return n;
}

std::vector<std::pair<CodecProperty, CodecValue>> FakeMediaFoundation::CodecValues() const {
  std::lock_guard lock(mu_);
  return codec_values_;
}

std::vector<std::shared_ptr<MfMediaType>> FakeMediaFoundation::OutputTypes() const {
  std::lock_guard lock(mu_);
  return output_types_;
}

std::vector<std::shared_ptr<MfMediaType>> FakeMediaFoundation::InputTypes() const {
  std::lock_guard lock(mu_);
  return input_types_;
}

std::vector<FakeMediaFoundation::Input> FakeMediaFoundation::Inputs() const {
  std::lock_guard lock(mu_);
  return inputs_;
}

std::map<std::thread::id, int> FakeMediaFoundation::ApartmentEntries() const {
  std::lock_guard lock(mu_);
  std::map<std::thread::id, int> out;
  for (const auto& [id, a] : apartments_) out[id] = a.entries;
  return out;
}

int FakeMediaFoundation::LiveTransforms() const {
  std::lock_guard lock(mu_);
  return live_transforms_;
}

// Logs the call with its thread, then takes at most one scripted answer; nullopt tells the caller
// to carry on. Any scripted code, success included, makes the caller return without its normal
// work, so a scripted kS_OK from MFCreateSample sets no sample.
std::optional<HResult> FakeMediaFoundation::Record(const std::string& name,
                                                   const std::string& detail) {
  std::lock_guard lock(mu_);
  calls_.push_back(Call{name, detail, std::this_thread::get_id()});
  // The key with the detail is tried first, so an answer for "ProcessInput"-style bare names
  // serves as a fallback once the more specific queue is empty or absent.
  for (const std::string& key : {name + " " + detail, name}) {
    auto it = answers_.find(key);
    if (it != answers_.end() && !it->second.empty()) {
      HResult hr = it->second.front();
      it->second.pop_front();
      return hr;
    }
  }
  return std::nullopt;
}

void FakeMediaFoundation::RecordCodecValue(CodecProperty property, const CodecValue& value) {
  std::lock_guard lock(mu_);
  codec_values_.emplace_back(property, value);
}

// Keeps the pointer and not a copy, so changes made to the type after the call show up in what the
// test reads back.
void FakeMediaFoundation::RecordType(bool output, std::shared_ptr<MfMediaType> type) {
  std::lock_guard lock(mu_);
  (output ? output_types_ : input_types_).push_back(std::move(type));
}

void FakeMediaFoundation::RecordInput(Input input) {
  std::lock_guard lock(mu_);
  inputs_.push_back(std::move(input));
}

std::vector<std::uint8_t> FakeMediaFoundation::Header() const {
  std::lock_guard lock(mu_);
  return header_;
}

std::optional<std::vector<std::uint8_t>> FakeMediaFoundation::TakeOutput() {
  std::lock_guard lock(mu_);
  if (outputs_.empty()) return std::nullopt;
  std::vector<std::uint8_t> unit = std::move(outputs_.front());
  outputs_.pop_front();
  return unit;
}

// Called with 1 from the transform's constructor and -1 from its destructor, so the sum is the
// number alive and a leak shows as a count above zero.
void FakeMediaFoundation::TransformMade(int delta) {
  std::lock_guard lock(mu_);
  live_transforms_ += delta;
}

// Apartments are counted per thread, as COM does. The first entry fixes the mode and gives kS_OK,
// a second in the same mode gives kS_FALSE and a count of 2, and another mode is refused with the
// count unchanged.
HResult FakeMediaFoundation::CoInitializeEx(std::uint32_t mode) {
  if (auto hr = Record("CoInitializeEx")) return *hr;
  std::lock_guard lock(mu_);
  Apartment& a = apartments_[std::this_thread::get_id()];
  // The count can be below zero after unmatched CoUninitialize calls; the next entry then starts
  // again at 1.
  if (a.entries <= 0) {
    a.entries = 1;
    a.mode = mode;
    return kS_OK;
  }
  if (a.mode != mode) return kRPC_E_CHANGED_MODE;
  ++a.entries;
  return kS_FALSE;
}

// Has no result to script, so an answer queued for it is consumed without effect. The count drops
// even on a thread that never entered, which makes an unbalanced call visible in ApartmentEntries.
void FakeMediaFoundation::CoUninitialize() {
  (void)Record("CoUninitialize");
  std::lock_guard lock(mu_);
  --apartments_[std::this_thread::get_id()].entries;
}

bool FakeMediaFoundation::StartupAvailable() {
  (void)Record("StartupAvailable");
  return startup_available;
}

HResult FakeMediaFoundation::MFStartup(std::uint32_t version, std::uint32_t flags) {
  if (auto hr = Record("MFStartup", fmt::format("0x{:X} {}", version, flags))) return *hr;
  return kS_OK;
}

// Only the hardware bit of the flags picks the list, and the two are not merged; category and type
// filters are ignored. The fake must be owned by a shared_ptr, because each activate takes a share
// of it.
HResult FakeMediaFoundation::MFTEnumEx(MfGuid, std::uint32_t flags, const MftTypeInfo&,
                                       const MftTypeInfo&,
                                       std::vector<std::shared_ptr<MfActivate>>& activates) {
  if (auto hr = Record("MFTEnumEx", fmt::format("0x{:X}", flags))) return *hr;
  // A scripted answer has returned by now, so the caller's list is replaced only when the
  // enumeration really runs.
  activates.clear();
  for (const Entry& entry : (flags & kMftEnumHardware) ? hardware : software)
    activates.push_back(std::make_shared<FakeActivate>(shared_from_this(), entry));
  return kS_OK;
}

HResult FakeMediaFoundation::MFCreateMediaType(std::shared_ptr<MfMediaType>& type) {
  if (auto hr = Record("MFCreateMediaType")) return *hr;
  type = std::make_shared<MemoryMediaType>();
  return kS_OK;
}

HResult FakeMediaFoundation::MFCreateSample(std::shared_ptr<MfSample>& sample) {
  if (auto hr = Record("MFCreateSample")) return *hr;
  // A FakeSample, so buffers the caller adds are overwritten once the last reference to the sample
  // goes.
  sample = std::make_shared<FakeSample>();
  return kS_OK;
}

HResult FakeMediaFoundation::MFCreateMemoryBuffer(std::uint32_t max_length,
                                                  std::shared_ptr<MfMediaBuffer>& buffer) {
  if (auto hr = Record("MFCreateMemoryBuffer", fmt::format("{}", max_length))) return *hr;
  buffer = std::make_shared<FakeBuffer>(shared_from_this(), max_length);
  return kS_OK;
}

}  // namespace vls::platform
