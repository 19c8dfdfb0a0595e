// The system's OEM code page, the one console programs write their output in when they were not
// told otherwise (CP_OEMCP of MultiByteToWideChar).
//
// The Windows backend asks GetOEMCP and converts with MultiByteToWideChar(CP_OEMCP, 0, ...)
// (first for the length, then for the text). The Linux backend reads the number from the
// registry stand-in, HKLM "SYSTEM\CurrentControlSet\Control\Nls\CodePage" value "OEMCP" (REG_SZ,
// as Windows keeps it, e.g. "850"), afresh on every call, and 850 (the code page of a French
// Windows) when the value is absent or not a number; it converts through iconv ("CP<n>", 65001
// as UTF-8).
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::platform {

// The OEM code page of a French Windows, and the Linux backend's default.
inline constexpr uint32_t kDefaultOemCodePage = 850;

class CodePages {
 public:
  virtual ~CodePages() = default;

  // The number of the OEM code page (GetOEMCP): 850, 437, 866...
  virtual uint32_t OemCodePage() const = 0;

  // `bytes` read in the OEM code page, as UTF-16. Like MultiByteToWideChar without
  // MB_ERR_INVALID_CHARS, a byte sequence that the code page does not define becomes U+FFFD
  // rather than a failure. An empty input gives an empty string and no error. An error
  // (a SystemError) when the conversion itself cannot be made: a code page the system does not
  // know is ERROR_INVALID_PARAMETER (ErrInvalidParameter), as MultiByteToWideChar reports it.
  virtual base::Result<std::u16string> OemToUtf16(std::string_view bytes) const = 0;
};

}  // namespace vls::platform
