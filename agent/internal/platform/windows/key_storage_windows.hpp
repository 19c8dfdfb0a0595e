// The Win32 backend of KeyStorage: CNG key storage (NCrypt): the software provider, the platform
// crypto provider where present.
#pragma once

#include <memory>

#include "agent/internal/platform/key_storage.hpp"

namespace vls::platform {

std::shared_ptr<KeyStorage> NewWindowsKeyStorage();

}  // namespace vls::platform
