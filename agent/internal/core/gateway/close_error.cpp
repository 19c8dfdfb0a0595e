/*
 * Turns a WebSocket close code and reason into a shared CloseError behind a base::Error, and finds
 * it again by type, so that callers compare the numeric code and not the text.
 */
#include "agent/internal/core/gateway/close_error.hpp"

#include <fmt/format.h>

#include <memory>

namespace vls::core {

std::string CloseError::text() const {
  if (reason_.empty()) return fmt::format("websocket: close {}", code_);
  return fmt::format("websocket: close {} ({})", code_, reason_);
}

base::Error NewCloseError(uint16_t code, std::string reason) {
  return base::Error(std::make_shared<CloseError>(code, std::move(reason)));
}

bool isClose(const base::Error& err, uint16_t code) {
  const CloseError* close = base::As<CloseError>(err);
  return close != nullptr && close->code() == code;
}

}  // namespace vls::core
