// Texts between the agent (UTF-8) and the wide-character Win32 API (UTF-16 in wchar_t).
#pragma once

#include <string>
#include <string_view>

#include "base/utf16.hpp"

namespace vls::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wchar_t is a UTF-16 unit");

inline std::wstring Wide(std::string_view utf8) {
  const std::u16string text = base::EncodeUTF16(utf8);
  return std::wstring(text.begin(), text.end());
}

inline std::string Narrow(std::wstring_view utf16) {
  return base::DecodeUTF16(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}

}  // namespace vls::platform
