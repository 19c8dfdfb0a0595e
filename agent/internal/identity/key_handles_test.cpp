// Every handle a Key or a failed CreateKey/OpenKey took from the storage is given back.
#include <gtest/gtest.h>

#include "agent/internal/identity/failing_storage_for_tests.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::identity {
namespace {

namespace pl = platform;
using identity::testing::FailingStorage;

class KeyHandlesTest : public ::testing::Test {
 protected:
  pl::TempDirForTests temp_;
  std::shared_ptr<FailingStorage> storage_ =
      std::make_shared<FailingStorage>(pl::NewKeyStorageForTests(temp_.path()));
};

TEST_F(KeyHandlesTest, FailedCreationsAndOpeningsGiveEveryHandleBack) {
  for (std::string step : {"open_provider", "create", "finalize", "export_size", "export"}) {
    storage_->fail_on = step;
    EXPECT_FALSE(CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k1", false)) << step;
    EXPECT_TRUE(storage_->Live().empty()) << step;
  }
  storage_->fail_on.clear();
  ASSERT_TRUE(CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k1", false));
  EXPECT_TRUE(storage_->Live().empty());
  for (std::string step : {"open_provider", "open_key", "export_size", "export"}) {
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
