// What a session starts with. The session helper's start block carries it as JSON under these
// field names, the consent time-out in whole nanoseconds.
#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace vls::session {

struct StartParams {
  std::string TechnicianName;  // shown in the consent dialog and the banner
  std::string DeviceName;      // shown in the consent dialog
  bool Control = false;        // the technician may send keyboard and mouse input
  bool ConsentRequired = false;
  base::Duration ConsentTimeout{};  // passed unchanged to the consent dialog
  int FPS = 0;                      // outside 1..30 the session uses 10
  int Quality = 0;                  // outside 1..95 the session uses 65
  std::vector<std::string> Caps;    // capability names granted to this session
  bool NoClipboard = false;
  bool NoFiles = false;
  friend bool operator==(const StartParams&, const StartParams&) = default;
};

constexpr auto DescribeJson(base::json::Tag<StartParams>) {
  namespace json = base::json;
  return json::Record<StartParams>("StartParams",  //
                                   json::Member("TechnicianName", &StartParams::TechnicianName),
                                   json::Member("DeviceName", &StartParams::DeviceName),
                                   json::Member("Control", &StartParams::Control),
                                   json::Member("ConsentRequired", &StartParams::ConsentRequired),
                                   json::Member("ConsentTimeout", &StartParams::ConsentTimeout),
                                   json::Member("FPS", &StartParams::FPS),
                                   json::Member("Quality", &StartParams::Quality),
                                   json::Member("Caps", &StartParams::Caps),
                                   json::Member("NoClipboard", &StartParams::NoClipboard),
                                   json::Member("NoFiles", &StartParams::NoFiles));
}

}  // namespace vls::session
