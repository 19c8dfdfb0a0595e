// The media framework's H.264 encoder transform and the COM apartment it lives in, at the level
// of the Windows calls: start-up, the enumeration of encoder transforms into activation objects,
// attribute stores, media types, samples and memory buffers, the transform's own calls
// (types, stream info, messages, input, output), its codec properties, its events and its
// shutdown, and per-thread apartment entry.
//
// Every method maps to one Windows call and answers its HRESULT, with the values Windows uses
// (the constants below), so the caller tests the codes it would test on Windows. Objects are
// held by shared_ptr: dropping the last reference is the COM Release; a backend that recycles
// the memory of a released sample may overwrite its bytes at that moment, so read what a sample
// holds before letting it go.
//
// The Windows backend calls mfplat.dll's functions bound by name at first use (MFStartup
// missing: StartupAvailable is false), CoInitializeEx and CoUninitialize of ole32, and the COM
// interfaces IMFActivate, IMFTransform, IMFAttributes, IMFMediaType, IMFSample,
// IMFMediaBuffer, ICodecAPI, IMFMediaEventGenerator, IMFMediaEvent and IMFShutdown; attribute
// keys, GUID values and codec properties below stand for the GUIDs of the same names.
//
// The Linux backend (linux/media_foundation_linux.hpp) offers one software encoder transform of
// its own over openh264, synchronous, and an asynchronous variant listed as hardware when the
// platform root says so; its apartment entries are counted per thread so that tests check the
// balance.
//
// Threads: the facility and the objects it makes may be used from any thread of the process's
// multithreaded apartment; one transform is driven by one thread at a time, except GetEvent of
// an asynchronous transform's event generator, which blocks on a thread of its own, and
// Shutdown, which makes that GetEvent return a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vls::platform {

using HResult = std::uint32_t;

// Whether an HRESULT, read as a signed 32-bit value, is negative (FAILED).
inline constexpr bool Failed(HResult hr) { return static_cast<std::int32_t>(hr) < 0; }

inline constexpr HResult kS_OK = 0;
inline constexpr HResult kS_FALSE = 1;
inline constexpr HResult kE_NOTIMPL = 0x80004001;
inline constexpr HResult kE_NOINTERFACE = 0x80004002;
inline constexpr HResult kE_POINTER = 0x80004003;
inline constexpr HResult kE_FAIL = 0x80004005;
inline constexpr HResult kE_UNEXPECTED = 0x8000FFFF;
inline constexpr HResult kE_OUTOFMEMORY = 0x8007000E;
inline constexpr HResult kE_INVALIDARG = 0x80070057;
inline constexpr HResult kRPC_E_CHANGED_MODE = 0x80010106;
inline constexpr HResult kMF_E_BUFFERTOOSMALL = 0xC00D36B1;
inline constexpr HResult kMF_E_INVALIDSTREAMNUMBER = 0xC00D36B3;
inline constexpr HResult kMF_E_INVALIDMEDIATYPE = 0xC00D36B4;
inline constexpr HResult kMF_E_NOTACCEPTING = 0xC00D36B5;
inline constexpr HResult kMF_E_NO_MORE_TYPES = 0xC00D36B9;
inline constexpr HResult kMF_E_INVALIDTYPE = 0xC00D36BD;
inline constexpr HResult kMF_E_ATTRIBUTENOTFOUND = 0xC00D36E6;
inline constexpr HResult kMF_E_SHUTDOWN = 0xC00D3E85;
inline constexpr HResult kMF_E_TRANSFORM_TYPE_NOT_SET = 0xC00D6D60;
inline constexpr HResult kMF_E_TRANSFORM_STREAM_CHANGE = 0xC00D6D61;
inline constexpr HResult kMF_E_TRANSFORM_NEED_MORE_INPUT = 0xC00D6D72;
inline constexpr HResult kMF_E_TRANSFORM_ASYNC_LOCKED = 0xC00D6D77;

// CoInitializeEx modes.
inline constexpr std::uint32_t kCoinitMultithreaded = 0;
inline constexpr std::uint32_t kCoinitApartmentThreaded = 2;

// MFStartup: MF_VERSION (version 2 in the high half, MF_API_VERSION 0x70 in the low half) and
// MFSTARTUP_LITE (no sockets).
inline constexpr std::uint32_t kMfVersion = 0x20070;
inline constexpr std::uint32_t kMfStartupLite = 1;

// MFTEnumEx flags (MFT_ENUM_FLAG_*).
inline constexpr std::uint32_t kMftEnumSyncMft = 0x01;
inline constexpr std::uint32_t kMftEnumAsyncMft = 0x02;
inline constexpr std::uint32_t kMftEnumHardware = 0x04;
inline constexpr std::uint32_t kMftEnumLocalMft = 0x10;
inline constexpr std::uint32_t kMftEnumSortAndFilter = 0x40;

// ProcessMessage messages (MFT_MESSAGE_*).
inline constexpr std::uint32_t kMftMessageCommandFlush = 0;
inline constexpr std::uint32_t kMftMessageCommandDrain = 1;
inline constexpr std::uint32_t kMftMessageNotifyBeginStreaming = 0x10000000;
inline constexpr std::uint32_t kMftMessageNotifyEndStreaming = 0x10000001;
inline constexpr std::uint32_t kMftMessageNotifyEndOfStream = 0x10000002;
inline constexpr std::uint32_t kMftMessageNotifyStartOfStream = 0x10000003;

// MFT_OUTPUT_STREAM_INFO flags (MFT_OUTPUT_STREAM_*).
inline constexpr std::uint32_t kMftOutputWholeSamples = 0x001;
inline constexpr std::uint32_t kMftOutputSingleSamplePerBuffer = 0x002;
inline constexpr std::uint32_t kMftOutputFixedSampleSize = 0x004;
inline constexpr std::uint32_t kMftOutputProvidesSamples = 0x100;
inline constexpr std::uint32_t kMftOutputCanProvideSamples = 0x200;

// Event types of an asynchronous transform (MediaEventType).
inline constexpr std::uint32_t kMETransformNeedInput = 601;
inline constexpr std::uint32_t kMETransformHaveOutput = 602;
inline constexpr std::uint32_t kMETransformDrainComplete = 603;

// Media-type attribute values.
inline constexpr std::uint32_t kMfVideoInterlaceProgressive = 2;
inline constexpr std::uint32_t kMfVideoTransferMatrixBT709 = 1;
inline constexpr std::uint32_t kMfNominalRange16To235 = 2;
inline constexpr std::uint32_t kMfVideoPrimariesBT709 = 2;
inline constexpr std::uint32_t kMfVideoTransFunc709 = 5;
// eAVEncH264VProfile_*.
inline constexpr std::uint32_t kH264ProfileBase = 66;
inline constexpr std::uint32_t kH264ProfileMain = 77;
inline constexpr std::uint32_t kH264ProfileHigh = 100;
// eAVEncCommonRateControlMode_*.
inline constexpr std::uint32_t kRateControlCBR = 0;

// GUID values of attributes and of the enumeration's type pairs.
enum class MfGuid {
  kNone,
  kMediaTypeVideo,        // MFMediaType_Video
  kVideoFormatNV12,       // MFVideoFormat_NV12
  kVideoFormatH264,       // MFVideoFormat_H264
  kCategoryVideoEncoder,  // MFT_CATEGORY_VIDEO_ENCODER
};

// Attribute keys.
enum class MfKey {
  kMajorType,             // MF_MT_MAJOR_TYPE (GUID)
  kSubtype,               // MF_MT_SUBTYPE (GUID)
  kFrameSize,             // MF_MT_FRAME_SIZE (UINT64: width high, height low)
  kFrameRate,             // MF_MT_FRAME_RATE (UINT64: numerator high, denominator low)
  kPixelAspectRatio,      // MF_MT_PIXEL_ASPECT_RATIO (UINT64)
  kInterlaceMode,         // MF_MT_INTERLACE_MODE (UINT32)
  kYuvMatrix,             // MF_MT_YUV_MATRIX (UINT32)
  kVideoNominalRange,     // MF_MT_VIDEO_NOMINAL_RANGE (UINT32)
  kVideoPrimaries,        // MF_MT_VIDEO_PRIMARIES (UINT32)
  kTransferFunction,      // MF_MT_TRANSFER_FUNCTION (UINT32)
  kAvgBitrate,            // MF_MT_AVG_BITRATE (UINT32, bits per second)
  kMpeg2Profile,          // MF_MT_MPEG2_PROFILE (UINT32)
  kMpegSequenceHeader,    // MF_MT_MPEG_SEQUENCE_HEADER (blob)
  kTransformAsync,        // MF_TRANSFORM_ASYNC (UINT32)
  kTransformAsyncUnlock,  // MF_TRANSFORM_ASYNC_UNLOCK (UINT32)
  kLowLatency,            // MF_LOW_LATENCY (UINT32)
  kFriendlyName,          // MFT_FRIENDLY_NAME_Attribute (string)
};

// Codec properties of ICodecAPI (CODECAPI_*).
enum class CodecProperty {
  kLowLatencyMode,        // AVLowLatencyMode
  kRateControlMode,       // AVEncCommonRateControlMode
  kDefaultBPictureCount,  // AVEncMPVDefaultBPictureCount
  kGopSize,               // AVEncMPVGOPSize
  kQualityVsSpeed,        // AVEncCommonQualityVsSpeed
  kMeanBitRate,           // AVEncCommonMeanBitRate
  kBufferSize,            // AVEncCommonBufferSize
  kForceKeyFrame,         // AVEncVideoForceKeyFrame
  kMinQP,                 // AVEncVideoMinQP
  kMaxQP,                 // AVEncVideoMaxQP
};

// A VARIANT as the codec properties use it: VT_BOOL (VARIANT_TRUE is 0xFFFF) or VT_UI4.
struct CodecValue {
  static constexpr std::uint16_t kVtBool = 11;
  static constexpr std::uint16_t kVtUI4 = 19;
  std::uint16_t vt = kVtUI4;
  std::uint32_t value = 0;
  static CodecValue Bool(bool b) { return {kVtBool, b ? 0xFFFFu : 0u}; }
  static CodecValue UI4(std::uint32_t v) { return {kVtUI4, v}; }
  friend bool operator==(const CodecValue&, const CodecValue&) = default;
};

// MFT_REGISTER_TYPE_INFO.
struct MftTypeInfo {
  MfGuid major = MfGuid::kNone;
  MfGuid sub = MfGuid::kNone;
};

// MFT_OUTPUT_STREAM_INFO.
struct MfOutputStreamInfo {
  std::uint32_t flags = 0;
  std::uint32_t size = 0;
  std::uint32_t alignment = 0;
};

// IMFAttributes. Getters answer MF_E_ATTRIBUTENOTFOUND for a missing key and
// MF_E_INVALIDTYPE for a key that holds a value of another type; GetAllocatedString and
// GetAllocatedBlob copy the value out and free the system's copy (CoTaskMemFree) themselves.
class MfAttributes {
 public:
  virtual ~MfAttributes() = default;
  virtual HResult GetUINT32(MfKey key, std::uint32_t& value) = 0;
  virtual HResult GetUINT64(MfKey key, std::uint64_t& value) = 0;
  virtual HResult GetGUID(MfKey key, MfGuid& value) = 0;
  virtual HResult GetAllocatedString(MfKey key, std::string& utf8) = 0;
  virtual HResult GetAllocatedBlob(MfKey key, std::vector<std::uint8_t>& blob) = 0;
  virtual HResult SetUINT32(MfKey key, std::uint32_t value) = 0;
  virtual HResult SetUINT64(MfKey key, std::uint64_t value) = 0;
  virtual HResult SetGUID(MfKey key, MfGuid value) = 0;
  virtual HResult SetString(MfKey key, const std::string& utf8) = 0;
  virtual HResult SetBlob(MfKey key, const std::vector<std::uint8_t>& blob) = 0;
};

// IMFMediaType.
class MfMediaType : public virtual MfAttributes {};

// IMFMediaBuffer. Lock gives the buffer's memory until Unlock.
class MfMediaBuffer {
 public:
  virtual ~MfMediaBuffer() = default;
  virtual HResult Lock(std::uint8_t*& data, std::uint32_t& max_length,
                       std::uint32_t& current_length) = 0;
  virtual HResult Unlock() = 0;
  virtual HResult GetCurrentLength(std::uint32_t& length) = 0;
  virtual HResult SetCurrentLength(std::uint32_t length) = 0;
  virtual HResult GetMaxLength(std::uint32_t& length) = 0;
};

// IMFSample. Times are in 100 ns units.
class MfSample {
 public:
  virtual ~MfSample() = default;
  virtual HResult AddBuffer(std::shared_ptr<MfMediaBuffer> buffer) = 0;
  // The sample's bytes as one buffer (its only buffer, or a new one holding all of them).
  virtual HResult ConvertToContiguousBuffer(std::shared_ptr<MfMediaBuffer>& buffer) = 0;
  virtual HResult SetSampleTime(std::int64_t time) = 0;
  virtual HResult GetSampleTime(std::int64_t& time) = 0;
  virtual HResult SetSampleDuration(std::int64_t duration) = 0;
  virtual HResult GetSampleDuration(std::int64_t& duration) = 0;
};

// IMFCollection, as the output record carries it (only released by its receiver).
class MfCollection {
 public:
  virtual ~MfCollection() = default;
};

// MFT_OUTPUT_DATA_BUFFER.
struct MfOutputDataBuffer {
  std::uint32_t stream_id = 0;
  std::shared_ptr<MfSample> sample;  // the caller's, or null when the transform provides one
  std::uint32_t status = 0;
  std::shared_ptr<MfCollection> events;
};

// ICodecAPI.
class CodecApi {
 public:
  virtual ~CodecApi() = default;
  virtual HResult SetValue(CodecProperty property, const CodecValue& value) = 0;
};

// IMFMediaEvent.
class MfEvent {
 public:
  virtual ~MfEvent() = default;
  virtual HResult GetType(std::uint32_t& type) = 0;
};

// IMFMediaEventGenerator. GetEvent with flags 0 blocks until an event is queued, and fails with
// MF_E_SHUTDOWN once the transform is shut down.
class MfEventGenerator {
 public:
  virtual ~MfEventGenerator() = default;
  virtual HResult GetEvent(std::uint32_t flags, std::shared_ptr<MfEvent>& event) = 0;
};

// IMFShutdown.
class MfShutdown {
 public:
  virtual ~MfShutdown() = default;
  virtual HResult Shutdown() = 0;
};

// IMFTransform, with the interfaces the transform object may also offer (QueryInterface):
// E_NOINTERFACE when it does not.
class MfTransform {
 public:
  virtual ~MfTransform() = default;
  virtual HResult GetAttributes(std::shared_ptr<MfAttributes>& attributes) = 0;
  virtual HResult GetOutputStreamInfo(std::uint32_t stream, MfOutputStreamInfo& info) = 0;
  virtual HResult GetOutputAvailableType(std::uint32_t stream, std::uint32_t index,
                                         std::shared_ptr<MfMediaType>& type) = 0;
  virtual HResult SetOutputType(std::uint32_t stream, const std::shared_ptr<MfMediaType>& type,
                                std::uint32_t flags) = 0;
  virtual HResult SetInputType(std::uint32_t stream, const std::shared_ptr<MfMediaType>& type,
                               std::uint32_t flags) = 0;
  virtual HResult GetOutputCurrentType(std::uint32_t stream,
                                       std::shared_ptr<MfMediaType>& type) = 0;
  virtual HResult ProcessMessage(std::uint32_t message, std::uintptr_t param) = 0;
  virtual HResult ProcessInput(std::uint32_t stream, const std::shared_ptr<MfSample>& sample,
                               std::uint32_t flags) = 0;
  // One output record (stream 0); `status` receives the call's own status flags.
  virtual HResult ProcessOutput(std::uint32_t flags, MfOutputDataBuffer& output,
                                std::uint32_t& status) = 0;
  virtual HResult QueryCodecApi(std::shared_ptr<CodecApi>& codec) = 0;
  virtual HResult QueryEventGenerator(std::shared_ptr<MfEventGenerator>& generator) = 0;
  virtual HResult QueryShutdown(std::shared_ptr<MfShutdown>& shutdown) = 0;
};

// IMFActivate: an enumerated transform, with its attributes (the friendly name among them).
class MfActivate : public virtual MfAttributes {
 public:
  // ActivateObject for IMFTransform.
  virtual HResult ActivateObject(std::shared_ptr<MfTransform>& transform) = 0;
  virtual HResult ShutdownObject() = 0;
};

class MediaFoundation {
 public:
  virtual ~MediaFoundation() = default;

  // CoInitializeEx(nullptr, mode): S_OK when this call entered the apartment, S_FALSE when the
  // thread was in it already (both to be balanced by CoUninitialize), RPC_E_CHANGED_MODE when
  // the thread is in an apartment of the other kind (not to be balanced).
  virtual HResult CoInitializeEx(std::uint32_t mode) = 0;
  virtual void CoUninitialize() = 0;

  // Whether the system has MFStartup at all (systems without the media framework do not).
  virtual bool StartupAvailable() = 0;
  virtual HResult MFStartup(std::uint32_t version, std::uint32_t flags) = 0;

  // The transforms of `category` from `input` to `output` that match `flags`, best first; an
  // empty list with S_OK when none does. The array itself is freed by the backend.
  virtual HResult MFTEnumEx(MfGuid category, std::uint32_t flags, const MftTypeInfo& input,
                            const MftTypeInfo& output,
                            std::vector<std::shared_ptr<MfActivate>>& activates) = 0;
  virtual HResult MFCreateMediaType(std::shared_ptr<MfMediaType>& type) = 0;
  virtual HResult MFCreateSample(std::shared_ptr<MfSample>& sample) = 0;
  virtual HResult MFCreateMemoryBuffer(std::uint32_t max_length,
                                       std::shared_ptr<MfMediaBuffer>& buffer) = 0;
};

}  // namespace vls::platform
