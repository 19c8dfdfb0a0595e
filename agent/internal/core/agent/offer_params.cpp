/*
 * Turns an offer and the local floor into the values a session starts with. The caller first
 * filters the offered capabilities, then passes the result to startParams, which copies it without
 * filtering again. The functions keep no state and report no error: an out-of-range time-out is
 * replaced and an unknown capability name passes.
 */
#include "agent/internal/core/agent/offer_params.hpp"

#include <algorithm>
#include <string_view>

namespace vls::core {

bool hasControl(const google::protobuf::RepeatedPtrField<std::string>& caps) {
  return std::find(caps.begin(), caps.end(), kCapControlInput) != caps.end();
}

std::vector<std::string> filterCapabilities(
    const google::protobuf::RepeatedPtrField<std::string>& caps, const agentv1::LocalFloor& floor) {
  // Names are compared exactly, so "reboot" in lower case is not refused when the reboot is
  // disabled.
  auto refused = [&floor](std::string_view name) {
    if (name == "FILE_TO_DEVICE" || name == "FILE_FROM_DEVICE") {
      return floor.disable_file_transfer();
    }
    if (name == "CLIPBOARD_TO_DEVICE" || name == "CLIPBOARD_FROM_DEVICE") {
      return floor.disable_clipboard();
    }
    if (name == kCapReboot) return floor.disable_reboot();
    return false;
  };
  std::vector<std::string> out;
  for (const std::string& name : caps) {
    if (!refused(name)) out.push_back(name);
  }
  return out;
}

base::Duration consentTimeout(uint32_t seconds) {
  // 0, which is also what an unset protobuf field gives, becomes 60 s, and so does 61.
  if (seconds < 1 || seconds > 60) return kMaxConsentTimeout;
  return std::chrono::seconds(seconds);
}

session::StartParams startParams(const agentv1::SessionOffer& offer,
                                 const agentv1::LocalFloor& floor, const std::string& device,
                                 bool consent, std::vector<std::string> caps) {
  session::StartParams params;
  params.TechnicianName = offer.technician_name();
  params.DeviceName = device;
  // Read from the offer, not from `caps`; filterCapabilities does not remove CONTROL_INPUT, so
  // both lists agree on it.
  params.Control = hasControl(offer.capabilities());
  params.ConsentRequired = consent;
  params.ConsentTimeout = consentTimeout(offer.consent_timeout_seconds());
  params.Caps = std::move(caps);
  params.NoClipboard = floor.disable_clipboard();
  params.NoFiles = floor.disable_file_transfer();
  return params;
}

}  // namespace vls::core
