/*
 * Converts between typed registry values and their stored bytes. Encoding turns texts into UTF-16
 * with their NULs and refuses what cannot be stored; decoding is more lenient with texts, since
 * other programs may have stored them without a NUL or with an odd length, but strict about the
 * size of numbers. Both directions work on byte vectors alone and make no registry call.
 */
#include "agent/internal/platform/windows/registry_values_windows.hpp"

#include <cstring>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

// Adds to what is there, so a list is built by repeated calls. "ab" gives six bytes: 61 00 62 00
// 00 00.
void Append(std::vector<uint8_t>& data, const std::wstring& text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.c_str());
  // With the NUL that c_str() ends with.
  data.insert(data.end(), bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
}

// The length follows from the type: four bytes for uint32_t, eight for uint64_t. Callers must
// therefore pass the exact type.
template <typename Number>
std::vector<uint8_t> NumberBytes(Number number) {
  // Windows runs little-endian, the order REG_DWORD and REG_QWORD keep.
  std::vector<uint8_t> data(sizeof number);
  std::memcpy(data.data(), &number, sizeof number);
  return data;
}

template <typename Number>
base::Result<uint64_t> ReadNumber(const std::vector<uint8_t>& data) {
  // Checked before the copy, which would otherwise read past short data or drop part of longer
  // data.
  if (data.size() != sizeof(Number)) return base::Fail(FromCode(kErrorInvalidData));
  Number number = 0;
  std::memcpy(&number, data.data(), sizeof number);
  return uint64_t{number};
}

// The UTF-16 units of `data`; an odd last byte is no part of any.
std::wstring Units(const std::vector<uint8_t>& data) {
  // Five bytes give two units. Copying also avoids reading wchar_t from a byte buffer that may not
  // be aligned for it.
  std::wstring units(data.size() / sizeof(wchar_t), L'\0');
  std::memcpy(units.data(), data.data(), units.size() * sizeof(wchar_t));
  return units;
}

std::string TextOf(const std::vector<uint8_t>& data) {
  const std::wstring units = Units(data);
  // Without a NUL, find gives npos and substr keeps the whole text.
  return Narrow(std::wstring_view(units).substr(0, units.find(L'\0')));
}

// Splits a stored list. The units a,0,0,b,0,0 lose the last NUL and give "a", "" and "b". Data
// that lacks the closing NUL, such as a,0,b, still gives "a" and "b".
std::vector<std::string> TextsOf(const std::vector<uint8_t>& data) {
  const std::wstring all = Units(data);
  std::wstring_view units = all;
  // The list ends with an empty text, that is one NUL after the last text's own.
  if (!units.empty() && units.back() == L'\0') units.remove_suffix(1);
  std::vector<std::string> texts;
  while (!units.empty()) {
    const size_t end = units.find(L'\0');
    texts.push_back(Narrow(units.substr(0, end)));
    // The last text had no NUL of its own; going on would compute npos + 1, which is zero, and
    // never advance.
    if (end == std::wstring_view::npos) break;
    units.remove_prefix(end + 1);
  }
  return texts;
}

}  // namespace

base::Result<std::wstring> WideText(std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return base::Fail(ErrInvalidParameter);
  // Repaired before the conversion, so what Wide receives is valid UTF-8.
  return Wide(base::ValidUTF8(text) ? std::string(text) : base::ToValidUTF8(text));
}

base::Result<std::vector<uint8_t>> EncodeValue(const Value& value) {
  std::vector<uint8_t> data;
  switch (value.type()) {
    case ValueType::kString:
    case ValueType::kExpandString: {
      auto text = WideText(value.text());
      if (!text) return base::Fail(text.error());
      Append(data, *text);
      return data;
    }
    case ValueType::kMultiString:
      // One text with a NUL inside refuses the whole list, as it would read back as two texts.
      for (const std::string& each : value.texts()) {
        auto text = WideText(each);
        if (!text) return base::Fail(text.error());
        Append(data, *text);
      }
      // An empty list is thus a single NUL and decodes to an empty list, while a list of one empty
      // text is two NULs and keeps its text.
      Append(data, std::wstring());
      return data;
    case ValueType::kDword:
      // The cast selects the four-byte form that REG_DWORD needs.
      return NumberBytes(static_cast<uint32_t>(value.number()));
    case ValueType::kQword:
      return NumberBytes(value.number());
    case ValueType::kBinary:
      return value.bytes();
    case ValueType::kNone:
      break;
  }
  return base::Fail(ErrInvalidParameter);
}

base::Result<Value> DecodeValue(uint32_t type, const std::vector<uint8_t>& data) {
  // `type` comes straight from the registry; a number that matches no case ends at
  // ErrUnexpectedType.
  switch (static_cast<ValueType>(type)) {
    case ValueType::kString:
      return Value::String(TextOf(data));
    case ValueType::kExpandString:
      return Value::ExpandString(TextOf(data));
    case ValueType::kMultiString:
      return Value::Strings(TextsOf(data));
    case ValueType::kDword: {
      auto number = ReadNumber<uint32_t>(data);
      if (!number) return base::Fail(number.error());
      return Value::Dword(static_cast<uint32_t>(*number));
    }
    case ValueType::kQword: {
      auto number = ReadNumber<uint64_t>(data);
      if (!number) return base::Fail(number.error());
      return Value::Qword(*number);
    }
    case ValueType::kBinary:
      return Value::Binary(data);
    case ValueType::kNone:
      break;
  }
  return base::Fail(ErrUnexpectedType);
}

}  // namespace vls::platform
