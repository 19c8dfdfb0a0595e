// The words the consent dialog and the banner show, from the request.
#pragma once

#include <string>
#include <string_view>

#include "base/time.hpp"

namespace vls::session {

// The technician's name without white space around it, or "Un technicien" when that is empty.
std::string DialogName(std::string_view technician);
// The first character (code point) of the dialog name in upper case.
std::string DialogInitial(std::string_view technician);
// "Souhaite ... Autorisez-vous ..." with what the technician may do.
std::string DialogQuestion(bool control);
// "Refus automatique dans 12 s".
std::string CountdownText(int remaining);
// The banner's second line in two parts: who ("Marie (ORVANE)", or "Un technicien ORVANE"), and
// what and since when (" voit votre écran · depuis 14:05").
std::string BannerWho(std::string_view technician);
std::string BannerInfo(bool control, std::string_view since);
// The local time of `t` on the 24-hour clock: "14:05".
std::string ClockText(const base::Time& t);

}  // namespace vls::session
