/*
 * Keeps menu entries with at most one default and one highlight, both held as indexes, and turns
 * the entries into rectangles. LayoutMenu measures and stacks them, ItemAt maps a popup point back
 * to an index through those rectangles, and that result has the form HighlightAt takes. ItemAt
 * uses one index for both the layout and the menu, so the two must belong together. PlaceMenu
 * needs nothing but sizes.
 */
#include "agent/internal/platform/linux/ui/menu_model.hpp"

#include <algorithm>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// Lengths at 96 DPI.
constexpr std::int32_t kBorder = 3;
constexpr std::int32_t kTextLeft = 28;    // room for a check mark, as Windows leaves it
constexpr std::int32_t kTextRight = 28;   // room for a shortcut or a submenu arrow
constexpr std::int32_t kItemPadding = 8;  // above and below the text together
constexpr std::int32_t kSeparatorHeight = 9;

// Adding half of 96 rounds a positive length to the nearest pixel: 9 at 144 DPI is (1296 + 48) /
// 96 = 14.
std::int32_t Scale(std::int32_t v, int dpi) { return (v * dpi + 48) / 96; }

}  // namespace

bool MenuModel::SetDefault(std::uintptr_t id) {
  for (std::size_t i = 0; i < items_.size(); ++i) {
    if (!items_[i].separator && items_[i].id == id) {
      default_ = i;
      return true;
    }
  }
  // An unknown id leaves the earlier default in place.
  return false;
}

void MenuModel::HighlightAt(std::optional<std::size_t> index) {
  // A stored highlight is thus an index of a real item, which lets Chosen use it unchecked.
  if (index && (*index >= items_.size() || items_[*index].separator)) index.reset();
  highlight_ = index;
}

void MenuModel::Step(bool forward) {
  const std::size_t n = items_.size();
  if (n == 0) return;
  // With no highlight the walk starts one place before its target: of 4 items, forward starts at 3
  // and lands on 0.
  std::size_t i = highlight_ ? *highlight_ : (forward ? n - 1 : 0);
  // At most n steps, so a menu of separators ends the walk with the highlight unchanged.
  for (std::size_t step = 0; step < n; ++step) {
    // Adding n first keeps the unsigned index from going below zero.
    i = forward ? (i + 1) % n : (i + n - 1) % n;
    if (!items_[i].separator) {
      highlight_ = i;
      return;
    }
  }
}

void MenuModel::Down() { Step(true); }
void MenuModel::Up() { Step(false); }

std::optional<std::uintptr_t> MenuModel::Chosen() const {
  if (!highlight_) return std::nullopt;
  return items_[*highlight_].id;
}

MenuLayout LayoutMenu(const MenuModel& menu, const MeasureMenuText& measure, int dpi) {
  const std::int32_t border = Scale(kBorder, dpi);
  MenuLayout layout;
  layout.text_left = Scale(kTextLeft, dpi);
  std::int32_t widest = 0;
  std::int32_t y = border;
  const auto& items = menu.Items();
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::int32_t h = Scale(kSeparatorHeight, dpi);
    if (!items[i].separator) {
      const WinPoint size = measure(items[i].text, menu.DefaultIndex() == i);
      widest = std::max(widest, size.X);
      h = size.Y + Scale(kItemPadding, dpi);
    }
    // The right edge waits for the widest text, known after the loop.
    layout.items.push_back({border, y, 0, y + h});
    y += h;
  }
  const std::int32_t item_width = layout.text_left + widest + Scale(kTextRight, dpi);
  for (WinRect& r : layout.items) r.Right = border + item_width;
  layout.width = item_width + 2 * border;
  layout.height = y + border;
  return layout;
}

std::optional<std::size_t> ItemAt(const MenuModel& menu, const MenuLayout& layout, WinPoint p) {
  for (std::size_t i = 0; i < layout.items.size(); ++i) {
    const WinRect& r = layout.items[i];
    // Right and bottom edges are excluded, so a shared edge belongs to the lower item.
    if (p.X >= r.Left && p.X < r.Right && p.Y >= r.Top && p.Y < r.Bottom) {
      if (menu.Items()[i].separator) return std::nullopt;
      return i;
    }
  }
  return std::nullopt;
}

WinPoint PlaceMenu(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   std::uint32_t flags, const WinRect& screen) {
  WinPoint p{x, (flags & kTpmBottomAlign) ? y - height : y};
  if (p.X + width > screen.Right) p.X = x - width;
  if (p.Y + height > screen.Bottom) p.Y = y - height;
  // Bottom-aligned at y 50 with height 200, the top would be -150, so the popup hangs below the
  // point instead.
  if (p.Y < screen.Top && (flags & kTpmBottomAlign)) p.Y = y;
  // The left edge wins when the popup is wider than the screen.
  p.X = std::max(screen.Left, std::min(p.X, screen.Right - width));
  p.Y = std::max(screen.Top, std::min(p.Y, screen.Bottom - height));
  return p;
}

}  // namespace vls::platform
