/*
 * Checks which roots are listed, in what order, and what remains when lookups fail. Both tests
 * feed fake folders, environment and volumes to RootEntries and compare the whole list, so an
 * extra, missing or misplaced entry fails them as well as a wrong field.
 */
#include "agent/internal/session/services/roots.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/fake/fake_volumes.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/session/services/services_test_support.hpp"
#include "agent/internal/session/services/transfer_files.hpp"

namespace vls::session {
namespace {

TEST(RootEntries, FoldersThenDiskAndNetworkDrives) {
  TableFolders folders;
  folders.paths[platform::KnownFolder::kDesktop] = "/u/Bureau";
  folders.paths[platform::KnownFolder::kDocuments] = "/u/Docs";
  folders.paths[platform::KnownFolder::kDownloads] = "";  // empty: the fallback
  platform::FakeEnvironment env;
  env.Set("USERPROFILE", "/home/marie");
  platform::FakeVolumes volumes;
  // Five drive types go in and three come out: the CD-ROM and the RAM disk must be dropped, with
  // the others kept in their order.
  volumes.drives = {{"C:\\", platform::DriveType::kFixed},
                    {"E:\\", platform::DriveType::kCdRom},
                    {"F:\\", platform::DriveType::kRemovable},
                    {"R:\\", platform::DriveType::kRamDisk},
                    {"Z:\\", platform::DriveType::kRemote}};
  const std::vector<protocol::DirEntry> expected = {
      {.n = "Bureau", .p = "/u/Bureau", .d = true, .k = "desktop"},
      {.n = "Documents", .p = "/u/Docs", .d = true, .k = "documents"},
      {.n = "Téléchargements",
       .p = PathText(std::filesystem::path("/home/marie") / "Downloads"),
       .d = true,
       .k = "downloads"},
      {.n = "C:", .p = "C:\\", .d = true, .k = "drive"},
      {.n = "F:", .p = "F:\\", .d = true, .k = "drive"},
      {.n = "Z:", .p = "Z:\\", .d = true, .k = "drive"},
  };
  EXPECT_EQ(RootEntries(folders, env, volumes), expected);
}

// Only the documents folder has a path and USERPROFILE is not set, so desktop and downloads have
// nothing to fall back on. The listing error must cost the drives but not the folder already
// found.
TEST(RootEntries, WithoutAHomeAnUnresolvedFolderIsLeftOutAndAFailedListingGivesFoldersOnly) {
  TableFolders folders;
  folders.paths[platform::KnownFolder::kDocuments] = "/u/Docs";
  platform::FakeEnvironment env;
  platform::FakeVolumes volumes;
  volumes.list_error = platform::ErrAccessDenied;
  const std::vector<protocol::DirEntry> expected = {
      {.n = "Documents", .p = "/u/Docs", .d = true, .k = "documents"}};
  EXPECT_EQ(RootEntries(folders, env, volumes), expected);
  // Asked directly, the same lookup gives an empty path, which is what makes RootEntries skip the
  // folder.
  EXPECT_EQ(KnownFolderPath(folders, env, platform::KnownFolder::kDownloads, "Downloads"),
            std::filesystem::path());
}

}  // namespace
}  // namespace vls::session
