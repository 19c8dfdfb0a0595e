// A font of a window: the system's handle and the height of its text lines. Made by
// Kit::NewFont and owned by the window that made it, which closes it when it is destroyed
// (WM_NCDESTROY). A copy shares the handle: only the owner closes it.
#pragma once

#include "agent/internal/platform/gdi.hpp"

namespace vls::winui {

struct Font {
  platform::Hfont H{};  // none when the system could not make it: GDI then uses its own font
  int Height = 0;       // the cell height in pixels (tmHeight)

  // Deletes the handle and sets H to none; nothing when H is already none.
  void Close();

  platform::Gdi* gdi = nullptr;  // where H was made
};

}  // namespace vls::winui
