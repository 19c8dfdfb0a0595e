// The Linux backend of the Security Center: the products listed in a stand-in file, read afresh
// on every call.
//
// <platform root>/security-center/products.json:
//   {"antivirus": [{"name": "Contoso Antivirus", "state": 0, "signature_status": 1}],
//    "firewall": [], "antispyware": []}
// one list per provider; in each product a member that is missing (or not of its type) stands
// for a getter that fails. Without the file the Security Center is not installed: every call
// fails with REGDB_E_CLASSNOTREG, as CoCreateInstance does on a server.
#pragma once

#include <filesystem>
#include <memory>

#include "agent/internal/platform/security_center.hpp"

namespace vls::platform {

std::filesystem::path SecurityCenterFile(const std::filesystem::path& platform_root);

std::shared_ptr<SecurityCenter> NewLinuxSecurityCenter(std::filesystem::path platform_root);

}  // namespace vls::platform
