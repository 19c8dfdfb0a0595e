/*
 * Serves the process's own variables, reading them afresh on each call, so an existing object sees
 * later changes.
 */
#include "agent/internal/platform/linux/environment_linux.hpp"

#include <cstdlib>
#include <string>

extern char** environ;

namespace vls::platform {
namespace {

class LinuxEnvironment final : public Environment {
 public:
  std::optional<std::string> Lookup(std::string_view name) const override {
    std::string key(name);
    if (const char* value = std::getenv(key.c_str())) return std::string(value);
    // Reached only when the exact name is unset, so an exact match wins over whatever the block
    // search finds.
    return LookupInBlock(Block(), name);
  }

  std::vector<std::string> Block() const override {
    std::vector<std::string> block;
    for (char** entry = environ; entry && *entry; ++entry) block.emplace_back(*entry);
    return block;
  }
};

}  // namespace

std::shared_ptr<Environment> NewLinuxEnvironment() { return std::make_shared<LinuxEnvironment>(); }

}  // namespace vls::platform
