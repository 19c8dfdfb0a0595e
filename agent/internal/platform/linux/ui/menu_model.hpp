// A popup menu's items and the choice among them: the highlight moved by the keys (skipping
// separators, wrapping) or by the pointer, the layout of the items given a measuring function,
// the item under a point, and where the menu goes so that it stays on the screen. Pure.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

struct MenuItem {
  std::uintptr_t id = 0;
  std::string text;
  bool separator = false;
};

class MenuModel {
 public:
  void Append(MenuItem item) { items_.push_back(std::move(item)); }
  const std::vector<MenuItem>& Items() const { return items_; }

  // SetMenuDefaultItem by command: whether an item has that id.
  bool SetDefault(std::uintptr_t id);
  std::optional<std::size_t> DefaultIndex() const { return default_; }

  // The highlighted item, none at first.
  std::optional<std::size_t> Highlight() const { return highlight_; }
  // Under the pointer: an item (a separator or none clears the highlight).
  void HighlightAt(std::optional<std::size_t> index);
  // Down and Up: the next or previous item that is not a separator, wrapping; from none, the
  // first or the last.
  void Down();
  void Up();
  // Enter: the highlighted item's id, none without one.
  std::optional<std::uintptr_t> Chosen() const;

 private:
  void Step(bool forward);

  std::vector<MenuItem> items_;
  std::optional<std::size_t> default_;
  std::optional<std::size_t> highlight_;
};

// The size of an item's text drawn on one line, in the bold font for the default item.
using MeasureMenuText = std::function<WinPoint(const std::string& text, bool bold)>;

struct MenuLayout {
  std::int32_t width = 0;  // the whole popup, border included
  std::int32_t height = 0;
  std::vector<WinRect> items;  // each item's rectangle in the popup, separators included
  std::int32_t text_left = 0;  // the text's offset from an item's left edge
};

// The items stacked in a column as wide as the widest text plus its margins, every length
// scaled by dpi / 96.
MenuLayout LayoutMenu(const MenuModel& menu, const MeasureMenuText& measure, int dpi);

// The item (not a separator) under `p` (popup coordinates), none elsewhere.
std::optional<std::size_t> ItemAt(const MenuModel& menu, const MenuLayout& layout, WinPoint p);

// The popup's top-left corner for TrackPopupMenu's (x, y) and flags: left-aligned at x, its
// top at y (its bottom with TPM_BOTTOMALIGN); flipped to the other side of the point where
// it would leave `screen`, then moved back inside it.
WinPoint PlaceMenu(std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height,
                   std::uint32_t flags, const WinRect& screen);

}  // namespace vls::platform
