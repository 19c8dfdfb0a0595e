// The WebSocket close that ended a connection, as an error: its status code and reason. The
// gateway connection wraps it in the error it returns, and the reconnect loop reads the code
// through any wrapping with isClose.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.hpp"

namespace vls::core {

class CloseError final : public base::ErrorValue {
 public:
  CloseError(uint16_t code, std::string reason) : code_(code), reason_(std::move(reason)) {}
  // "websocket: close 4409 (reason)", or without the parenthesis for an empty reason.
  std::string text() const override;
  uint16_t code() const { return code_; }
  const std::string& reason() const { return reason_; }

 private:
  uint16_t code_;
  std::string reason_;
};

base::Error NewCloseError(uint16_t code, std::string reason);

// True when `err` is, or wraps, a CloseError with status `code`; false for no error.
bool isClose(const base::Error& err, uint16_t code);

}  // namespace vls::core
