/*
 * Maps Windows known folders to Linux paths. A lookup first tries the environment variables that
 * Windows would set and otherwise builds a Windows-like layout under the platform root. Some
 * folders are derived from others through Resolve, so a variable that moves the profile also moves
 * the desktop and the documents below it. Paths are only composed here: nothing is created or
 * checked on disk. The environment is read again at each lookup, so later changes to it take
 * effect.
 */
#include "agent/internal/platform/linux/known_folders_linux.hpp"

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "agent/internal/platform/linux/platform_root_linux.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// The Linux account name of the process, or its uid when it has no name.
std::string AccountName() {
  // getpwuid_r puts the strings of the entry in this buffer, so the name must be copied into the
  // returned string before the buffer goes away.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  uid_t uid = ::geteuid();
  // A uid without an account is not an error for getpwuid_r: it returns 0 and leaves found null,
  // so both have to be checked.
  if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
      found->pw_name && *found->pw_name) {
    return found->pw_name;
  }
  return std::to_string(uid);
}

class LinuxKnownFolders final : public KnownFolders {
 public:
  LinuxKnownFolders(std::shared_ptr<const Environment> environment, fs::path root)
      : env_(std::move(environment)), root_(std::move(root)) {}

  // Calls itself through Resolve for derived folders. The chains end because each step goes
  // towards a folder built from the root: kPrograms asks for kRoamingAppData, which asks for
  // kProfile, which asks for no other.
  base::Result<fs::path> Path(KnownFolder folder) const override {
    switch (folder) {
      case KnownFolder::kProgramData:
        return FromEnv({"ProgramData"}, root_ / "ProgramData");
      case KnownFolder::kProgramFiles:
        return FromEnv({"ProgramFiles"}, root_ / "Program Files");
      case KnownFolder::kWindows:
        return FromEnv({"SystemRoot", "windir"}, root_ / "Windows");
      case KnownFolder::kSystem:
        return Resolve(KnownFolder::kWindows) / "System32";
      case KnownFolder::kProfile: {
        std::string user = env_->Get("USERNAME");
        // The account lookup is needed only when USERNAME is empty, and its result matters only
        // when USERPROFILE is empty as well.
        if (user.empty()) user = AccountName();
        return FromEnv({"USERPROFILE"}, root_ / "Users" / user);
      }
      case KnownFolder::kRoamingAppData:
        return FromEnv({"AppData"}, Resolve(KnownFolder::kProfile) / "AppData" / "Roaming");
      case KnownFolder::kLocalAppData:
        return FromEnv({"LocalAppData"}, Resolve(KnownFolder::kProfile) / "AppData" / "Local");
      case KnownFolder::kDesktop:
        return Resolve(KnownFolder::kProfile) / "Desktop";
      case KnownFolder::kPrograms:
        return StartMenuPrograms(Resolve(KnownFolder::kRoamingAppData));
      case KnownFolder::kCommonPrograms:
        return StartMenuPrograms(Resolve(KnownFolder::kProgramData));
      case KnownFolder::kPublicDesktop:
        // PUBLIC names the public profile and not its desktop, so "Desktop" is appended to the
        // variable's value and to the fallback alike.
        return FromEnv({"PUBLIC"}, root_ / "Users" / "Public") / "Desktop";
      case KnownFolder::kDocuments:
        return Resolve(KnownFolder::kProfile) / "Documents";
      case KnownFolder::kDownloads:
        return Resolve(KnownFolder::kProfile) / "Downloads";
    }
    // Reached only for a value outside the cases above; it keeps the promise that each lookup
    // gives a path.
    return root_;
  }

  std::optional<std::string> ItemIDList(const fs::path&) const override { return std::nullopt; }

 private:
  // Every folder of this backend resolves, so the inner lookups cannot fail.
  fs::path Resolve(KnownFolder folder) const { return *Path(folder); }

  static fs::path StartMenuPrograms(const fs::path& base) {
    return base / "Microsoft" / "Windows" / "Start Menu" / "Programs";
  }

  // The first name with a non-empty value wins, so the order of the list is the precedence. The
  // fallback is an argument and is therefore computed even when a variable is set.
  fs::path FromEnv(std::initializer_list<const char*> names, fs::path fallback) const {
    for (const char* name : names) {
      std::string value = env_->Get(name);
      if (!value.empty()) return fs::path(value);
    }
    return fallback;
  }

  std::shared_ptr<const Environment> env_;
  fs::path root_;
};

}  // namespace

std::filesystem::path DefaultProgramData(const Environment& environment) {
  // Does not look at the ProgramData variable, unlike Path(kProgramData). Making the root absolute
  // keeps the result valid if the working directory changes later.
  return std::filesystem::absolute(PlatformRoot(environment)) / "ProgramData";
}

std::shared_ptr<KnownFolders> NewLinuxKnownFolders(std::shared_ptr<const Environment> environment,
                                                   std::filesystem::path platform_root) {
  return std::make_shared<LinuxKnownFolders>(std::move(environment), std::move(platform_root));
}

}  // namespace vls::platform
