// The Linux backend of the desktops (desktops.hpp has their rules).
//
// Each session's desktops are X displays named in its entry of the session table
// (sessions_linux.hpp):
//   {"id": 1, ..., "display": ":7", "winlogon_display": ":8",
//    "winlogon_xauthority": "/var/lib/vls-platform/desktop/winlogon-1.xauth"}
// "Default" is "display"; "Winlogon" is "winlogon_display", whose server asks for the cookie of
// the "winlogon_xauthority" file, mode 0600 and owned by root: opening "Winlogon" needs that
// file to be readable, so a user-level process can neither open the desktop nor reach its
// server. "Default" connects with the cookie of the user's "<profile>/.Xauthority" when the
// caller can read it (the user, or LocalSystem for the worker's thread on the user's desktop),
// as a display manager leaves it. Desktops are those of the process's own session
// (Tokens::ProcessSessionId), opened by name without regard to case and named as above. The input
// desktop's name comes from the simulated input desktop (input_desktop.hpp); a switch is a change
// of that name, which a watcher thread per hook sees through inotify.
//
// A thread not attached to a desktop is on the process's startup desktop: the one named by
// VLS_DESKTOP ("WinSta0\Winlogon"; the station part may be left out), on the process's own
// $DISPLAY when the variable is not set or its desktop cannot be opened.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "agent/internal/platform/desktops.hpp"
#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/tokens.hpp"

namespace vls::platform {

inline constexpr std::string_view kStartupDesktopVariable = "VLS_DESKTOP";

// The X server behind a desktop: `display` "" is the process's $DISPLAY; `authority` empty: the
// server needs no cookie of ours.
struct DesktopDisplay {
  std::string display;
  std::filesystem::path authority;
  friend bool operator==(const DesktopDisplay&, const DesktopDisplay&) = default;
};

class LinuxDesktops : public Desktops {
 public:
  // The display of the calling thread's desktop, for the facilities that act on it.
  virtual DesktopDisplay ThreadDisplay() = 0;
  // The name of the calling thread's desktop.
  virtual std::string ThreadDesktopName() = 0;
};

std::shared_ptr<LinuxDesktops> NewLinuxDesktops(std::filesystem::path platform_root,
                                                std::shared_ptr<Environment> environment,
                                                std::shared_ptr<Tokens> tokens,
                                                std::shared_ptr<InputDesktop> input_desktop);

}  // namespace vls::platform
