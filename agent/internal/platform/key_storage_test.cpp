/*
 * Checks the ownership rules of UniqueNcryptHandle against a fake key storage that notes each
 * handle it is asked to free. Every test creates the recorder before the handles bound to it, so
 * it outlives them, and the order of its list shows what was freed and when. Zero stands for no
 * handle throughout. A handle still held at the end of a test is freed after the last check, so
 * that free is not part of what is compared.
 */
#include "agent/internal/platform/key_storage.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vls::platform {
namespace {

// Records the handles freed; a provider opens as handle 7, every other call is refused.
class FreeRecorder final : public KeyStorage {
 public:
  std::vector<NcryptHandle> freed;

  // Overwrites the slot without reading it, so after Put() a test can tell the new handle 7 from
  // the one held before.
  SecurityStatus OpenStorageProvider(NcryptHandle* provider, std::string_view, uint32_t) override {
    *provider = 7;
    return kStatusSuccess;
  }
  SecurityStatus CreatePersistedKey(NcryptHandle, NcryptHandle*, std::string_view, std::string_view,
                                    uint32_t, uint32_t) override {
    return kNteNotSupported;
  }
  SecurityStatus FinalizeKey(NcryptHandle, uint32_t) override { return kNteNotSupported; }
  SecurityStatus OpenKey(NcryptHandle, NcryptHandle*, std::string_view, uint32_t,
                         uint32_t) override {
    return kNteNotSupported;
  }
  SecurityStatus ExportKey(NcryptHandle, std::string_view, std::span<uint8_t>, uint32_t*,
                           uint32_t) override {
    return kNteNotSupported;
  }
  SecurityStatus SignHash(NcryptHandle, std::span<const uint8_t>, std::span<uint8_t>, uint32_t*,
                          uint32_t) override {
    return kNteNotSupported;
  }
  SecurityStatus EnumKeys(NcryptHandle, std::vector<std::string>*, uint32_t) override {
    return kNteNotSupported;
  }
  SecurityStatus DeleteKey(NcryptHandle, uint32_t) override { return kNteNotSupported; }
  // Accepts any value, even zero or a repeat, so a wrong or double free shows up as an extra entry
  // in the list instead of an error.
  SecurityStatus FreeObject(NcryptHandle handle) override {
    freed.push_back(handle);
    return kStatusSuccess;
  }
};

TEST(UniqueNcryptHandleTest, FreesItsHandleOnceWhenItGoes) {
  FreeRecorder storage;
  {
    UniqueNcryptHandle handle(storage, 5);
    EXPECT_EQ(handle.get(), 5u);
    EXPECT_TRUE(handle);
  }
  EXPECT_EQ(storage.freed, std::vector<NcryptHandle>{5});

  {
    // Bound to a storage but holding zero, while `none` below has no storage at all; neither may
    // add an entry when the scope closes.
    UniqueNcryptHandle empty(storage);
    EXPECT_FALSE(empty);
    UniqueNcryptHandle none;
  }
  EXPECT_EQ(storage.freed.size(), 1u);  // zero owns nothing

  UniqueNcryptHandle reset(storage, 6);
  reset.Reset();
  // The second call finds zero, so 6 must appear in the list once, not twice.
  reset.Reset();
  EXPECT_EQ(reset.get(), 0u);
  EXPECT_EQ(storage.freed, (std::vector<NcryptHandle>{5, 6}));
}

TEST(UniqueNcryptHandleTest, PutTakesTheNewHandleAfterFreeingTheOldOne) {
  FreeRecorder storage;
  UniqueNcryptHandle provider(storage, 3);
  // Put() frees 3 and hands out the emptied slot, then the fake writes 7 into it: the list is {3}
  // and get() gives 7.
  ASSERT_EQ(storage.OpenStorageProvider(provider.Put(), "p", 0), kStatusSuccess);
  EXPECT_EQ(storage.freed, std::vector<NcryptHandle>{3});
  EXPECT_EQ(provider.get(), 7u);

  // A call that fails writes nothing: the slot stays zero.
  UniqueNcryptHandle key(storage);
  EXPECT_EQ(storage.OpenKey(provider.get(), key.Put(), "k", 0, 0), kNteNotSupported);
  EXPECT_FALSE(key);
}

TEST(UniqueNcryptHandleTest, MovesAndReleasesWithoutFreeing) {
  FreeRecorder storage;
  UniqueNcryptHandle first(storage, 8);
  UniqueNcryptHandle second(std::move(first));
  // The source must read zero after the move; otherwise both destructors would free 8.
  EXPECT_EQ(first.get(), 0u);
  EXPECT_EQ(second.get(), 8u);

  UniqueNcryptHandle third(storage, 9);
  third = std::move(second);  // 9 is freed, 8 moves in
  EXPECT_EQ(storage.freed, std::vector<NcryptHandle>{9});
  EXPECT_EQ(third.get(), 8u);

  // Release() hands 8 to the caller and forgets it, so the list stays at {9}.
  EXPECT_EQ(third.Release(), 8u);
  EXPECT_EQ(third.get(), 0u);
  EXPECT_EQ(storage.freed, std::vector<NcryptHandle>{9});
}

}  // namespace
}  // namespace vls::platform
