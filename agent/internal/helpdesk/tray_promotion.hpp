// Keeping the tray's icon visible: the shell lists every program that ever showed an icon under
// the user's "Control Panel\NotifyIconSettings", one subkey each, with its "ExecutablePath"
// (which may start with a known folder's GUID in braces) and, once the user or a program chose,
// its "IsPromoted". The tray sets "IsPromoted" = 1 for its own entry when nobody chose yet; it
// never changes a choice already made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/registry.hpp"

namespace vls::helpdesk {

inline constexpr std::string_view kNotifyIconSettingsKey = "Control Panel\\NotifyIconSettings";

// A path as the comparisons see it: both separators as one, "." and ".." resolved, no trailing
// separator.
std::string cleanPath(std::string_view path);

// Whether `exe` is "<program_files>\VELISTO\vls-agent.exe", cleaned, without regard to case.
bool isInstalledCopy(const std::filesystem::path& exe, const std::filesystem::path& program_files);

// `path` with a leading "{GUID}" replaced by that known folder's path; unchanged when it has
// none, when the GUID does not parse or names a folder this program does not know, or when the
// folder cannot be resolved.
std::string resolveKnownFolder(const platform::KnownFolders& folders, std::string_view path);

struct PromotionTry {
  bool done = false;     // nothing more to try
  bool changed = false;  // "IsPromoted" = 1 was written
  friend bool operator==(const PromotionTry&, const PromotionTry&) = default;
};

// One try: done at once without an executable path or when the settings key cannot be opened
// for listing; not done when its subkeys cannot be listed or none is this executable's; done
// at the first subkey that is (written only when it had no integer "IsPromoted").
PromotionTry tryPromote(platform::Registry& registry, const platform::KnownFolders& folders,
                        const std::optional<std::filesystem::path>& exe);

}  // namespace vls::helpdesk
