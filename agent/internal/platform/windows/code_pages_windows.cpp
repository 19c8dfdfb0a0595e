/*
 * Converts text in the system's OEM code page to UTF-16 with two calls of MultiByteToWideChar: the
 * first measures, the second fills a string of that size. The class holds no state.
 */
#include "agent/internal/platform/windows/code_pages_windows.hpp"

#include <windows.h>

#include <climits>
#include <memory>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

class WindowsCodePages final : public CodePages {
 public:
  uint32_t OemCodePage() const override { return GetOEMCP(); }

  base::Result<std::u16string> OemToUtf16(std::string_view bytes) const override {
    // MultiByteToWideChar rejects a length of 0, so empty input is answered here.
    if (bytes.empty()) return std::u16string();
    if (bytes.size() > INT_MAX) return base::Fail(ErrInvalidParameter);
    // The API takes an int, hence the check above. An explicit length means no terminating NUL is
    // needed or counted.
    const int length = static_cast<int>(bytes.size());
    // Without MB_ERR_INVALID_CHARS: a byte the code page does not define is no failure.
    const int units = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length, nullptr, 0);
    if (units == 0) return base::Fail(FromLastError("MultiByteToWideChar"));
    std::u16string text(static_cast<size_t>(units), u'\0');
    // wchar_t is 16 bits wide on Windows, so the string's buffer can be passed as it is.
    const int written = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), length,
                                            reinterpret_cast<wchar_t*>(text.data()), units);
    if (written == 0) return base::Fail(FromLastError("MultiByteToWideChar"));
    text.resize(static_cast<size_t>(written));
    return text;
  }
};

}  // namespace

std::shared_ptr<CodePages> NewWindowsCodePages() { return std::make_shared<WindowsCodePages>(); }

}  // namespace vls::platform
