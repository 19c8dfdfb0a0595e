// The errors of the video encoder: a failed step of the media framework with its HRESULT, and
// the absence of any H.264 encoder.
#pragma once

#include <cstdint>
#include <string>

#include "base/errors.hpp"

namespace vls::session {

// A failed step: "encodeur vidéo : <op> (0x<hr, eight upper-case hex digits>)". Found in a chain
// with base::As<mfErr>.
class mfErr final : public base::ErrorValue {
 public:
  mfErr(std::string op, std::uint32_t hr) : op(std::move(op)), hr(hr) {}
  std::string text() const override;

  std::string op;
  std::uint32_t hr;
};

base::Error newMfErr(std::string op, std::uint32_t hr);

// No H.264 encoder of the asked kind (or no media framework at all).
inline const base::Error errNoH264Encoder =
    base::New("encodeur vidéo : aucun encodeur H.264 disponible");

}  // namespace vls::session
