// The cases every MediaFoundation backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, MediaFoundationSuite,
// Values(backend)).
//
// The encoder cases need a software H.264 encoder transform; on a system without one they skip
// and say so.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/media_foundation.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {

// These cases exercise a Media Foundation backend from apartment entry, through typed attributes
// and sample buffers, to a complete H.264 encode. A test file supplies the backend as a label and
// a factory, and the fixture builds a new instance per case and joins the test's thread to the
// multithreaded apartment. The fixture does not start the platform, so a case that creates media
// objects calls MFStartup first. VideoType and PictureSample build the types and samples, and the
// encoder case feeds them to a transform, gathers its output bytes and checks which NAL units came
// out.
struct MediaFoundationBackend {
  std::string name;
  // A backend with its state (if any) under `root`, a fresh folder for each case.
  std::shared_ptr<MediaFoundation> (*make)(const std::filesystem::path& root);
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for the
// parameter instead of the struct's raw bytes.
inline void PrintTo(const MediaFoundationBackend& backend, std::ostream* out) {
  *out << backend.name;
}

// The NAL unit types of an Annex B unit (every 00 00 01 start code and the byte after it).
inline std::vector<int> NalTypesForTests(const std::vector<std::uint8_t>& unit) {
  std::vector<int> types;
  // Writing the bound as i + 3 keeps the header byte in range and avoids unsigned underflow on
  // short input. A four-byte start code matches once, at its second zero: 00 00 00 01 67 matches
  // at i = 1 and gives 0x67 & 0x1F = 7.
  for (std::size_t i = 0; i + 3 < unit.size(); ++i)
    if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) types.push_back(unit[i + 3] & 0x1F);
  return types;
}

class MediaFoundationSuite : public ::testing::TestWithParam<MediaFoundationBackend> {
 protected:
  // If an assertion here fails, entered_ stays false and TearDown leaves COM alone.
  void SetUp() override {
    ASSERT_FALSE(root_.path().empty());
    mf_ = GetParam().make(root_.path());
    ASSERT_TRUE(mf_);
    // The media objects live in the multithreaded apartment; the test's thread joins it.
    entered_ = !Failed(mf_->CoInitializeEx(kCoinitMultithreaded));
  }
  // Each successful CoInitializeEx needs one CoUninitialize on the same thread, and a failed one
  // needs none.
  void TearDown() override {
    if (entered_) mf_->CoUninitialize();
  }

  // Runs `fn` on a thread of its own (apartments are per thread).
  template <typename F>
  static void OnNewThread(F fn) {
    // The join keeps locals captured by reference alive while fn runs. An ASSERT inside fn only
    // leaves fn, so the case itself carries on.
    std::thread(fn).join();
  }

  // Builds a progressive 60 fps type with square pixels. The profile matters only for H.264; NV12
  // callers pass 0. Checks are EXPECT because ASSERT needs a function returning void.
  std::shared_ptr<MfMediaType> VideoType(MfGuid sub, int w, int h, std::uint32_t profile) {
    std::shared_ptr<MfMediaType> type;
    EXPECT_EQ(mf_->MFCreateMediaType(type), kS_OK);
    if (!type) return nullptr;
    EXPECT_EQ(type->SetGUID(MfKey::kMajorType, MfGuid::kMediaTypeVideo), kS_OK);
    EXPECT_EQ(type->SetGUID(MfKey::kSubtype, sub), kS_OK);
    // Width goes in the high 32 bits and height in the low: 320x240 becomes 0x00000140000000F0.
    // The frame rate and pixel aspect ratio pack numerator and denominator the same way.
    EXPECT_EQ(type->SetUINT64(MfKey::kFrameSize, std::uint64_t(w) << 32 | std::uint32_t(h)), kS_OK);
    EXPECT_EQ(type->SetUINT64(MfKey::kFrameRate, std::uint64_t(60) << 32 | 1), kS_OK);
    EXPECT_EQ(type->SetUINT64(MfKey::kPixelAspectRatio, std::uint64_t(1) << 32 | 1), kS_OK);
    EXPECT_EQ(type->SetUINT32(MfKey::kInterlaceMode, kMfVideoInterlaceProgressive), kS_OK);
    if (sub == MfGuid::kVideoFormatH264) {
      EXPECT_EQ(type->SetUINT32(MfKey::kAvgBitrate, 2'000'000), kS_OK);
      EXPECT_EQ(type->SetUINT32(MfKey::kMpeg2Profile, profile), kS_OK);
    }
    return type;
  }

  // Copies the bytes as they are, without checking that they form a picture, so a case may pass
  // any short vector. Returns null when the sample or buffer could not be created.
  std::shared_ptr<MfSample> PictureSample(const std::vector<std::uint8_t>& nv12,
                                          std::int64_t time) {
    std::shared_ptr<MfSample> sample;
    std::shared_ptr<MfMediaBuffer> buffer;
    EXPECT_EQ(mf_->MFCreateSample(sample), kS_OK);
    EXPECT_EQ(mf_->MFCreateMemoryBuffer(static_cast<std::uint32_t>(nv12.size()), buffer), kS_OK);
    if (!sample || !buffer) return nullptr;
    std::uint8_t* data = nullptr;
    std::uint32_t max = 0, current = 0;
    EXPECT_EQ(buffer->Lock(data, max, current), kS_OK);
    std::memcpy(data, nv12.data(), nv12.size());
    EXPECT_EQ(buffer->Unlock(), kS_OK);
    // A new buffer has a current length of 0, and copying into it does not change that; without
    // this call readers would see no data.
    EXPECT_EQ(buffer->SetCurrentLength(static_cast<std::uint32_t>(nv12.size())), kS_OK);
    EXPECT_EQ(sample->AddBuffer(buffer), kS_OK);
    EXPECT_EQ(sample->SetSampleTime(time), kS_OK);
    // Times are in 100 ns units, so one picture at 60 fps lasts 10,000,000 / 60 = 166,666, rounded
    // down.
    EXPECT_EQ(sample->SetSampleDuration(166'666), kS_OK);
    return sample;
  }

  // Declared before mf_ and so destroyed after it: the folder outlives the fixture's hold on the
  // backend.
  TempDirForTests root_;
  std::shared_ptr<MediaFoundation> mf_;
  bool entered_ = false;
};

// Fresh threads are needed because SetUp has already put the test's thread in an apartment. A
// repeated entry in the same mode answers kS_FALSE but still counts, hence two exits; a refused
// change of mode does not count, hence one.
TEST_P(MediaFoundationSuite, ApartmentEntryAnswersAsWindowsDoes) {
  OnNewThread([&] {
    EXPECT_EQ(mf_->CoInitializeEx(kCoinitMultithreaded), kS_OK);
    EXPECT_EQ(mf_->CoInitializeEx(kCoinitMultithreaded), kS_FALSE);
    mf_->CoUninitialize();
    mf_->CoUninitialize();
  });
  OnNewThread([&] {
    EXPECT_EQ(mf_->CoInitializeEx(kCoinitApartmentThreaded), kS_OK);
    EXPECT_EQ(mf_->CoInitializeEx(kCoinitMultithreaded), kRPC_E_CHANGED_MODE);
    mf_->CoUninitialize();
  });
}

TEST_P(MediaFoundationSuite, StartsUp) {
  ASSERT_TRUE(mf_->StartupAvailable());
  OnNewThread([&] {
    ASSERT_EQ(mf_->CoInitializeEx(kCoinitMultithreaded), kS_OK);
    EXPECT_EQ(mf_->MFStartup(kMfVersion, kMfStartupLite), kS_OK);
    mf_->CoUninitialize();
  });
}

TEST_P(MediaFoundationSuite, MediaTypesKeepTypedAttributes) {
  ASSERT_EQ(mf_->MFStartup(kMfVersion, kMfStartupLite), kS_OK);
  std::shared_ptr<MfMediaType> type;
  ASSERT_EQ(mf_->MFCreateMediaType(type), kS_OK);
  ASSERT_TRUE(type);
  std::uint32_t v32 = 0;
  std::uint64_t v64 = 0;
  MfGuid guid = MfGuid::kNone;
  std::vector<std::uint8_t> blob;
  EXPECT_EQ(type->GetUINT32(MfKey::kAvgBitrate, v32), kMF_E_ATTRIBUTENOTFOUND);
  EXPECT_EQ(type->SetUINT32(MfKey::kAvgBitrate, 6'000'000), kS_OK);
  EXPECT_EQ(type->GetUINT32(MfKey::kAvgBitrate, v32), kS_OK);
  EXPECT_EQ(v32, 6'000'000u);
  // Reading with the wrong width must fail rather than widen the stored 32-bit value.
  EXPECT_EQ(type->GetUINT64(MfKey::kAvgBitrate, v64), kMF_E_INVALIDTYPE);
  EXPECT_EQ(type->SetUINT64(MfKey::kFrameSize, std::uint64_t(1920) << 32 | 1080), kS_OK);
  EXPECT_EQ(type->GetUINT64(MfKey::kFrameSize, v64), kS_OK);
  EXPECT_EQ(v64, std::uint64_t(1920) << 32 | 1080);
  EXPECT_EQ(type->SetGUID(MfKey::kSubtype, MfGuid::kVideoFormatNV12), kS_OK);
  EXPECT_EQ(type->GetGUID(MfKey::kSubtype, guid), kS_OK);
  EXPECT_EQ(guid, MfGuid::kVideoFormatNV12);
  EXPECT_EQ(type->SetBlob(MfKey::kMpegSequenceHeader, {0, 0, 0, 1, 0x67}), kS_OK);
  EXPECT_EQ(type->GetAllocatedBlob(MfKey::kMpegSequenceHeader, blob), kS_OK);
  EXPECT_EQ(blob, (std::vector<std::uint8_t>{0, 0, 0, 1, 0x67}));
  std::string name;
  // The accented letter checks that text beyond ASCII survives the round trip.
  EXPECT_EQ(type->SetString(MfKey::kFriendlyName, "Encodeur é"), kS_OK);
  EXPECT_EQ(type->GetAllocatedString(MfKey::kFriendlyName, name), kS_OK);
  EXPECT_EQ(name, "Encodeur é");
}

TEST_P(MediaFoundationSuite, SamplesHoldTheirBuffersAndTimes) {
  ASSERT_EQ(mf_->MFStartup(kMfVersion, kMfStartupLite), kS_OK);
  const std::vector<std::uint8_t> bytes = {1, 2, 3, 4, 5};
  std::shared_ptr<MfSample> sample = PictureSample(bytes, 333'332);
  ASSERT_TRUE(sample);
  std::int64_t time = 0, duration = 0;
  EXPECT_EQ(sample->GetSampleTime(time), kS_OK);
  EXPECT_EQ(time, 333'332);
  EXPECT_EQ(sample->GetSampleDuration(duration), kS_OK);
  EXPECT_EQ(duration, 166'666);
  std::shared_ptr<MfMediaBuffer> buffer;
  ASSERT_EQ(sample->ConvertToContiguousBuffer(buffer), kS_OK);
  std::uint8_t* data = nullptr;
  std::uint32_t max = 0, current = 0;
  ASSERT_EQ(buffer->Lock(data, max, current), kS_OK);
  // The capacity may exceed the request, but the current length must be exactly the five bytes
  // written.
  EXPECT_GE(max, 5u);
  ASSERT_EQ(current, 5u);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + current), bytes);
  EXPECT_EQ(buffer->Unlock(), kS_OK);
}

TEST_P(MediaFoundationSuite, TheSoftwareEncoderTurnsPicturesIntoAccessUnits) {
  ASSERT_EQ(mf_->MFStartup(kMfVersion, kMfStartupLite), kS_OK);
  std::vector<std::shared_ptr<MfActivate>> activates;
  ASSERT_EQ(mf_->MFTEnumEx(MfGuid::kCategoryVideoEncoder,
                           kMftEnumSyncMft | kMftEnumLocalMft | kMftEnumSortAndFilter,
                           {MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatNV12},
                           {MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatH264}, activates),
            kS_OK);
  // Enumeration succeeds with an empty list when nothing matches, so a missing encoder is a skip
  // and not a failure.
  if (activates.empty()) GTEST_SKIP() << "this system has no software H.264 encoder transform";
  std::string name;
  EXPECT_EQ(activates[0]->GetAllocatedString(MfKey::kFriendlyName, name), kS_OK);
  EXPECT_FALSE(name.empty());
  std::shared_ptr<MfTransform> mft;
  ASSERT_EQ(activates[0]->ActivateObject(mft), kS_OK);
  ASSERT_TRUE(mft);

  constexpr int w = 320, h = 240;
  HResult hr = kE_FAIL;
  // Tries the profiles in turn and keeps the first the encoder accepts. The output type is set
  // before the input type, the order Microsoft's H.264 encoder requires.
  for (std::uint32_t profile : {kH264ProfileHigh, kH264ProfileMain, kH264ProfileBase}) {
    hr = mft->SetOutputType(0, VideoType(MfGuid::kVideoFormatH264, w, h, profile), 0);
    if (!Failed(hr)) break;
  }
  ASSERT_EQ(hr, kS_OK);
  ASSERT_EQ(mft->SetInputType(0, VideoType(MfGuid::kVideoFormatNV12, w, h, 0), 0), kS_OK);
  MfOutputStreamInfo info;
  ASSERT_EQ(mft->GetOutputStreamInfo(0, info), kS_OK);
  ASSERT_EQ(mft->ProcessMessage(kMftMessageNotifyBeginStreaming, 0), kS_OK);
  (void)mft->ProcessMessage(kMftMessageNotifyStartOfStream, 0);

  std::vector<std::uint8_t> all;
  // NV12 holds a full luma plane and half as much interleaved chroma: 76,800 + 38,400 = 115,200
  // bytes. The picture loop rewrites only luma, so chroma stays at the neutral 128.
  std::vector<std::uint8_t> nv12(w * h * 3 / 2, 128);
  // Appends output to `all` until the transform asks for more input, which is the normal way out.
  // One input may yield no output or several.
  auto drain = [&] {
    for (;;) {
      MfOutputDataBuffer out;
      // Unless the transform provides or can provide samples, the caller must attach one with a
      // buffer large enough for the output; otherwise out.sample is left for the transform to
      // fill.
      if (!(info.flags & (kMftOutputProvidesSamples | kMftOutputCanProvideSamples))) {
        std::shared_ptr<MfMediaBuffer> buffer;
        ASSERT_EQ(mf_->MFCreateSample(out.sample), kS_OK);
        ASSERT_EQ(mf_->MFCreateMemoryBuffer(std::max<std::uint32_t>(info.size, w * h), buffer),
                  kS_OK);
        ASSERT_EQ(out.sample->AddBuffer(buffer), kS_OK);
      }
      std::uint32_t status = 0;
      HResult got = mft->ProcessOutput(0, out, status);
      if (got == kMF_E_TRANSFORM_NEED_MORE_INPUT) return;
      ASSERT_EQ(got, kS_OK);
      std::shared_ptr<MfMediaBuffer> buffer;
      ASSERT_EQ(out.sample->ConvertToContiguousBuffer(buffer), kS_OK);
      std::uint8_t* data = nullptr;
      std::uint32_t max = 0, current = 0;
      ASSERT_EQ(buffer->Lock(data, max, current), kS_OK);
      all.insert(all.end(), data, data + current);
      ASSERT_EQ(buffer->Unlock(), kS_OK);
    }
  };
  // Each picture moves the bright bands 8 pixels left: at i = 0 columns 0-7 are bright, at i = 1
  // columns 24-31, and the pattern repeats every four pictures.
  for (int i = 0; i < 10; ++i) {
    // A moving bar, so that pictures differ.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) nv12[y * w + x] = (x / 8 + i) % 4 == 0 ? 235 : 16;
    std::shared_ptr<MfSample> sample = PictureSample(nv12, i * 166'666);
    HResult in = mft->ProcessInput(0, sample, 0);
    // A refused sample has not been consumed, so output is drained to make room and the same
    // sample is offered again.
    if (in == kMF_E_NOTACCEPTING) {
      drain();
      in = mft->ProcessInput(0, sample, 0);
    }
    ASSERT_EQ(in, kS_OK);
    drain();
  }
  (void)mft->ProcessMessage(kMftMessageNotifyEndOfStream, 0);
  (void)mft->ProcessMessage(kMftMessageNotifyEndStreaming, 0);
  EXPECT_EQ(activates[0]->ShutdownObject(), kS_OK);

  std::vector<int> types = NalTypesForTests(all);
  ASSERT_FALSE(types.empty());
  EXPECT_NE(std::find(types.begin(), types.end(), 7), types.end()) << "no SPS";
  EXPECT_NE(std::find(types.begin(), types.end(), 8), types.end()) << "no PPS";
  EXPECT_NE(std::find(types.begin(), types.end(), 5), types.end()) << "no IDR slice";
  // A slice of type 1 can only come from a non-IDR picture, so this also shows that encoding went
  // past the opening IDR picture.
  EXPECT_NE(std::find(types.begin(), types.end(), 1), types.end()) << "no predicted slice";
}

}  // namespace vls::platform
