/*
 * Opens the clipboard with retries and converts its text between UTF-16 units and UTF-8. Reading
 * and writing both go through OpenClipboard, and both close before they look at the result, so an
 * error return leaves nothing open.
 */
#include "agent/internal/session/input/clipboard_text.hpp"

#include <thread>

#include "base/utf16.hpp"

namespace vls::session {

base::Error OpenClipboard(platform::Clipboard& clipboard) {
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // The first attempt comes at once, so ten failures sleep nine times, 180 ms in all.
    if (attempt > 0) std::this_thread::sleep_for(kOpenPause);
    if (clipboard.Open()) return {};
  }
  return ErrClipboardBusy;
}

base::Result<std::string> ReadClipboard(platform::Clipboard& clipboard) {
  if (!clipboard.HasText()) return std::string();
  if (base::Error err = OpenClipboard(clipboard)) return base::Fail(err);
  base::Result<std::optional<std::u16string>> units = clipboard.Text(kMaxClipboardUnits);
  clipboard.Close();
  if (!units) return base::Fail(ErrClipboardUnreadable);
  if (!*units) return std::string();
  return base::DecodeUTF16(**units);
}

base::Error WriteClipboard(platform::Clipboard& clipboard, std::string_view text) {
  if (text.find('\0') != std::string_view::npos) return ErrClipboardNul;
  std::u16string units = base::EncodeUTF16(text);
  // The block must end with a NUL: "x" is handed over as two units.
  units.push_back(u'\0');
  if (base::Error err = OpenClipboard(clipboard)) return err;
  const base::Error err = clipboard.Replace(units);
  clipboard.Close();
  if (!err) return {};
  if (base::Is(err, platform::ErrClipboardAlloc)) return ErrClipboardNoMemory;
  if (base::Is(err, platform::ErrClipboardLock)) return ErrClipboardMemory;
  return ErrClipboardUnchanged;
}

}  // namespace vls::session
