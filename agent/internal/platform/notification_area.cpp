/*
 * Shortens text to a limit counted in UTF-16 units.
 */
#include "agent/internal/platform/notification_area.hpp"

#include "base/utf16.hpp"

namespace vls::platform {

std::string CutToUTF16Units(std::string_view text, std::size_t units) {
  std::u16string wide = base::EncodeUTF16(text);
  if (wide.size() <= units) return std::string(text);
  std::size_t n = units;
  // With units 1, a lone surrogate pair is dropped whole, giving an empty text.
  if (n > 0 && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;
  wide.resize(n);
  return base::DecodeUTF16(wide);
}

}  // namespace vls::platform
