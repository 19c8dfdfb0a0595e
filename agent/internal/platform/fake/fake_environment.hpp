// An environment for tests: a block of variables that the test sets, read with the same rules
// as the real one (exact name first, then without regard to case).
//
// Thread safety: any thread; Set and Unset may race with reads.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/environment.hpp"

namespace vls::platform {

class FakeEnvironment final : public Environment {
 public:
  FakeEnvironment() = default;
  explicit FakeEnvironment(std::vector<std::string> block) : block_(std::move(block)) {}

  // Sets `name` (replacing every variable of that name, whatever its case) to `value`.
  void Set(std::string_view name, std::string_view value);
  // Removes every variable named `name`, whatever its case.
  void Unset(std::string_view name);

  std::optional<std::string> Lookup(std::string_view name) const override;
  std::vector<std::string> Block() const override;

 private:
  mutable std::mutex mu_;
  std::vector<std::string> block_;
};

}  // namespace vls::platform
