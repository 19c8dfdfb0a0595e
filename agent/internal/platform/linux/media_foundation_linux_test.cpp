/*
 * Tests the Linux media framework at two levels. The backend tests flip switch files in a
 * temporary folder and watch enumeration, start-up and the per-thread apartment counts. The
 * transform tests drive openh264 directly, each once as a synchronous and once as an asynchronous
 * transform; the helpers hide the difference between plain calls and the event-driven exchange.
 * Types must be set before streaming starts, with the output type ahead of the input type. The
 * encoded units are judged by the kinds of NAL unit they contain.
 */
#include "agent/internal/platform/linux/media_foundation_linux.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <latch>
#include <thread>

#include "agent/internal/platform/linux/h264_transform_linux.hpp"
#include "agent/internal/platform/linux/openh264_encoder_linux.hpp"
#include "agent/internal/platform/media_objects.hpp"
#include "agent/internal/platform/suites/media_foundation_suite.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

std::shared_ptr<MediaFoundation> MakeLinux(const fs::path& root) {
  return NewLinuxMediaFoundation(root);
}

INSTANTIATE_TEST_SUITE_P(Linux, MediaFoundationSuite,
                         ::testing::Values(MediaFoundationBackend{"Linux", MakeLinux}));

// The two flag sets differ in the hardware bit, which decides the branch taken in MFTEnumEx.
constexpr std::uint32_t kHardware = kMftEnumHardware | kMftEnumSortAndFilter;
constexpr std::uint32_t kSoftware = kMftEnumSyncMft | kMftEnumLocalMft | kMftEnumSortAndFilter;
const MftTypeInfo kNV12{MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatNV12};
const MftTypeInfo kH264{MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatH264};
// Small, so that encoding stays quick. One NV12 picture takes 160 * 96 * 3 / 2 = 23040 bytes.
constexpr int kW = 160, kH = 96;

class LinuxMediaFoundationTest : public ::testing::Test {
 protected:
  // Creates or removes a switch file. The backend looks for the files at each call, so a change is
  // seen by the existing mf_ without building a new one.
  void Switch(std::string_view name, bool on) {
    fs::create_directories(MediaFoundationFolder(root_.path()));
    if (on)
      std::ofstream(MediaFoundationFolder(root_.path()) / name) << "";
    else
      fs::remove(MediaFoundationFolder(root_.path()) / name);
  }

  // Lists the friendly names of the encoders found for a conversion. Enumeration must succeed even
  // when it finds none, so an empty result means "no encoder" and not "error".
  std::vector<std::string> Names(std::uint32_t flags, MftTypeInfo in = kNV12,
                                 MftTypeInfo out = kH264) {
    std::vector<std::shared_ptr<MfActivate>> activates;
    EXPECT_EQ(mf_->MFTEnumEx(MfGuid::kCategoryVideoEncoder, flags, in, out, activates), kS_OK);
    std::vector<std::string> names;
    for (auto& a : activates) {
      std::string name;
      EXPECT_EQ(a->GetAllocatedString(MfKey::kFriendlyName, name), kS_OK);
      names.push_back(name);
    }
    return names;
  }

  // Comes before mf_, whose initializer takes its path.
  TempDirForTests root_;
  std::shared_ptr<MediaFoundation> mf_ = NewLinuxMediaFoundation(root_.path());
};

TEST_F(LinuxMediaFoundationTest, SwitchesListTheHardwareVariantAndTakeStartUpAway) {
  EXPECT_EQ(Names(kSoftware), std::vector<std::string>{std::string(kSoftwareEncoderName)});
  // No switch file exists yet, so a hardware request finds nothing, and it does not fall back to
  // the software encoder.
  EXPECT_TRUE(Names(kHardware).empty());
  Switch(kMediaHardwareAsyncSwitch, true);
  EXPECT_EQ(Names(kHardware), std::vector<std::string>{std::string(kAsyncEncoderName)});
  // The hardware switch must leave the software listing as it was.
  EXPECT_EQ(Names(kSoftware), std::vector<std::string>{std::string(kSoftwareEncoderName)});
  // Other conversions have no encoder.
  EXPECT_TRUE(Names(kSoftware, kH264, kNV12).empty());
  EXPECT_TRUE(Names(kSoftware, {MfGuid::kMediaTypeVideo, MfGuid::kNone}, kH264).empty());

  EXPECT_TRUE(mf_->StartupAvailable());
  EXPECT_EQ(mf_->MFStartup(kMfVersion, kMfStartupLite), kS_OK);
  // Start-up is toggled off and on again on one object, which shows that the answer is not cached.
  Switch(kMediaNoStartupSwitch, true);
  EXPECT_FALSE(mf_->StartupAvailable());
  Switch(kMediaNoStartupSwitch, false);
  EXPECT_TRUE(mf_->StartupAvailable());
  // The switch is off again here, so the failure comes from the version alone: its major part is
  // 1, not 2.
  EXPECT_TRUE(Failed(mf_->MFStartup(0x10070, kMfStartupLite)));
}

TEST_F(LinuxMediaFoundationTest, ApartmentEntriesAreCountedPerThread) {
  // The threads live until all are done, so that none of them reuses another's id.
  std::latch done(3);
  // Each is written by one thread and read after that thread is joined, so no lock is needed.
  std::thread::id balanced, entered, changed;
  std::thread a([&] {
    balanced = std::this_thread::get_id();
    (void)mf_->CoInitializeEx(kCoinitMultithreaded);
    (void)mf_->CoInitializeEx(kCoinitMultithreaded);
    mf_->CoUninitialize();
    mf_->CoUninitialize();
    // Waits for the other two threads. If this one ended early, a later thread could get its id
    // and add to its count.
    done.arrive_and_wait();
  });
  std::thread b([&] {
    entered = std::this_thread::get_id();
    (void)mf_->CoInitializeEx(kCoinitMultithreaded);
    done.arrive_and_wait();
  });
  std::thread c([&] {
    changed = std::this_thread::get_id();
    (void)mf_->CoInitializeEx(kCoinitApartmentThreaded);
    // The refused entry must not be counted: this thread stands at 1 before and after it.
    EXPECT_EQ(mf_->CoInitializeEx(kCoinitMultithreaded), kRPC_E_CHANGED_MODE);
    mf_->CoUninitialize();
    mf_->CoUninitialize();  // one too many
    done.arrive_and_wait();
  });
  a.join();
  b.join();
  c.join();
  auto entries = LinuxApartmentEntries();
  EXPECT_EQ(entries.at(balanced), 0);
  EXPECT_EQ(entries.at(entered), 1);
  // One counted entry and two exits: 1 - 2 = -1.
  EXPECT_EQ(entries.at(changed), -1);
}

// The transform of the backend, driven directly.
class Openh264TransformTest : public ::testing::TestWithParam<bool> {
 protected:
  // Brings the transform to the point where types can be set. The parameter tells which kind is
  // built; the asynchronous kind has to be unlocked first, while the synchronous kind must offer
  // no event generator.
  void SetUp() override {
    mft_ = NewOpenh264Transform(GetParam());
    std::shared_ptr<MfAttributes> attributes;
    ASSERT_EQ(mft_->GetAttributes(attributes), kS_OK);
    std::uint32_t async = 0;
    (void)attributes->GetUINT32(MfKey::kTransformAsync, async);
    // Checks that the transform describes itself as the kind that was asked for, since the helpers
    // choose their exchange by the parameter.
    ASSERT_EQ(async != 0, GetParam());
    if (GetParam()) {
      ASSERT_EQ(mft_->QueryEventGenerator(gen_), kS_OK);
      // Locked until unlocked.
      EXPECT_EQ(mft_->ProcessInput(0, Picture(0), 0), kMF_E_TRANSFORM_ASYNC_LOCKED);
      ASSERT_EQ(attributes->SetUINT32(MfKey::kTransformAsyncUnlock, 1), kS_OK);
    } else {
      std::shared_ptr<MfEventGenerator> none;
      EXPECT_EQ(mft_->QueryEventGenerator(none), kE_NOINTERFACE);
    }
    ASSERT_EQ(mft_->QueryCodecApi(codec_), kS_OK);
  }
  // A transform without a shutdown interface is accepted here; one that has it must shut down
  // without error.
  void TearDown() override {
    std::shared_ptr<MfShutdown> shutdown;
    if (!Failed(mft_->QueryShutdown(shutdown))) {
      EXPECT_EQ(shutdown->Shutdown(), kS_OK);
    }
  }

  // Builds a media type with defaults that the transform accepts, so a test can vary a single
  // property. Size and rate are each packed into 64 bits with the first value in the upper half:
  // 160 x 96 is 160 << 32 | 96, and 60 frames per second is 60 << 32 | 1.
  std::shared_ptr<MfMediaType> Type(MfGuid sub, int w = kW, int h = kH,
                                    std::uint32_t profile = 100) {
    auto type = std::make_shared<MemoryMediaType>();
    (void)type->SetGUID(MfKey::kMajorType, MfGuid::kMediaTypeVideo);
    (void)type->SetGUID(MfKey::kSubtype, sub);
    (void)type->SetUINT64(MfKey::kFrameSize, std::uint64_t(w) << 32 | std::uint32_t(h));
    (void)type->SetUINT64(MfKey::kFrameRate, std::uint64_t(60) << 32 | 1);
    (void)type->SetUINT32(MfKey::kMpeg2Profile, profile);
    (void)type->SetUINT32(MfKey::kAvgBitrate, 1'000'000);
    return type;
  }

  // Makes picture n of a moving test pattern, with its time in units of 100 ns: 166,666 is about
  // one sixtieth of a second.
  std::shared_ptr<MfSample> Picture(int n) {
    // The value 128 stays in the chroma plane and makes the picture grey; the loop below
    // overwrites just the luma.
    std::vector<std::uint8_t> nv12(kW * kH * 3 / 2, 128);
    // Draws vertical stripes 16 pixels wide that move 4 pixels left per picture. In picture 0, x =
    // 12 gives 12 / 16 = 0 and the value 40; in picture 1 it gives 16 / 16 = 1 and the value 200.
    // Successive pictures thus differ, but stay easy to predict.
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x) nv12[y * kW + x] = ((x + 4 * n) / 16) % 2 ? 200 : 40;
    auto sample = std::make_shared<MemorySample>();
    auto buffer = std::make_shared<MemoryBuffer>(static_cast<std::uint32_t>(nv12.size()));
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0, current = 0;
    (void)buffer->Lock(data, max, current);
    // The copy does not tell the buffer how many bytes are valid; SetCurrentLength does that after
    // the unlock.
    std::copy(nv12.begin(), nv12.end(), data);
    (void)buffer->Unlock();
    (void)buffer->SetCurrentLength(max);
    (void)sample->AddBuffer(buffer);
    (void)sample->SetSampleTime(n * 166'666);
    (void)sample->SetSampleDuration(166'666);
    return sample;
  }

  // The order is required: the output type precedes the input type, and both precede the streaming
  // messages. The stream information is kept for the tests to inspect.
  void Start() {
    ASSERT_EQ(mft_->SetOutputType(0, Type(MfGuid::kVideoFormatH264), 0), kS_OK);
    ASSERT_EQ(mft_->SetInputType(0, Type(MfGuid::kVideoFormatNV12), 0), kS_OK);
    ASSERT_EQ(mft_->GetOutputStreamInfo(0, info_), kS_OK);
    ASSERT_EQ(mft_->ProcessMessage(kMftMessageNotifyBeginStreaming, 0), kS_OK);
    ASSERT_EQ(mft_->ProcessMessage(kMftMessageNotifyStartOfStream, 0), kS_OK);
  }

  // Waits for the next event and returns its type, or 0 if none came. The wait has no time limit,
  // so a transform that fails to send an event hangs the test.
  std::uint32_t NextEvent() {
    std::shared_ptr<MfEvent> event;
    EXPECT_EQ(gen_->GetEvent(0, event), kS_OK);
    std::uint32_t type = 0;
    if (event) (void)event->GetType(type);
    return type;
  }

  // Collects one encoded unit. A synchronous transform writes into a sample that the caller
  // brings, here 160 * 96 * 2 = 30720 bytes, more than a raw picture; an asynchronous one provides
  // the sample itself.
  std::vector<std::uint8_t> Take() {
    MfOutputDataBuffer out;
    if (!GetParam()) {
      auto sample = std::make_shared<MemorySample>();
      (void)sample->AddBuffer(std::make_shared<MemoryBuffer>(kW * kH * 2));
      out.sample = sample;
    }
    std::uint32_t status = 0;
    EXPECT_EQ(mft_->ProcessOutput(0, out, status), kS_OK);
    // The result is empty if the transform left no sample, so the caller's check fails without a
    // null access.
    return out.sample ? SampleBytesOf(*out.sample) : std::vector<std::uint8_t>{};
  }

  // One picture through the transform, as its kind asks.
  std::vector<std::uint8_t> EncodeOne(int n) {
    // The synchronous kind gives one unit for each picture straight away. The asynchronous kind
    // must first ask for input and then announce output; handing over a picture before the request
    // would be refused.
    if (!GetParam()) {
      EXPECT_EQ(mft_->ProcessInput(0, Picture(n), 0), kS_OK);
      return Take();
    }
    EXPECT_EQ(NextEvent(), kMETransformNeedInput);
    EXPECT_EQ(mft_->ProcessInput(0, Picture(n), 0), kS_OK);
    EXPECT_EQ(NextEvent(), kMETransformHaveOutput);
    return Take();
  }

  std::shared_ptr<MfTransform> mft_;
  std::shared_ptr<MfEventGenerator> gen_;
  std::shared_ptr<CodecApi> codec_;
  MfOutputStreamInfo info_;
};

INSTANTIATE_TEST_SUITE_P(Both, Openh264TransformTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Async" : "Sync"; });

// Each refused type is tried before a valid one replaces it, so the test also shows that a refusal
// does not prevent a correct type from being set later.
TEST_P(Openh264TransformTest, TakesTheOutputTypeFirstAndMatchingInput) {
  // The input is checked against the output type, so it is refused while there is none, even
  // though the type itself is valid.
  EXPECT_EQ(mft_->SetInputType(0, Type(MfGuid::kVideoFormatNV12), 0), kMF_E_TRANSFORM_TYPE_NOT_SET);
  EXPECT_EQ(mft_->SetOutputType(0, Type(MfGuid::kVideoFormatNV12), 0), kMF_E_INVALIDMEDIATYPE);
  // Differs from the accepted type in its profile alone: 244 instead of 100.
  EXPECT_EQ(mft_->SetOutputType(0, Type(MfGuid::kVideoFormatH264, kW, kH, 244), 0),
            kMF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(mft_->SetOutputType(0, Type(MfGuid::kVideoFormatH264, 15, kH), 0),
            kMF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(mft_->SetOutputType(0, Type(MfGuid::kVideoFormatH264), 0), kS_OK);
  // The input must have the size already set on the output: 162 does not match 160.
  EXPECT_EQ(mft_->SetInputType(0, Type(MfGuid::kVideoFormatNV12, kW + 2, kH), 0),
            kMF_E_INVALIDMEDIATYPE);
  EXPECT_EQ(mft_->SetInputType(0, Type(MfGuid::kVideoFormatH264), 0), kMF_E_INVALIDMEDIATYPE);
  ASSERT_EQ(mft_->SetInputType(0, Type(MfGuid::kVideoFormatNV12), 0), kS_OK);

  // The header: the parameter sets, on the current output type.
  std::shared_ptr<MfMediaType> current;
  // The sequence header is available once both types are set, before any picture has been encoded.
  ASSERT_EQ(mft_->GetOutputCurrentType(0, current), kS_OK);
  std::vector<std::uint8_t> header;
  ASSERT_EQ(current->GetAllocatedBlob(MfKey::kMpegSequenceHeader, header), kS_OK);
  // NAL type 7 is a sequence parameter set and 8 a picture parameter set.
  EXPECT_EQ(NalTypesForTests(header), (std::vector<int>{7, 8}));
  // High profile (profile_idc 100) with its VUI.
  ASSERT_GT(header.size(), 5u);
  // Four bytes of start code and one NAL header byte come first, so index 5 is the first byte of
  // the parameter set, profile_idc.
  EXPECT_EQ(header[5], 100);
}

TEST_P(Openh264TransformTest, AnswersTheCodesOfItsKind) {
  Start();
  EXPECT_EQ(info_.flags & kMftOutputProvidesSamples, GetParam() ? kMftOutputProvidesSamples : 0u);
  std::uint32_t status = 0;
  MfOutputDataBuffer nothing;
  // No picture has gone in yet, so both kinds ask for input instead of reporting a failure.
  EXPECT_EQ(mft_->ProcessOutput(0, nothing, status), kMF_E_TRANSFORM_NEED_MORE_INPUT);
  if (GetParam()) {
    // Input nobody asked for is refused.
    EXPECT_EQ(NextEvent(), kMETransformNeedInput);
    ASSERT_EQ(mft_->ProcessInput(0, Picture(0), 0), kS_OK);
    // One request admits one picture. The second has no request of its own and is refused, while
    // the first is still encoded.
    EXPECT_EQ(mft_->ProcessInput(0, Picture(1), 0), kMF_E_NOTACCEPTING);
    EXPECT_EQ(NextEvent(), kMETransformHaveOutput);
    std::vector<std::uint8_t> unit = Take();
    EXPECT_FALSE(unit.empty());
  } else {
    ASSERT_EQ(mft_->ProcessInput(0, Picture(0), 0), kS_OK);
    // A unit waits: the next picture must wait too.
    EXPECT_EQ(mft_->ProcessInput(0, Picture(1), 0), kMF_E_NOTACCEPTING);
    // A sample of 8 bytes cannot hold the unit. The failed call must keep the unit, which the next
    // Take then collects.
    MfOutputDataBuffer small;
    auto sample = std::make_shared<MemorySample>();
    (void)sample->AddBuffer(std::make_shared<MemoryBuffer>(8));
    small.sample = sample;
    EXPECT_EQ(mft_->ProcessOutput(0, small, status), kMF_E_BUFFERTOOSMALL);
    EXPECT_FALSE(Take().empty());
    // Taking the waiting unit makes room, so the picture that was refused before is now accepted.
    EXPECT_EQ(mft_->ProcessInput(0, Picture(1), 0), kS_OK);
  }
  // openh264 cannot move its QP bounds while streaming.
  EXPECT_EQ(codec_->SetValue(CodecProperty::kMinQP, CodecValue::UI4(20)), kE_NOTIMPL);
  EXPECT_EQ(codec_->SetValue(CodecProperty::kMaxQP, CodecValue::UI4(40)), kE_NOTIMPL);
  EXPECT_EQ(codec_->SetValue(CodecProperty::kDefaultBPictureCount, CodecValue::UI4(2)),
            kE_INVALIDARG);
  EXPECT_EQ(codec_->SetValue(CodecProperty::kRateControlMode, CodecValue::UI4(3)), kE_INVALIDARG);
}

TEST_P(Openh264TransformTest, ForcedKeysAreIdrsWithTheirParameterSets) {
  // These settings are made before the types are set and streaming begins. Each must be accepted,
  // and the property's name is printed if one is not.
  for (auto [p, v] : std::initializer_list<std::pair<CodecProperty, CodecValue>>{
           {CodecProperty::kLowLatencyMode, CodecValue::Bool(true)},
           {CodecProperty::kRateControlMode, CodecValue::UI4(0)},
           {CodecProperty::kDefaultBPictureCount, CodecValue::UI4(0)},
           {CodecProperty::kGopSize, CodecValue::UI4(36'000)},
           {CodecProperty::kQualityVsSpeed, CodecValue::UI4(30)},
           {CodecProperty::kMeanBitRate, CodecValue::UI4(1'000'000)},
           {CodecProperty::kBufferSize, CodecValue::UI4(66'664)}})
    EXPECT_EQ(codec_->SetValue(p, v), kS_OK) << NameOf(p);
  Start();
  std::vector<std::vector<int>> types;
  for (int n = 0; n < 6; ++n) {
    // The request is made just before picture 4 goes in and must apply to that picture only;
    // picture 5 shows that it does not stay in force.
    if (n == 4) {
      ASSERT_EQ(codec_->SetValue(CodecProperty::kForceKeyFrame, CodecValue::UI4(1)), kS_OK);
    }
    // A new bitrate while streaming, without a restart (no IDR follows from it).
    if (n == 2) {
      ASSERT_EQ(codec_->SetValue(CodecProperty::kMeanBitRate, CodecValue::UI4(500'000)), kS_OK);
    }
    types.push_back(NalTypesForTests(EncodeOne(n)));
  }
  // A stream opens with an IDR slice (type 5) preceded by its parameter sets, so decoding can
  // start there.
  EXPECT_EQ(types[0], (std::vector<int>{7, 8, 5}));
  // Type 1 is a slice of a picture that is not an IDR. Pictures 2 and 3 follow the bitrate change
  // and show that it did not restart the stream.
  for (int n : {1, 2, 3, 5}) EXPECT_EQ(types[n], (std::vector<int>{1})) << n;
  EXPECT_EQ(types[4], (std::vector<int>{7, 8, 5}));
}

// Shuts the transform down from one thread while another asks for an event, as happens when a
// session ends with its event loop still waiting.
TEST(Openh264AsyncTransform, ShutdownEndsAWaitingGetEvent) {
  auto mft = NewOpenh264Transform(true);
  std::shared_ptr<MfEventGenerator> gen;
  ASSERT_EQ(mft->QueryEventGenerator(gen), kS_OK);
  // Starts as success so that the final check can pass only if GetEvent returned the shutdown
  // code. It is read after the join, so the two threads do not race on it.
  HResult got = kS_OK;
  // The shutdown may come before or after GetEvent begins to wait; the expected result is the same
  // in both cases, so no synchronisation is needed.
  std::thread waiter([&] {
    std::shared_ptr<MfEvent> event;
    got = gen->GetEvent(0, event);
  });
  std::shared_ptr<MfShutdown> shutdown;
  ASSERT_EQ(mft->QueryShutdown(shutdown), kS_OK);
  ASSERT_EQ(shutdown->Shutdown(), kS_OK);
  // Returns only if the shutdown wakes the waiter; otherwise the test hangs here.
  waiter.join();
  EXPECT_EQ(got, kMF_E_SHUTDOWN);
  // Shutdown is final: the transform refuses to start streaming afterwards.
  EXPECT_EQ(mft->ProcessMessage(kMftMessageNotifyBeginStreaming, 0), kMF_E_SHUTDOWN);
}

TEST(SplitNV12ToI420, SeparatesTheChromaPairs) {
  // A 4 x 4 picture has 16 luma bytes and 8 chroma bytes, two rows of two pairs, as chroma is
  // halved in both directions.
  const std::vector<std::uint8_t> nv12 = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                          // chroma rows of a 4 x 4 picture: (U, V) pairs
                                          20, 30, 21, 31, 22, 32, 23, 33};
  std::vector<std::uint8_t> i420(nv12.size());
  SplitNV12ToI420(nv12.data(), 4, 4, i420.data());
  // After the luma come all U values and then all V values: the pairs (20, 30), (21, 31) and so on
  // become 20 to 23 followed by 30 to 33.
  EXPECT_EQ(std::vector<std::uint8_t>(i420.begin() + 16, i420.end()),
            (std::vector<std::uint8_t>{20, 21, 22, 23, 30, 31, 32, 33}));
  // The luma plane has the same layout in both formats and must be copied unchanged.
  EXPECT_EQ(std::vector<std::uint8_t>(i420.begin(), i420.begin() + 16),
            std::vector<std::uint8_t>(nv12.begin(), nv12.begin() + 16));
}

}  // namespace
}  // namespace vls::platform
