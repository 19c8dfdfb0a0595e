// The keys the viewer may press, by their KeyboardEvent code names (the names of the key
// combinations too): each one's make code in PC/AT scan code set 1 and whether it is an
// extended key (sent with the E0 prefix). 103 names; no other is known.
//
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vls::session {

struct Scan {
  uint16_t code = 0;
  bool ext = false;
  friend bool operator==(const Scan&, const Scan&) = default;
};

inline constexpr std::size_t kKnownKeys = 103;

std::optional<Scan> LookupKey(std::string_view name);

}  // namespace vls::session
