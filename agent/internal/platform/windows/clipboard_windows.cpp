/*
 * Reads and replaces the clipboard's Unicode text through the function table that Desktop()
 * returns. Each function pointer is tested before its call, so a missing function ends in a
 * failure, an empty answer or no action instead of a crash. Text and Replace need the clipboard
 * opened first and closed afterwards; the format query and the sequence number do not.
 */
#include <windows.h>

#include <algorithm>
#include <cstring>

#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"
#include "agent/internal/platform/windows/desktop_functions_windows.hpp"

namespace vls::platform {
namespace {

class WindowsClipboard final : public Clipboard {
 public:
  bool Open() override {
    const DesktopFunctions& f = Desktop();
    return f.OpenClipboard && f.OpenClipboard(nullptr);
  }

  void Close() override {
    const DesktopFunctions& f = Desktop();
    if (f.CloseClipboard) f.CloseClipboard();
  }

  bool HasText() override {
    const DesktopFunctions& f = Desktop();
    return f.IsClipboardFormatAvailable && f.IsClipboardFormatAvailable(CF_UNICODETEXT);
  }

  base::Result<std::optional<std::u16string>> Text(size_t max_units) override {
    const DesktopFunctions& f = Desktop();
    HANDLE data = f.GetClipboardData ? f.GetClipboardData(CF_UNICODETEXT) : nullptr;
    // No text is a success with an empty optional, which callers can tell from the lock error
    // below.
    if (!data) return std::optional<std::u16string>();
    const auto* units = static_cast<const char16_t*>(GlobalLock(data));
    if (!units) return base::Fail(ErrClipboardLock);
    // GlobalSize counts bytes: a 20-byte block with max_units 6 gives min(10, 6) = 6. The scan
    // stops there even if the block has no NUL.
    const size_t limit = std::min(GlobalSize(data) / sizeof(char16_t), max_units);
    size_t n = 0;
    while (n < limit && units[n] != u'\0') ++n;
    std::u16string text(units, n);
    GlobalUnlock(data);
    return std::optional<std::u16string>(std::move(text));
  }

  base::Error Replace(std::u16string_view units) override {
    const DesktopFunctions& f = Desktop();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, units.size() * sizeof(char16_t));
    if (!block) return ErrClipboardAlloc;
    void* memory = GlobalLock(block);
    if (!memory) {
      GlobalFree(block);
      return ErrClipboardLock;
    }
    std::memcpy(memory, units.data(), units.size() * sizeof(char16_t));
    GlobalUnlock(block);
    // The old contents are dropped only after the new block is filled. Until SetClipboardData
    // succeeds the block is still ours to free.
    if (!f.EmptyClipboard || !f.SetClipboardData || !f.EmptyClipboard() ||
        !f.SetClipboardData(CF_UNICODETEXT, block)) {
      GlobalFree(block);
      return ErrClipboardSet;
    }
    // The system owns the block now.
    return {};
  }

  uint32_t SequenceNumber() override {
    const DesktopFunctions& f = Desktop();
    return f.GetClipboardSequenceNumber ? f.GetClipboardSequenceNumber() : 0;
  }
};

}  // namespace

std::shared_ptr<Clipboard> NewWindowsClipboard() { return std::make_shared<WindowsClipboard>(); }

}  // namespace vls::platform
