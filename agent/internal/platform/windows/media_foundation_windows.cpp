/*
 * Puts Media Foundation's COM interfaces behind the portable Mf* interfaces, turning enum keys
 * into GUIDs on the way in and HRESULTs, strings and blobs into plain types on the way out.
 * WindowsMediaFoundation is the way in: it creates media types, samples and buffers and lists
 * activates; an activate yields a transform, which in turn hands out its attributes, types, events
 * and codec settings. A COM pointer received from the system goes straight into a wrapper whose
 * ComRef releases it. Wrappers passed back in are recognised by dynamic_cast, so objects of
 * another backend are refused with E_INVALIDARG. Callers must enter a COM apartment and call
 * MFStartup before the rest.
 */
#include <windows.h>
// The media framework's headers come after windows.h.
#include <codecapi.h>
#include <mfapi.h>
#include <mferror.h>
#include <mfidl.h>
#include <mfobjects.h>
#include <mftransform.h>
#include <objbase.h>
#include <oleauto.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "agent/internal/platform/windows/media_foundation_windows.hpp"
#include "agent/internal/platform/windows/system_library.hpp"
#include "agent/internal/platform/windows/wide.hpp"

namespace vls::platform {
namespace {

// Passes success codes other than S_OK through as well: the S_FALSE of a repeated CoInitializeEx
// reaches the caller as S_FALSE, so callers must test for failure rather than for inequality with
// zero.
HResult Code(HRESULT hr) { return static_cast<HResult>(hr); }

// Owns one reference to a COM object.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  explicit ComRef(T* p) : p_(p) {}  // takes the reference
  // Nothing here calls AddRef, so a copy would be a second owner of the same single reference, and
  // the object would be released twice.
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() {
    if (p_) p_->Release();
  }
  // Lends the pointer without adding a reference: it must not be released by the caller nor kept
  // longer than this object.
  T* get() const { return p_; }
  T** out() { return &p_; }

 private:
  T* p_ = nullptr;
};

// Takes the eleven parts separately because the STATIC_CODECAPI_ macros expand to just such a
// comma-separated list. The last eight bytes fill Data4 in order: the arguments of kIidCodecApi
// below give 901DB4C7-31CE-41A2-85DC-8FA0BF41B8DA.
constexpr GUID MakeGuid(unsigned long d1, unsigned short d2, unsigned short d3, unsigned char a,
                        unsigned char b, unsigned char c, unsigned char d, unsigned char e,
                        unsigned char f, unsigned char g, unsigned char h) {
  return GUID{d1, d2, d3, {a, b, c, d, e, f, g, h}};
}

// IID_ICodecAPI (mingw declares it but ships no definition of it nor of its __uuidof).
constexpr GUID kIidCodecApi =
    MakeGuid(0x901db4c7, 0x31ce, 0x41a2, 0x85, 0xdc, 0x8f, 0xa0, 0xbf, 0x41, 0xb8, 0xda);

// Returns references to the SDK's own constants, which live as long as the process. The switch has
// no default, so a compiler that checks enum switches can point out a key added without its GUID;
// a value outside the enum ends at GUID_NULL.
const GUID& GuidOf(MfKey key) {
  switch (key) {
    case MfKey::kMajorType:
      return MF_MT_MAJOR_TYPE;
    case MfKey::kSubtype:
      return MF_MT_SUBTYPE;
    case MfKey::kFrameSize:
      return MF_MT_FRAME_SIZE;
    case MfKey::kFrameRate:
      return MF_MT_FRAME_RATE;
    case MfKey::kPixelAspectRatio:
      return MF_MT_PIXEL_ASPECT_RATIO;
    case MfKey::kInterlaceMode:
      return MF_MT_INTERLACE_MODE;
    case MfKey::kYuvMatrix:
      return MF_MT_YUV_MATRIX;
    case MfKey::kVideoNominalRange:
      return MF_MT_VIDEO_NOMINAL_RANGE;
    case MfKey::kVideoPrimaries:
      return MF_MT_VIDEO_PRIMARIES;
    case MfKey::kTransferFunction:
      return MF_MT_TRANSFER_FUNCTION;
    case MfKey::kAvgBitrate:
      return MF_MT_AVG_BITRATE;
    case MfKey::kMpeg2Profile:
      return MF_MT_MPEG2_PROFILE;
    case MfKey::kMpegSequenceHeader:
      return MF_MT_MPEG_SEQUENCE_HEADER;
    case MfKey::kTransformAsync:
      return MF_TRANSFORM_ASYNC;
    case MfKey::kTransformAsyncUnlock:
      return MF_TRANSFORM_ASYNC_UNLOCK;
    case MfKey::kLowLatency:
      return MF_LOW_LATENCY;
    case MfKey::kFriendlyName:
      return MFT_FRIENDLY_NAME_Attribute;
  }
  return GUID_NULL;
}

// kNone becomes GUID_NULL, as does a value outside the enum. An enumerator added here must also go
// in the list of ValueOf, or it can be written but not read back.
const GUID& GuidOf(MfGuid value) {
  switch (value) {
    case MfGuid::kMediaTypeVideo:
      return MFMediaType_Video;
    case MfGuid::kVideoFormatNV12:
      return MFVideoFormat_NV12;
    case MfGuid::kVideoFormatH264:
      return MFVideoFormat_H264;
    case MfGuid::kCategoryVideoEncoder:
      return MFT_CATEGORY_VIDEO_ENCODER;
    case MfGuid::kNone:
      break;
  }
  return GUID_NULL;
}

// The inverse of GuidOf(MfGuid), by trying the listed values in turn. A GUID outside the list
// gives kNone: a media type whose subtype is MFVideoFormat_I420 reads as kNone although the read
// itself succeeded.
MfGuid ValueOf(const GUID& guid) {
  for (MfGuid v : {MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatNV12, MfGuid::kVideoFormatH264,
                   MfGuid::kCategoryVideoEncoder})
    if (IsEqualGUID(guid, GuidOf(v))) return v;
  return MfGuid::kNone;
}

// Returns by value, unlike the two overloads above, because the GUID is built here from the
// macro's numbers and a reference to it would dangle.
GUID GuidOf(CodecProperty property) {
  switch (property) {
    case CodecProperty::kLowLatencyMode:
      return MakeGuid(STATIC_CODECAPI_AVLowLatencyMode);
    case CodecProperty::kRateControlMode:
      return MakeGuid(STATIC_CODECAPI_AVEncCommonRateControlMode);
    case CodecProperty::kDefaultBPictureCount:
      return MakeGuid(STATIC_CODECAPI_AVEncMPVDefaultBPictureCount);
    case CodecProperty::kGopSize:
      return MakeGuid(STATIC_CODECAPI_AVEncMPVGOPSize);
    case CodecProperty::kQualityVsSpeed:
      return MakeGuid(STATIC_CODECAPI_AVEncCommonQualityVsSpeed);
    case CodecProperty::kMeanBitRate:
      return MakeGuid(STATIC_CODECAPI_AVEncCommonMeanBitRate);
    case CodecProperty::kBufferSize:
      return MakeGuid(STATIC_CODECAPI_AVEncCommonBufferSize);
    case CodecProperty::kForceKeyFrame:
      return MakeGuid(STATIC_CODECAPI_AVEncVideoForceKeyFrame);
    case CodecProperty::kMinQP:
      return MakeGuid(STATIC_CODECAPI_AVEncVideoMinQP);
    case CodecProperty::kMaxQP:
      return MakeGuid(STATIC_CODECAPI_AVEncVideoMaxQP);
  }
  return GUID_NULL;
}

// The attribute calls of any object that is an IMFAttributes (the owner holds the reference).
class WinAttributes : public virtual MfAttributes {
 public:
  // Borrows the pointer. The derived classes hand the same pointer to their ComRef as well, and
  // that one takes the single reference; releasing it here too would drop it twice.
  explicit WinAttributes(IMFAttributes* attributes) : a_(attributes) {}
  // Reads into a local and copies on success alone, so a missing attribute
  // (MF_E_ATTRIBUTENOTFOUND) leaves the caller's preset value in place.
  HResult GetUINT32(MfKey key, std::uint32_t& value) override {
    UINT32 v = 0;
    HRESULT hr = a_->GetUINT32(GuidOf(key), &v);
    if (SUCCEEDED(hr)) value = v;
    return Code(hr);
  }
  // Some keys pack two 32-bit numbers, the first in the high half, and the value is passed on
  // still packed: a kFrameSize of 1920x1080 arrives as 0x0000078000000438.
  HResult GetUINT64(MfKey key, std::uint64_t& value) override {
    UINT64 v = 0;
    HRESULT hr = a_->GetUINT64(GuidOf(key), &v);
    if (SUCCEEDED(hr)) value = v;
    return Code(hr);
  }
  // Success with kNone is possible: the attribute exists but holds a GUID that ValueOf does not
  // know.
  HResult GetGUID(MfKey key, MfGuid& value) override {
    GUID v{};
    HRESULT hr = a_->GetGUID(GuidOf(key), &v);
    if (SUCCEEDED(hr)) value = ValueOf(v);
    return Code(hr);
  }
  HResult GetAllocatedString(MfKey key, std::string& utf8) override {
    LPWSTR text = nullptr;
    UINT32 length = 0;
    HRESULT hr = a_->GetAllocatedString(GuidOf(key), &text, &length);
    // The length leaves out the terminating null, so the view covers just the text.
    if (SUCCEEDED(hr) && text) utf8 = Narrow(std::wstring_view(text, length));
    // The string was allocated for the caller with the COM task allocator, hence CoTaskMemFree;
    // delete or free would use the wrong heap.
    if (text) CoTaskMemFree(text);
    return Code(hr);
  }
  HResult GetAllocatedBlob(MfKey key, std::vector<std::uint8_t>& blob) override {
    UINT8* data = nullptr;
    UINT32 size = 0;
    HRESULT hr = a_->GetAllocatedBlob(GuidOf(key), &data, &size);
    // Replaces the old contents rather than appending; a blob of size 0 leaves the vector empty.
    if (SUCCEEDED(hr)) blob.assign(data, data + size);
    if (data) CoTaskMemFree(data);
    return Code(hr);
  }
  HResult SetUINT32(MfKey key, std::uint32_t value) override {
    return Code(a_->SetUINT32(GuidOf(key), value));
  }
  HResult SetUINT64(MfKey key, std::uint64_t value) override {
    return Code(a_->SetUINT64(GuidOf(key), value));
  }
  // kNone stores GUID_NULL under the key; it does not delete the attribute.
  HResult SetGUID(MfKey key, MfGuid value) override {
    return Code(a_->SetGUID(GuidOf(key), GuidOf(value)));
  }
  HResult SetString(MfKey key, const std::string& utf8) override {
    // The temporary wide string lives until the end of the statement, which is enough because the
    // attribute store keeps its own copy.
    return Code(a_->SetString(GuidOf(key), Wide(utf8).c_str()));
  }
  HResult SetBlob(MfKey key, const std::vector<std::uint8_t>& blob) override {
    return Code(a_->SetBlob(GuidOf(key), blob.data(), static_cast<UINT32>(blob.size())));
  }

 private:
  // Not released here. The derived class's ComRef is destroyed before this base, so a destructor
  // added to this class must not touch the pointer.
  IMFAttributes* a_;
};

// Wraps a bare attribute store, such as the one GetAttributes of a transform returns. The one
// reference passed in ends up in ref_, though the base uses the pointer too.
class WinAttributeStore final : public WinAttributes {
 public:
  explicit WinAttributeStore(IMFAttributes* a) : WinAttributes(a), ref_(a) {}

 private:
  ComRef<IMFAttributes> ref_;
};

class WinMediaType final : public MfMediaType, public WinAttributes {
 public:
  explicit WinMediaType(IMFMediaType* t) : WinAttributes(t), ref_(t) {}
  // Lets WinTransform unwrap the type for SetInputType and SetOutputType; the reference stays with
  // this object.
  IMFMediaType* get() const { return ref_.get(); }

 private:
  ComRef<IMFMediaType> ref_;
};

class WinBuffer final : public MfMediaBuffer {
 public:
  explicit WinBuffer(IMFMediaBuffer* b) : ref_(b) {}
  IMFMediaBuffer* get() const { return ref_.get(); }
  // The three outputs change on success alone. The data pointer holds until Unlock, and a
  // successful Lock needs its matching Unlock.
  HResult Lock(std::uint8_t*& data, std::uint32_t& max_length,
               std::uint32_t& current_length) override {
    BYTE* p = nullptr;
    DWORD max = 0, current = 0;
    HRESULT hr = ref_.get()->Lock(&p, &max, &current);
    if (SUCCEEDED(hr)) {
      data = p;
      max_length = max;
      current_length = current;
    }
    return Code(hr);
  }
  HResult Unlock() override { return Code(ref_.get()->Unlock()); }
  HResult GetCurrentLength(std::uint32_t& length) override {
    DWORD v = 0;
    HRESULT hr = ref_.get()->GetCurrentLength(&v);
    // Unlike in Lock, the output is written after a failure too, and is then the 0 set above
    // unless the call stored something.
    length = v;
    return Code(hr);
  }
  // A new memory buffer has a current length of 0, and writing through the locked pointer does not
  // change it. Whoever fills the buffer must set the length, or the consumer sees no data.
  HResult SetCurrentLength(std::uint32_t length) override {
    return Code(ref_.get()->SetCurrentLength(length));
  }
  HResult GetMaxLength(std::uint32_t& length) override {
    DWORD v = 0;
    HRESULT hr = ref_.get()->GetMaxLength(&v);
    length = v;
    return Code(hr);
  }

 private:
  ComRef<IMFMediaBuffer> ref_;
};

class WinSample final : public MfSample {
 public:
  explicit WinSample(IMFSample* s) : ref_(s) {}
  IMFSample* get() const { return ref_.get(); }
  HResult AddBuffer(std::shared_ptr<MfMediaBuffer> buffer) override {
    auto* win = dynamic_cast<WinBuffer*>(buffer.get());
    // A null buffer and a buffer of another backend both make the cast yield null and end here.
    if (!win) return Code(E_INVALIDARG);
    // The sample adds its own reference to the COM buffer, so the wrapper may be dropped after the
    // call.
    return Code(ref_.get()->AddBuffer(win->get()));
  }
  // The buffer returned carries a new reference, which the wrapper takes. When the sample holds a
  // single buffer it is that same buffer, so writes through the wrapper change the sample.
  HResult ConvertToContiguousBuffer(std::shared_ptr<MfMediaBuffer>& buffer) override {
    IMFMediaBuffer* b = nullptr;
    HRESULT hr = ref_.get()->ConvertToContiguousBuffer(&b);
    if (SUCCEEDED(hr) && b) buffer = std::make_shared<WinBuffer>(b);
    return Code(hr);
  }
  // Times and durations are in units of 100 nanoseconds: one second is 10000000, and a frame at 30
  // per second lasts about 333333.
  HResult SetSampleTime(std::int64_t time) override {
    return Code(ref_.get()->SetSampleTime(time));
  }
  HResult GetSampleTime(std::int64_t& time) override {
    LONGLONG v = 0;
    HRESULT hr = ref_.get()->GetSampleTime(&v);
    // A sample without a time stamp gives a failure code together with 0, and 0 is also a valid
    // time: the result code tells them apart.
    time = v;
    return Code(hr);
  }
  HResult SetSampleDuration(std::int64_t duration) override {
    return Code(ref_.get()->SetSampleDuration(duration));
  }
  HResult GetSampleDuration(std::int64_t& duration) override {
    LONGLONG v = 0;
    HRESULT hr = ref_.get()->GetSampleDuration(&v);
    duration = v;
    return Code(hr);
  }

 private:
  ComRef<IMFSample> ref_;
};

// Offers no access to the contents; it exists to release the events that ProcessOutput may hand
// back.
class WinCollection final : public MfCollection {
 public:
  explicit WinCollection(IMFCollection* c) : ref_(c) {}

 private:
  ComRef<IMFCollection> ref_;
};

class WinCodec final : public CodecApi {
 public:
  explicit WinCodec(ICodecAPI* c) : ref_(c) {}
  HResult SetValue(CodecProperty property, const CodecValue& value) override {
    VARIANT v;
    VariantInit(&v);
    // Two VARIANT types are produced: kVtBool becomes VT_BOOL, and whatever other type the value
    // names is sent as VT_UI4. Neither owns memory, so no VariantClear is needed.
    if (value.vt == CodecValue::kVtBool) {
      v.vt = VT_BOOL;
      // VARIANT_TRUE is -1, not 1, so a value of 1 has to be mapped rather than copied.
      v.boolVal = value.value ? VARIANT_TRUE : VARIANT_FALSE;
    } else {
      v.vt = VT_UI4;
      v.ulVal = value.value;
    }
    // ICodecAPI takes the property by pointer, so the GUID needs a named variable.
    GUID api = GuidOf(property);
    return Code(ref_.get()->SetValue(&api, &v));
  }

 private:
  ComRef<ICodecAPI> ref_;
};

class WinEvent final : public MfEvent {
 public:
  explicit WinEvent(IMFMediaEvent* e) : ref_(e) {}
  HResult GetType(std::uint32_t& type) override {
    MediaEventType t = 0;
    HRESULT hr = ref_.get()->GetType(&t);
    // On failure the type is normally 0, which is MEUnknown.
    type = t;
    return Code(hr);
  }

 private:
  ComRef<IMFMediaEvent> ref_;
};

class WinEventGenerator final : public MfEventGenerator {
 public:
  explicit WinEventGenerator(IMFMediaEventGenerator* g) : ref_(g) {}
  // With flags 0 the call blocks until an event comes; with MF_EVENT_FLAG_NO_WAIT it returns
  // MF_E_NO_EVENTS_AVAILABLE at once when the queue is empty. The output then keeps its former
  // event, so the code must be checked before the pointer is used.
  HResult GetEvent(std::uint32_t flags, std::shared_ptr<MfEvent>& event) override {
    IMFMediaEvent* e = nullptr;
    HRESULT hr = ref_.get()->GetEvent(flags, &e);
    if (SUCCEEDED(hr) && e) event = std::make_shared<WinEvent>(e);
    return Code(hr);
  }

 private:
  ComRef<IMFMediaEventGenerator> ref_;
};

class WinShutdown final : public MfShutdown {
 public:
  explicit WinShutdown(IMFShutdown* s) : ref_(s) {}
  // Must be called explicitly: destroying the wrapper releases the reference without shutting the
  // object down.
  HResult Shutdown() override { return Code(ref_.get()->Shutdown()); }

 private:
  ComRef<IMFShutdown> ref_;
};

class WinTransform final : public MfTransform {
 public:
  explicit WinTransform(IMFTransform* t) : ref_(t) {}

  // A transform may have no attribute store and answer E_NOTIMPL; the output pointer then stays as
  // it was.
  HResult GetAttributes(std::shared_ptr<MfAttributes>& attributes) override {
    IMFAttributes* a = nullptr;
    HRESULT hr = t()->GetAttributes(&a);
    if (SUCCEEDED(hr) && a) attributes = std::make_shared<WinAttributeStore>(a);
    return Code(hr);
  }
  HResult GetOutputStreamInfo(std::uint32_t stream, MfOutputStreamInfo& info) override {
    MFT_OUTPUT_STREAM_INFO i{};
    HRESULT hr = t()->GetOutputStreamInfo(stream, &i);
    // The flags tell the caller of ProcessOutput whether the transform brings its own samples
    // (MFT_OUTPUT_STREAM_PROVIDES_SAMPLES); if not, the sample supplied needs a buffer of at least
    // cbSize bytes.
    if (SUCCEEDED(hr)) info = {static_cast<std::uint32_t>(i.dwFlags), i.cbSize, i.cbAlignment};
    return Code(hr);
  }
  // Meant for counting index up from 0 until the call fails with MF_E_NO_MORE_TYPES.
  HResult GetOutputAvailableType(std::uint32_t stream, std::uint32_t index,
                                 std::shared_ptr<MfMediaType>& type) override {
    IMFMediaType* m = nullptr;
    HRESULT hr = t()->GetOutputAvailableType(stream, index, &m);
    if (SUCCEEDED(hr) && m) type = std::make_shared<WinMediaType>(m);
    return Code(hr);
  }
  HResult SetOutputType(std::uint32_t stream, const std::shared_ptr<MfMediaType>& type,
                        std::uint32_t flags) override {
    auto* win = dynamic_cast<WinMediaType*>(type.get());
    // Tells two null casts apart: a null type is allowed and goes on as null, which clears the
    // stream's type, while a non-null type of another backend is refused.
    if (type && !win) return Code(E_INVALIDARG);
    return Code(t()->SetOutputType(stream, win ? win->get() : nullptr, flags));
  }
  // Treats null and foreign types as SetOutputType does. The system's H.264 encoder wants its
  // output type set before this one.
  HResult SetInputType(std::uint32_t stream, const std::shared_ptr<MfMediaType>& type,
                       std::uint32_t flags) override {
    auto* win = dynamic_cast<WinMediaType*>(type.get());
    if (type && !win) return Code(E_INVALIDARG);
    return Code(t()->SetInputType(stream, win ? win->get() : nullptr, flags));
  }
  HResult GetOutputCurrentType(std::uint32_t stream, std::shared_ptr<MfMediaType>& type) override {
    IMFMediaType* m = nullptr;
    HRESULT hr = t()->GetOutputCurrentType(stream, &m);
    if (SUCCEEDED(hr) && m) type = std::make_shared<WinMediaType>(m);
    return Code(hr);
  }
  // The parameter is as wide as a pointer because some messages, such as
  // MFT_MESSAGE_SET_D3D_MANAGER, carry an interface pointer in it.
  HResult ProcessMessage(std::uint32_t message, std::uintptr_t param) override {
    return Code(t()->ProcessMessage(static_cast<MFT_MESSAGE_TYPE>(message), param));
  }
  HResult ProcessInput(std::uint32_t stream, const std::shared_ptr<MfSample>& sample,
                       std::uint32_t flags) override {
    auto* win = dynamic_cast<WinSample*>(sample.get());
    // A null sample is refused here, whereas ProcessOutput accepts one.
    if (!win) return Code(E_INVALIDARG);
    // MF_E_NOTACCEPTING means that output has to be drawn first; the same sample can then be
    // offered again.
    return Code(t()->ProcessInput(stream, win->get(), flags));
  }
  // Serves one stream per call. The sample may come from the caller or, when output.sample is
  // null, from the transform; in the second case output.sample is filled on return.
  HResult ProcessOutput(std::uint32_t flags, MfOutputDataBuffer& output,
                        std::uint32_t& status) override {
    auto* given = dynamic_cast<WinSample*>(output.sample.get());
    if (output.sample && !given) return Code(E_INVALIDARG);
    MFT_OUTPUT_DATA_BUFFER record{};
    record.dwStreamID = output.stream_id;
    record.pSample = given ? given->get() : nullptr;
    DWORD s = 0;
    HRESULT hr = t()->ProcessOutput(flags, 1, &record, &s);
    // Both status words are copied before the result is looked at, since a failure can carry news:
    // MF_E_TRANSFORM_STREAM_CHANGE comes with a flag in the buffer's status.
    status = s;
    output.status = record.dwStatus;
    // A sample the transform provided comes with a reference of its own.
    if (record.pSample && (!given || record.pSample != given->get()))
      output.sample = std::make_shared<WinSample>(record.pSample);
    // Not tied to success: the caller owns an event collection whenever one is returned, and it
    // would leak if dropped here.
    if (record.pEvents) output.events = std::make_shared<WinCollection>(record.pEvents);
    return Code(hr);
  }
  // QueryInterface adds a reference to the transform's own object, so the result keeps that object
  // alive even after the WinTransform is gone. The same goes for the two queries below.
  HResult QueryCodecApi(std::shared_ptr<CodecApi>& codec) override {
    ICodecAPI* c = nullptr;
    HRESULT hr = t()->QueryInterface(kIidCodecApi, reinterpret_cast<void**>(&c));
    if (SUCCEEDED(hr) && c) codec = std::make_shared<WinCodec>(c);
    return Code(hr);
  }
  HResult QueryEventGenerator(std::shared_ptr<MfEventGenerator>& generator) override {
    IMFMediaEventGenerator* g = nullptr;
    HRESULT hr =
        t()->QueryInterface(__uuidof(IMFMediaEventGenerator), reinterpret_cast<void**>(&g));
    // A synchronous transform usually has no event generator and answers E_NOINTERFACE, which
    // leaves the output untouched.
    if (SUCCEEDED(hr) && g) generator = std::make_shared<WinEventGenerator>(g);
    return Code(hr);
  }
  HResult QueryShutdown(std::shared_ptr<MfShutdown>& shutdown) override {
    IMFShutdown* s = nullptr;
    HRESULT hr = t()->QueryInterface(__uuidof(IMFShutdown), reinterpret_cast<void**>(&s));
    if (SUCCEEDED(hr) && s) shutdown = std::make_shared<WinShutdown>(s);
    return Code(hr);
  }

 private:
  IMFTransform* t() const { return ref_.get(); }
  ComRef<IMFTransform> ref_;
};

class WinActivate final : public MfActivate, public WinAttributes {
 public:
  explicit WinActivate(IMFActivate* a) : WinAttributes(a), ref_(a) {}
  // Until ShutdownObject is called, repeated calls give the same underlying transform, each time
  // in a new wrapper with its own reference.
  HResult ActivateObject(std::shared_ptr<MfTransform>& transform) override {
    IMFTransform* t = nullptr;
    HRESULT hr = ref_.get()->ActivateObject(__uuidof(IMFTransform), reinterpret_cast<void**>(&t));
    if (SUCCEEDED(hr) && t) transform = std::make_shared<WinTransform>(t);
    return Code(hr);
  }
  // Tells the activate to shut down the transform it made; transforms still wrapped elsewhere
  // should not be used afterwards.
  HResult ShutdownObject() override { return Code(ref_.get()->ShutdownObject()); }

 private:
  ComRef<IMFActivate> ref_;
};

// mfplat.dll's functions, bound once; any may be missing (systems without the media framework).
struct MfPlat {
  HRESULT(WINAPI* startup)(ULONG, DWORD) = nullptr;
  // The calling convention and parameter list must match the DLL's export exactly, since a
  // function bound by name gets no check from the compiler or linker.
  HRESULT(WINAPI* enumEx)
  (GUID, UINT32, const MFT_REGISTER_TYPE_INFO*, const MFT_REGISTER_TYPE_INFO*, IMFActivate***,
   UINT32*) = nullptr;
  HRESULT(WINAPI* createMediaType)(IMFMediaType**) = nullptr;
  HRESULT(WINAPI* createSample)(IMFSample**) = nullptr;
  HRESULT(WINAPI* createMemoryBuffer)(DWORD, IMFMediaBuffer**) = nullptr;
};

const MfPlat& Functions() {
  // A static local is initialised once even when several threads arrive together. The outcome is
  // final for the process: a function found missing is not looked up again.
  static const MfPlat functions = [] {
    MfPlat f;
    HMODULE mfplat = SystemLibrary(L"mfplat.dll");
    Bind(mfplat, "MFStartup", f.startup);
    Bind(mfplat, "MFTEnumEx", f.enumEx);
    Bind(mfplat, "MFCreateMediaType", f.createMediaType);
    Bind(mfplat, "MFCreateSample", f.createSample);
    Bind(mfplat, "MFCreateMemoryBuffer", f.createMemoryBuffer);
    return f;
  }();
  return functions;
}

// ERROR_PROC_NOT_FOUND as an HRESULT: the function is not in this system's mfplat.dll.
constexpr HResult kMissing = 0x8007007F;

class WindowsMediaFoundation final : public MediaFoundation {
 public:
  HResult CoInitializeEx(std::uint32_t mode) override {
    // The leading :: reaches the system function; without it the method would call itself. A
    // successful result, S_FALSE included, must be balanced by CoUninitialize on the same thread.
    return Code(::CoInitializeEx(nullptr, mode));
  }
  void CoUninitialize() override { ::CoUninitialize(); }

  bool StartupAvailable() override { return Functions().startup != nullptr; }

  HResult MFStartup(std::uint32_t version, std::uint32_t flags) override {
    // The code 0x8007007F combines the Win32 facility, 7, with error 127 (0x7F), so callers can
    // handle it like a failure of the system call.
    if (!Functions().startup) return kMissing;
    return Code(Functions().startup(version, flags));
  }

  HResult MFTEnumEx(MfGuid category, std::uint32_t flags, const MftTypeInfo& input,
                    const MftTypeInfo& output,
                    std::vector<std::shared_ptr<MfActivate>>& activates) override {
    // Emptied before the first possible return, so a failure does not leave an earlier list
    // behind.
    activates.clear();
    if (!Functions().enumEx) return kMissing;
    // Both filters are passed in each call. An MftTypeInfo left at kNone becomes a pair of
    // GUID_NULL, not a null pointer.
    const MFT_REGISTER_TYPE_INFO in{GuidOf(input.major), GuidOf(input.sub)};
    const MFT_REGISTER_TYPE_INFO out{GuidOf(output.major), GuidOf(output.sub)};
    IMFActivate** array = nullptr;
    UINT32 count = 0;
    HRESULT hr = Functions().enumEx(GuidOf(category), flags, &in, &out, &array, &count);
    if (SUCCEEDED(hr) && array) {
      // Each wrapper takes over the reference the array held.
      for (UINT32 i = 0; i < count; ++i)
        if (array[i]) activates.push_back(std::make_shared<WinActivate>(array[i]));
    }
    // Frees the array alone; the references it held now belong to the wrappers. With two encoders
    // found there are two wrappers, each releasing its own activate later, and one block freed
    // here.
    if (array) CoTaskMemFree(array);
    return Code(hr);
  }

  HResult MFCreateMediaType(std::shared_ptr<MfMediaType>& type) override {
    if (!Functions().createMediaType) return kMissing;
    IMFMediaType* t = nullptr;
    HRESULT hr = Functions().createMediaType(&t);
    if (SUCCEEDED(hr) && t) type = std::make_shared<WinMediaType>(t);
    return Code(hr);
  }

  // The new sample has no buffer, time or duration; a buffer goes in through AddBuffer.
  HResult MFCreateSample(std::shared_ptr<MfSample>& sample) override {
    if (!Functions().createSample) return kMissing;
    IMFSample* s = nullptr;
    HRESULT hr = Functions().createSample(&s);
    if (SUCCEEDED(hr) && s) sample = std::make_shared<WinSample>(s);
    return Code(hr);
  }

  // The length is a capacity: the buffer starts with a current length of 0, to be raised with
  // SetCurrentLength once filled.
  HResult MFCreateMemoryBuffer(std::uint32_t max_length,
                               std::shared_ptr<MfMediaBuffer>& buffer) override {
    if (!Functions().createMemoryBuffer) return kMissing;
    IMFMediaBuffer* b = nullptr;
    HRESULT hr = Functions().createMemoryBuffer(max_length, &b);
    if (SUCCEEDED(hr) && b) buffer = std::make_shared<WinBuffer>(b);
    return Code(hr);
  }
};

}  // namespace

// The object has no fields of its own, so further instances cost little and share the one function
// table.
std::shared_ptr<MediaFoundation> NewWindowsMediaFoundation() {
  return std::make_shared<WindowsMediaFoundation>();
}

}  // namespace vls::platform
