// The desktop that receives the user's input (OpenInputDesktop, then the desktop's name from
// GetUserObjectInformationW UOI_NAME): "Default" for the user's desktop, "Winlogon" for the
// secure desktop of the login screen and of Ctrl+Alt+Del, "Screen-saver" and so on.
//
// A process that is not the system's cannot open the secure desktop: OpenInputDesktop then
// fails with ERROR_ACCESS_DENIED, which callers take to mean the secure desktop. A desktop that
// opened but whose name could not be read says nothing of the kind: its error wraps
// ErrDesktopNameUnreadable, so that callers tell the two apart.
//
// The Linux backend simulates it with the file <platform root>/desktop/input: its content, first
// line, surrounding spaces removed, is the name; no file (or an empty one) is "Default"; a file
// that cannot be read is ErrAccessDenied, as the secure desktop is for an ordinary process.
//
// Thread safety: any thread. Nothing is cached.
#pragma once

#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

inline constexpr std::string_view kDefaultDesktop = "Default";
inline constexpr std::string_view kWinlogonDesktop = "Winlogon";

// Wrapped by Name's error when the input desktop opened and its name alone could not be read.
inline const base::Error ErrDesktopNameUnreadable = base::New("nom du bureau illisible");

class InputDesktop {
 public:
  virtual ~InputDesktop() = default;
  // The input desktop's name; a SystemError when it cannot be opened (ErrAccessDenied for the
  // secure desktop), or one wrapped with ErrDesktopNameUnreadable when its name cannot be read.
  virtual base::Result<std::string> Name() const = 0;
};

}  // namespace vls::platform
