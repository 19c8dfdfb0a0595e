// A security descriptor built from an SDDL text
// (ConvertStringSecurityDescriptorToSecurityDescriptorW), freed with LocalFree when its owner goes.
#pragma once

#include <windows.h>
// after windows.h, which it needs
#include <sddl.h>

#include <memory>
#include <string_view>

#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"
#include "base/result.hpp"

namespace vls::platform {

struct LocalFreer {
  void operator()(void* p) const {
    if (p != nullptr) LocalFree(p);
  }
};
using OwnedSecurityDescriptor = std::unique_ptr<void, LocalFreer>;

inline base::Result<OwnedSecurityDescriptor> SecurityDescriptorFromSddl(std::string_view sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(Wide(sddl).c_str(), SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    return base::Fail(FromLastError());
  }
  return OwnedSecurityDescriptor(descriptor);
}

}  // namespace vls::platform
