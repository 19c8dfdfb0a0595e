// The version rule of an upgrade: three non-negative decimal numbers, never backwards.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "base/errors.hpp"

namespace vls::service {

// major, minor, patch; nullopt unless `text` is exactly three non-negative decimal numbers
// separated by full stops.
std::optional<std::array<uint64_t, 3>> parseVersion(std::string_view text);

// No error when `next` may replace `installed`: "version non reconnue" when either is not a
// version (an empty installed version is allowed), "le retour vers une version plus ancienne est
// interdit" when `next` is older; the same version is allowed.
base::Error validateUpgradeVersion(std::string_view installed, std::string_view next);

}  // namespace vls::service
