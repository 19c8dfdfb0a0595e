// What an accepted offer hands to the session: the capabilities the local floor lets through
// and the start parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "agent/internal/session/start_params.hpp"
#include "base/time.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core {

inline constexpr const char* kCapControlInput = "CONTROL_INPUT";
inline constexpr const char* kCapReboot = "REBOOT";
inline constexpr base::Duration kMaxConsentTimeout = std::chrono::seconds(60);

// Whether one of `caps` is exactly "CONTROL_INPUT".
bool hasControl(const google::protobuf::RepeatedPtrField<std::string>& caps);

// `caps` in their order, without the file transfers when the floor disables them
// ("FILE_TO_DEVICE", "FILE_FROM_DEVICE"), the clipboard ("CLIPBOARD_TO_DEVICE",
// "CLIPBOARD_FROM_DEVICE") or the reboot ("REBOOT"). Every other name passes, duplicates too.
std::vector<std::string> filterCapabilities(
    const google::protobuf::RepeatedPtrField<std::string>& caps, const agentv1::LocalFloor& floor);

// `seconds` when it is 1 to 60, else 60 s.
base::Duration consentTimeout(uint32_t seconds);

// The start parameters of an accepted offer: `device` is the enrolled display name, `consent`
// the outcome of the consent rule and `caps` the filtered capabilities.
session::StartParams startParams(const agentv1::SessionOffer& offer,
                                 const agentv1::LocalFloor& floor, const std::string& device,
                                 bool consent, std::vector<std::string> caps);

}  // namespace vls::core
