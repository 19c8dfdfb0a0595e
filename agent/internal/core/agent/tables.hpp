// Fixed tables of the core, read-only for the life of the program (constant-initialised, so
// they are ready before any role runs and safe to read from any thread).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

namespace vls::core {

// The urgency words a user may submit to the help desk, and the protocol's HelpUrgency value
// each one is sent as. A word missing here is refused.
inline constexpr std::array<std::pair<std::string_view, int32_t>, 3> kHelpUrgencies = {{
    {"BLOCKED", 1},
    {"HINDERED", 2},
    {"QUESTION", 3},
}};

// HelpUpdateKind values and the conversation entry kind each one becomes. A HelpUpdate of
// another kind is ignored.
inline constexpr std::array<std::pair<int32_t, std::string_view>, 6> kHelpUpdateKinds = {{
    {1, "claimed"},
    {2, "mode"},
    {3, "message"},
    {4, "status"},
    {5, "resolved"},
    {6, "validate"},
}};

constexpr std::optional<int32_t> HelpUrgencyOf(std::string_view word) {
  for (const auto& [w, value] : kHelpUrgencies) {
    if (w == word) return value;
  }
  return std::nullopt;
}

constexpr std::optional<std::string_view> HelpEntryKindOf(int32_t kind) {
  for (const auto& [k, name] : kHelpUpdateKinds) {
    if (k == kind) return name;
  }
  return std::nullopt;
}

}  // namespace vls::core
