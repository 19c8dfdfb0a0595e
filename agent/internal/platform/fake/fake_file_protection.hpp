// Folder protection for tests: records each protected folder and each deletion asked for at
// restart; changes nothing on disk; fails on demand.
//
// Thread safety: any thread; set the failures before handing the object out.
#pragma once

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/platform/file_protection.hpp"

namespace vls::platform {

class FakeFileProtection final : public FileProtection {
 public:
  base::Error protect_error;  // returned by ProtectFolder when set
  base::Error delete_error;   // returned by DeleteAtRestart when set

  base::Error ProtectFolder(const std::filesystem::path& folder, std::string_view sddl) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (protect_error) return protect_error;
    protected_.push_back({folder, std::string(sddl)});
    return {};
  }
  base::Error DeleteAtRestart(const std::filesystem::path& path) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (delete_error) return delete_error;
    deletions_.push_back(path);
    return {};
  }

  struct Protected {
    std::filesystem::path folder;
    std::string sddl;
  };
  std::vector<Protected> ProtectedFolders() const {
    std::lock_guard<std::mutex> lock(mu_);
    return protected_;
  }
  std::vector<std::filesystem::path> Deletions() const {
    std::lock_guard<std::mutex> lock(mu_);
    return deletions_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<Protected> protected_;
  std::vector<std::filesystem::path> deletions_;
};

}  // namespace vls::platform
