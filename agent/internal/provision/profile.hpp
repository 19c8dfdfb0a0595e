// The built-in profile: the default gateway and the CA certificate to pin, compiled into the
// program.
//
// Both are build settings (CMake cache variables VLS_PROFILE_GATEWAY_URL_FILE and
// VLS_PROFILE_CA_FILE, each naming a file whose bytes are compiled in; the defaults are the test
// profile in profile/). The URL file holds an https URL and a line break; the CA file one PEM
// certificate of an intermediate CA, under which the gateway's server certificate chains.
//
// The setup wizard installs and resolves installation codes with this profile, and the
// assistance mode uses it as its server and trust. An invalid profile is a defect of the build;
// every caller refuses to go on with it. Any thread.
#pragma once

#include <string_view>

#include "agent/internal/config/records.hpp"
#include "base/result.hpp"

namespace vls::provision {

// The profile as a configuration record: the built-in URL with the white space around it
// trimmed, and the built-in PEM text as it is. Fails, with no record, with Validate's error
// (config/records.hpp) when the pair is not usable.
base::Result<config::Config> Config();

// Config's work on any pair of settings: `url_setting` trimmed, `pem_setting` as it is, then
// Validate.
base::Result<config::Config> ConfigFrom(std::string_view url_setting, std::string_view pem_setting);

// The build settings exactly as compiled in (the URL with its line break).
std::string_view BuiltInGatewayURL();
std::string_view BuiltInCAPem();

}  // namespace vls::provision
