// The environment variables of the process, as Windows sees them.
//
// Names are compared without regard to ASCII case, as on Windows: "AppData" finds APPDATA. The
// Linux backend reads the process environment: an exact match wins, else the first variable
// whose name matches without regard to case. It reads the environment afresh on each call and,
// like getenv, must not race with code that changes the environment (setenv) on another thread.
//
// Thread safety: every method may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vls::platform {

class Environment {
 public:
  virtual ~Environment() = default;

  // The value of `name`, or nullopt when it is not set. A variable set to "" is "" (set).
  virtual std::optional<std::string> Lookup(std::string_view name) const = 0;
  // Every variable as "NAME=value", in the environment's order: the block a child inherits.
  virtual std::vector<std::string> Block() const = 0;

  // The value of `name`, "" when it is not set (Go's os.Getenv).
  std::string Get(std::string_view name) const { return Lookup(name).value_or(std::string()); }
};

// Whether `a` and `b` are the same variable name (ASCII case folded).
bool SameVariableName(std::string_view a, std::string_view b);

// The value of `name` in a block of "NAME=value" entries (exact match first, then without
// regard to case), or nullopt.
std::optional<std::string> LookupInBlock(const std::vector<std::string>& block,
                                         std::string_view name);

}  // namespace vls::platform
