// Error values: a text, the causes it wraps, and identity for sentinels.
//
// An `Error` is a cheap, immutable handle. A default-constructed `Error` means "no error", so an
// operation that only reports success or failure returns `Error` (test it with `if (err)`), and
// one that produces a value returns `Result<T>` (see result.hpp).
//
// Sentinels are ordinary errors made once (`inline const Error errFoo = New("...")`) and found
// anywhere in a chain of wrapping with `Is`, which compares identity, never text. Errors of a
// type of one's own derive from `ErrorValue` and are found with `As<T>`.
#pragma once

#include <fmt/format.h>

#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace vls::base {

class Error;

// The value behind an Error. Derive from it for errors that carry data (see `As`).
class ErrorValue {
 public:
  virtual ~ErrorValue() = default;
  // The full text of the error, causes included (Go's Error()).
  virtual std::string text() const = 0;
  // The errors this one wraps, nearest first (Go's Unwrap, both forms).
  virtual std::vector<Error> causes() const;
};

// [[nodiscard]]: an error is handled or passed on, or dropped visibly with (void).
class [[nodiscard]] Error {
 public:
  Error() = default;
  explicit Error(std::shared_ptr<const ErrorValue> value) : value_(std::move(value)) {}

  // True when this is an error (not the "no error" value).
  explicit operator bool() const { return value_ != nullptr; }
  bool ok() const { return value_ == nullptr; }

  // The text of the error; "" for no error.
  std::string message() const { return value_ ? value_->text() : std::string(); }
  std::vector<Error> causes() const { return value_ ? value_->causes() : std::vector<Error>{}; }

  const ErrorValue* value() const { return value_.get(); }
  // Identity: the same error value (not the same text).
  friend bool operator==(const Error& a, const Error& b) { return a.value_ == b.value_; }

 private:
  std::shared_ptr<const ErrorValue> value_;
};

// A new error with a fixed text (Go's errors.New).
Error New(std::string text);

// An error whose text is `text` and which wraps `cause` (Go's fmt.Errorf with %w).
// With no cause it is the same as New.
Error Wrap(Error cause, std::string text);

// Formats like fmt::format; every argument that is an Error is printed with its text and
// becomes a wrapped cause of the result, in argument order (Go's %w, one or several).
template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args);

// One error out of several: the texts joined by newlines, each one a cause. No-errors are left
// out; the result is no error when all are (Go's errors.Join).
Error Join(std::vector<Error> errs);
template <typename... E>
Error Join(const Error& first, const E&... rest) {
  return Join(std::vector<Error>{first, rest...});
}

// Whether `target` is `err` or one of the errors it wraps, at any depth.
bool Is(const Error& err, const Error& target);

// The first error of type T in the chain of `err`, depth first, or nullptr.
template <typename T>
const T* As(const Error& err);

// ---------------------------------------------------------------------------------------------

namespace detail {
class WrappedError final : public ErrorValue {
 public:
  WrappedError(std::string text, std::vector<Error> causes)
      : text_(std::move(text)), causes_(std::move(causes)) {}
  std::string text() const override { return text_; }
  std::vector<Error> causes() const override { return causes_; }

 private:
  std::string text_;
  std::vector<Error> causes_;
};

template <typename T>
void collectCause(std::vector<Error>& out, const T& arg) {
  if constexpr (std::is_same_v<std::decay_t<T>, Error>) {
    if (arg) out.push_back(arg);
  }
}
}  // namespace detail

template <typename... Args>
Error Errorf(fmt::format_string<Args...> format, Args&&... args) {
  std::vector<Error> causes;
  (detail::collectCause(causes, args), ...);
  std::string text = fmt::format(format, std::forward<Args>(args)...);
  return Error(std::make_shared<detail::WrappedError>(std::move(text), std::move(causes)));
}

template <typename T>
const T* As(const Error& err) {
  if (!err) return nullptr;
  if (auto typed = dynamic_cast<const T*>(err.value())) return typed;
  for (const Error& cause : err.causes()) {
    if (auto typed = As<T>(cause)) return typed;
  }
  return nullptr;
}

}  // namespace vls::base

template <>
struct fmt::formatter<vls::base::Error> : fmt::formatter<std::string_view> {
  template <typename FormatContext>
  auto format(const vls::base::Error& err, FormatContext& ctx) const {
    std::string text = err ? err.message() : std::string("<nil>");
    return fmt::formatter<std::string_view>::format(text, ctx);
  }
};
