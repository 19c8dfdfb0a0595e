// The cases every KnownFolders backend passes. A backend's test file includes this header and
// runs them with its own backend: INSTANTIATE_TEST_SUITE_P(Name, KnownFoldersSuite,
// Values(backend)).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/unicode.hpp"

namespace vls::platform {

// The backend under test, as a test file gives it.
struct KnownFoldersBackend {
  std::string name;  // the instantiation's label
  // The folders; a backend that lays them out itself does so under `root`, a fresh folder.
  std::shared_ptr<KnownFolders> (*make)(const std::filesystem::path& root);
};

inline void PrintTo(const KnownFoldersBackend& backend, std::ostream* out) { *out << backend.name; }

inline constexpr KnownFolder kEveryKnownFolder[] = {
    KnownFolder::kProgramData,    KnownFolder::kProgramFiles,  KnownFolder::kWindows,
    KnownFolder::kSystem,         KnownFolder::kProfile,       KnownFolder::kRoamingAppData,
    KnownFolder::kLocalAppData,   KnownFolder::kDesktop,       KnownFolder::kPrograms,
    KnownFolder::kCommonPrograms, KnownFolder::kPublicDesktop, KnownFolder::kDocuments,
    KnownFolder::kDownloads,
};

// Whether `a` and `b` name the same folder, as Windows compares names: without regard to case,
// whatever the separators.
inline bool SameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::u8string left = a.lexically_normal().generic_u8string();
  const std::u8string right = b.lexically_normal().generic_u8string();
  return base::EqualFold(std::string(left.begin(), left.end()),
                         std::string(right.begin(), right.end()));
}

class KnownFoldersSuite : public ::testing::TestWithParam<KnownFoldersBackend> {
 protected:
  std::filesystem::path PathOf(KnownFolder folder) {
    auto path = folders_->Path(folder);
    EXPECT_TRUE(path) << KnownFolderName(folder) << ": " << path.error().message();
    return path ? *path : std::filesystem::path();
  }

  TempDirForTests root_;
  std::shared_ptr<KnownFolders> folders_ = GetParam().make(root_.path());
};

TEST_P(KnownFoldersSuite, EveryFolderIsAnAbsolutePath) {
  for (KnownFolder folder : kEveryKnownFolder) {
    EXPECT_TRUE(PathOf(folder).is_absolute()) << KnownFolderName(folder);
  }
}

TEST_P(KnownFoldersSuite, FoldersLieWhereWindowsPutsThem) {
  struct Case {
    KnownFolder folder;
    KnownFolder parent;
    std::filesystem::path below;
  };
  const Case cases[] = {
      {KnownFolder::kSystem, KnownFolder::kWindows, "System32"},
      {KnownFolder::kPrograms, KnownFolder::kRoamingAppData,
       "Microsoft/Windows/Start Menu/Programs"},
      {KnownFolder::kCommonPrograms, KnownFolder::kProgramData,
       "Microsoft/Windows/Start Menu/Programs"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(SameFolder(PathOf(c.folder), PathOf(c.parent) / c.below))
        << KnownFolderName(c.folder) << ": " << PathOf(c.folder);
  }
  for (KnownFolder folder : {KnownFolder::kDesktop, KnownFolder::kPublicDesktop}) {
    EXPECT_EQ(PathOf(folder).filename(), "Desktop") << KnownFolderName(folder);
  }
  EXPECT_EQ(PathOf(KnownFolder::kDocuments).filename(), "Documents");
  EXPECT_EQ(PathOf(KnownFolder::kDownloads).filename(), "Downloads");
}

}  // namespace vls::platform
