// The media framework for tests: scripted encoder transforms that record every call and answer
// what the test asks.
//
// Behaviour without a script: start-up works; MFTEnumEx lists `hardware` (flags with
// MFT_ENUM_FLAG_HARDWARE) or `software` (otherwise), one activation object per entry; media
// types, samples and buffers are kept in memory. A transform accepts every type; with an input
// pending output it answers ProcessInput MF_E_NOTACCEPTING, as a real synchronous transform
// does; each input gives one access unit (the next of `Outputs`, else a made-up one: SPS, PPS
// and IDR for the first picture and for a forced key frame, a non-IDR slice otherwise), handed
// out by ProcessOutput in the caller's sample (MF_E_BUFFERTOOSMALL when it cannot hold it) or in
// a sample of its own when the entry provides samples. An asynchronous entry sets
// MF_TRANSFORM_ASYNC, asks for input with a need-input event at start of stream and after each
// unit (unless `asks_for_input` is false) and announces each unit with a have-output event.
//
// Every sample the fake makes overwrites its bytes with 0xDD when it is released, like memory
// a real transform takes back for its next picture: reading a sample after releasing it shows.
//
// Scripts: Answer(call, {hr...}) makes the next calls of that method answer those codes, in
// order, before the default behaviour comes back; `call` is the method's name ("ProcessInput"),
// or its name and detail ("ProcessMessage BEGIN_STREAMING", "SetValue AVEncVideoMaxQP",
// "SetOutputType profile=100"), which is looked up first. A scripted failure does nothing else.
//
// Threads: any thread; set entries and scripts before handing the fake out (Answer, SetHeader
// and PushOutput may also be called later).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/media_foundation.hpp"

namespace vls::platform {

class FakeMediaFoundation final : public MediaFoundation,
                                  public std::enable_shared_from_this<FakeMediaFoundation> {
 public:
  struct Entry {
    std::optional<std::string> friendly_name = std::string("Encodeur factice");
    bool async = false;
    bool provides_samples = false;  // MFT_OUTPUT_STREAM_PROVIDES_SAMPLES in the stream info
    bool offers_codec_api = true;
    bool asks_for_input = true;     // asynchronous: need-input events
    std::uint32_t output_size = 0;  // the stream info's size
  };

  struct Call {
    std::string name;
    std::string detail;
    std::thread::id thread;
  };

  bool startup_available = true;
  std::vector<Entry> hardware;
  std::vector<Entry> software{Entry{}};

  void Answer(const std::string& call, std::vector<HResult> answers);
  // The sequence header the transforms' current output type carries (none when empty).
  void SetHeader(std::vector<std::uint8_t> header);
  // The access unit of a coming input.
  void PushOutput(std::vector<std::uint8_t> unit);

  std::vector<Call> Calls() const;
  // The names (with detail, when there is one) of the calls, in order.
  std::vector<std::string> Names() const;
  // Whether `name` (or "name detail") was called.
  int Count(const std::string& name) const;
  // Every codec property set, in order, accepted or not.
  std::vector<std::pair<CodecProperty, CodecValue>> CodecValues() const;
  // The output types given to SetOutputType, in order, and the input types to SetInputType.
  std::vector<std::shared_ptr<MfMediaType>> OutputTypes() const;
  std::vector<std::shared_ptr<MfMediaType>> InputTypes() const;
  // The pictures given to ProcessInput (the bytes of each sample, its time and duration).
  struct Input {
    std::vector<std::uint8_t> bytes;
    std::int64_t time = -1;
    std::int64_t duration = -1;
  };
  std::vector<Input> Inputs() const;
  // Apartment entries still open per thread that entered or left (see media_foundation_linux).
  std::map<std::thread::id, int> ApartmentEntries() const;
  // Transforms activated so far and not yet destroyed.
  int LiveTransforms() const;

  HResult CoInitializeEx(std::uint32_t mode) override;
  void CoUninitialize() override;
  bool StartupAvailable() override;
  HResult MFStartup(std::uint32_t version, std::uint32_t flags) override;
  HResult MFTEnumEx(MfGuid category, std::uint32_t flags, const MftTypeInfo& input,
                    const MftTypeInfo& output,
                    std::vector<std::shared_ptr<MfActivate>>& activates) override;
  HResult MFCreateMediaType(std::shared_ptr<MfMediaType>& type) override;
  HResult MFCreateSample(std::shared_ptr<MfSample>& sample) override;
  HResult MFCreateMemoryBuffer(std::uint32_t max_length,
                               std::shared_ptr<MfMediaBuffer>& buffer) override;

  // For the fake's own objects: records the call and answers its script, if any (nullopt: go on
  // with the default behaviour).
  std::optional<HResult> Record(const std::string& name, const std::string& detail = {});
  void RecordCodecValue(CodecProperty property, const CodecValue& value);
  void RecordType(bool output, std::shared_ptr<MfMediaType> type);
  void RecordInput(Input input);
  std::vector<std::uint8_t> Header() const;
  std::optional<std::vector<std::uint8_t>> TakeOutput();
  void TransformMade(int delta);

 private:
  struct Apartment {
    int entries = 0;
    std::uint32_t mode = 0;
  };
  mutable std::mutex mu_;
  std::vector<Call> calls_;
  std::map<std::string, std::deque<HResult>> answers_;
  std::vector<std::pair<CodecProperty, CodecValue>> codec_values_;
  std::vector<std::shared_ptr<MfMediaType>> output_types_, input_types_;
  std::vector<Input> inputs_;
  std::vector<std::uint8_t> header_{0, 0, 0, 1, 0x67, 0x64, 0x00, 0x1F, 0, 0, 0, 1, 0x68, 0xEE};
  std::deque<std::vector<std::uint8_t>> outputs_;
  std::map<std::thread::id, Apartment> apartments_;
  int live_transforms_ = 0;
};

}  // namespace vls::platform
