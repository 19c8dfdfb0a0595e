// Durations in whole minutes as French text, as the trays, the broker's notices and the reboot
// prompt's journal show them.
#pragma once

#include <string>

namespace vls::helpdesk {

// Under 60: "%d min" (a negative value shows as 0); a whole number of hours: "%d h"; otherwise
// "%d h %02d". 15 gives "15 min", 60 "1 h", 90 "1 h 30", 61 "1 h 01", 240 "4 h".
std::string DurationLabel(int minutes);

}  // namespace vls::helpdesk
