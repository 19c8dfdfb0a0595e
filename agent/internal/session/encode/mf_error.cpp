/*
 * Builds the error values of failed media framework steps and formats their text from the step and
 * its HRESULT.
 */
#include "agent/internal/session/encode/mf_error.hpp"

#include <fmt/format.h>

#include <memory>

namespace vls::session {

std::string mfErr::text() const { return fmt::format("encodeur vidéo : {} (0x{:08X})", op, hr); }

base::Error newMfErr(std::string op, std::uint32_t hr) {
  return base::Error(std::make_shared<mfErr>(std::move(op), hr));
}

}  // namespace vls::session
