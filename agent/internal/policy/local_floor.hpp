// The local policy floor: eight switches that an administrator of the PC sets in the registry
// and that the gateway cannot override.
//
// They live under HKEY_LOCAL_MACHINE\SOFTWARE\Policies\ORVANE\VELISTO (64-bit view), one value
// each, named as in kSwitchNames; a switch is on only when its value exists, is a REG_DWORD or a
// REG_QWORD, and is not zero. Any other type, a missing value, a missing key and a key that
// cannot be read all mean off.
//
// Nothing is cached: LocalFloor reads the registry at every call, so a change by an
// administrator takes effect at the next offer, command or hello. Both functions may be called
// from any thread (the registry serialises what it must).
#pragma once

#include <array>
#include <string_view>

#include "agent/internal/platform/registry.hpp"
#include "base/errors.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::policy {

inline constexpr std::string_view kPolicyKey = "SOFTWARE\\Policies\\ORVANE\\VELISTO";

// The registry values, in the field order of agentv1::LocalFloor.
inline constexpr std::array<std::string_view, 8> kSwitchNames = {
    "DisableRemoteDesktop", "RequireConsent", "DisableTerminal",  "DisableFileTransfer",
    "DisableShutdown",      "DisableReboot",  "DisableClipboard", "AllowUnattended",
};

// The switches as they stand now. Never fails: whatever cannot be read is off.
agentv1::LocalFloor LocalFloor(platform::Registry& registry);

// Turns unattended access on (AllowUnattended = REG_DWORD 1) or off (the value deleted; a value
// that does not exist is no error). The policy key and its parents are created when missing;
// the other values are left untouched. Writing needs administrator rights: the registry's
// error (ErrAccessDenied, ...) is returned as it is.
base::Error SetAllowUnattended(platform::Registry& registry, bool on);

}  // namespace vls::policy
