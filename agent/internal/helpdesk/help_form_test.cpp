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
  for (const char* failing : {"CreateWindowEx", "RegisterClassEx"}) {
    winui::FakeKit f;
    platform::FakeEnvironment env;
    Desk desk(f.kit, env);
    f.gdi.Log().FailOn(failing, platform::kErrorNotEnoughMemory);
    EXPECT_EQ(HelpForm::openForm(desk, 96, {}, {}, std::nullopt, {}), nullptr) << failing;
    EXPECT_FALSE(desk.live(WindowKind::kHelpForm)) << failing;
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
  f.ui.SetScreen(1920, 1080);
  const std::shared_ptr<HelpForm> form = HelpForm::openForm(desk, 144, {}, {}, std::nullopt, {});
  ASSERT_TRUE(form);
  const std::vector<std::string> created = f.CallsOf("CreateWindowEx");
  ASSERT_EQ(created.size(), 11u);  // the form, five edits, three cards, two buttons
  // 560 × 646 at 1.5, centred: (1920 - 840) / 2, (1080 - 969) / 2.
  EXPECT_EQ(created[0],
            "CreateWindowEx 0x10000 \"VelistoHelpForm\" \"ORVANE — Demander de l'aide\" 0x2CA0000 "
            "540 55 840 969 0 0");
  EXPECT_THAT(f.CallsOf("AdjustWindowRectEx"),
              ElementsAre("AdjustWindowRectEx (0,0,840,969) 0x2CA0000 0x10000"));
  EXPECT_EQ(form->fields[0].limit, 60u);
  EXPECT_EQ(form->fields[4].limit, 2000u);
  EXPECT_EQ(form->urgency(), "");
  EXPECT_EQ(form->unread(), 0);
}

}  // namespace
}  // namespace vls::helpdesk
