// The Windows Security Center: the security products it knows of (IWSCProductList).
//
// One call reads the whole list: the Windows backend initialises COM on a thread of its own for
// the call, creates the product list, initialises it for the provider, reads up to
// `max_products` items (an item that cannot be had is skipped) and releases every object before
// it returns. The Linux backend reads <platform root>/security-center/products.json afresh on
// every call (linux/security_center_linux.hpp has its format); without that file the Security
// Center is not there, as on a server, and the call fails.
//
// Thread safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace vls::platform {

// WSC_SECURITY_PROVIDER values.
enum class SecurityProvider : uint32_t {
  kFirewall = 1,
  kAntivirus = 4,
  kAntispyware = 8,
};

// One product as IWscProduct reports it. A property whose getter failed is absent.
struct SecurityProduct {
  std::optional<std::string> name;  // get_ProductName, as the product wrote it
  // get_ProductState: WSC_SECURITY_PRODUCT_STATE (0 on, 1 off, 2 snoozed, 3 expired).
  std::optional<uint32_t> state;
  // get_SignatureStatus: WSC_SECURITY_SIGNATURE_STATUS (0 out of date, 1 up to date).
  std::optional<uint32_t> signature_status;
};

class SecurityCenter {
 public:
  virtual ~SecurityCenter() = default;
  // The products of `provider`, in the Security Center's order, at most `max_products`. An error
  // when COM, the product list, its initialisation or its count fails.
  virtual base::Result<std::vector<SecurityProduct>> Products(SecurityProvider provider,
                                                              size_t max_products) const = 0;
};

}  // namespace vls::platform
