/*
 * Splits the minutes into whole hours and a remainder, then picks one of three formats, treating
 * negative input as zero.
 */
#include "agent/internal/helpdesk/duration_label.hpp"

#include <fmt/format.h>

namespace vls::helpdesk {

std::string DurationLabel(int minutes) {
  if (minutes < 60) return fmt::format("{} min", minutes < 0 ? 0 : minutes);
  const int hours = minutes / 60;
  const int rest = minutes % 60;
  if (rest == 0) return fmt::format("{} h", hours);
  return fmt::format("{} h {:02d}", hours, rest);
}

}  // namespace vls::helpdesk
