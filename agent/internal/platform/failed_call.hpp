// The failure of one system call among several that an operation makes: the call's name and
// its result code (an HRESULT for COM calls; 0 where the call reports failure by a zero result,
// as GDI does). Callers read the name and code with base::As<FailedCall> to build their own
// texts.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <utility>

#include "base/errors.hpp"

namespace vls::platform {

class FailedCall final : public base::ErrorValue {
 public:
  FailedCall(std::string call, std::uint32_t code) : call_(std::move(call)), code_(code) {}
  // "DuplicateOutput (0x887A0004)", or the name alone when the code is 0.
  std::string text() const override {
    return code_ == 0 ? call_ : fmt::format("{} (0x{:08X})", call_, code_);
  }
  const std::string& call() const { return call_; }
  std::uint32_t code() const { return code_; }

 private:
  std::string call_;
  std::uint32_t code_;
};

inline base::Error NewFailedCall(std::string call, std::uint32_t code = 0) {
  return base::Error(std::make_shared<FailedCall>(std::move(call), code));
}

}  // namespace vls::platform
