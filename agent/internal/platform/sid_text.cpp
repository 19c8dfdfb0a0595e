/*
 * Validates the text of a SID without converting it: the string is cut at each hyphen, then the
 * fields are checked by count, by prefix and as bounded decimal numbers.
 */
#include "agent/internal/platform/sid_text.hpp"

#include <charconv>
#include <vector>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// A decimal field of at most `max`, digits only.
bool IsNumber(std::string_view field, uint64_t max) {
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
  // The end pointer must reach the end of the field, which rejects "12a"; ec catches values too
  // large for 64 bits, before the comparison with max.
  return !field.empty() && field[0] != '-' && ec == std::errc() &&
         ptr == field.data() + field.size() && value <= max;
}

}  // namespace

base::Error CheckSidText(std::string_view sid) {
  constexpr uint64_t kMaxAuthority = (uint64_t{1} << 48) - 1;
  constexpr size_t kMaxSubAuthorities = 15;
  std::vector<std::string_view> fields;
  for (size_t start = 0;;) {
    size_t end = sid.find('-', start);
    fields.push_back(sid.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // "S-1-5-18" gives four fields, the minimum; fifteen sub-authorities give eighteen, the maximum.
  bool valid = fields.size() >= 4 && fields.size() <= 3 + kMaxSubAuthorities &&
               (fields[0] == "S" || fields[0] == "s") && fields[1] == "1" &&
               IsNumber(fields[2], kMaxAuthority);
  for (size_t i = 3; valid && i < fields.size(); ++i) valid = IsNumber(fields[i], UINT32_MAX);
  return valid ? base::Error() : FromCode(kErrorInvalidSid);
}

}  // namespace vls::platform
