/*
 * Answers the messages the kit's windows have in common, from the settings in CommonMessages. A
 * value is the message's result, and 0 is one too; no value means the message is left to the
 * caller.
 */
#include "agent/internal/winui/window_messages.hpp"

namespace vls::winui {
namespace {

// The owned buttons are asked first. Clickable areas count only when the cursor is over the window
// itself, not over a child, and are tested in client coordinates.
bool SetCursorFor(Kit& kit, const CommonMessages& common, platform::Hwnd hwnd,
                  platform::Hwnd under_cursor) {
  if (common.OwnButtons && common.OwnButtons->SetCursor(kit, under_cursor)) return true;
  if (!common.Clickable || under_cursor != hwnd) return false;
  const platform::WinPoint at = kit.ui().ScreenToClient(hwnd, kit.ui().GetCursorPos());
  if (!common.Clickable(at)) return false;
  kit.HandCursor();
  return true;
}

}  // namespace

std::optional<platform::LResult> HandleCommonMessage(Kit& kit, CommonMessages& common,
                                                     platform::Hwnd hwnd, std::uint32_t message,
                                                     platform::WParam w, platform::LParam l) {
  switch (message) {
    case platform::kWmPaint:
      kit.Paint(hwnd, common.Background, common.Shapes, common.Texts);
      return 0;
    case platform::kWmEraseBkgnd:
      // Tells the system the background is done; WM_PAINT gets the background colour instead.
      return 1;
    case platform::kWmSetCursor:
      if (SetCursorFor(kit, common, hwnd, platform::HandleOf<platform::Hwnd>(w))) return 1;
      return std::nullopt;
    case platform::kWmDrawItem: {
      const auto* item = reinterpret_cast<const platform::DrawItemStruct*>(l);
      const Font font = common.ButtonFont ? *common.ButtonFont : Font{};
      if (item && common.OwnButtons &&
          common.OwnButtons->Draw(kit, *item, common.ButtonBackground, font, common.Scale)) {
        return 1;
      }
      return std::nullopt;
    }
    case platform::kWmCtlColorEdit:
      // The result is the brush the system fills the control's background with.
      return platform::AsLResult(kit.EditColors(platform::HandleOf<platform::Hdc>(w),
                                                common.EditBackground, common.EditText));
    // Read-only and disabled edit controls send this message too, hence the read-only colours.
    case platform::kWmCtlColorStatic:
      return platform::AsLResult(kit.EditColors(platform::HandleOf<platform::Hdc>(w),
                                                common.ReadOnlyBackground, common.ReadOnlyText));
    case platform::kWmNcDestroy:
      for (Font* font : common.Fonts) font->Close();
      // The fonts are closed at the window's last message, when its children are gone; default
      // handling still follows.
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace vls::winui
