#include "base/shell_pattern.hpp"

#include <optional>

#include "base/utf8.hpp"

namespace vls::base {
namespace {

// Takes the next rune of `s`, or nullopt at its end.
std::optional<char32_t> Take(std::string_view& s) {
  if (s.empty()) return std::nullopt;
  const DecodedRune r = DecodeRune(s);
  s.remove_prefix(r.width);
  return r.rune;
}

// One character of a class, "\" quoting the next; nullopt when the class ends badly.
std::optional<char32_t> ClassChar(std::string_view& p) {
  if (p.empty() || p.front() == '-' || p.front() == ']') return std::nullopt;
  if (p.front() == '\\') p.remove_prefix(1);
  return Take(p);
}

// Matches one rune `c` against the class that `p` starts just after "["; moves `p` past the
// closing "]". nullopt for a malformed class.
std::optional<bool> MatchClass(std::string_view& p, char32_t c) {
  bool negated = false;
  if (!p.empty() && (p.front() == '^' || p.front() == '!')) {
    negated = true;
    p.remove_prefix(1);
  }
  bool matched = false;
  for (bool first = true;; first = false) {
    if (!p.empty() && p.front() == ']' && !first) {
      p.remove_prefix(1);
      return matched != negated;
    }
    const std::optional<char32_t> lo = ClassChar(p);
    if (!lo) return std::nullopt;
    char32_t hi = *lo;
    if (!p.empty() && p.front() == '-') {
      p.remove_prefix(1);
      const std::optional<char32_t> bound = ClassChar(p);
      if (!bound) return std::nullopt;
      hi = *bound;
    }
    if (*lo <= c && c <= hi) matched = true;
  }
}

// Whether `pattern` is well formed (every class closed and complete, no trailing "\").
bool WellFormed(std::string_view p) {
  while (!p.empty()) {
    const char c = p.front();
    p.remove_prefix(1);
    if (c == '\\') {
      if (!Take(p)) return false;
    } else if (c == '[') {
      if (!MatchClass(p, 0)) return false;
    }
  }
  return true;
}

bool Match(std::string_view p, std::string_view name) {
  while (!p.empty()) {
    if (p.front() == '*') {
      while (!p.empty() && p.front() == '*') p.remove_prefix(1);
      // The star takes no "/": try every cut of the name up to its next "/".
      for (std::string_view rest = name;;) {
        if (Match(p, rest)) return true;
        if (rest.empty() || rest.front() == '/') return false;
        Take(rest);
      }
    }
    const std::optional<char32_t> c = Take(name);
    if (!c) return false;
    const char head = p.front();
    if (head == '?') {
      p.remove_prefix(1);
      if (*c == '/') return false;
    } else if (head == '[') {
      p.remove_prefix(1);
      if (*c == '/' || !MatchClass(p, *c).value_or(false)) return false;
    } else {
      if (head == '\\') p.remove_prefix(1);  // the quoted rune follows
      if (Take(p) != c) return false;
    }
  }
  return name.empty();
}

}  // namespace

bool MatchShellPattern(std::string_view pattern, std::string_view name) {
  return WellFormed(pattern) && Match(pattern, name);
}

}  // namespace vls::base
