/*
 * Opens the help form on a fake kit and environment and judges it by the platform calls they
 * record, so no display is needed. One test makes window creation fail and expects a message box
 * with no form left behind; the other reads the size, order, styles and text limits of the windows
 * from the call log.
 */
#include "agent/internal/helpdesk/help_form.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using ::testing::ElementsAre;

TEST(OpenFormTest, AFormThatCannotBeMadeIsABoxAndNoLiveForm) {
  // Either call can stop the form from opening. Each round builds its own kit and desk, so a
  // failure set for one name does not reach the next.
  for (const char* failing : {"CreateWindowEx", "RegisterClassEx"}) {
    winui::FakeKit f;
    platform::FakeEnvironment env;
    Desk desk(f.kit, env);
    f.gdi.Log().FailOn(failing, platform::kErrorNotEnoughMemory);
    EXPECT_EQ(HelpForm::openForm(desk, 96, {}, {}, std::nullopt, {}), nullptr) << failing;
    EXPECT_FALSE(desk.live(WindowKind::kHelpForm)) << failing;
    // ElementsAre also fixes the count: the user gets one box per failed opening, not one per
    // failing step.
    EXPECT_THAT(f.CallsOf("MessageBox"),
                ElementsAre("MessageBox 0 \"Le formulaire ne peut pas s'ouvrir. Appelez ORVANE au "
                            "01 99 00 41 27.\" \"ORVANE — Demander de l'aide\" 0x40"))
        << failing;
  }
}

TEST(OpenFormTest, TheWindowsStylesSizeAndControls) {
  winui::FakeKit f;
  platform::FakeEnvironment env;
  Desk desk(f.kit, env);
  // Must precede openForm, which centres the window on this screen. The odd remainder is dropped:
  // (1080 - 969) / 2 gives 55.
  f.ui.SetScreen(1920, 1080);
  const std::shared_ptr<HelpForm> form = HelpForm::openForm(desk, 144, {}, {}, std::nullopt, {});
  ASSERT_TRUE(form);
  const std::vector<std::string> created = f.CallsOf("CreateWindowEx");
  ASSERT_EQ(created.size(), 11u);  // the form, five edits, three cards, two buttons
  // 560 × 646 at 1.5, centred: (1920 - 840) / 2, (1080 - 969) / 2.
  EXPECT_EQ(created[0],
            "CreateWindowEx 0x10000 \"VelistoHelpForm\" \"ORVANE — Demander de l'aide\" 0x2CA0000 "
            "540 55 840 969 0 0");
  // The client size goes in, and the fake hands it back unchanged, which is why the window above
  // is created at the same 840 by 969.
  EXPECT_THAT(f.CallsOf("AdjustWindowRectEx"),
              ElementsAre("AdjustWindowRectEx (0,0,840,969) 0x2CA0000 0x10000"));
  // Tab order is creation order: four edits, the cards, the description, send, cancel.
  const std::string parent = winui::H(form->hwnd);
  // Skips the form itself, leaving its ten controls in creation order to be compared one by one
  // with `kinds`.
  const std::vector<std::string> controls(created.begin() + 1, created.end());
  const std::vector<std::string> kinds = {
      "\"EDIT\" \"\" 0x50010080",   "\"EDIT\" \"\" 0x50010080",   "\"EDIT\" \"\" 0x50010080",
      "\"EDIT\" \"\" 0x50010080",   "\"BUTTON\" \"\" 0x5003000B", "\"BUTTON\" \"\" 0x5001000B",
      "\"BUTTON\" \"\" 0x5001000B", "\"EDIT\" \"\" 0x50011044",   "\"BUTTON\" \"\" 0x5003000B",
      "\"BUTTON\" \"\" 0x5001000B"};
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    EXPECT_THAT(controls[i], ::testing::HasSubstr(kinds[i])) << i;
    // The spaces around the handle prevent a match inside a longer number.
    EXPECT_THAT(controls[i], ::testing::HasSubstr(" " + parent + " ")) << i;
  }
  // The limits, in UTF-16 units: first and last name 60, phone 30, e-mail 160, description 2000.
  std::vector<std::string> limits;
  // Other messages pass through SendMessage too, so only those that set a limit are kept. The
  // searched text is 8 characters long, so what remains is the limit and the last argument, such
  // as "60 0".
  for (const std::string& call : f.CallsOf("SendMessage")) {
    if (call.find(" 0x00C5 ") != std::string::npos)
      limits.push_back(call.substr(call.rfind(" 0x00C5 ") + 8));
  }
  EXPECT_THAT(limits, ElementsAre("60 0", "60 0", "30 0", "160 0", "2000 0"));
  // A new form has no card chosen, so sending it as it stands would be refused.
  EXPECT_EQ(form->urgency(), "");
  EXPECT_EQ(form->unread(), 0);
}

}  // namespace
}  // namespace vls::helpdesk
