/*
 * Builds the French wording of the consent dialog and the banner from plain values. Nothing is
 * kept between calls, so they need no order. Both name functions trim first and pick a fallback
 * when nothing is left.
 */
#include "agent/internal/session/ui/session_ui_texts.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace vls::session {

std::string DialogName(std::string_view technician) {
  const std::string_view name = base::TrimSpace(technician);
  return name.empty() ? std::string("Un technicien") : std::string(name);
}

std::string DialogInitial(std::string_view technician) {
  const std::string name = DialogName(technician);
  // Decoding a whole code point, not a byte, turns "élodie" into "É"; DialogName's fallback
  // ensures there is a character to decode.
  return base::EncodeRune(base::ToUpper(base::DecodeRune(name).rune));
}

std::string DialogQuestion(bool control) {
  const char* action = control ? "voir et contrôler ce poste" : "voir l'écran de ce poste";
  return fmt::format(
      "Souhaite {}. Autorisez-vous cette prise en main ? Un bandeau restera affiché et vous "
      "pourrez l'arrêter à tout moment.",
      action);
}

std::string CountdownText(int remaining) {
  return fmt::format("Refus automatique dans {} s", remaining);
}

std::string BannerWho(std::string_view technician) {
  const std::string_view name = base::TrimSpace(technician);
  if (name.empty()) return "Un technicien ORVANE";
  return std::string(name) + " (ORVANE)";
}

std::string BannerInfo(bool control, std::string_view since) {
  // The leading space separates this part from the BannerWho text it follows.
  return fmt::format(" {} · depuis {}", control ? "voit et contrôle ce poste" : "voit votre écran",
                     since);
}

std::string ClockText(const base::Time& t) {
  // Seconds are dropped, not rounded: 14:05:59 gives "14:05".
  const base::Time::Civil c = t.Local().ToCivil();
  return fmt::format("{:02}:{:02}", c.hour, c.minute);
}

}  // namespace vls::session
