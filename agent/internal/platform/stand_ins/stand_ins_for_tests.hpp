// The platform of one test of the packages above this one: the build's own backends, except for
// the facilities that are the machine's own state (its registry, key store, session table,
// security centre, host names, folders, shutdown), which a test keeps to itself under a folder
// `root` so that tests run side by side and leave the machine as they found it.
//
// On Linux these are the Linux backends rooted at `root`: they are stand-ins already. On Windows
// the Win32 backends serve the rest (processes, environment, network, service manager, code
// pages, proxy settings...), and the machine's state is replaced by:
//   registry        in memory, one per `root` for the life of the test process
//   key storage     the Linux backend's key files under `root` (wine's CNG cannot persist a
//                   P-256 key, and a test must not fill the machine's own store)
//   sessions,       the Linux backends' JSON files under `root` (SessionTableFileForTests,
//   security centre SecurityCenterFileForTests)
//   host names      the hosts file HostsFileForTests(root)
//   known folders   subfolders of `root`
//   shutdown        a recorder that shuts nothing down
// Tests only.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/system.hpp"

namespace vls::platform {

// `environment` is the process's own when null.
System NewSystemForTests(const std::filesystem::path& root,
                         std::shared_ptr<Environment> environment = nullptr);

// NewSystemForTests(root).key_storage alone.
std::shared_ptr<KeyStorage> NewKeyStorageForTests(const std::filesystem::path& root);

// Where the stand-ins of NewSystemForTests(root) read what a test puts there.
std::filesystem::path HostsFileForTests(const std::filesystem::path& root);
std::filesystem::path SessionTableFileForTests(const std::filesystem::path& root);
std::filesystem::path SecurityCenterFileForTests(const std::filesystem::path& root);
// Its presence makes the TPM provider of the key storage absent.
std::filesystem::path TpmAbsentMarkerForTests(const std::filesystem::path& root);

}  // namespace vls::platform
