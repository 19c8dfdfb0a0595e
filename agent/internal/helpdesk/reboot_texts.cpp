/*
 * Turns a reboot notice and the time left into the French texts the user reads. canPostpone is the
 * shared rule on whether a delay can still be chosen, and footnoteText builds on it to explain a
 * refusal. Nothing is stored between calls.
 */
#include "agent/internal/helpdesk/reboot_texts.hpp"

#include <fmt/format.h>

#include "agent/internal/helpdesk/duration_label.hpp"

namespace vls::helpdesk {
namespace {

std::string trimmed(std::string_view text) {
  // ASCII blanks only: a no-break space at either end stays.
  constexpr std::string_view kBlanks = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of(kBlanks);
  return std::string(text.substr(first, last - first + 1));
}

}  // namespace

bool canPostpone(const RebootNotice& n) { return n.Left > 0 && !n.Postpone.empty(); }

base::Duration remainingUntil(base::Time deadline, base::Time now) {
  // Rounding comes before the test against zero, so a remainder of 400 ms already gives 0.
  const base::Duration left = base::RoundDuration(deadline.Sub(now), std::chrono::seconds(1));
  return left > base::Duration::zero() ? left : base::Duration::zero();
}

std::string countdownText(base::Duration d) {
  const auto total = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  if (total < 3600) return fmt::format("{:02d}:{:02d}", total / 60, total % 60);
  // 3,723 seconds give 3723 / 3600 = 1, 62 % 60 = 2 and 3723 % 60 = 3, hence "1:02:03". Hours are
  // not wrapped into days.
  return fmt::format("{}:{:02d}:{:02d}", total / 3600, total / 60 % 60, total % 60);
}

std::string bodyText(const RebootNotice& n) {
  std::string who = trimmed(n.Technician);
  std::string text =
      (who.empty() ? std::string("Votre technicien") : who) + " (ORVANE) doit redémarrer ce PC";
  // The reason goes in as it stands, its blanks included, unlike the name and the message.
  if (!n.Reason.empty()) text += " " + n.Reason;
  text += ".";
  if (const std::string message = trimmed(n.Message); !message.empty()) {
    text += " « " + message + " »";
  }
  return text + " Enregistrez votre travail : les programmes ouverts seront fermés.";
}

std::string footnoteText(const RebootNotice& n, bool sent) {
  if (sent) return "Choix transmis.";
  if (!canPostpone(n)) {
    // With no delays offered the first text wins, whatever Left says.
    return n.Postpone.empty() ? "Report impossible." : "Plus aucun report possible.";
  }
  if (n.Left == 1) return "Dernier report possible.";
  return fmt::format("Encore {} reports possibles.", n.Left);
}

std::string laterItemText(int minutes) {
  if (minutes < 60) return fmt::format("Dans {} minutes", minutes);
  // 240 minutes divide evenly and give 4 hours; 90 do not and go to DurationLabel.
  if (minutes % 60 == 0) {
    const int hours = minutes / 60;
    return fmt::format("Dans {} heure{}", hours, hours >= 2 ? "s" : "");
  }
  return "Dans " + DurationLabel(minutes);
}

}  // namespace vls::helpdesk
