// The clipboard's text for the session services: read and written as CF_UNICODETEXT through
// the Clipboard facility, with the French errors the technician sees.
//
// Each operation keeps the clipboard open only for its own duration, on its own thread, and
// closes it on every way out of a successful open.
//
// Thread safety: any thread (the clipboard itself is open for one at a time).
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "agent/internal/platform/clipboard.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::session {

inline const base::Error ErrClipboardBusy = base::New("presse-papiers occupé");
inline const base::Error ErrClipboardUnreadable = base::New("presse-papiers illisible");
inline const base::Error ErrClipboardNoMemory = base::New("mémoire insuffisante");
inline const base::Error ErrClipboardMemory = base::New("mémoire inaccessible");
inline const base::Error ErrClipboardUnchanged = base::New("presse-papiers non modifié");
// A text holding a NUL cannot be a clipboard text.
inline const base::Error ErrClipboardNul = base::New("texte avec un caractère nul");

// The most UTF-16 units read from the clipboard (2 MiB).
inline constexpr std::size_t kMaxClipboardUnits = 1048576;
inline constexpr int kOpenAttempts = 10;
inline constexpr std::chrono::milliseconds kOpenPause{20};

// Opens the clipboard: up to 10 attempts 20 ms apart, then ErrClipboardBusy.
base::Error OpenClipboard(platform::Clipboard& clipboard);

// The clipboard's text (UTF-8; unpaired surrogates as U+FFFD): the empty text when it holds
// none; ErrClipboardBusy, or ErrClipboardUnreadable when its data cannot be locked.
base::Result<std::string> ReadClipboard(platform::Clipboard& clipboard);

// Replaces the clipboard's content with `text`: ErrClipboardNul for a text with a NUL, the
// open's error, ErrClipboardNoMemory, ErrClipboardMemory or ErrClipboardUnchanged.
base::Error WriteClipboard(platform::Clipboard& clipboard, std::string_view text);

}  // namespace vls::session
