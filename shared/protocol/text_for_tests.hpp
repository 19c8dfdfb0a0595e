// Texts made for the tests of this package. Header-only, for its *_test.cpp files.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vls::protocol {

// `s` written `n` times one after the other.
inline std::string Repeat(std::string_view s, std::size_t n) {
  std::string out;
  out.reserve(s.size() * n);
  for (std::size_t i = 0; i < n; ++i) out += s;
  return out;
}

}  // namespace vls::protocol
