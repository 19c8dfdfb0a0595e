/*
 * Checks the kit's text drawing, measuring and clipping through the calls a fake system logs and
 * the values the kit returns. Each test or table case builds its own FakeKit, so no selected font
 * or open DC carries over. Setup comes first, then the log is cleared, then the kit is called: the
 * expected lists would otherwise also have to name the setup's calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/winui/kit_for_tests.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(TextTest, DrawsWithTheFontColourAndNoPrefix) {
  FakeKit f;
  const Font font = f.kit.NewFont(96, "Segoe UI", 400, 10);
  const platform::Hdc dc = f.ui.GetDC(platform::Hwnd{});
  f.gdi.Log().ClearCalls();
  f.kit.Text(dc, font, "Oui & Non", WithAlpha(Hex(0x112233), 0), kTextCenter | kTextVCenter,
             Rect{10.9, 20.2, 100.5, 30.99});

  // The far edges are summed before they are truncated: 10.9 + 100.5 gives 111 and 20.2 + 30.99
  // gives 51, where cutting the sizes first would give 110 and 50. The flags are 0x1 | 0x4 from
  // the caller and 0x800 for no prefix.
  EXPECT_THAT(f.Calls(), ElementsAre("SelectFont " + H(dc) + " " + H(font.H),
                                     "SetTextColor " + H(dc) + " 0x332211",  // alpha ignored
                                     "DrawText " + H(dc) + " \"Oui & Non\" (10,20,111,51) 0x805"));
  ASSERT_EQ(f.gdi.Texts().size(), 1u);
  EXPECT_EQ(f.gdi.Texts()[0].Font, font.H);
  EXPECT_EQ(f.gdi.SelectedFont(dc), font.H);  // not restored
}

TEST(TextTest, EmptyTextsAndTextsCutAtANul) {
  struct Case {
    // Texts holding a NUL are built with an explicit length, as a plain literal would already end
    // at the NUL.
    std::string text;
    std::string drawn;  // empty: nothing at all
  } cases[] = {
      {"", ""},
      {std::string("\0abc", 4), ""},
      {std::string("ab\0cd", 5), "ab"},
      {"Terminer", "Terminer"},
  };
  for (const Case& k : cases) {
    FakeKit f;
    const platform::Hdc dc = f.ui.GetDC(platform::Hwnd{});
    f.gdi.Log().ClearCalls();
    f.kit.Text(dc, Font{}, k.text, Ink, kTextLeft, Rect{0, 0, 100, 20});
    if (k.drawn.empty()) {
      EXPECT_THAT(f.Calls(), IsEmpty());
    } else {
      ASSERT_EQ(f.gdi.Texts().size(), 1u);
      EXPECT_EQ(f.gdi.Texts()[0].Text, k.drawn);
    }
  }
}

TEST(TextSizeTest, OneLineOrWrapped) {
  // The fake's text: 7 px per unit, lines of |height| + 3 = 16 px for 10 pt at 96 DPI.
  const std::string sentence = "Votre technicien peut voir votre écran et prendre la main";
  struct Case {
    std::string text;
    int max_width;
    // The width is that of the widest line: 200 px hold 28 units of 7 px, so the sentence's
    // longest line of 26 units gives 182, and three lines of 16 give 48.
    TextExtent want;
  } cases[] = {
      {"Terminer", 0, {56, 16}},
      {"Terminer", -5, {56, 16}},
      {"a\nb", 0, {21, 16}},                // a single line whatever it holds
      {sentence, 200, {182, 48}},           // lines of 26, 25 and 4 units
      {"Oui & Non", 0, {63, 16}},           // the ampersand is measured as itself
      {"Incompréhensible", 70, {112, 16}},  // one word wider than the line
      {std::string("ab\0cdef", 7), 0, {14, 16}},
      {"", 0, {0, 0}},
      {"", 200, {0, 0}},
      {std::string("\0x", 2), 0, {0, 0}},
  };
  for (const Case& k : cases) {
    FakeKit f;
    const Font font = f.kit.NewFont(96, "Segoe UI", 400, 10);
    f.gdi.Log().ClearCalls();
    EXPECT_EQ(f.kit.TextSize(font, k.text, k.max_width), k.want) << k.text << " " << k.max_width;
    // The screen DC is released again, and a text that is only measured is not recorded as drawn.
    EXPECT_EQ(f.gdi.OpenWindowDcs(), 0);
    EXPECT_TRUE(f.gdi.Texts().empty());
    if (k.want == TextExtent{}) {
      EXPECT_THAT(f.Calls(), IsEmpty()) << "no DC touched";
    }
  }
}

TEST(TextSizeTest, MeasuresOnTheScreenDcAndRestoresItsFont) {
  FakeKit f;
  const Font font = f.kit.NewFont(96, "Segoe UI", 400, 10);
  f.gdi.Log().ClearCalls();
  (void)f.kit.TextSize(font, "Terminer", 0);
  (void)f.kit.TextSize(font, "Terminer", 200);
  const std::vector<std::string> calls = f.Calls();
  // Five calls for each measurement, so the second one's DrawText is at 5 + 2 = 7.
  ASSERT_EQ(calls.size(), 10u);
  EXPECT_EQ(calls[0], "GetDC 0");
  EXPECT_THAT(calls[1], ::testing::EndsWith(" " + H(font.H)));
  EXPECT_THAT(calls[2], ::testing::EndsWith("\"Terminer\" (0,0,0,0) 0xC20"));  // single line
  EXPECT_THAT(calls[3], ::testing::StartsWith("SelectFont "));
  EXPECT_THAT(calls[4], ::testing::StartsWith("ReleaseDC 0 "));
  EXPECT_THAT(calls[7], ::testing::EndsWith("\"Terminer\" (0,0,200,0) 0xC10"));  // word break
}

TEST(ClipTest, SavesIntersectsTheTruncatedRectAndRestores) {
  FakeKit f;
  const platform::Hdc dc = f.ui.GetDC(platform::Hwnd{});
  f.gdi.Log().ClearCalls();
  const std::function<void()> restore = f.kit.Clip(dc, Rect{10.7, 5.2, 20.5, 10.9});
  EXPECT_THAT(f.Calls(),
              ElementsAre("SaveDC " + H(dc), "IntersectClipRect " + H(dc) + " 10 5 31 16"));
  // The clip lasts until this call: dropping the returned function without calling it restores
  // nothing.
  restore();
  EXPECT_EQ(f.Calls().back(), "RestoreDC " + H(dc) + " 1");
}

}  // namespace
}  // namespace vls::winui
