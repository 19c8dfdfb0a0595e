// SecureAttention on Windows: SendSAS of sas.dll, found at run time.
#pragma once

#include <memory>

#include "agent/internal/platform/secure_attention.hpp"

namespace vls::platform {

std::shared_ptr<SecureAttention> NewWindowsSecureAttention();

}  // namespace vls::platform
