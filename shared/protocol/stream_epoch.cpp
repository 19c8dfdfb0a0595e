/*
 * Reads a desktop generation by decoding the JSON value to an optional integer, then checking its
 * range.
 */
#include "shared/protocol/stream_epoch.hpp"

#include "base/json.hpp"

namespace vls::protocol {

namespace detail {
std::optional<std::int64_t> JsonInteger(const boost::json::value& raw) {
  std::optional<std::int64_t> value;
  // A decoding error returns here, while a JSON null leaves `value` empty, so both reach the
  // caller as nullopt.
  if (base::json::Decode(raw, value)) return std::nullopt;
  return value;
}
}  // namespace detail

base::Result<std::int64_t> ParseDesktopEpoch(const boost::json::value& raw) {
  const std::optional<std::int64_t> epoch = detail::JsonInteger(raw);
  if (!epoch || *epoch < 0 || *epoch > kMaxDesktopEpoch) {
    return base::Fail(base::New("génération de bureau invalide"));
  }
  return *epoch;
}

}  // namespace vls::protocol
