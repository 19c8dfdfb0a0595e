/*
 * Keeps a test's variables as "NAME=value" strings in one vector under a mutex, so lookups and
 * block copies read the same data.
 */
#include "agent/internal/platform/fake/fake_environment.hpp"

#include <algorithm>

namespace vls::platform {

void FakeEnvironment::Set(std::string_view name, std::string_view value) {
  // Unset locks mu_ itself and std::mutex is not recursive, so it runs before the lock.
  Unset(name);
  std::lock_guard<std::mutex> lock(mu_);
  block_.push_back(std::string(name) + "=" + std::string(value));
}

void FakeEnvironment::Unset(std::string_view name) {
  std::lock_guard<std::mutex> lock(mu_);
  std::erase_if(block_, [&](const std::string& entry) {
    // Searching from index 1 keeps a leading '=' in the name: "=C:=C:\x" is named "=C:".
    size_t eq = entry.find('=', 1);
    return eq != std::string::npos && SameVariableName(std::string_view(entry).substr(0, eq), name);
  });
}

std::optional<std::string> FakeEnvironment::Lookup(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  return LookupInBlock(block_, name);
}

std::vector<std::string> FakeEnvironment::Block() const {
  std::lock_guard<std::mutex> lock(mu_);
  return block_;
}

}  // namespace vls::platform
