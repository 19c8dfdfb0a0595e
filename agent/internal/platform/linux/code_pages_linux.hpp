// The Linux backend of the OEM code page (see code_pages.hpp): the number from the registry
// stand-in, the conversion through iconv.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/platform/code_pages.hpp"
#include "agent/internal/platform/registry.hpp"
#include "base/result.hpp"

namespace vls::platform {

// Where Windows keeps the machine's code pages (HKLM), and the value of the OEM one.
inline constexpr std::string_view kCodePageKeyPath =
    "SYSTEM\\CurrentControlSet\\Control\\Nls\\CodePage";
inline constexpr std::string_view kOemCodePageValue = "OEMCP";

// Reads the OEM code page from `registry` on every call.
std::shared_ptr<CodePages> NewLinuxCodePages(std::shared_ptr<Registry> registry);

// `bytes` in code page `code_page`, as UTF-16, through iconv ("CP<n>"; 65001 is UTF-8). Bytes the
// code page does not define become U+FFFD. ErrInvalidParameter for a code page iconv does not
// know.
base::Result<std::u16string> ConvertCodePageToUtf16(uint32_t code_page, std::string_view bytes);

}  // namespace vls::platform
