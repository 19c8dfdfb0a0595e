// The requests window on a real X server, typed into, clicked and scrolled through XTest: a
// reply sent with Enter, a rating, a validation, the wheel, read marks and the tab switch to the
// help form and back.
#ifdef __linux__

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/helpdesk/chats_window.hpp"
#include "agent/internal/helpdesk/form_on_x11_for_tests.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

// The initialiser does the work: it registers the font environment before main runs the tests, and
// GoogleTest then owns the object. The variable itself is never read, hence maybe_unused.
[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

// Holds one X session, the window under test and each frame that window sends. The tests act
// through real input, which arrives asynchronously, so they pump messages until the expected state
// shows and only then check the rest.
class ChatsWindowX11Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(x_.Started()) << x_.Errors(); }

  // Opens the requests window with a sender that records each frame and answers with a default
  // Error. The result is returned, not stored: a test puts it in w_ itself before using the
  // helpers below, which read w_.
  std::shared_ptr<ChatsWindow> Open(std::vector<Chat> chats, std::string_view sel,
                                    std::optional<TabNav> nav = std::nullopt) {
    return std::static_pointer_cast<ChatsWindow>(RequestsWindow::openChats(
        x_.desk(), x_.Dpi(), std::move(chats), sel,
        [this](const Frame& f) {
          frames_.push_back(f);
          return base::Error();
        },
        std::move(nav), x_.info));
  }
  // Clicks the centre of a rectangle given in 96-DPI units.
  void ClickUnits(const winui::Rect& r) {
    // The centre is taken in units, then scaled and cut to whole pixels. For {604, 537, 180, 34}
    // at scale 1 the click lands on (694, 554).
    x_.Click(w_->hwnd, static_cast<int>((r.X + r.W / 2) * w_->s),
             static_cast<int>((r.Y + r.H / 2) * w_->s));
  }
  // Waits until the window is the foreground window (it then gets the wheel and read marks).
  void WaitForeground() {
    // A failed ASSERT in this helper leaves only the helper; the calling test continues.
    ASSERT_TRUE(x_.PumpUntil([&] { return x_.ui().GetForegroundWindow() == w_->hwnd; }));
  }
  // Copies the replies out of the recorded frames in sending order, skipping frames without one,
  // such as read marks.
  std::vector<Reply> Replies() const {
    std::vector<Reply> out;
    for (const Frame& f : frames_) {
      if (f.Reply) out.push_back(*f.Reply);
    }
    return out;
  }
  // Counts the read marks sent for one request; marks for other requests do not count.
  int Reads(std::string_view id) const {
    return static_cast<int>(std::count_if(frames_.begin(), frames_.end(), [&](const Frame& f) {
      return f.Type == "read" && f.Read == id;
    }));
  }

  // Declared first, so destroyed last: w_ lets go of its window while the X session and its desk
  // still exist.
  FormOnX11 x_{96};
  std::shared_ptr<ChatsWindow> w_;
  std::vector<Frame> frames_;
};

// An unresolved request with a single entry. For "a" the reference is "DEM-a" and the title
// "Imprimante a", so several conversations stay distinct.
Chat Conversation(std::string id, int unread = 0) {
  return {.RequestID = id,
          .Reference = "DEM-" + id,
          .Title = "Imprimante " + id,
          .Unread = unread,
          .Messages = {{.Kind = "request", .Text = "L'imprimante ne répond plus."}}};
}

TEST_F(ChatsWindowX11Test, EnterSendsTheReplyShiftEnterDoesNot) {
  w_ = Open({Conversation("a")}, "a");
  ASSERT_TRUE(w_);
  // Keys go to whichever window has the focus, so typing before the edit has it would lose the
  // first letters.
  ASSERT_TRUE(x_.PumpUntil([&] { return x_.ui().GetFocus() == w_->edit; }));
  x_.Type("Merci, ça remarche");
  // Waiting for the whole text separates lost keystrokes from a reply that was not sent.
  ASSERT_TRUE(x_.PumpUntil([&] { return getText(x_.ui(), w_->edit) == "Merci, ça remarche"; }));
  x_.Press(kScanEnter);
  ASSERT_TRUE(x_.PumpUntil([&] { return !Replies().empty(); }));
  const Reply sent = Replies()[0];
  EXPECT_EQ(sent.RequestID, "a");
  EXPECT_EQ(sent.Text, "Merci, ça remarche");
  // The window remembers the ID of the reply it has just sent, and the field empties as well.
  EXPECT_EQ(w_->pendingID, sent.ID);
  ASSERT_TRUE(x_.PumpUntil([&] { return getText(x_.ui(), w_->edit).empty(); }));

  // Shift+Enter sends nothing; what it does in the field is the edit's own business.
  x_.Type("ligne");
  ASSERT_TRUE(x_.PumpUntil([&] { return getText(x_.ui(), w_->edit) == "ligne"; }));
  x_.Key(kScanShift, true);
  x_.Press(kScanEnter);
  x_.Key(kScanShift, false);
  // The Z is a marker. Input is handled in order, so once it ends the text, the Shift+Enter before
  // it has been handled too and an unchanged reply count means something.
  x_.Type("Z");
  ASSERT_TRUE(x_.PumpUntil([&] { return getText(x_.ui(), w_->edit).ends_with("Z"); }));
  EXPECT_EQ(Replies().size(), 1u);

  // An empty reply is refused in the status line; typing clears it.
  setText(x_.ui(), w_->edit, "");
  x_.ui().SetFocus(w_->edit);
  x_.Press(kScanEnter);
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->status == "Écrivez votre message."; }));
  x_.Type("a");
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->status.empty(); }));
  EXPECT_EQ(Replies().size(), 1u);
}

TEST_F(ChatsWindowX11Test, StarsAndTheRatingButton) {
  Chat c = Conversation("a");
  // The rating row belongs to a resolved request, and Conversation leaves this flag unset.
  c.Resolved = true;
  w_ = Open({c}, "a");
  ASSERT_TRUE(w_);
  // Star n starts at 376 + (n - 1) * 32, so star 4 spans 472 to 504 and the click lands on (488,
  // 554).
  ClickUnits({376 + 3 * 32, 535, 32, 38});  // star 4
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->stars == 4; }));
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->hoverStar == 4; }));
  // Over star 2: the hover lights two; away from the stars, the chosen four again.
  x_.MoveTo(w_->hwnd, static_cast<int>((376 + 32 + 16) * w_->s), static_cast<int>(554 * w_->s));
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->hoverStar == 2; }));
  // x 400 is within star 1's span, 376 to 408. Only the height, 400 against a row of 535 to 573,
  // puts the pointer off the stars, so this also checks the vertical test.
  x_.MoveTo(w_->hwnd, static_cast<int>(400 * w_->s), static_cast<int>(400 * w_->s));
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->hoverStar == 0; }));
  EXPECT_EQ(w_->stars, 4);
  ASSERT_TRUE(x_.ui().IsWindowEnabled(w_->rateBtn.Hwnd));
  ClickUnits({604, 537, 180, 34});
  ASSERT_TRUE(x_.PumpUntil([&] { return !Replies().empty(); }));
  // A rating travels as a Reply with an empty text, and sending it disables the button.
  EXPECT_EQ(Replies()[0].Rating, 4);
  EXPECT_EQ(Replies()[0].Text, "");
  EXPECT_FALSE(x_.ui().IsWindowEnabled(w_->rateBtn.Hwnd));
}

TEST_F(ChatsWindowX11Test, ValidatingTheJobSheet) {
  Chat c = Conversation("a");
  c.Resolved = true;
  c.Validate = Validation{.ID = "bon-204", .Number = "BI-204", .WorkDone = "Pilote", .Minutes = 45};
  w_ = Open({c}, "a");
  ASSERT_TRUE(w_);
  // The centre, (688, 554), also lies inside the rating button's rectangle of the test above. The
  // Validate value of the reply is what shows which action ran.
  ClickUnits({592, 537, 192, 34});
  ASSERT_TRUE(x_.PumpUntil([&] { return !Replies().empty(); }));
  // The reply carries the validation's ID, not the number "BI-204" that it also holds.
  EXPECT_EQ(Replies()[0].Validate, "bon-204");
  EXPECT_EQ(Replies()[0].RequestID, "a");
  EXPECT_FALSE(x_.ui().IsWindowEnabled(w_->validBtn.Hwnd));
}

TEST_F(ChatsWindowX11Test, TheWheelScrollsTheEntriesAndTheList) {
  Chat c = Conversation("a");
  // With the opening request this makes 81 entries, far more than the window can show, alternating
  // replies (even i) and messages (odd i).
  for (int i = 0; i < 80; ++i) {
    c.Messages.push_back(
        {.Kind = i % 2 ? "message" : "reply", .Text = "Message numéro " + std::to_string(i)});
  }
  std::vector<Chat> chats = {c};
  for (int i = 1; i < 10; ++i) chats.push_back(Conversation(std::to_string(i)));
  w_ = Open(chats, "a");
  ASSERT_TRUE(w_);
  WaitForeground();
  const double most = w_->scrollMax();
  ASSERT_GT(most, 1000);
  // A conversation opens at its newest entry, which is the scroll maximum.
  EXPECT_EQ(w_->scroll, most);
  // x 500 is over the entries. One notch up moves them by 56 units and clears stick, the flag that
  // is set again once the view is back at the bottom.
  x_.Wheel(w_->hwnd, static_cast<int>(500 * w_->s), static_cast<int>(400 * w_->s), 1);
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->scroll < most; }));
  EXPECT_DOUBLE_EQ(w_->scroll, most - 56 * w_->s);
  EXPECT_FALSE(w_->stick);
  x_.Wheel(w_->hwnd, static_cast<int>(500 * w_->s), static_cast<int>(400 * w_->s), -1);
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->stick; }));
  EXPECT_EQ(w_->scroll, most);
  // The list of ten scrolls by 150 units at most.
  x_.Wheel(w_->hwnd, static_cast<int>(100 * w_->s), static_cast<int>(400 * w_->s), -5);
  ASSERT_TRUE(x_.PumpUntil([&] { return w_->listScroll > 0; }));
  EXPECT_DOUBLE_EQ(w_->listScroll, 150 * w_->s);
}

TEST_F(ChatsWindowX11Test, ReadMarksOnlyInTheForeground) {
  w_ = Open({Conversation("a", 2)}, "a");
  ASSERT_TRUE(w_);
  ASSERT_TRUE(x_.PumpUntil([&] { return Reads("a") > 0; }));
  EXPECT_EQ(x_.ui().GetForegroundWindow(), w_->hwnd);
  // Opening may send more than one mark, so the later check compares with this count instead of a
  // fixed number.
  const int before = Reads("a");
  // Behind another window, it marks nothing.
  std::shared_ptr<HelpForm> form = x_.Open();
  ASSERT_TRUE(form);
  ASSERT_TRUE(x_.PumpUntil([&] { return x_.ui().GetForegroundWindow() == form->hwnd; }));
  // The selected conversation gets new unread entries, which would be marked read if the window
  // were in front.
  w_->setChats({Conversation("a", 3)});
  EXPECT_EQ(Reads("a"), before);
}

TEST_F(ChatsWindowX11Test, TheTabStripSwitchesToTheHelpFormAndBack) {
  std::shared_ptr<HelpForm> form;
  TabNav nav;
  // The lambdas capture nav by reference, so the window reopened from the form gets the same
  // navigation. help must be set before Open copies nav below.
  nav.help = [&] {
    form = x_.Open(TabNav{.chats = [&] { Open({}, "", nav); }, .unread = [&] { return 0; }});
  };
  w_ = Open({Conversation("a")}, "a", nav);
  ASSERT_TRUE(w_);
  ASSERT_TRUE(x_.PumpUntil([&] { return x_.ui().IsWindowVisible(w_->hwnd); }));
  // tabs() already answers in device pixels, so these clicks are not multiplied by the scale as in
  // ClickUnits.
  const TabRects tabs = w_->tabs();
  x_.Click(w_->hwnd, static_cast<int>(tabs[0].X + tabs[0].W / 2),
           static_cast<int>(tabs[0].Y + tabs[0].H / 2));
  // form stays null until the click has been handled, so it is tested before its handle is read.
  ASSERT_TRUE(x_.PumpUntil([&] { return form && !x_.ui().IsWindowVisible(w_->hwnd); }));
  EXPECT_TRUE(x_.ui().IsWindowVisible(form->hwnd));
  EXPECT_TRUE(x_.desk().hasLive(WindowKind::kChats));  // hidden, not destroyed
  // The hidden window still takes new lists.
  w_->setChats({Conversation("b"), Conversation("a")});
  EXPECT_EQ(w_->sel, "a");
  // The form's second tab shows the same window again.
  const TabRects formTabs = form->tabs();
  x_.Click(form->hwnd, static_cast<int>(formTabs[1].X + formTabs[1].W / 2),
           static_cast<int>(formTabs[1].Y + formTabs[1].H / 2));
  ASSERT_TRUE(x_.PumpUntil([&] { return x_.ui().IsWindowVisible(w_->hwnd); }));
  // Opening again reuses the hidden window: the live record is still the one in w_.
  EXPECT_EQ(x_.desk().live(WindowKind::kChats), w_);
  ASSERT_TRUE(x_.PumpUntil([&] { return !x_.ui().IsWindowVisible(form->hwnd); }));
  // "Nouvelle demande" does the same as the first tab.
  ClickUnits({28, 616, 208, 40});
  // help runs a second time and assigns form again, so the last check looks at the window that
  // this second call gave.
  ASSERT_TRUE(x_.PumpUntil([&] { return !x_.ui().IsWindowVisible(w_->hwnd); }));
  EXPECT_TRUE(x_.ui().IsWindowVisible(form->hwnd));
}

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
