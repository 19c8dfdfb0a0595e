// The encoder on the fake media framework: the order of the calls, the values it gives, each
// failing step's error and the answers a transform may give while encoding.
#include "agent/internal/session/encode/h264_encoder.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "agent/internal/platform/fake/fake_media_foundation.hpp"
#include "agent/internal/platform/media_objects.hpp"
#include "agent/internal/session/encode/media_start.hpp"
#include "agent/internal/session/encode/mf_error.hpp"
#include "agent/internal/session/encode/nal_units.hpp"

namespace vls::session {
namespace {

using platform::CodecProperty;
using platform::CodecValue;
using platform::FakeMediaFoundation;
using platform::MfKey;
using ::testing::ElementsAre;
using ::testing::IsSupersetOf;

// A picture this small keeps the expected sizes easy to check by hand: 64 x 48 is 3072 bytes of
// luma.
constexpr int kW = 64, kH = 48;
// One NV12 picture: 3072 bytes of luma and half as many of chroma, 4608 in all. The fill differs
// from the 0xFF padding that a later test appends, so a copy that runs too far shows up in the
// comparison.
const std::vector<std::uint8_t> kPicture(kW* kH * 3 / 2, 0x50);

std::shared_ptr<FakeMediaFoundation> Fake() { return std::make_shared<FakeMediaFoundation>(); }

struct Opened {
  std::shared_ptr<FakeMediaFoundation> fake;
  std::unique_ptr<h264Encoder> encoder;
};

// Opens on the real clock, which suits the tests where the transform answers at once. A test that
// needs to control the 250 ms wait, or another frame size, calls newH264Encoder itself.
base::Result<std::unique_ptr<h264Encoder>> Open(const std::shared_ptr<FakeMediaFoundation>& fake,
                                                int kbps = 3000, bool hardware = false) {
  return newH264Encoder(fake, base::SystemClock(), kW, kH, 60, kbps, hardware);
}

// Takes ints so that byte literals need no cast in the lists. Each value is narrowed to its low
// eight bits, so entries belong in 0 to 255.
std::vector<std::uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<std::uint8_t> out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

// ---------------------------------------------------------------------------------------------
// Errors

struct StepCase {
  const char* name;
  // Runs on the fake before the encoder is opened, so the scripted answers are already queued when
  // the first platform call comes.
  std::function<void(FakeMediaFoundation&)> script;
  // When true, the opening has to succeed with the answer still queued, so the scripted call must
  // be one that opening does not make.
  bool while_encoding;  // the step fails in encode, not while opening
  // Compared as a whole, so the French step name, the punctuation and the eight upper-case hex
  // digits are all part of what is checked.
  const char* message;
};

// Each row makes one step fail and expects that step's name with the same code in the message. The
// two rows without a usable encoder expect a message with no code, since no call returned a
// failure to report.
TEST(H264EncoderErrors, EachStepNamesItselfWithItsCode) {
  const StepCase cases[] = {
      {"com", [](auto& f) { f.Answer("CoInitializeEx", {0x80004005}); }, false,
       "encodeur vidéo : COM (0x80004005)"},
      {"startup", [](auto& f) { f.Answer("MFStartup", {0xC00D36E3}); }, false,
       "encodeur vidéo : démarrage (0xC00D36E3)"},
      {"enumeration", [](auto& f) { f.Answer("MFTEnumEx", {0x80070005}); }, false,
       "encodeur vidéo : recherche (0x80070005)"},
      {"activation", [](auto& f) { f.Answer("ActivateObject", {0x80040154}); }, false,
       "encodeur vidéo : activation (0x80040154)"},
      {"events",
       [](auto& f) {
         // The event generator matters for an asynchronous transform, so the default synchronous
         // entry is replaced to reach this step.
         f.software = {FakeMediaFoundation::Entry{.async = true}};
         f.Answer("QueryEventGenerator", {0x80004002});
       },
       false, "encodeur vidéo : événements (0x80004002)"},
      {"media type", [](auto& f) { f.Answer("MFCreateMediaType", {0x8007000E}); }, false,
       "encodeur vidéo : type de média (0x8007000E)"},
      {"output type",
       [](auto& f) {
         // One answer for each profile tried, 100, 77 and 66. The last code differs from the first
         // two, which shows that the error reported is the one from the final attempt.
         f.Answer("SetOutputType", {0xC00D36B4, 0xC00D36B4, 0xC00D6D60});
       },
       false, "encodeur vidéo : type de sortie (0xC00D6D60)"},
      {"input type", [](auto& f) { f.Answer("SetInputType", {0xC00D36B4}); }, false,
       "encodeur vidéo : type d'entrée (0xC00D36B4)"},
      {"stream info", [](auto& f) { f.Answer("GetOutputStreamInfo", {0x80004005}); }, false,
       "encodeur vidéo : sortie (0x80004005)"},
      {"begin streaming", [](auto& f) { f.Answer("ProcessMessage BEGIN_STREAMING", {0xC00D3E85}); },
       false, "encodeur vidéo : démarrage du flux (0xC00D3E85)"},
      {"sample", [](auto& f) { f.Answer("MFCreateSample", {0x8007000E}); }, true,
       "encodeur vidéo : échantillon (0x8007000E)"},
      {"buffer", [](auto& f) { f.Answer("MFCreateMemoryBuffer", {0x8007000E}); }, true,
       "encodeur vidéo : tampon (0x8007000E)"},
      {"buffer lock", [](auto& f) { f.Answer("Lock", {0x80004005}); }, true,
       "encodeur vidéo : tampon (0x80004005)"},
      {"input", [](auto& f) { f.Answer("ProcessInput", {0xC00D36B2}); }, true,
       "encodeur vidéo : entrée (0xC00D36B2)"},
      {"output", [](auto& f) { f.Answer("ProcessOutput", {0x80004005}); }, true,
       "encodeur vidéo : sortie (0x80004005)"},
      {"no software encoder", [](auto& f) { f.software.clear(); }, false,
       "encodeur vidéo : aucun encodeur H.264 disponible"},
      {"no media framework", [](auto& f) { f.startup_available = false; }, false,
       "encodeur vidéo : aucun encodeur H.264 disponible"},
  };
  // Each case gets its own fake, so an answer left unused by one row cannot reach the next.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto fake = Fake();
    c.script(*fake);
    auto encoder = Open(fake);
    if (!c.while_encoding) {
      ASSERT_FALSE(encoder);
      EXPECT_EQ(encoder.error().message(), c.message);
      // A failed opening lets its transform go.
      EXPECT_EQ(fake->LiveTransforms(), 0);
      // There is no encoder to use after a failed opening, so the encoding half below must be
      // skipped.
      continue;
    }
    ASSERT_TRUE(encoder) << encoder.error().message();
    // Encoding reports its failure inside the returned value, next to the units, where opening
    // returns a Result that holds either the encoder or the error.
    encoded out = (*encoder)->encode(kPicture, false);
    EXPECT_EQ(out.err.message(), c.message);
  }
}

// The default fake lists a software encoder. Asking for hardware must not fall back to it, but end
// in the same error as a system with no encoder.
TEST(H264EncoderErrors, NoHardwareEncoderIsTheNoEncoderError) {
  auto fake = Fake();  // software only
  auto encoder = Open(fake, 3000, /*hardware=*/true);
  ASSERT_FALSE(encoder);
  // The error is matched by identity and not by its text, which is how the test on the real
  // transform decides to skip itself.
  EXPECT_TRUE(base::Is(encoder.error(), errNoH264Encoder));
  // The recorded name includes the search flags, so this also proves that the search was the
  // hardware one and not the software one.
  EXPECT_THAT(fake->Names(), ::testing::Contains("MFTEnumEx 0x44"));
}

TEST(H264EncoderErrors, APictureShorterThanTheFrameIsRefusedWithCodeZero) {
  auto fake = Fake();
  auto encoder = newH264Encoder(fake, base::SystemClock(), 1280, 720, 60, 3000, false);
  ASSERT_TRUE(encoder);
  // One byte short of a frame: 1280 x 720 x 3 / 2 is 1,382,400.
  std::vector<std::uint8_t> nv12(1'382'399);
  encoded out = (*encoder)->encode(nv12, false);
  EXPECT_EQ(out.err.message(), "encodeur vidéo : taille d'image (0x00000000)");
  // The typed error must stay reachable through the general one, so that a caller can read the
  // step and the code without parsing the message.
  const mfErr* typed = base::As<mfErr>(out.err);
  ASSERT_NE(typed, nullptr);
  EXPECT_EQ(typed->op, "taille d'image");
  // No platform call failed here, so there is no code to carry and it stays zero.
  EXPECT_EQ(typed->hr, 0u);
  // The size is checked before the transform sees anything, so a refused picture leaves no
  // half-made input behind.
  EXPECT_EQ(fake->Count("ProcessInput"), 0);
  // The added byte completes the frame. The same encoder then accepts it, so a refusal does not
  // spoil the encoder for later pictures.
  nv12.push_back(0);
  out = (*encoder)->encode(nv12, false);
  EXPECT_FALSE(out.err) << out.err.message();
  EXPECT_EQ(out.units.size(), 1u);
}

TEST(H264EncoderErrors, AFailedEntryIsLeftForTheNextOne) {
  auto fake = Fake();
  fake->software = {FakeMediaFoundation::Entry{.friendly_name = "premier"},
                    FakeMediaFoundation::Entry{.friendly_name = "second"}};
  // A single answer, used up by the first entry. The second entry's SetInputType gets the fake's
  // normal success.
  fake->Answer("SetInputType", {0xC00D36B4});
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder) << encoder.error().message();
  EXPECT_EQ((*encoder)->label(), "second");
  EXPECT_EQ(fake->Count("ActivateObject"), 2);
  // Two activations but one live transform: the entry that failed was released before the opening
  // returned.
  EXPECT_EQ(fake->LiveTransforms(), 1);
}

TEST(H264EncoderErrors, TheLastEntrysErrorIsReturnedWhenAllFail) {
  auto fake = Fake();
  fake->software = {FakeMediaFoundation::Entry{}, FakeMediaFoundation::Entry{}};
  // Two different codes, one for each entry in turn, so that the message tells which of the
  // failures was kept.
  fake->Answer("ActivateObject", {0x80040154, 0x80070002});
  auto encoder = Open(fake);
  ASSERT_FALSE(encoder);
  EXPECT_EQ(encoder.error().message(), "encodeur vidéo : activation (0x80070002)");
}

// ---------------------------------------------------------------------------------------------
// Opening

TEST(H264EncoderOpen, SetsThePropertiesAndTypesInOrder) {
  auto fake = Fake();
  auto encoder = newH264Encoder(fake, base::SystemClock(), 1280, 720, 60, 6000, false);
  ASSERT_TRUE(encoder) << encoder.error().message();
  // ElementsAre fixes both the order and the full list, so an added property must be added here
  // too. The values follow from the settings: 36,000 pictures are ten minutes at 60 a second, 6000
  // kbit/s is 6,000,000 bits, and the buffer holds four pictures' share of it, 6,000,000 / 60 x 4
  // = 400,000 bits.
  EXPECT_THAT(fake->CodecValues(),
              ElementsAre(std::pair(CodecProperty::kLowLatencyMode, CodecValue::Bool(true)),
                          std::pair(CodecProperty::kRateControlMode, CodecValue::UI4(0)),
                          std::pair(CodecProperty::kDefaultBPictureCount, CodecValue::UI4(0)),
                          std::pair(CodecProperty::kGopSize, CodecValue::UI4(36'000)),
                          std::pair(CodecProperty::kQualityVsSpeed, CodecValue::UI4(30)),
                          std::pair(CodecProperty::kMeanBitRate, CodecValue::UI4(6'000'000)),
                          std::pair(CodecProperty::kBufferSize, CodecValue::UI4(400'000))));
  EXPECT_EQ(CodecValue::Bool(true).vt, CodecValue::kVtBool);
  // COM's true is a 16-bit value with all bits set, not 1, so the conversion from bool has to
  // widen it.
  EXPECT_EQ(CodecValue::Bool(true).value, 0xFFFFu);

  // Output type before input type, stream info, header, then streaming.
  std::vector<std::string> names = fake->Names();
  // Gives the position of the first call with that name. A name that was not recorded gives the
  // size of the list, which places it after all recorded calls.
  auto at = [&](const std::string& n) {
    return std::find(names.begin(), names.end(), n) - names.begin();
  };
  EXPECT_LT(at("SetUINT32 MF_LOW_LATENCY=1"), at("QueryCodecApi"));
  // An H.264 encoder transform wants its output type first, because the input types it accepts
  // depend on it.
  EXPECT_LT(at("SetOutputType profile=100"), at("SetInputType"));
  EXPECT_LT(at("SetInputType"), at("GetOutputStreamInfo"));
  // The stream header is read from the current output type, so the types must be settled by then,
  // and it is read before streaming begins.
  EXPECT_LT(at("GetOutputStreamInfo"), at("GetOutputCurrentType"));
  EXPECT_LT(at("GetOutputCurrentType"), at("ProcessMessage BEGIN_STREAMING"));
  EXPECT_LT(at("ProcessMessage BEGIN_STREAMING"), at("ProcessMessage START_OF_STREAM"));
  EXPECT_EQ(fake->Count("SetUINT32 MF_TRANSFORM_ASYNC_UNLOCK=1"), 0);  // synchronous

  // One type of each kind, since the first profile was accepted. A refused type is not kept in
  // this list, as the fallback test shows.
  ASSERT_EQ(fake->OutputTypes().size(), 1u);
  ASSERT_EQ(fake->InputTypes().size(), 1u);
  struct Expect {
    MfKey key;
    std::uint64_t value;
  };
  // Checks what the two types have in common, then the attributes in `more`, which the output type
  // alone has.
  auto check = [](platform::MfMediaType& type, platform::MfGuid sub,
                  std::initializer_list<Expect> more) {
    platform::MfGuid guid{};
    EXPECT_EQ(type.GetGUID(MfKey::kMajorType, guid), platform::kS_OK);
    EXPECT_EQ(guid, platform::MfGuid::kMediaTypeVideo);
    EXPECT_EQ(type.GetGUID(MfKey::kSubtype, guid), platform::kS_OK);
    EXPECT_EQ(guid, sub);
    std::uint64_t v64 = 0;
    EXPECT_EQ(type.GetUINT64(MfKey::kFrameSize, v64), platform::kS_OK);
    // Media Foundation packs a pair into 64 bits with the first number in the upper half: the
    // width above the height here, and the numerator above the denominator for the rate and the
    // aspect ratio. The 64-bit cast is needed because shifting an int by 32 is undefined.
    EXPECT_EQ(v64, std::uint64_t{1280} << 32 | 720);
    EXPECT_EQ(type.GetUINT64(MfKey::kFrameRate, v64), platform::kS_OK);
    EXPECT_EQ(v64, std::uint64_t{60} << 32 | 1);
    EXPECT_EQ(type.GetUINT64(MfKey::kPixelAspectRatio, v64), platform::kS_OK);
    EXPECT_EQ(v64, std::uint64_t{1} << 32 | 1);
    // Input and output describe the same pictures, so both must carry identical interlace and
    // colour attributes. If they differed, the encoder could be told one colour space while the
    // stream announces another.
    for (const Expect& e : std::initializer_list<Expect>{{MfKey::kInterlaceMode, 2},
                                                         {MfKey::kYuvMatrix, 1},
                                                         {MfKey::kVideoNominalRange, 2},
                                                         {MfKey::kVideoPrimaries, 2},
                                                         {MfKey::kTransferFunction, 5}}) {
      std::uint32_t v = 0;
      EXPECT_EQ(type.GetUINT32(e.key, v), platform::kS_OK);
      EXPECT_EQ(v, e.value) << platform::NameOf(e.key);
    }
    for (const Expect& e : more) {
      std::uint32_t v = 0;
      EXPECT_EQ(type.GetUINT32(e.key, v), platform::kS_OK);
      EXPECT_EQ(v, e.value) << platform::NameOf(e.key);
    }
  };
  check(*fake->OutputTypes()[0], platform::MfGuid::kVideoFormatH264,
        {{MfKey::kAvgBitrate, 6'000'000}, {MfKey::kMpeg2Profile, 100}});
  check(*fake->InputTypes()[0], platform::MfGuid::kVideoFormatNV12, {});
  std::uint32_t none = 0;
  // The attribute must be absent, not merely zero: a profile describes the compressed stream and
  // has no place on raw NV12.
  EXPECT_EQ(fake->InputTypes()[0]->GetUINT32(MfKey::kMpeg2Profile, none),
            platform::kMF_E_ATTRIBUTENOTFOUND);

  EXPECT_EQ((*encoder)->label(), "Encodeur factice");
  EXPECT_EQ((*encoder)->header(), fake->Header());
}

TEST(H264EncoderOpen, FallsBackFromHighToMainToBase) {
  auto fake = Fake();
  // Refuses profile 100 alone, so the search should stop at 77 and not go on to 66.
  fake->Answer("SetOutputType profile=100", {0xC00D36B4});
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder) << encoder.error().message();
  std::vector<std::string> tried;
  for (const std::string& n : fake->Names())
    if (n.rfind("SetOutputType", 0) == 0) tried.push_back(n);
  EXPECT_THAT(tried, ElementsAre("SetOutputType profile=100", "SetOutputType profile=77"));

  auto base_only = Fake();
  base_only->Answer("SetOutputType profile=100", {0xC00D36B4});
  base_only->Answer("SetOutputType profile=77", {0xC00D36B4});
  // The encoder is a temporary and closes at the end of this statement. The types read below are
  // kept by the fake.
  ASSERT_TRUE(Open(base_only));
  std::uint32_t profile = 0;
  // Three profiles were tried but one type is recorded, the one that was accepted.
  ASSERT_EQ(base_only->OutputTypes().size(), 1u);
  EXPECT_EQ(base_only->OutputTypes()[0]->GetUINT32(MfKey::kMpeg2Profile, profile), platform::kS_OK);
  EXPECT_EQ(profile, 66u);
}

TEST(H264EncoderOpen, WithoutCodecInterfaceThePropertiesAreSkipped) {
  auto fake = Fake();
  fake->software = {FakeMediaFoundation::Entry{.offers_codec_api = false}};
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder) << encoder.error().message();
  // Asks for a key frame although there is no interface to pass the request on. The picture is
  // still encoded and no error comes back.
  encoded out = (*encoder)->encode(kPicture, true);
  EXPECT_FALSE(out.err);
  (*encoder)->setBitrate(1000);
  (*encoder)->setMaxQP(30);
  EXPECT_TRUE(fake->CodecValues().empty());
  // The limit of 30 could not be set, so it is not remembered and the value stays at its initial
  // 0.
  EXPECT_EQ((*encoder)->qp(), 0);
}

TEST(H264EncoderOpen, WithoutFriendlyNameTheLabelIsH264) {
  auto fake = Fake();
  // An entry with no name at all, as opposed to an empty one.
  fake->software = {FakeMediaFoundation::Entry{.friendly_name = std::nullopt}};
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  EXPECT_EQ((*encoder)->label(), "H.264");
}

TEST(H264EncoderOpen, RejectedPropertiesAreIgnored) {
  auto fake = Fake();
  // These settings are wishes: a transform that refuses one can still encode, so a refusal must
  // not fail the opening. Each name gets one refusal.
  for (const char* p : {"SetValue AVLowLatencyMode", "SetValue AVEncCommonRateControlMode",
                        "SetValue AVEncMPVGOPSize", "SetValue AVEncCommonBufferSize"})
    fake->Answer(p, {0x80070057});
  fake->Answer("SetUINT32", {0x80070057});
  EXPECT_TRUE(Open(fake));
}

// ---------------------------------------------------------------------------------------------
// Encoding

TEST(H264Encode, StampsEachSampleAtSixtyPicturesASecond) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  for (int i = 0; i < 3; ++i) ASSERT_FALSE((*encoder)->encode(kPicture, false).err);
  auto inputs = fake->Inputs();
  ASSERT_EQ(inputs.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // Times are in units of 100 ns. 10,000,000 / 60 is cut to 166,666, and the start is that cut
    // value times the picture's index: 0, 166,666, 333,332. Start plus duration therefore meets
    // the next start exactly, with no gap or overlap.
    EXPECT_EQ(inputs[i].time, 166'666 * i);
    EXPECT_EQ(inputs[i].duration, 166'666);
    EXPECT_EQ(inputs[i].bytes, kPicture);
  }
}

TEST(H264Encode, OnlyTheFrameIsCopiedFromALongerBuffer) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  std::vector<std::uint8_t> longer = kPicture;
  // A hundred extra bytes with another value. The transform must receive the first 4608 bytes and
  // none of these.
  longer.resize(longer.size() + 100, 0xFF);
  ASSERT_FALSE((*encoder)->encode(longer, false).err);
  EXPECT_EQ(fake->Inputs().at(0).bytes, kPicture);
}

TEST(H264Encode, AForcedKeyIsAskedBeforeItsPicture) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  // The first picture of a stream is a key picture without being asked for, so it has to be out of
  // the way before an ordinary one can be checked.
  encoded first = (*encoder)->encode(kPicture, false);
  encoded plain = (*encoder)->encode(kPicture, false);
  ASSERT_EQ(plain.units.size(), 1u);
  EXPECT_FALSE(isKeyAccessUnit(plain.units[0]));
  encoded key = (*encoder)->encode(kPicture, true);
  ASSERT_EQ(key.units.size(), 1u);
  EXPECT_TRUE(isKeyAccessUnit(key.units[0]));
  std::vector<std::string> names = fake->Names();
  auto force = std::find(names.begin(), names.end(), "SetValue AVEncVideoForceKeyFrame");
  ASSERT_NE(force, names.end());
  EXPECT_EQ(std::find(force, names.end(), "ProcessInput") - force, 4)  // sample, buffer, lock
      << "the key frame is asked for right before its sample is made";
  // The request is the last property written, so nothing sets it back afterwards. It applies to
  // the one picture that follows.
  EXPECT_EQ(fake->CodecValues().back(),
            std::pair(CodecProperty::kForceKeyFrame, CodecValue::UI4(1)));
}

// The first call gives its picture but gets no unit. In the second, the transform refuses the
// picture because it still holds output; the encoder takes out unit 1, gives the same picture
// again and then takes out unit 2.
TEST(H264Encode, NotAcceptingDrainsFirstThenGivesThePictureAgain) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  fake->PushOutput(Bytes({0, 0, 1, 0x41, 1}));
  fake->PushOutput(Bytes({0, 0, 1, 0x41, 2}));
  // The first unit is not ready when the first picture is drained...
  fake->Answer("ProcessOutput", {platform::kMF_E_TRANSFORM_NEED_MORE_INPUT});
  encoded first = (*encoder)->encode(kPicture, false);
  EXPECT_FALSE(first.err);
  EXPECT_TRUE(first.units.empty());
  // ...so the second picture is refused until it is taken out.
  encoded second = (*encoder)->encode(kPicture, false);
  EXPECT_FALSE(second.err) << second.err.message();
  EXPECT_THAT(second.units, ElementsAre(Bytes({0, 0, 1, 0x41, 1}), Bytes({0, 0, 1, 0x41, 2})));
  // One accepted, one refused and one repeated. The transform kept two pictures, so the refused
  // one was neither lost nor given twice.
  EXPECT_EQ(fake->Count("ProcessInput"), 3);
  EXPECT_EQ(fake->Inputs().size(), 2u);
}

TEST(H264Encode, AStreamChangeTakesTheNewTypeAndHeader) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  const auto header2 = Bytes({0, 0, 0, 1, 0x67, 0x4D, 0, 0, 0, 1, 0x68, 0xCE});
  // Set after opening, so the encoder still holds the old header and can learn the new one only by
  // handling the stream change.
  fake->SetHeader(header2);
  fake->Answer("ProcessOutput", {platform::kMF_E_TRANSFORM_STREAM_CHANGE});
  const auto idr = Bytes({0, 0, 0, 1, 0x65, 0x88, 0x84});
  fake->PushOutput(idr);
  encoded out = (*encoder)->encode(kPicture, false);
  EXPECT_FALSE(out.err) << out.err.message();
  EXPECT_EQ((*encoder)->header(), header2);
  // The new type is taken from the transform's own offer, not built again from the settings.
  EXPECT_EQ(fake->Count("GetOutputAvailableType 0"), 1);
  EXPECT_EQ(fake->OutputTypes().size(), 2u);
  // Once at opening and once after the change, because the new type may need a different output
  // buffer size or another owner for the samples.
  EXPECT_EQ(fake->Count("GetOutputStreamInfo"), 2);
  // The IDR that follows carries the new parameter sets.
  std::vector<std::uint8_t> expected = header2;
  expected.insert(expected.end(), idr.begin(), idr.end());
  EXPECT_THAT(out.units, ElementsAre(expected));
}

// A decoder can start at an IDR only if it has the parameter sets. The header goes in front of an
// IDR that lacks them; a unit that already has an SPS, or holds no IDR, passes unchanged.
TEST(H264Encode, AnIdrWithoutSpsGetsTheHeaderInFront) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  const auto idr = Bytes({0, 0, 1, 0x65, 0x88});
  const auto full = Bytes({0, 0, 0, 1, 0x67, 0x42, 0, 0, 1, 0x68, 0xCE, 0, 0, 1, 0x65, 0x88});
  const auto slice = Bytes({0, 0, 1, 0x41, 0x9A});
  fake->PushOutput(idr);
  fake->PushOutput(full);
  fake->PushOutput(slice);
  std::vector<std::uint8_t> with_header = fake->Header();
  with_header.insert(with_header.end(), idr.begin(), idr.end());
  // The three queued units come out one for each picture, in the order they were pushed.
  EXPECT_THAT((*encoder)->encode(kPicture, false).units, ElementsAre(with_header));
  EXPECT_THAT((*encoder)->encode(kPicture, false).units, ElementsAre(full));
  EXPECT_THAT((*encoder)->encode(kPicture, false).units, ElementsAre(slice));
}

// A transform may take back the memory of a sample as soon as it is released: the bytes are
// read before.
TEST(H264Encode, ReadsTheOutputBeforeReleasingItsSample) {
  // The output sample belongs either to the transform or to the encoder, and its bytes must be
  // copied before release in both cases.
  for (bool provides : {true, false}) {
    SCOPED_TRACE(provides ? "transform's samples" : "encoder's samples");
    auto fake = Fake();
    fake->software = {FakeMediaFoundation::Entry{.provides_samples = provides}};
    auto encoder = Open(fake);
    ASSERT_TRUE(encoder);
    const auto unit = Bytes({0, 0, 1, 0x41, 0x11, 0x22, 0x33});
    fake->PushOutput(unit);
    encoded out = (*encoder)->encode(kPicture, false);
    EXPECT_FALSE(out.err);
    EXPECT_THAT(out.units, ElementsAre(unit));
    // The input, then (encoder's samples) one per output asked, the last one finding none.
    EXPECT_EQ(fake->Count("MFCreateSample"), provides ? 1 : 3);
  }
}

TEST(H264Encode, TheOutputBufferHoldsAtLeastOnePictureOfLuma) {
  auto fake = Fake();
  // Smaller than the luma of a picture, 64 x 48 = 3072, so the encoder must raise it to that.
  fake->software = {FakeMediaFoundation::Entry{.output_size = 100}};
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  ASSERT_FALSE((*encoder)->encode(kPicture, false).err);
  // kW x kH, for the unit and for the call that finds no more.
  EXPECT_EQ(fake->Count("MFCreateMemoryBuffer 3072"), 2);
  auto big = Fake();
  // Above 3072, so the transform's own figure is used as it is. The input buffer is 4608 bytes and
  // does not enter either count.
  big->software = {FakeMediaFoundation::Entry{.output_size = 9000}};
  auto encoder2 = Open(big);
  ASSERT_TRUE(encoder2);
  ASSERT_FALSE((*encoder2)->encode(kPicture, false).err);
  EXPECT_EQ(big->Count("MFCreateMemoryBuffer 9000"), 2);
}

// ---------------------------------------------------------------------------------------------
// Asynchronous transforms

TEST(H264EncodeAsync, EventsDriveInputAndOutput) {
  auto fake = Fake();
  fake->software = {FakeMediaFoundation::Entry{.async = true, .provides_samples = true}};
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder) << encoder.error().message();
  EXPECT_TRUE((*encoder)->asynchronous());
  // An asynchronous transform refuses its work until this attribute unlocks it.
  EXPECT_EQ(fake->Count("SetUINT32 MF_TRANSFORM_ASYNC_UNLOCK=1"), 1);
  for (int i = 0; i < 3; ++i) {
    encoded out = (*encoder)->encode(kPicture, i == 2);
    ASSERT_FALSE(out.err) << out.err.message();
    ASSERT_EQ(out.units.size(), 1u);
    // The first picture is a key one by itself, the third because it was forced, and the one
    // between is neither.
    EXPECT_EQ(isKeyAccessUnit(out.units[0]), i == 0 || i == 2);
  }
  (*encoder)->close();
  // The pump ended with the transform's shutdown.
  EXPECT_EQ(fake->Count("Shutdown"), 1);
  // The event pump has to let go of the transform too; a reference left in it would keep this
  // above zero.
  EXPECT_EQ(fake->LiveTransforms(), 0);
}

TEST(H264EncodeAsync, ATransformThatNeverAsksForInputFailsAfter250ms) {
  auto fake = Fake();
  fake->software = {FakeMediaFoundation::Entry{.async = true, .asks_for_input = false}};
  // With a clock moved by hand, the test can stop one millisecond before the limit and then reach
  // it exactly.
  base::FakeClock clock(base::Time::Unix(1714996800, 0));
  auto encoder = newH264Encoder(fake, clock, kW, kH, 60, 3000, false);
  ASSERT_TRUE(encoder) << encoder.error().message();
  // encode blocks until its timer fires, so it runs on a thread of its own while this one moves
  // the clock.
  auto result = std::async(std::launch::async, [&] { return (*encoder)->encode(kPicture, false); });
  // The clock may move only once encode has set its timer. Moved earlier, the 249 ms would not
  // count towards the limit and the last step would not reach it.
  ASSERT_TRUE(clock.WaitForTimers(1));
  clock.Advance(std::chrono::milliseconds(249));
  // A short wait in real time, to give a timer that fires too early the chance to show itself.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  clock.Advance(std::chrono::milliseconds(1));
  encoded out = result.get();
  // The code is zero because the transform kept silent; no call returned a failure.
  EXPECT_EQ(out.err.message(), "encodeur vidéo : encodeur sans réponse (0x00000000)");
  EXPECT_EQ(fake->Count("ProcessInput"), 0);
}

// ---------------------------------------------------------------------------------------------
// Settings

TEST(H264EncoderSettings, BitrateIsAppliedOnlyWhenItChanges) {
  auto fake = Fake();
  auto encoder = Open(fake, 6000);
  ASSERT_TRUE(encoder);
  // Counts what opening wrote, so that the checks below see only the later changes.
  const std::size_t opened = fake->CodecValues().size();
  (*encoder)->setBitrate(6000);
  EXPECT_EQ(fake->CodecValues().size(), opened);
  (*encoder)->setBitrate(1500);
  auto values = fake->CodecValues();
  // A new bitrate brings its buffer size along, so that it still spans four pictures: 1,500,000 /
  // 60 x 4 = 100,000 bits.
  ASSERT_EQ(values.size(), opened + 2);
  EXPECT_EQ(values[opened], std::pair(CodecProperty::kMeanBitRate, CodecValue::UI4(1'500'000)));
  EXPECT_EQ(values[opened + 1], std::pair(CodecProperty::kBufferSize, CodecValue::UI4(100'000)));
  EXPECT_EQ((*encoder)->kbps(), 1500);
}

// 51 is the highest QP in H.264, so as a maximum it limits nothing. It needs sending only to lift
// a lower limit set before.
TEST(H264EncoderSettings, MaxQP51IsSentOnlyAfterAnotherValue) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  (*encoder)->setMaxQP(51);
  EXPECT_EQ(fake->Count("SetValue AVEncVideoMaxQP"), 0);
  (*encoder)->setMaxQP(30);
  (*encoder)->setMaxQP(30);
  (*encoder)->setMaxQP(51);
  // Four calls, two writes: the first 51 limits nothing, 30 is sent, the second 30 is a repeat,
  // and the last 51 lifts the limit.
  EXPECT_EQ(fake->Count("SetValue AVEncVideoMaxQP"), 2);
  auto values = fake->CodecValues();
  EXPECT_EQ(values.back(), std::pair(CodecProperty::kMaxQP, CodecValue::UI4(51)));
  EXPECT_EQ((*encoder)->qp(), 51);
}

TEST(H264EncoderSettings, QPBoundsAreRememberedOnlyWhenAccepted) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  // One refusal for each bound; the next attempt is accepted.
  fake->Answer("SetValue AVEncVideoMaxQP", {platform::kE_NOTIMPL});
  fake->Answer("SetValue AVEncVideoMinQP", {platform::kE_NOTIMPL});
  (*encoder)->setMaxQP(30);
  (*encoder)->setMinQP(28);
  EXPECT_EQ((*encoder)->qp(), 0);
  EXPECT_EQ((*encoder)->minQP(), 0);
  // Refused values are asked again next time.
  (*encoder)->setMaxQP(30);
  (*encoder)->setMinQP(28);
  EXPECT_EQ((*encoder)->qp(), 30);
  EXPECT_EQ((*encoder)->minQP(), 28);
  (*encoder)->setMinQP(28);
  // The refused attempt and the accepted one. The third call repeats a value now remembered and is
  // not sent.
  EXPECT_EQ(fake->Count("SetValue AVEncVideoMinQP"), 2);
}

// ---------------------------------------------------------------------------------------------
// Lifecycle and apartments

TEST(H264EncoderLifecycle, ReleaseEndsTheStreamAndCloseShutsTheObjectDown) {
  auto fake = Fake();
  auto encoder = Open(fake);
  ASSERT_TRUE(encoder);
  (*encoder)->close();
  std::vector<std::string> names = fake->Names();
  ASSERT_GE(names.size(), 3u);
  // The stream is ended before the object is shut down, since a transform that has been shut down
  // no longer takes messages.
  EXPECT_THAT(std::vector<std::string>(names.end() - 3, names.end()),
              ElementsAre("ProcessMessage END_OF_STREAM", "ProcessMessage END_STREAMING",
                          "ShutdownObject"));
  EXPECT_EQ(fake->LiveTransforms(), 0);
  (*encoder)->close();  // a second close does nothing
  // `names` was copied before the second close, so equal sizes mean that it made no platform call
  // at all.
  EXPECT_EQ(fake->Names().size(), names.size());
}

TEST(H264EncoderApartment, OnlyTheKeeperStaysInTheApartment) {
  auto fake = Fake();
  fake->software = {FakeMediaFoundation::Entry{.async = true}};
  std::thread::id opener;
  std::unique_ptr<h264Encoder> encoder;
  // The opening thread is gone before the first picture is encoded, so the encoder must not depend
  // on the COM apartment of the thread that opened it.
  std::thread([&] {
    opener = std::this_thread::get_id();
    auto opened = Open(fake);
    ASSERT_TRUE(opened) << opened.error().message();
    encoder = std::move(*opened);
  }).join();
  // A second encoder on the same facility starts nothing again.
  ASSERT_TRUE(Open(fake));
  // Encodes on the test's thread, which has not entered COM itself; the apartment held open by the
  // keeper is enough.
  ASSERT_FALSE(encoder->encode(kPicture, false).err);
  encoder->close();

  EXPECT_EQ(fake->Count("MFStartup 0x20070 1"), 1);
  EXPECT_EQ(fake->Count("CoInitializeEx"), 1);
  // The keeper does not leave, even after both encoders are closed, so a later encoder finds the
  // apartment and the media framework still running.
  EXPECT_EQ(fake->Count("CoUninitialize"), 0);
  auto entries = fake->ApartmentEntries();
  ASSERT_EQ(entries.size(), 1u);
  // The one thread that entered is neither the opener nor the thread that encodes. Its balance of
  // 1 means that it is still inside.
  EXPECT_NE(entries.begin()->first, opener);
  EXPECT_NE(entries.begin()->first, std::this_thread::get_id());
  EXPECT_EQ(entries.begin()->second, 1);
  // The pump called GetEvent from a thread that never entered COM.
  for (const auto& call : fake->Calls()) {
    if (call.name == "GetEvent") {
      EXPECT_EQ(entries.count(call.thread), 0u);
    }
  }
}

TEST(H264EncoderApartment, EnterAndLeaveBalanceOnEveryThread) {
  auto fake = Fake();
  struct Outcome {
    bool entered;
    bool failed;
  };
  // Each thread writes its own element and the vectors are read after the joins, so they need no
  // lock.
  std::vector<std::thread::id> ids(3);
  std::vector<Outcome> outcomes(3);
  // The threads live until all are done, so that none of them reuses another's id. Not a
  // std::latch: mingw's libstdc++ has no platform wait, and its fallback can miss the wake-up
  // of the last arrival (the waiter reads the count before it takes the pool's mutex, the
  // arrival notifies without it), which hung this test under wine.
  std::mutex doneMu;
  std::condition_variable doneCv;
  int running = 3;
  auto arriveAndWait = [&] {
    std::unique_lock lock(doneMu);
    if (--running == 0) doneCv.notify_all();
    // The predicate covers the last thread to arrive, which finds the count at zero and does not
    // wait, as well as spurious wake-ups.
    doneCv.wait(lock, [&] { return running == 0; });
  };
  std::vector<std::thread> threads;
  // A thread new to COM; one already in the apartment; one in a single-threaded apartment.
  threads.emplace_back([&] {
    ids[0] = std::this_thread::get_id();
    comEntry e = comEnter(*fake);
    outcomes[0] = {e.entered, bool(e.err)};
    // COM counts entries per thread, so a leave is due exactly when comEnter reports that it
    // entered.
    if (e.entered) comLeave(*fake);
    arriveAndWait();
  });
  // Entering an apartment again still adds to the thread's count, so this thread owes two leaves:
  // comLeave for comEnter and CoUninitialize for its own call.
  threads.emplace_back([&] {
    ids[1] = std::this_thread::get_id();
    (void)fake->CoInitializeEx(platform::kCoinitMultithreaded);
    comEntry e = comEnter(*fake);
    outcomes[1] = {e.entered, bool(e.err)};
    if (e.entered) comLeave(*fake);
    fake->CoUninitialize();
    arriveAndWait();
  });
  // COM refuses a change of apartment kind and counts nothing. comEnter reports this as neither
  // entered nor failed: the thread can go on in its own apartment, and leaving here would undo its
  // own entry.
  threads.emplace_back([&] {
    ids[2] = std::this_thread::get_id();
    (void)fake->CoInitializeEx(platform::kCoinitApartmentThreaded);
    comEntry e = comEnter(*fake);
    outcomes[2] = {e.entered, bool(e.err)};
    if (e.entered) comLeave(*fake);
    fake->CoUninitialize();
    arriveAndWait();
  });
  for (auto& t : threads) t.join();
  EXPECT_TRUE(outcomes[0].entered);
  EXPECT_TRUE(outcomes[1].entered);
  EXPECT_FALSE(outcomes[2].entered);
  for (const Outcome& o : outcomes) EXPECT_FALSE(o.failed);
  auto entries = fake->ApartmentEntries();
  // Zero on each thread means that its leaves match its entries; a leave too many would show as
  // well as one missing.
  for (const auto& id : ids) EXPECT_EQ(entries.at(id), 0);

  // Queued after the joins, so that the call just below takes it and none of the threads can.
  fake->Answer("CoInitializeEx", {0x8007000E});
  comEntry failed = comEnter(*fake);
  EXPECT_FALSE(failed.entered);
  EXPECT_EQ(failed.err.message(), "encodeur vidéo : COM (0x8007000E)");
}

// ---------------------------------------------------------------------------------------------
// Access units

TEST(NalUnits, KeyUnitsHoldSpsPpsAndIdr) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> unit;
    bool key;
  };
  // The NAL type is the low five bits of the byte after the start code: 0x67 and 0x27 are both 7
  // (SPS), 0x68 and 0x28 are 8 (PPS), 0x65 and 0x25 are 5 (IDR). A key unit needs all three,
  // whichever upper bits and start code length it uses.
  const Case cases[] = {
      {"four-byte start codes",
       Bytes({0, 0, 0, 1, 0x67, 1, 0, 0, 0, 1, 0x68, 2, 0, 0, 0, 1, 0x65, 3}), true},
      {"three-byte start codes", Bytes({0, 0, 1, 0x27, 1, 0, 0, 1, 0x28, 2, 0, 0, 1, 0x25, 3}),
       true},
      {"no PPS", Bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x65, 3}), false},
      {"no IDR", Bytes({0, 0, 1, 0x67, 1, 0, 0, 1, 0x68, 2, 0, 0, 1, 0x41, 3}), false},
      {"start code at the very end", Bytes({0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1}), false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isKeyAccessUnit(c.unit), c.key) << c.name;
  // Four start codes but three types: the last has no byte after it, so it must add nothing and
  // must not cause a read past the end.
  EXPECT_THAT(nalTypes(Bytes({0, 0, 0, 1, 0x67, 0, 0, 1, 0x68, 0, 0, 1, 0x65, 0, 0, 1})),
              ElementsAre(7, 8, 5));
}

}  // namespace
}  // namespace vls::session
