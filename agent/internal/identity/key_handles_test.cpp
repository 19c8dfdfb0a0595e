// Every handle a Key or a failed CreateKey/OpenKey took from the storage is given back.
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "agent/internal/identity/key.hpp"
#include "agent/internal/platform/linux/key_storage_linux.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::identity {
namespace {

namespace pl = platform;

// The real storage, with the handles it gave out and not yet got back; the call named in
// `fail_on` fails.
class HandleLedger final : public pl::KeyStorage {
 public:
  explicit HandleLedger(std::shared_ptr<pl::KeyStorage> inner) : inner_(std::move(inner)) {}
  std::string fail_on;

  std::set<pl::NcryptHandle> Live() {
    std::lock_guard lock(mu_);
    return live_;
  }

  pl::SecurityStatus OpenStorageProvider(pl::NcryptHandle* p, std::string_view n,
                                         uint32_t f) override {
    if (fail_on == "open_provider") return pl::kNteFail;
    return Took(inner_->OpenStorageProvider(p, n, f), p);
  }
  pl::SecurityStatus CreatePersistedKey(pl::NcryptHandle p, pl::NcryptHandle* k, std::string_view a,
                                        std::string_view n, uint32_t s, uint32_t f) override {
    if (fail_on == "create") return pl::kNteFail;
    return Took(inner_->CreatePersistedKey(p, k, a, n, s, f), k);
  }
  pl::SecurityStatus FinalizeKey(pl::NcryptHandle k, uint32_t f) override {
    return fail_on == "finalize" ? pl::kNteFail : inner_->FinalizeKey(k, f);
  }
  pl::SecurityStatus OpenKey(pl::NcryptHandle p, pl::NcryptHandle* k, std::string_view n,
                             uint32_t s, uint32_t f) override {
    if (fail_on == "open_key") return pl::kNteFail;
    return Took(inner_->OpenKey(p, k, n, s, f), k);
  }
  pl::SecurityStatus ExportKey(pl::NcryptHandle k, std::string_view t, std::span<uint8_t> o,
                               uint32_t* r, uint32_t f) override {
    return fail_on == "export" ? pl::kNteFail : inner_->ExportKey(k, t, o, r, f);
  }
  pl::SecurityStatus SignHash(pl::NcryptHandle k, std::span<const uint8_t> d, std::span<uint8_t> o,
                              uint32_t* r, uint32_t f) override {
    return inner_->SignHash(k, d, o, r, f);
  }
  pl::SecurityStatus DeleteKey(pl::NcryptHandle k, uint32_t f) override {
    Gave(k);
    return inner_->DeleteKey(k, f);
  }
  pl::SecurityStatus FreeObject(pl::NcryptHandle h) override {
    Gave(h);
    return inner_->FreeObject(h);
  }

 private:
  pl::SecurityStatus Took(pl::SecurityStatus st, const pl::NcryptHandle* h) {
    std::lock_guard lock(mu_);
    if (st == pl::kStatusSuccess) live_.insert(*h);
    return st;
  }
  void Gave(pl::NcryptHandle h) {
    std::lock_guard lock(mu_);
    live_.erase(h);
  }

  std::shared_ptr<pl::KeyStorage> inner_;
  std::mutex mu_;
  std::set<pl::NcryptHandle> live_;
};

class KeyHandlesTest : public ::testing::Test {
 protected:
  pl::TempDirForTests temp_;
  std::shared_ptr<HandleLedger> storage_ =
      std::make_shared<HandleLedger>(pl::NewLinuxKeyStorage(temp_.path()));
};

TEST_F(KeyHandlesTest, FailedCreationsAndOpeningsGiveEveryHandleBack) {
  for (std::string step : {"open_provider", "create", "finalize", "export"}) {
    storage_->fail_on = step;
    EXPECT_FALSE(CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k1", false)) << step;
    EXPECT_TRUE(storage_->Live().empty()) << step;
  }
  storage_->fail_on.clear();
  ASSERT_TRUE(CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k1", false));
  EXPECT_TRUE(storage_->Live().empty());
  for (std::string step : {"open_provider", "open_key", "export"}) {
    storage_->fail_on = step;
    EXPECT_FALSE(OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k1", false)) << step;
    EXPECT_TRUE(storage_->Live().empty()) << step;
  }
  storage_->fail_on.clear();
  EXPECT_TRUE(base::Is(OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "absent", false).error(),
                       ErrKeyNotFound));
  EXPECT_TRUE(storage_->Live().empty());
}

TEST_F(KeyHandlesTest, AKeyHoldsTwoHandlesUntilClosedDeletedOrDestroyed) {
  auto key = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k2", true);
  ASSERT_TRUE(key);
  EXPECT_EQ(storage_->Live().size(), 2u);
  (*key)->Close();
  EXPECT_TRUE(storage_->Live().empty());

  auto opened = OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k2", true);
  ASSERT_TRUE(opened);
  EXPECT_EQ(storage_->Live().size(), 2u);
  opened->reset();
  EXPECT_TRUE(storage_->Live().empty());

  opened = OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k2", true);
  ASSERT_TRUE(opened);
  EXPECT_FALSE((*opened)->Delete());
  EXPECT_TRUE(storage_->Live().empty());
}

}  // namespace
}  // namespace vls::identity
