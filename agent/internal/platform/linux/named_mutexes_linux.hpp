// The Linux backend of named mutexes (see named_mutexes.hpp): lock files under
// <root>/mutexes/.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/named_mutexes.hpp"

namespace vls::platform {

std::shared_ptr<NamedMutexes> NewLinuxNamedMutexes(const std::filesystem::path& root);

}  // namespace vls::platform
