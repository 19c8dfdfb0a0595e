// The error of a capture that cannot be made, or of a picture that cannot be used: its message
// is "capture écran : " followed by its text. Found in a chain with base::As<CaptureError>.
#pragma once

#include <string>

#include "base/errors.hpp"

namespace vls::session {

class CaptureError final : public base::ErrorValue {
 public:
  explicit CaptureError(std::string text) : text_(std::move(text)) {}
  std::string text() const override { return "capture écran : " + text_; }
  // The text without the prefix.
  const std::string& detail() const { return text_; }

 private:
  std::string text_;
};

base::Error captureError(std::string text);

}  // namespace vls::session
