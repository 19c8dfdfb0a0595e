/*
 * Drives MessageBox through a fake window system and a fake GDI, both held by ControlsHarness. The
 * call blocks until the box is answered, so a test either queues its input beforehand or sets
 * before_get, a hook that runs while the box's loop waits for a message. What concerns the live
 * box has to be read inside that hook, as the window is gone when the call returns. With no input
 * left the fake delivers WM_QUIT, which ends the box.
 */
#include "agent/internal/platform/linux/ui/message_box.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "agent/internal/platform/linux/ui/controls_harness_for_tests.hpp"

namespace vls::platform {
namespace {

// The box's window: the last window of its class.
Hwnd BoxWindow(FakeWindowSystem& ws) {
  for (auto it = ws.order.rbegin(); it != ws.order.rend(); ++it) {
    if (ws.windows[*it].class_name == MessageBoxes::kClassName) return *it;
  }
  return Hwnd{};
}

TEST(MessageBoxTest, KeysGiveTheAnswers) {
  struct Case {
    const char* name;
    std::uint32_t flags;
    std::vector<std::uint32_t> keys;
    int want;
  } cases[] = {
      {"OK, Enter", kMbOk | kMbIconError, {kVkReturn}, kIdOk},
      {"OK, Escape", kMbOk | kMbIconInformation, {kVkEscape}, kIdOk},
      {"Yes/No, Enter on Yes", kMbYesNo | kMbIconWarning, {kVkReturn}, kIdYes},
      {"Yes/No, Tab then Enter", kMbYesNo | kMbIconWarning, {kVkTab, kVkReturn}, kIdNo},
      {"Yes/No, Right then Enter", kMbYesNo | kMbIconWarning, {kVkRight, kVkReturn}, kIdNo},
      {"Yes/No, Escape does nothing", kMbYesNo | kMbIconWarning, {kVkEscape, kVkReturn}, kIdYes},
      {"Yes/No, nothing: WM_QUIT gives No", kMbYesNo | kMbIconWarning, {}, kIdNo},
      {"Yes/No, Space on No", kMbYesNo, {kVkTab, kVkSpace}, kIdNo},
  };
  for (const Case& c : cases) {
    // A fresh harness for each case keeps leftover messages, such as the quit posted again, out of
    // the next one.
    ControlsHarness h;
    for (std::uint32_t key : c.keys) {
      h.ws.PostInput(kWmKeyDown, key);
      // Space gets a release as well as a press, while the other keys are sent as a press alone.
      if (key == kVkSpace) h.ws.PostInput(kWmKeyUp, key);
    }
    EXPECT_EQ(h.controls->MessageBox(h.main, "Redémarrer maintenant ?", "Assistance", c.flags),
              c.want)
        << c.name;
    // The answer must also have destroyed the box.
    EXPECT_FALSE(h.ws.IsWindow(BoxWindow(h.ws))) << c.name;
    // The memory device context used for measuring must have been deleted.
    EXPECT_TRUE(h.gdi.memory_dcs.empty()) << c.name;
  }
}

TEST(MessageBoxTest, AClickOnAButtonAnswersAndTheCloseBoxOnlyForOk) {
  ControlsHarness h;
  h.ws.before_get = [&] {
    const Hwnd box = BoxWindow(h.ws);
    const std::vector<Hwnd> buttons = h.ws.ChildrenOf(box);
    ASSERT_EQ(buttons.size(), 2u);
    h.ws.SendMessage(box, kWmClose, 0, 0);  // no close box on Yes/No: it stays
    EXPECT_TRUE(h.ws.IsWindow(box));
    // A click is a press and a release, both inside the button, in the button's own coordinates.
    h.ws.SendMessage(buttons[1], kWmLButtonDown, kMkLButton, At(5, 5));
    h.ws.SendMessage(buttons[1], kWmLButtonUp, 0, At(5, 5));
    h.ws.before_get = nullptr;
  };
  EXPECT_EQ(h.controls->MessageBox(Hwnd{}, "Continuer ?", "Question", kMbYesNo), kIdNo);

  ControlsHarness ok;
  ok.ws.before_get = [&] {
    // An OK box takes the close message as its Escape answer.
    ok.ws.SendMessage(BoxWindow(ok.ws), kWmClose, 0, 0);
    ok.ws.before_get = nullptr;
  };
  EXPECT_EQ(ok.controls->MessageBox(Hwnd{}, "Fait.", "Information", kMbIconInformation), kIdOk);
}

TEST(MessageBoxTest, TheOwnerIsDisabledMeanwhileAndTheQuitIsPostedAgain) {
  ControlsHarness h;
  // Starts as true so that the check below fails if the hook never runs.
  bool owner_enabled_inside = true;
  h.ws.before_get = [&] { owner_enabled_inside = h.ws.IsWindowEnabled(h.main); };
  EXPECT_EQ(h.controls->MessageBox(h.main, "x", "y", kMbOk), kIdOk);  // WM_QUIT ends it
  EXPECT_FALSE(owner_enabled_inside);
  EXPECT_TRUE(h.ws.IsWindowEnabled(h.main));
  h.ws.before_get = nullptr;
  Msg msg;
  EXPECT_EQ(h.ws.GetMessage(msg, Hwnd{}), 0);  // the quit, for the outer loop
}

TEST(MessageBoxTest, ItShowsTheTextTheIconAndTheLabels) {
  ControlsHarness h;
  std::vector<std::string> labels;
  h.ws.before_get = [&] {
    const Hwnd box = BoxWindow(h.ws);
    EXPECT_EQ(h.ws.windows[box].title, "Attention");
    // Yes/No has no Escape answer, so the window must lack the system menu and its close box.
    EXPECT_EQ(h.ws.windows[box].style & kWsSysMenu, 0u);
    h.gdi.texts.clear();  // the focus drawn on the first button already
    h.ws.Paint(box);
    // The buttons draw their own labels, so they are painted after the box, which gives the text
    // first and then the labels in order.
    for (const Hwnd b : h.ws.ChildrenOf(box)) h.ws.Paint(b);
    for (const auto& t : h.gdi.texts) labels.push_back(t.text);
    h.ws.before_get = nullptr;
  };
  (void)h.controls->MessageBox(Hwnd{}, "Le poste va redémarrer.", "Attention",
                               kMbYesNo | kMbIconWarning);
  EXPECT_EQ(labels, (std::vector<std::string>{"Le poste va redémarrer.", "Oui", "Non"}));
  // The box draws one picture, its icon, 32 wide; the negative height means rows from the top
  // down.
  ASSERT_EQ(h.gdi.pictures.size(), 1u);
  EXPECT_EQ(h.gdi.pictures[0].Width, 32);
  EXPECT_EQ(h.gdi.pictures[0].Height, -32);
}

TEST(MessageBoxTest, ItIsCentredOnItsOwner) {
  ControlsHarness h;
  // The centre expected below takes the last two numbers as width and height: 100 + 400 / 2 = 300
  // and 100 + 300 / 2 = 250.
  h.ws.windows[h.main].rect = {100, 100, 400, 300};
  WinRect box_rect;
  h.ws.before_get = [&] {
    box_rect = h.ws.GetWindowRect(BoxWindow(h.ws));
    h.ws.before_get = nullptr;
  };
  (void)h.controls->MessageBox(h.main, "Bonjour", "Titre", kMbOk);
  EXPECT_EQ((box_rect.Left + box_rect.Right) / 2, 300);
  EXPECT_EQ((box_rect.Top + box_rect.Bottom) / 2, 250);
}

}  // namespace
}  // namespace vls::platform
