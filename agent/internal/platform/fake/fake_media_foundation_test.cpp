/*
 * Checks the contracts other tests lean on when they use the fake media framework: scripts run out
 * before the default behaviour returns, a released sample loses its bytes, and enumeration picks
 * its list by flag. Each test builds its own fake, so scripts and recorded calls do not leak from
 * one to another.
 */
#include "agent/internal/platform/fake/fake_media_foundation.hpp"

#include <gtest/gtest.h>

namespace vls::platform {
namespace {

TEST(FakeMediaFoundation, ScriptedAnswersComeFirstThenTheDefault) {
  auto fake = std::make_shared<FakeMediaFoundation>();
  fake->Answer("MFCreateSample", {kE_OUTOFMEMORY, kE_FAIL});
  std::shared_ptr<MfSample> sample;
  EXPECT_EQ(fake->MFCreateSample(sample), kE_OUTOFMEMORY);
  EXPECT_EQ(fake->MFCreateSample(sample), kE_FAIL);
  EXPECT_FALSE(sample);
  EXPECT_EQ(fake->MFCreateSample(sample), kS_OK);
  EXPECT_TRUE(sample);
  // Calls answered by a script are recorded too: two scripted failures and one success make 3.
  EXPECT_EQ(fake->Count("MFCreateSample"), 3);

  // A name with its detail is looked up before the bare name.
  fake->Answer("MFCreateMemoryBuffer 16", {kE_INVALIDARG});
  std::shared_ptr<MfMediaBuffer> buffer;
  // The script is for size 16 alone, so size 8 succeeds and leaves it unused for the next call.
  EXPECT_EQ(fake->MFCreateMemoryBuffer(8, buffer), kS_OK);
  EXPECT_EQ(fake->MFCreateMemoryBuffer(16, buffer), kE_INVALIDARG);
  EXPECT_EQ(fake->Names().back(), "MFCreateMemoryBuffer 16");
}

// What a transform does with the memory of a sample it got back: the bytes change.
TEST(FakeMediaFoundation, AReleasedSampleLosesItsBytes) {
  auto fake = std::make_shared<FakeMediaFoundation>();
  std::shared_ptr<MfSample> sample;
  std::shared_ptr<MfMediaBuffer> buffer;
  ASSERT_EQ(fake->MFCreateSample(sample), kS_OK);
  ASSERT_EQ(fake->MFCreateMemoryBuffer(4, buffer), kS_OK);
  std::uint8_t* data = nullptr;
  std::uint32_t max = 0, current = 0;
  ASSERT_EQ(buffer->Lock(data, max, current), kS_OK);
  for (int i = 0; i < 4; ++i) data[i] = static_cast<std::uint8_t>(i + 1);
  ASSERT_EQ(buffer->Unlock(), kS_OK);
  // The second Lock reports this length in `current`, which bounds the bytes compared at the end.
  ASSERT_EQ(buffer->SetCurrentLength(4), kS_OK);
  ASSERT_EQ(sample->AddBuffer(buffer), kS_OK);
  // Drops the test's only reference to the sample; its own reference to the buffer keeps the
  // memory readable afterwards.
  sample.reset();
  ASSERT_EQ(buffer->Lock(data, max, current), kS_OK);
  EXPECT_EQ(std::vector<std::uint8_t>(data, data + current),
            (std::vector<std::uint8_t>{0xDD, 0xDD, 0xDD, 0xDD}));
  (void)buffer->Unlock();
}

TEST(FakeMediaFoundation, EntriesAreListedByKind) {
  auto fake = std::make_shared<FakeMediaFoundation>();
  fake->hardware = {FakeMediaFoundation::Entry{.friendly_name = "carte"}};
  std::vector<std::shared_ptr<MfActivate>> activates;
  const MftTypeInfo in{MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatNV12};
  const MftTypeInfo out{MfGuid::kMediaTypeVideo, MfGuid::kVideoFormatH264};
  ASSERT_EQ(fake->MFTEnumEx(MfGuid::kCategoryVideoEncoder, kMftEnumHardware, in, out, activates),
            kS_OK);
  ASSERT_EQ(activates.size(), 1u);
  std::string name;
  EXPECT_EQ(activates[0]->GetAllocatedString(MfKey::kFriendlyName, name), kS_OK);
  EXPECT_EQ(name, "carte");
  // The same vector is passed again: a size of 1 shows that the earlier result was replaced, not
  // appended to.
  ASSERT_EQ(fake->MFTEnumEx(MfGuid::kCategoryVideoEncoder, kMftEnumSyncMft, in, out, activates),
            kS_OK);
  ASSERT_EQ(activates.size(), 1u);
  EXPECT_EQ(activates[0]->GetAllocatedString(MfKey::kFriendlyName, name), kS_OK);
  EXPECT_EQ(name, "Encodeur factice");
}

}  // namespace
}  // namespace vls::platform
