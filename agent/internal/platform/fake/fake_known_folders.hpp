// Known folders for tests: each folder a path the test sets (or a failure), and identifier
// lists the test gives for chosen paths.
//
// Thread safety: set the tables before handing the object out; then any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

class FakeKnownFolders final : public KnownFolders {
 public:
  std::map<KnownFolder, std::filesystem::path> folders;   // another folder is ErrNotExist
  std::map<KnownFolder, base::Error> failures;            // Path fails with these
  std::map<std::filesystem::path, std::string> id_lists;  // another path has none

  base::Result<std::filesystem::path> Path(KnownFolder folder) const override {
    if (auto failed = failures.find(folder); failed != failures.end()) {
      return base::Fail(failed->second);
    }
    auto found = folders.find(folder);
    if (found == folders.end()) return base::Fail(ErrNotExist);
    return found->second;
  }

  std::optional<std::string> ItemIDList(const std::filesystem::path& path) const override {
    auto found = id_lists.find(path);
    if (found == id_lists.end()) return std::nullopt;
    return found->second;
  }
};

}  // namespace vls::platform
