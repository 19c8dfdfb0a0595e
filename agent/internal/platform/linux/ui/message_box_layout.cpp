/*
 * Computes a message box's geometry and answers from its flags, a text measuring callback and the
 * DPI. LayoutMessageBox picks the icon and buttons first, because the icon shifts the text and the
 * button count sets a least width. It then measures the text, derives the box and its band, and
 * places the buttons from the right edge. EnterAnswer reads the finished layout.
 */
#include "agent/internal/platform/linux/ui/message_box_layout.hpp"

#include <algorithm>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

// Lengths at 96 DPI.
constexpr std::int32_t kMargin = 12;
constexpr std::int32_t kIconSize = 32;
constexpr std::int32_t kIconGap = 12;  // between the icon and the text
constexpr std::int32_t kTextMaxWidth = 420;
constexpr std::int32_t kButtonWidth = 88;
constexpr std::int32_t kButtonHeight = 26;
constexpr std::int32_t kButtonGap = 8;
constexpr std::int32_t kMinimumWidth = 200;

constexpr std::uint32_t kIconMask = 0xF0;
constexpr std::uint32_t kButtonsMask = 0xF;

// Rounds to the nearest pixel: 26 at 120 DPI is 32.5 and becomes 33.
std::int32_t Scale(std::int32_t v, int dpi) { return (v * dpi + 48) / 96; }

}  // namespace

BoxIcon BoxIconOf(std::uint32_t flags) {
  // The masked bits are compared as one value, so other flags such as kMbSetForeground have no
  // effect.
  switch (flags & kIconMask) {
    case kMbIconError:
      return BoxIcon::kError;
    case kMbIconWarning:
      return BoxIcon::kWarning;
    case kMbIconInformation:
      return BoxIcon::kInformation;
    default:
      return BoxIcon::kNone;
  }
}

MessageBoxLayout LayoutMessageBox(std::uint32_t flags, const MeasureBoxText& measure, int dpi) {
  MessageBoxLayout box;
  const std::int32_t margin = Scale(kMargin, dpi);
  box.icon = BoxIconOf(flags);
  if ((flags & kButtonsMask) == kMbYesNo) {
    box.buttons = {{.label = "Oui", .answer = kIdYes}, {.label = "Non", .answer = kIdNo}};
  } else {
    // Any button value other than kMbYesNo gives an OK box.
    box.buttons = {{.label = "OK", .answer = kIdOk}};
    box.escape_answer = kIdOk;
  }

  std::int32_t text_left = margin;
  std::int32_t content_height = 0;
  if (box.icon != BoxIcon::kNone) {
    const std::int32_t icon = Scale(kIconSize, dpi);
    box.icon_rect = {margin, margin, margin + icon, margin + icon};
    text_left += icon + Scale(kIconGap, dpi);
    content_height = icon;
  }
  // The limit is for the text alone; with an icon the box can reach 12 + 32 + 12 + 420 + 12 = 488
  // at 96 DPI.
  const WinPoint text = measure(Scale(kTextMaxWidth, dpi));
  // A text shorter than the icon is centred beside it.
  const std::int32_t text_top = margin + std::max(0, (content_height - text.Y) / 2);
  box.text_rect = {text_left, text_top, text_left + text.X, text_top + text.Y};
  content_height = std::max(content_height, text.Y);

  const std::int32_t button_w = Scale(kButtonWidth, dpi);
  const std::int32_t button_h = Scale(kButtonHeight, dpi);
  const std::int32_t gap = Scale(kButtonGap, dpi);
  const auto count = static_cast<std::int32_t>(box.buttons.size());
  // Gaps lie between buttons only: two take 2 * 88 + 8 = 184, one takes 88.
  const std::int32_t buttons_width = count * button_w + (count - 1) * gap;

  box.width = std::max(
      {box.text_rect.Right + margin, buttons_width + 2 * margin, Scale(kMinimumWidth, dpi)});
  const std::int32_t band_top = margin + content_height + margin;
  box.height = band_top + margin + button_h + margin;
  box.band = {0, band_top, box.width, box.height};
  // In a box 368 wide, two buttons start at 368 - 12 - 184 = 172 and end one margin from the
  // right.
  std::int32_t x = box.width - margin - buttons_width;
  for (BoxButton& b : box.buttons) {
    b.rect = {x, band_top + margin, x + button_w, band_top + margin + button_h};
    x += button_w + gap;
  }
  return box;
}

int EnterAnswer(const MessageBoxLayout& layout, std::optional<std::size_t> focus) {
  if (layout.buttons.empty()) return 0;
  // A focus index past the buttons counts as no focus.
  if (!focus || *focus >= layout.buttons.size()) return layout.buttons.front().answer;
  return layout.buttons[*focus].answer;
}

}  // namespace vls::platform
