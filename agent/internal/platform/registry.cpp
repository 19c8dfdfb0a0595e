/*
 * Turns typed data into registry values and back, on top of the virtual GetValue and SetValue that
 * a backend supplies. A Value pairs a type tag with a variant, and the factories here set both
 * together so that they agree. Typed getters read once through GetValue, compare the tag, then
 * copy the data out; typed setters build a Value and hand it to SetValue. No state is kept here
 * between calls, and errors from the backend pass through unchanged.
 */
#include "agent/internal/platform/registry.hpp"

namespace vls::platform {

const base::Error ErrUnexpectedType = base::New("type de valeur inattendu");

std::string_view RootKeyName(RootKey root) {
  switch (root) {
    case RootKey::kLocalMachine:
      return "HKEY_LOCAL_MACHINE";
    case RootKey::kCurrentUser:
      return "HKEY_CURRENT_USER";
    case RootKey::kUsers:
      return "HKEY_USERS";
  }
  // Reached only by a number outside the enumerators, since each of them returns above.
  return "HKEY_UNKNOWN";
}

std::string_view ValueTypeName(ValueType type) {
  switch (type) {
    case ValueType::kNone:
      return "REG_NONE";
    case ValueType::kString:
      return "REG_SZ";
    case ValueType::kExpandString:
      return "REG_EXPAND_SZ";
    case ValueType::kBinary:
      return "REG_BINARY";
    case ValueType::kDword:
      return "REG_DWORD";
    case ValueType::kMultiString:
      return "REG_MULTI_SZ";
    case ValueType::kQword:
      return "REG_QWORD";
  }
  // A cast number with no enumerator, such as 6, ends here.
  return "REG_UNKNOWN";
}

Value Value::String(std::string text) { return Value(ValueType::kString, std::move(text)); }
Value Value::ExpandString(std::string text) {
  return Value(ValueType::kExpandString, std::move(text));
}
Value Value::Strings(std::vector<std::string> texts) {
  return Value(ValueType::kMultiString, std::move(texts));
}
// Widened to share the 64-bit alternative with Qword, so only the tag separates them: Dword(5) and
// Qword(5) both give number() 5 yet compare unequal.
Value Value::Dword(uint32_t number) { return Value(ValueType::kDword, uint64_t{number}); }
Value Value::Qword(uint64_t number) { return Value(ValueType::kQword, number); }
Value Value::Binary(std::vector<uint8_t> bytes) {
  return Value(ValueType::kBinary, std::move(bytes));
}

const std::string& Value::text() const {
  // Static because the result is a reference, which must stay valid after the call when the
  // variant holds another form.
  static const std::string kEmpty;
  const auto* text = std::get_if<std::string>(&data_);
  return text ? *text : kEmpty;
}

const std::vector<std::string>& Value::texts() const {
  static const std::vector<std::string> kEmpty;
  const auto* texts = std::get_if<std::vector<std::string>>(&data_);
  return texts ? *texts : kEmpty;
}

uint64_t Value::number() const {
  const auto* number = std::get_if<uint64_t>(&data_);
  // A stored 0 and a value of another form look the same here; type() tells them apart.
  return number ? *number : 0;
}

const std::vector<uint8_t>& Value::bytes() const {
  static const std::vector<uint8_t> kEmpty;
  const auto* bytes = std::get_if<std::vector<uint8_t>>(&data_);
  return bytes ? *bytes : kEmpty;
}

base::Result<std::string> Key::GetStringValue(std::string_view name) {
  auto value = GetValue(name);
  if (!value) return base::Fail(value.error());
  if (value->type() != ValueType::kString && value->type() != ValueType::kExpandString) {
    return base::Fail(ErrUnexpectedType);
  }
  // Copied into the result, as text() refers into the local value.
  return value->text();
}

base::Result<uint64_t> Key::GetIntegerValue(std::string_view name) {
  auto value = GetValue(name);
  if (!value) return base::Fail(value.error());
  if (value->type() != ValueType::kDword && value->type() != ValueType::kQword) {
    return base::Fail(ErrUnexpectedType);
  }
  // A REG_QWORD may exceed 32 bits, so a caller that narrows the result must check its range
  // first.
  return value->number();
}

base::Result<std::vector<std::string>> Key::GetStringsValue(std::string_view name) {
  auto value = GetValue(name);
  if (!value) return base::Fail(value.error());
  // A lone REG_SZ is refused too, not wrapped in a list of one.
  if (value->type() != ValueType::kMultiString) return base::Fail(ErrUnexpectedType);
  return value->texts();
}

base::Result<std::vector<uint8_t>> Key::GetBinaryValue(std::string_view name) {
  auto value = GetValue(name);
  if (!value) return base::Fail(value.error());
  if (value->type() != ValueType::kBinary) return base::Fail(ErrUnexpectedType);
  return value->bytes();
}

base::Error Key::SetStringValue(std::string_view name, std::string text) {
  return SetValue(name, Value::String(std::move(text)));
}
base::Error Key::SetExpandStringValue(std::string_view name, std::string text) {
  return SetValue(name, Value::ExpandString(std::move(text)));
}
base::Error Key::SetStringsValue(std::string_view name, std::vector<std::string> texts) {
  return SetValue(name, Value::Strings(std::move(texts)));
}
base::Error Key::SetDWordValue(std::string_view name, uint32_t number) {
  return SetValue(name, Value::Dword(number));
}
base::Error Key::SetQWordValue(std::string_view name, uint64_t number) {
  return SetValue(name, Value::Qword(number));
}
base::Error Key::SetBinaryValue(std::string_view name, std::vector<uint8_t> bytes) {
  return SetValue(name, Value::Binary(std::move(bytes)));
}

}  // namespace vls::platform
