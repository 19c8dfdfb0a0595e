// HelpError: a refusal meant for the person at the PC.
//
// Its text is a complete French sentence, shown unchanged by whoever finds it anywhere in an
// error chain (base::As<HelpError>); any other error gets the caller's own generic message.
// Immutable; any thread.
#pragma once

#include <string>
#include <utility>

#include "base/errors.hpp"

namespace vls::protocol {

class HelpError final : public base::ErrorValue {
 public:
  explicit HelpError(std::string msg) : msg_(std::move(msg)) {}

  // An Error holding a HelpError with the sentence `msg`.
  static base::Error New(std::string msg);

  const std::string& Msg() const { return msg_; }
  std::string text() const override { return msg_; }

 private:
  std::string msg_;
};

}  // namespace vls::protocol
