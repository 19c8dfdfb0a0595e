// Which desktops the worker is on and which one takes the input now.
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/session/secure/secure_backend.hpp"

namespace vls::session {

// A null handle gives an empty name, so the callers' comparisons with a desktop name fail.
std::string secureObjectName(platform::Desktops& desktops, platform::DesktopHandle handle) {
  return handle ? desktops.DesktopName(handle) : std::string();
}

// On success the handle stays open, because the thread is now attached to that desktop; the
// failure paths after opening close it.
base::Result<platform::DesktopHandle> attachNamedDesktop(platform::Desktops& desktops,
                                                         std::string_view name) {
  base::Result<platform::DesktopHandle> desk = desktops.OpenDesktop(name, kSecureDesktopAccess);
  if (!desk) return base::Fail(base::New("cannot open desktop"));
  // Desktop names are opened without regard to case: the one opened must be the one meant.
  if (secureObjectName(desktops, *desk) != name) {
    (void)desktops.CloseDesktop(*desk);
    return base::Fail(base::New("unexpected desktop"));
  }
  // A set error means the attach failed.
  if (desktops.SetThreadDesktop(*desk)) {
    (void)desktops.CloseDesktop(*desk);
    return base::Fail(base::New("cannot attach desktop"));
  }
  return *desk;
}

// Opens the input desktop just long enough to read its name. A failure gives an empty name, which
// the checks below treat as not active.
std::string windowsSecureBackend::inputDesktopName() {
  platform::Desktops& desktops = *system_.desktops;
  base::Result<platform::DesktopHandle> input =
      desktops.OpenInputDesktop(platform::kDesktopReadObjects);
  if (!input) return {};
  std::string name = secureObjectName(desktops, *input);
  (void)desktops.CloseDesktop(*input);
  return name;
}

bool windowsSecureBackend::consoleIsOurs() {
  return system_.sessions->ActiveConsoleSessionId() == cfg_.session_id;
}

bool windowsSecureBackend::inputDesktopActive() {
  platform::Desktops& desktops = *system_.desktops;
  // The thread's own desktop and the one taking input must both be Winlogon: after a switch they
  // can differ.
  return consoleIsOurs() &&
         secureObjectName(desktops, desktops.ThreadDesktop()) == platform::kWinlogonDesktop &&
         inputDesktopName() == platform::kWinlogonDesktop;
}

// The calling thread's desktop is not compared here, unlike in inputDesktopActive.
bool windowsSecureBackend::defaultInputActive() {
  return consoleIsOurs() && inputDesktopName() == platform::kDefaultDesktop;
}

}  // namespace vls::session
