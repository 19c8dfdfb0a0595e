/*
 * Points to OpenSSL's default paths for the system roots and reads no certificates itself.
 */
#include "agent/internal/platform/root_certificates.hpp"

namespace vls::platform {

base::Result<SystemRoots> LoadSystemRoots() { return SystemRoots{.openssl_default_paths = true}; }

}  // namespace vls::platform
