/*
 * Works out a display's DPI from the first source that gives a usable figure: the resource text,
 * then the screen's size, then 96. A figure outside 24 to 2400 counts as missing, which lets the
 * next source be tried.
 */
#include "agent/internal/platform/linux/ui/dpi_x11.hpp"

#include <charconv>
#include <cmath>

namespace vls::platform {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The value of Xft.dpi rounded to a whole DPI, 0 when absent or not a sensible number.
int XftDpi(std::string_view resources) {
  while (!resources.empty()) {
    const size_t end = resources.find('\n');
    std::string_view line = resources.substr(0, end);
    // Moves past the line before looking at it, so the continue below cannot meet the same line
    // again.
    resources = end == std::string_view::npos ? std::string_view{} : resources.substr(end + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || Trim(line.substr(0, colon)) != "Xft.dpi") continue;
    const std::string_view value = Trim(line.substr(colon + 1));
    double dpi = 0;
    const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), dpi);
    // The number must fill the whole value: "96dpi" leaves a rest and gives 0. The first Xft.dpi
    // line settles the result, even when a later one would parse.
    if (ec != std::errc{} || ptr != value.data() + value.size()) return 0;
    return dpi >= 24 && dpi <= 2400 ? static_cast<int>(std::lround(dpi)) : 0;
  }
  return 0;
}

}  // namespace

int DisplayDpi(std::string_view resources, std::int32_t pixels, std::int32_t millimetres) {
  if (const int dpi = XftDpi(resources); dpi != 0) return dpi;
  if (pixels > 0 && millimetres > 0) {
    // An inch is 25.4 mm, so 1440 pixels over 254 mm make 144.
    const double dpi = pixels * 25.4 / millimetres;
    if (dpi >= 24 && dpi <= 2400) return static_cast<int>(std::lround(dpi));
  }
  return 96;
}

}  // namespace vls::platform
