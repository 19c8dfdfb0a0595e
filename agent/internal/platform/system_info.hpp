// Facts about the machine.
//
// Thread safety: any thread.
#pragma once

#include <string>

#include "base/result.hpp"

namespace vls::platform {

class SystemInfo {
 public:
  virtual ~SystemInfo() = default;
  // The computer's physical DNS host name, without its domain (GetComputerNameExW with
  // ComputerNamePhysicalDnsHostname). Linux: gethostname up to its first ".".
  virtual base::Result<std::string> ComputerName() const = 0;
};

}  // namespace vls::platform
