// The errors of JSON decoding, for callers that look inside them with As<T> (their texts are
// enough for everyone else). Codec failures (a bad time, bad base64) are plain errors wrapped
// as "json: field <path>: <cause>".
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "base/errors.hpp"

namespace vls::base::json {

// The text is not JSON, or has more than white space after its value:
// "json: expected ':' at offset 5", "json: extra data at offset 3".
class SyntaxError final : public ErrorValue {
 public:
  SyntaxError(std::string reason, std::optional<std::size_t> offset)
      : reason_(std::move(reason)), offset_(offset) {}
  std::string text() const override;
  const std::string& reason() const { return reason_; }
  // The byte at which the parser gave up (the text's length when it ended too early).
  std::optional<std::size_t> offset() const { return offset_; }

 private:
  std::string reason_;
  std::optional<std::size_t> offset_;
};

// A JSON value that its target cannot take (Go's UnmarshalTypeError):
// "json: cannot unmarshal string into field Config.server_url of type int64".
class TypeError final : public ErrorValue {
 public:
  TypeError(std::string value, std::string path, std::string type)
      : value_(std::move(value)), path_(std::move(path)), type_(std::move(type)) {}
  std::string text() const override;
  // What was found: "string", "number", "number 1.5", "bool", "array", "object".
  const std::string& value() const { return value_; }
  // The member path ("Config.server_url"), empty at the top.
  const std::string& path() const { return path_; }
  const std::string& type() const { return type_; }

 private:
  std::string value_;
  std::string path_;
  std::string type_;
};

// A member that the record does not declare, in strict mode: `json: unknown field "name"`.
class UnknownFieldError final : public ErrorValue {
 public:
  explicit UnknownFieldError(std::string name) : name_(std::move(name)) {}
  std::string text() const override;
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

}  // namespace vls::base::json
