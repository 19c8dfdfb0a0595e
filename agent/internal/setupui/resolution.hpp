// What the gateway says of an installation code before anything is installed: whether it names
// its customer and site. Kept apart from the client (resolve.hpp) so that the window's sources
// do not bring the network's headers (and, on Windows, the system's macros with them).
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/config/records.hpp"
#include "agent/internal/platform/system.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/json.hpp"
#include "base/result.hpp"

namespace vls::setupui {

inline constexpr std::string_view kResolvePath = "/agent/v1/setup/resolve";
inline constexpr base::Duration kResolveTimeout = std::chrono::seconds(15);
inline constexpr size_t kResolveMaxBody = 64 * 1024;

// The answer of 200; members the agent does not know are ignored.
struct Resolution {
  bool bound = false;  // the code names its customer and site
  std::string organization_name;
  std::string site_name;

  friend bool operator==(const Resolution&, const Resolution&) = default;
};

constexpr auto DescribeJson(base::json::Tag<Resolution>) {
  namespace json = base::json;
  return json::Record<Resolution>("Resolution",  //
                                  json::Member("bound", &Resolution::bound),
                                  json::Member("organization_name", &Resolution::organization_name),
                                  json::Member("site_name", &Resolution::site_name));
}

// The resolution as the wizard calls it (resolveCode of resolve.hpp, or a test's own).
using Resolver = std::function<base::Result<Resolution>(const base::Context&, const config::Config&,
                                                        const std::string& code)>;

// resolveCode through a dialer of the system's proxy settings and host names (made once, kept
// by the function), on the system clock. `system` must outlive the function. In resolve.cpp.
Resolver systemResolver(const platform::System& system);

}  // namespace vls::setupui
