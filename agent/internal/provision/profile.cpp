/*
 * Builds a configuration record from a gateway URL and a CA text, and hands it out only once
 * Validate accepts the pair. The compiled-in settings take the same path as any other pair.
 */
#include "agent/internal/provision/profile.hpp"

#include <string>

#include "agent/internal/provision/profile_data.hpp"
#include "base/unicode.hpp"

namespace vls::provision {

std::string_view BuiltInGatewayURL() { return detail::kGatewayURL; }
std::string_view BuiltInCAPem() { return detail::kCAPem; }

base::Result<config::Config> ConfigFrom(std::string_view url_setting,
                                        std::string_view pem_setting) {
  config::Config profile;
  // Trimmed before Validate, which therefore judges the URL without its line break.
  profile.server_url = std::string(base::TrimSpace(url_setting));
  profile.server_ca_pem = std::string(pem_setting);
  if (base::Error err = profile.Validate()) return base::Fail(err);
  return profile;
}

base::Result<config::Config> Config() { return ConfigFrom(detail::kGatewayURL, detail::kCAPem); }

}  // namespace vls::provision
