// The roots of the file browser: the user's desktop, documents and downloads folders, then the
// removable, fixed and network drives.
//
// Thread safety: any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/volumes.hpp"
#include "shared/protocol/service_message.hpp"

namespace vls::session {

// The folder's path; when the system cannot give it (or gives an empty one), the user's home
// folder ("USERPROFILE") joined with `fallback`; without a home folder the empty path.
std::filesystem::path KnownFolderPath(const platform::KnownFolders& folders,
                                      const platform::Environment& environment,
                                      platform::KnownFolder folder, std::string_view fallback);

// "Bureau", "Documents" and "Téléchargements" (those with a path), then each drive of type
// removable, fixed or remote, labelled by its root without the trailing separator ("C:"). A
// failed drive listing leaves the folders only.
std::vector<protocol::DirEntry> RootEntries(const platform::KnownFolders& folders,
                                            const platform::Environment& environment,
                                            const platform::Volumes& volumes);

}  // namespace vls::session
