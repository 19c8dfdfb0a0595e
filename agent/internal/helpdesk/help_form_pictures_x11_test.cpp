// The help form's two pages as the X server shows them, at 96 and 144 DPI, compared with the
// reference pictures of testdata/ (VLS_REWRITE_REFERENCE_IMAGES=1 rewrites them).
#ifdef __linux__

#include <gtest/gtest.h>

#include "agent/internal/helpdesk/form_on_x11_for_tests.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

// Where the form draws text (96-DPI units), grown by 2 px once scaled: glyph edges may move by
// a few levels between FreeType builds there.
std::vector<winui::Rect> TextAreas(const HelpForm& form, const TabRects& tabs) {
  std::vector<winui::Rect> units = {
      {24, 16, 220, 24},                         // the header's wordmark
      {24, 44, 260, 18},   {300, 22, 236, 28},   // header line, device pill
      {24, 128, 512, 30},  {24, 158, 512, 18},   // title, subtitle
      {32, 329, 496, 18},  {288, 263, 240, 18},  // urgency question, "au moins"
      {32, 401, 496, 18},                        // description label and hint
      {16, 534, 528, 42},                        // alert
      {24, 586, 300, 60},                        // footer
      {16, 276, 528, 32},  {160, 324, 240, 46},  // confirmation title, reference
      {56, 318, 448, 194},                       // confirmation text
      {32, 350, 496, 40},  {226, 596, 318, 40},  // cards, push buttons
  };
  for (const HelpForm::Field& f : form.fields) {
    units.push_back({f.frame.X, f.frame.Y - 21, f.frame.W, 18});  // label
    units.push_back(f.frame);                                     // typed text and caret
  }
  std::vector<winui::Rect> areas;
  for (const winui::Rect& r : units) {
    areas.push_back(winui::Rect{r.X * form.s, r.Y * form.s, r.W * form.s, r.H * form.s}.Inset(-2));
  }
  for (const winui::Rect& t : tabs) areas.push_back(t.Inset(-2));
  return areas;
}

class HelpFormPicturesTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.Started()) << x_.Errors(); }

  // The whole client area once painted and still, compared with its reference.
  void ExpectPicture(const std::string& name) {
    const int w = static_cast<int>(560 * form_->s), h = static_cast<int>(646 * form_->s);
    winui::PixelImage last;
    const bool still = x_.StillPicture(form_->hwnd, w, h, last);
    ASSERT_TRUE(still) << name << " never finished painting";
    EXPECT_TRUE(winui::MatchesReference(last, name + "-" + std::to_string(GetParam()),
                                        TextAreas(*form_, form_->tabs())));
  }

  FormOnX11 x_{GetParam()};
  std::shared_ptr<HelpForm> form_;
};

TEST_P(HelpFormPicturesTest, TheFormPageAfterARefusal) {
  x_.MoveAway();
  form_ = x_.Open(TabNav{.chats = [] {}, .unread = [] { return 12; }});
  ASSERT_TRUE(form_);
  setText(x_.ui(), form_->fields[2].edit, "01 23 45 67 89");
  ASSERT_FALSE(x_.ui().PostMessage(form_->hwnd, platform::kWmCommand, kSendId, 0));
  ASSERT_TRUE(x_.PumpUntil([&] { return !form_->statusText.empty(); }));
  ExpectPicture("help-form-refused");
}

TEST_P(HelpFormPicturesTest, TheConfirmationPageWithAReference) {
  x_.MoveAway();
  x_.info.Connected = false;
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  const char* texts[] = {"Zoé", "Martin", "01 23 45 67 89", "zoe@exemple.fr",
                         "Outlook ne s'ouvre plus"};
  for (int i = 0; i < kFieldCount; ++i) setText(x_.ui(), form_->fields[i].edit, texts[i]);
  ASSERT_FALSE(x_.ui().PostMessage(form_->hwnd, platform::kWmCommand, kFirstCardId, 0));
  ASSERT_FALSE(x_.ui().PostMessage(form_->hwnd, platform::kWmCommand, kSendId, 0));
  ASSERT_TRUE(x_.PumpUntil([&] { return !x_.submitted.empty(); }));
  ASSERT_TRUE(form_->onResult(x_.submitted[0].ID, "sent", "DEM-2026-0042", ""));
  ExpectPicture("help-form-sent");
}

INSTANTIATE_TEST_SUITE_P(Dpi, HelpFormPicturesTest, ::testing::Values(96, 144),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
