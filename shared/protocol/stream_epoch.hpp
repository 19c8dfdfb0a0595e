// The desktop generation: member `e` of input events, frame marks and service messages.
//
// It names the desktop a message belongs to (the session counts desktops and compares
// generations); on the wire it is a JSON integer from 0 to kMaxDesktopEpoch. Null, a fraction,
// a string or a value outside that range is invalid.
//
// Pure functions; any thread.
#pragma once

#include <boost/json/value.hpp>
#include <cstdint>
#include <optional>

#include "base/result.hpp"

namespace vls::protocol {

inline constexpr std::int64_t kMaxDesktopEpoch = 2147483647;

// Decodes the raw JSON value of a member `e`; fails with "génération de bureau invalide".
base::Result<std::int64_t> ParseDesktopEpoch(const boost::json::value& raw);

namespace detail {
// The integer held by `raw` as the JSON layer reads an optional integer: nullopt for null and
// for anything that is not a whole number within 64 bits.
std::optional<std::int64_t> JsonInteger(const boost::json::value& raw);
}  // namespace detail

}  // namespace vls::protocol
