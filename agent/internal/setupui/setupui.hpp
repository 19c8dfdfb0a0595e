// The setup wizard: the window a customer sees when the program starts with no argument. On a
// PC without the agent it installs and enrols it with the technician's installation code; on an
// equipped PC it shows the agent's state and offers upgrade, repair, uninstallation and the
// unattended-access switch.
//
// Run blocks on the calling thread, which becomes the wizard's UI thread, until the window is
// destroyed. The process must be elevated (the installation operations refuse otherwise).
#pragma once

#include <cstdint>
#include <string>

#include "agent/internal/platform/system.hpp"
#include "agent/internal/setupui/operations.hpp"
#include "agent/internal/winui/kit.hpp"
#include "base/errors.hpp"

// windows.h, when a file included it first, would rename MessageBox below.
#undef MessageBox

namespace vls::setupui {

// The wizard over the system's facilities. Errors: "profil intégré invalide: <error>" when the
// built-in profile is unusable, "RegisterClassEx: ..." or "CreateWindowEx: ..." when the window
// cannot be made; none when the window was closed.
inline constexpr std::string_view kWizardTitle = "VELISTO — Installation";

base::Error Run(const platform::System& system);

// The same with the caller's kit and operations (the kit's facilities are the window's).
base::Error RunWith(winui::Kit& kit, const Operations& ops);

// The system's message box with the wizard's title ("VELISTO — Installation"); the pressed
// button's identifier (6 for Yes). Flags 16: error icon and OK; 52: warning icon, Yes and No.
int MessageBox(platform::UserInterface& ui, platform::Hwnd owner, const std::string& title,
               const std::string& text, std::uint32_t flags);

// The process's DPI awareness (system-wide) and the system DPI: GetDpiForSystem where it exists
// and is not 0, else the screen's LOGPIXELSY, else 96.
void setSystemDPIAware(platform::UserInterface& ui);
int systemDPI(platform::UserInterface& ui, platform::Gdi& gdi);

}  // namespace vls::setupui
