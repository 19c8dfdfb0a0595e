/*
 * Checks the message box layout as plain arithmetic, with lambdas standing in for text measuring.
 * Each lambda returns a fixed size whatever width it is offered, so the expected rectangles follow
 * from that size and the layout's lengths. Two tests also record the offered width, to check the
 * wrapping limit.
 */
#include "agent/internal/platform/linux/ui/message_box_layout.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

TEST(MessageBoxLayoutTest, FlagsGiveTheIconButtonsAndAnswers) {
  struct Case {
    std::uint32_t flags;
    BoxIcon icon;
    std::vector<std::string> labels;
    std::optional<int> escape;
    int enter_at_first;
  } cases[] = {
      {kMbOk | kMbIconError, BoxIcon::kError, {"OK"}, kIdOk, kIdOk},
      {kMbOk | kMbIconInformation, BoxIcon::kInformation, {"OK"}, kIdOk, kIdOk},
      {kMbIconInformation | kMbSetForeground, BoxIcon::kInformation, {"OK"}, kIdOk, kIdOk},
      {kMbYesNo | kMbIconWarning, BoxIcon::kWarning, {"Oui", "Non"}, std::nullopt, kIdYes},
      {kMbOk, BoxIcon::kNone, {"OK"}, kIdOk, kIdOk},
  };
  for (const Case& c : cases) {
    // The text size is arbitrary here, as the cases look at flags and answers, not positions.
    const MessageBoxLayout box = LayoutMessageBox(
        c.flags,
        [](std::int32_t) {
          return WinPoint{100, 16};
        },
        96);
    EXPECT_EQ(box.icon, c.icon) << c.flags;
    std::vector<std::string> labels;
    for (const BoxButton& b : box.buttons) labels.push_back(b.label);
    EXPECT_EQ(labels, c.labels) << c.flags;
    EXPECT_EQ(box.escape_answer, c.escape) << c.flags;
    // With no focus given, Enter must fall back to the first button.
    EXPECT_EQ(EnterAnswer(box, std::nullopt), c.enter_at_first) << c.flags;
  }
}

TEST(MessageBoxLayoutTest, EnterAnswersTheFocusedButton) {
  const MessageBoxLayout box = LayoutMessageBox(
      kMbYesNo | kMbIconWarning,
      [](std::int32_t) {
        return WinPoint{100, 16};
      },
      96);
  EXPECT_EQ(EnterAnswer(box, 0), kIdYes);
  EXPECT_EQ(EnterAnswer(box, 1), kIdNo);
  // 5 is past the two buttons, so the first one answers.
  EXPECT_EQ(EnterAnswer(box, 5), kIdYes);
}

TEST(MessageBoxLayoutTest, TheTextSitsBesideTheIconAndTheButtonsBelowAtTheRight) {
  std::int32_t asked = 0;
  const MessageBoxLayout box = LayoutMessageBox(
      kMbYesNo | kMbIconWarning,
      [&](std::int32_t max_width) {
        asked = max_width;
        return WinPoint{300, 48};
      },
      96);
  // The full text limit is offered; the icon's width is not taken off it.
  EXPECT_EQ(asked, 420);
  EXPECT_EQ(box.icon_rect, (WinRect{12, 12, 44, 44}));
  // The text starts after margin, icon and gap, 12 + 32 + 12 = 56. It is taller than the icon, so
  // it stays at the top margin.
  EXPECT_EQ(box.text_rect, (WinRect{56, 12, 356, 60}));
  EXPECT_EQ(box.width, 368);
  // The band starts at 12 + 48 + 12 = 72 and holds a button of 26 between two margins, ending at
  // 122.
  EXPECT_EQ(box.band, (WinRect{0, 72, 368, 122}));
  EXPECT_EQ(box.height, 122);
  ASSERT_EQ(box.buttons.size(), 2u);
  // The last button ends at 368 - 12 = 356; the first lies 88 + 8 = 96 further left.
  EXPECT_EQ(box.buttons[1].rect, (WinRect{268, 84, 356, 110}));
  EXPECT_EQ(box.buttons[0].rect, (WinRect{172, 84, 260, 110}));
}

TEST(MessageBoxLayoutTest, AShortTextIsCentredOnTheIconAndTheBoxHasAMinimumWidth) {
  const MessageBoxLayout box = LayoutMessageBox(
      kMbOk | kMbIconInformation,
      [](std::int32_t) {
        return WinPoint{40, 16};
      },
      96);
  // The 16 high text is moved down by (32 - 16) / 2 = 8 from the margin.
  EXPECT_EQ(box.text_rect, (WinRect{56, 20, 96, 36}));
  // The text needs 108 and the button 112, so the minimum decides.
  EXPECT_EQ(box.width, 200);
  EXPECT_EQ(box.buttons[0].rect.Right, 188);
  const MessageBoxLayout plain = LayoutMessageBox(
      kMbOk,
      [](std::int32_t) {
        return WinPoint{40, 16};
      },
      96);
  EXPECT_EQ(plain.icon_rect, WinRect{});
  // Without an icon the text starts at the margin, with no gap and no centring.
  EXPECT_EQ(plain.text_rect, (WinRect{12, 12, 52, 28}));
}

TEST(MessageBoxLayoutTest, LengthsScaleWithTheDpi) {
  std::int32_t asked = 0;
  const MessageBoxLayout box = LayoutMessageBox(
      kMbOk | kMbIconError,
      [&](std::int32_t max_width) {
        asked = max_width;
        return WinPoint{60, 24};
      },
      144);
  // 144 DPI is one and a half times 96, so 420 becomes 630.
  EXPECT_EQ(asked, 630);
  EXPECT_EQ(box.icon_rect, (WinRect{18, 18, 66, 66}));
  EXPECT_EQ(box.buttons[0].rect.Height(), 39);
  // The scaled minimum of 200 decides here too; text and button need less.
  EXPECT_EQ(box.width, 300);
}

}  // namespace
}  // namespace vls::platform
