// Results: a value or an error.
//
//   Result<Config> LoadConfig(const Paths&);
//   auto cfg = LoadConfig(paths);
//   if (!cfg) return Fail(Errorf("configuration: {}", cfg.error()));
//
// Operations with no value return a plain `Error` (no error = success).
#pragma once

#include <tl/expected.hpp>

#include "base/errors.hpp"

namespace vls::base {

// tl::expected with [[nodiscard]]: a result is read, or dropped visibly with (void).
template <typename T>
class [[nodiscard]] Result : public tl::expected<T, Error> {
 public:
  using tl::expected<T, Error>::expected;
  Result(tl::expected<T, Error> other)  // NOLINT: the monadic operations give expected back
      : tl::expected<T, Error>(std::move(other)) {}
};

// The failed side of a Result, for `return Fail(err);`.
inline tl::unexpected<Error> Fail(Error err) { return tl::unexpected<Error>(std::move(err)); }

// The error of a Result, or no error when it holds a value.
template <typename T>
Error ErrorOf(const Result<T>& r) {
  return r ? Error() : r.error();
}

}  // namespace vls::base
