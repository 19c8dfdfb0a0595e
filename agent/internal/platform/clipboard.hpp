// The clipboard's text, at the level of the Win32 calls: OpenClipboard with no owner window,
// IsClipboardFormatAvailable, GetClipboardData with GlobalLock and GlobalSize, EmptyClipboard,
// SetClipboardData, CloseClipboard and GetClipboardSequenceNumber. Text is CF_UNICODETEXT: UTF-16
// units, the terminating NUL included in what is set.
//
// The clipboard is open for one thread at a time of the whole system: Open fails while anyone
// else has it open; Text, HasText's answer aside, and Replace need it open by the caller.
//
// The Linux backend serves the X CLIPBOARD selection as UTF8_STRING on the display it was made
// for, opened at the first call (no display: every call fails, HasText says no). A window of its
// own, never shown, owns the selection once text is set, and a thread of the backend answers the
// other clients' requests (large texts in INCR chunks). "Open" is the process's: a second Open
// before Close fails, whatever the thread. HasText: the selection has an owner. Text asks the
// owner for UTF8_STRING and waits up to one second: an owner that does not answer, or answers
// no text, gives no data, as a silent owner does on Windows. The sequence number grows by one
// at each of our Replace calls and at each change of the selection's owner by another client
// (XFixes selection events).
//
// Thread safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::platform {

// Replace's failures, one per call that can fail (compared with base::Is).
extern const base::Error ErrClipboardAlloc;  // GlobalAlloc
extern const base::Error ErrClipboardLock;   // GlobalLock
extern const base::Error ErrClipboardSet;    // SetClipboardData (or EmptyClipboard)

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // OpenClipboard(NULL): false when someone has it open.
  virtual bool Open() = 0;
  // CloseClipboard.
  virtual void Close() = 0;
  // IsClipboardFormatAvailable(CF_UNICODETEXT); the clipboard need not be open.
  virtual bool HasText() = 0;
  // GetClipboardData(CF_UNICODETEXT), its block locked and read up to its first NUL and at most
  // min(GlobalSize / 2, max_units) units, then unlocked. None when there is no such data;
  // ErrClipboardLock when the block cannot be locked.
  virtual base::Result<std::optional<std::u16string>> Text(size_t max_units) = 0;
  // A movable block (GlobalAlloc) of `units`, which end with their NUL, locked and filled, then
  // EmptyClipboard and SetClipboardData(CF_UNICODETEXT) with it. The error of the step that
  // failed; the block is then freed.
  virtual base::Error Replace(std::u16string_view units) = 0;
  // GetClipboardSequenceNumber.
  virtual uint32_t SequenceNumber() = 0;
};

}  // namespace vls::platform
