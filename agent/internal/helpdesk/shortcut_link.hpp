// The help shortcut's bytes in the Shell Link binary format (the published .lnk layout): a
// header, the target's identifier list when the shell has one, the link information with the
// local path, four strings (description, working folder, arguments, icon), the environment
// variable block and the terminal block. All integers little-endian.
//
// Plain functions of their arguments; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/platform/known_folders.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::helpdesk {

// LinkFlags: HasLinkInfo, HasName, HasWorkingDir, HasArguments, HasIconLocation, IsUnicode,
// HasExpString; HasLinkTargetIDList is added when an identifier list is written.
inline constexpr uint32_t kLinkFlags = 0x2F6;
inline constexpr uint32_t kHasLinkTargetIDList = 0x1;
// The target path is kept in 260-byte fields: it must be shorter.
inline constexpr size_t kMaxLinkTargetBytes = 259;

extern const base::Error errTargetNotASCII;  // "chemin de la cible non ASCII"
extern const base::Error errTargetTooLong;   // "chemin de la cible trop long"

// The shortcut to `target` (a path of plain ASCII without DEL, at most 259 bytes) with its
// arguments, working folder, icon (index 0) and description, for a normal window without hot
// key. The identifier list is the one `shell` gives for the target, when it gives one.
base::Result<std::string> buildLink(const platform::KnownFolders& shell, std::string_view target,
                                    std::string_view arguments, std::string_view workingDir,
                                    std::string_view iconPath, std::string_view description);

}  // namespace vls::helpdesk
