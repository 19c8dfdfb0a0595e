// The help shortcuts: "Demander de l'aide (ORVANE).lnk" in the common Start-menu programs folder
// and on the public desktop, each running the installed program with the argument "help".
//
// The service refreshes them each time its tray manager starts (service mode only): the
// Start-menu one whenever it is missing or differs, the desktop one only until the marker
// "shortcut-desktop" exists in the state directory, so a user who deleted it from the desktop
// does not get it back. The uninstallation removes both.
//
// Neither function takes a lock: the service's start and the uninstallation (under the
// maintenance lock) never run them at once.
#pragma once

#include <filesystem>
#include <string_view>

#include "agent/internal/platform/known_folders.hpp"
#include "base/errors.hpp"

namespace vls::helpdesk {

inline constexpr std::string_view kHelpShortcutFile = "Demander de l'aide (ORVANE).lnk";
inline constexpr std::string_view kShortcutDescription =
    "Envoyer une demande d'assistance à ORVANE (Ctrl + Alt + A)";
inline constexpr std::string_view kShortcutArguments = "help";
// In the state directory, holding "1": the desktop shortcut was written once.
inline constexpr std::string_view kDesktopMarkerFile = "shortcut-desktop";

// Writes or refreshes both shortcuts to `program`. A folder that cannot be resolved, or a
// program path the format cannot hold, is returned before anything is written; otherwise the
// failures of the Start-menu write, the desktop write and the marker write are returned
// together, one per line (a failed write may leave its ".tmp" file beside the shortcut).
base::Error EnsureShortcuts(const platform::KnownFolders& shell,
                            const std::filesystem::path& program,
                            const std::filesystem::path& stateDir);

// Deletes the desktop shortcut, then the Start-menu one; every failure is ignored. The marker
// stays (the data directory goes with the uninstallation).
void RemoveShortcuts(const platform::KnownFolders& shell);

// Writes `bytes` to `path` through `path` + ".tmp" (mode 0644) and a rename, unless the file
// already holds exactly those bytes.
base::Error writeIfChanged(const std::filesystem::path& path, std::string_view bytes);

}  // namespace vls::helpdesk
