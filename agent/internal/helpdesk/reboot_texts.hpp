// The reboot window's texts: the countdown, the body, the footnote and the postponement menu's
// items. Pure; any thread.
#pragma once

#include <string>

#include "agent/internal/helpdesk/frames.hpp"
#include "base/time.hpp"

namespace vls::helpdesk {

// Whether the notice still lets the user postpone: postponements left and delays offered.
bool canPostpone(const RebootNotice& n);

// The time from now to the deadline rounded to the nearest second; 0 once it has passed.
base::Duration remainingUntil(base::Time deadline, base::Time now);

// "MM:SS" under an hour, else "H:MM:SS", from the whole seconds of d.
std::string countdownText(base::Duration d);

// Who restarts the PC and why, and what the user should do first.
std::string bodyText(const RebootNotice& n);

// Under the countdown: the choice made, or how many postponements are left.
std::string footnoteText(const RebootNotice& n, bool sent);

// A postponement menu item: "Dans 15 minutes", "Dans 1 heure", "Dans 4 heures", "Dans 1 h 30".
std::string laterItemText(int minutes);

}  // namespace vls::helpdesk
