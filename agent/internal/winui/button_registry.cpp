/*
 * Ties button records to a window's messages through one lookup by window handle, where a miss
 * leaves the message to other handling. Filter writes the hover flag and invalidates the button,
 * and Draw reads the flag at the next repaint.
 */
#include "agent/internal/winui/button_registry.hpp"

namespace vls::winui {

// Stores b's address under its current handle, so b.Hwnd must be set before and b must not move
// afterwards.
void Buttons::Add(Button& b) { list[b.Hwnd] = &b; }

Button* Buttons::Get(platform::Hwnd hwnd) const {
  auto it = list.find(hwnd);
  return it == list.end() ? nullptr : it->second;
}

void Buttons::InvalidateAll(Kit& kit) const {
  for (const auto& [hwnd, button] : list) kit.Invalidate(hwnd);
}

void Buttons::Filter(Kit& kit, const Msg& msg) {
  Button* b = Get(msg.Hwnd);
  if (!b) return;
  // A leave request serves one leave, so the flag limits it to one per entry.
  if (msg.Message == platform::kWmMouseMove && !b->hover) {
    b->hover = true;
    platform::TrackMouseEvent leave{.Flags = platform::kTmeLeave, .Hwnd = b->Hwnd, .HoverTime = 0};
    (void)kit.ui().TrackMouseEvent(leave);
    kit.Invalidate(b->Hwnd);
  } else if (msg.Message == platform::kWmMouseLeave) {
    b->hover = false;
    kit.Invalidate(b->Hwnd);
  }
}

bool Buttons::SetCursor(Kit& kit, platform::Hwnd hwnd) const {
  if (!Get(hwnd) || !kit.Enabled(hwnd)) return false;
  kit.HandCursor();
  return true;
}

bool Buttons::Draw(Kit& kit, const platform::DrawItemStruct& item, Color background,
                   const Font& font, double s) const {
  const Button* b = Get(item.HwndItem);
  if (!b) return false;
  const ButtonState state = ButtonState::FromItemState(item.ItemState, b->hover);
  ButtonCaption caption;
  kit.render(
      item.Hdc, item.RcItem.Left, item.RcItem.Top, item.RcItem.Width(), item.RcItem.Height(),
      background, [&](Canvas& c) { caption = PaintButton(c, *b, state, s); },
      [&](platform::Hdc mem) {
        // Uses the caption set by the paint callback, which must therefore have run first.
        kit.Text(mem, b->Font ? *b->Font : font, b->Text, caption.TextColor, caption.Format,
                 caption.TextRect);
      });
  return true;
}

}  // namespace vls::winui
