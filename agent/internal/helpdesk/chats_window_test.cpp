/*
 * Drives the requests window over fake system calls, a fake clock and a send callback that records
 * frames and can be told to refuse them. The tests open the window the way the tray does, then act
 * through its methods or its window procedure and compare the frames, the control states and the
 * scroll offsets. A recorded frame is not proof of success, because refused ones are kept too. The
 * desk remembers the live window, so opening again within one test returns the same one unless
 * that entry is reset.
 */
#include "agent/internal/helpdesk/chats_window.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/winui/kit_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Reference and title derive from the id, and one message gives the layout an entry to place.
// Unread defaults to 0, so no read mark joins the frames a test counts.
Chat Conversation(std::string id, int unread = 0) {
  return {.RequestID = id,
          .Reference = "DEM-" + id,
          .Title = "Demande " + id,
          .Unread = unread,
          .Messages = {{.Kind = "request", .Text = "Bonjour"}}};
}

// A requests window over the fakes, with the frames it sends.
class ChatsWindowTest : public ::testing::Test {
 protected:
  // The cast is valid because the opener builds a ChatsWindow, and a failed opening stays null
  // through it. Tests therefore assert the pointer before using it.
  std::shared_ptr<ChatsWindow> Open(std::vector<Chat> chats, std::string_view sel,
                                    double dpi = 96) {
    auto w = RequestsWindow::openChats(
        desk_, static_cast<int>(dpi), std::move(chats), sel,
        [this](const Frame& f) {
          // The frame is recorded before the refusal is decided, so a test that provokes a refusal
          // clears sent_ before counting what follows.
          sent_.push_back(f);
          return refuse_ ? base::Errorf("file pleine") : base::Error();
        },
        TabNav{.help = [this] { ++help_; }}, Info{.Device = "PC-01"});
    return std::static_pointer_cast<ChatsWindow>(w);
  }
  bool Visible(platform::Hwnd h) { return f_.ui.IsWindowVisible(h); }
  bool Enabled(platform::Hwnd h) { return f_.ui.IsWindowEnabled(h); }
  void TypeReply(ChatsWindow& w, std::string_view text) {
    ASSERT_TRUE(f_.ui.SetWindowText(w.edit, text));
  }

  winui::FakeKit f_;
  platform::FakeEnvironment env_;
  // Members are initialised in declaration order, so the desk must stay below the kit and the
  // environment it is built from.
  Desk desk_{f_.kit, env_};
  base::FakeClock clock_{base::Time::Unix(1'800'000'000)};
  std::vector<Frame> sent_;
  bool refuse_ = false;
  int help_ = 0;

  // layout() reads the time through the desk's clock pointer, so it has to be set before any
  // window opens.
  void SetUp() override { desk_.clock = &clock_; }
};

TEST_F(ChatsWindowTest, AWindowThatCannotBeMadeIsABoxAndNoLiveWindow) {
  for (const char* failing : {"RegisterClassEx", "CreateWindowEx"}) {
    f_.gdi.Log().FailOn(failing, platform::kErrorNotEnoughMemory);
    EXPECT_EQ(Open({}, ""), nullptr) << failing;
    EXPECT_FALSE(desk_.live(WindowKind::kChats)) << failing;
    EXPECT_THAT(f_.CallsOf("MessageBox"),
                ElementsAre("MessageBox 0 \"La fenêtre ne peut pas s'ouvrir. Appelez ORVANE au "
                            "01 99 00 41 27.\" \"ORVANE — Mes demandes\" 0x40"))
        << failing;
    // Both logs are reset so that the second round meets just its own failure and finds a single
    // message box, not the one left by the first.
    f_.gdi.Log().ClearFailures();
    f_.gdi.Log().ClearCalls();
  }
}

TEST_F(ChatsWindowTest, TheWindowsStylesSizeAndControls) {
  f_.ui.SetScreen(1920, 1080);
  auto w = Open({Conversation("a")}, "", 144);
  ASSERT_TRUE(w);
  const std::vector<std::string> created = f_.CallsOf("CreateWindowEx");
  ASSERT_EQ(created.size(), 6u);  // the window, the reply edit, four buttons
  // 820 × 684 at 1.5, centred: (1920 - 1230) / 2, (1080 - 1026) / 2.
  EXPECT_EQ(created[0],
            "CreateWindowEx 0x10000 \"VelistoChats\" \"ORVANE — Mes demandes\" 0x2CA0000 345 27 "
            "1230 1026 0 0");
  EXPECT_THAT(created[1], HasSubstr("\"EDIT\" \"\" 0x50010044"));
  for (int i = 2; i < 6; ++i) EXPECT_THAT(created[i], HasSubstr("\"BUTTON\" \"\" 0x5001000B")) << i;
  std::vector<std::string> edits;
  // Other messages are sent to the controls as well, so three codes are picked out. Cutting each
  // call from its code onwards drops the window handle, which the expectations must not depend on.
  for (const std::string& call : f_.CallsOf("SendMessage")) {
    for (const char* code : {" 0x00C5 ", " 0x00D3 ", " 0x1501 "}) {
      if (const std::size_t at = call.rfind(code); at != std::string::npos) {
        edits.push_back(call.substr(at));
      }
    }
  }
  ASSERT_EQ(edits.size(), 3u);
  EXPECT_EQ(edits[0], " 0x00C5 2000 0");
  EXPECT_EQ(edits[1], " 0x00D3 3 0");
  EXPECT_THAT(edits[2], HasSubstr(" 0x1501 1 "));
  EXPECT_EQ(w->s, 1.5);
  // The opening gave no id, so the first conversation of the list was chosen.
  EXPECT_EQ(w->sel, "a");
}

TEST_F(ChatsWindowTest, TheOpeningsSelection) {
  {
    auto w = Open({Conversation("new"), Conversation("old")}, "gone");
    ASSERT_TRUE(w);
    EXPECT_EQ(w->sel, "new");  // not in the list: the newest
    EXPECT_TRUE(Visible(w->edit));
    EXPECT_EQ(f_.ui.GetFocus(), w->edit);
    // Brought forward with an id it does not know: that id anyway, no current conversation.
    EXPECT_EQ(Open({}, "unknown"), w);
    EXPECT_EQ(w->sel, "unknown");
    EXPECT_EQ(w->current(), nullptr);
    EXPECT_FALSE(Visible(w->edit));
    // An empty id leaves the selection alone.
    w->setChats({Conversation("new"), Conversation("old")});
    // The new list has just moved the selection to its first entry. Choosing the second one makes
    // the next check meaningful: an empty id that reset the selection would show up as "new".
    w->selectChat("old");
    EXPECT_EQ(Open({}, ""), w);
    EXPECT_EQ(w->sel, "old");
    w->close();
    desk_.live(WindowKind::kChats) = nullptr;  // the fakes send no WM_NCDESTROY
  }
  auto w = Open({}, "x");
  ASSERT_TRUE(w);
  // With an empty list there is no first conversation to fall back on, so the requested id is
  // dropped. The button for a new request is the one control that stays visible.
  EXPECT_EQ(w->sel, "");
  for (platform::Hwnd h : {w->edit, w->sendBtn.Hwnd, w->rateBtn.Hwnd, w->validBtn.Hwnd}) {
    EXPECT_FALSE(Visible(h));
  }
  EXPECT_TRUE(Visible(w->newBtn.Hwnd));
}

TEST_F(ChatsWindowTest, ANewListWithoutTheSelectionMovesToTheNewestAndKeepsStarsAndStatus) {
  Chat resolved = Conversation("b");
  resolved.Resolved = true;
  auto w = Open({Conversation("a"), resolved}, "b");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->rating());
  w->stars = 3;
  w->setStatus("refusé");
  // Cleared beforehand so that the later check proves the new list set it again.
  w->stick = false;
  // "b" is gone and the first entry is "c". setChats() writes the selection directly instead of
  // calling selectChat(), which is why the stars and the status survive although the conversation
  // changed.
  w->setChats({Conversation("c"), Conversation("a")});
  EXPECT_EQ(w->sel, "c");
  EXPECT_EQ(w->stars, 3);
  EXPECT_EQ(w->status, "refusé");
  EXPECT_TRUE(w->stick);
  // Changing the selection resets both.
  w->selectChat("a");
  EXPECT_EQ(w->stars, 0);
  EXPECT_EQ(w->status, "");
}

TEST_F(ChatsWindowTest, ReadMarksOnlyInTheForeground) {
  auto w = Open({Conversation("a", 2)}, "a");
  ASSERT_TRUE(w);
  // Opened and put in the foreground: the opening's own selection came before, so the mark
  // comes with the activation.
  EXPECT_TRUE(sent_.empty());
  w->markRead();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Type, "read");
  EXPECT_EQ(sent_[0].Read, "a");
  // With another window in front, three unread messages produce no frame and the count stays at 1.
  f_.ui.SetForegroundWindow(platform::Hwnd{});
  w->setChats({Conversation("a", 3)});
  EXPECT_EQ(sent_.size(), 1u);
  f_.ui.SetForegroundWindow(w->hwnd);
  w->setChats({Conversation("a", 0)});
  EXPECT_EQ(sent_.size(), 1u);  // nothing unread any more
  // The refused mark is still recorded in sent_, so the empty status is what shows that the user
  // is not told.
  refuse_ = true;
  w->setChats({Conversation("a", 1)});  // a mark that cannot be queued is dropped silently
  EXPECT_EQ(w->status, "");
}

TEST_F(ChatsWindowTest, SendingAMessage) {
  auto w = Open({Conversation("a")}, "a");
  ASSERT_TRUE(w);
  // The first two rows are turned down by the text check before any frame is made; the third
  // passes it and fails when queued. In all three the field keeps its text and no reply is left
  // pending.
  const struct {
    const char* text;
    bool refuse;
    const char* status;
  } cases[] = {
      {"   ", false, "Écrivez votre message."},
      {"", false, "Écrivez votre message."},
      {"Toujours en panne", true,
       "Le service VELISTO ne répond pas. Appelez ORVANE au 01 99 00 41 27."},
  };
  for (const auto& c : cases) {
    sent_.clear();
    refuse_ = c.refuse;
    TypeReply(*w, c.text);
    w->onSend();
    EXPECT_EQ(w->status, c.status) << c.text;
    EXPECT_EQ(f_.ui.GetWindowText(w->edit), c.text);  // the text stays
    EXPECT_EQ(w->pendingID, "");
  }
  sent_.clear();
  refuse_ = false;
  w->stick = false;
  // The surrounding spaces are there to show that the cleaned text is sent, not what the field
  // holds.
  TypeReply(*w, "  Toujours en panne  ");
  w->onSend();
  ASSERT_EQ(sent_.size(), 1u);
  ASSERT_TRUE(sent_[0].Reply);
  // A copy: the next send grows sent_, which would leave a reference into it dangling.
  const Reply r = *sent_[0].Reply;
  EXPECT_EQ(sent_[0].Type, "reply");
  EXPECT_EQ(r.RequestID, "a");
  EXPECT_EQ(r.Text, "Toujours en panne");
  EXPECT_EQ(r.Rating, 0);
  EXPECT_EQ(r.Validate, "");
  // A UUID in its usual text form has 32 hexadecimal digits and 4 hyphens, 36 characters in all.
  EXPECT_EQ(r.ID.size(), 36u);
  EXPECT_EQ(w->pendingID, r.ID);
  EXPECT_TRUE(w->stick);
  EXPECT_EQ(w->status, "");
  EXPECT_EQ(f_.ui.GetWindowText(w->edit), "");
  // Another message gets another id.
  TypeReply(*w, "Encore");
  w->onSend();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_NE(sent_[1].Reply->ID, r.ID);
}

// Follows one rating through its states: no star, star chosen, refused by the queue, queued, then
// answered by a new list. The button must be enabled only while a press would send something.
TEST_F(ChatsWindowTest, ARatingIsSentOnceUntilTheNextList) {
  Chat c = Conversation("a");
  c.Resolved = true;
  auto w = Open({c}, "a");
  ASSERT_TRUE(w);
  EXPECT_TRUE(Visible(w->rateBtn.Hwnd));
  EXPECT_FALSE(Enabled(w->rateBtn.Hwnd));
  w->onRate();  // no star yet
  EXPECT_TRUE(sent_.empty());
  // Star 4: (376 + 3·32 + 16, 554).
  EXPECT_EQ(w->hitStar(488, 554), 4);
  w->wndProc(w->hwnd, platform::kWmLButtonDown, 0, platform::MakeLParam(488, 554));
  EXPECT_EQ(w->stars, 4);
  EXPECT_TRUE(Enabled(w->rateBtn.Hwnd));
  refuse_ = true;
  // A failed queue attempt returns before ratingID is set, so the button stays usable and the same
  // stars can be sent again.
  w->onRate();
  EXPECT_EQ(w->status, "Le service VELISTO ne répond pas. Réessayez dans un instant.");
  EXPECT_TRUE(Enabled(w->rateBtn.Hwnd));
  refuse_ = false;
  sent_.clear();
  w->onRate();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Reply->Rating, 4);
  EXPECT_EQ(sent_[0].Reply->Text, "");
  EXPECT_EQ(w->pendingID, sent_[0].Reply->ID);
  EXPECT_EQ(w->stars, 4);
  // The button waits for the service's answer: no second rating, even after another star.
  EXPECT_FALSE(Enabled(w->rateBtn.Hwnd));
  // 520 is the centre of star 5: 376 + 4 * 32 + 16. The click changes the stars but must not
  // enable the button while a rating is queued.
  w->wndProc(w->hwnd, platform::kWmLButtonDown, 0, platform::MakeLParam(520, 554));
  EXPECT_EQ(w->stars, 5);
  EXPECT_FALSE(Enabled(w->rateBtn.Hwnd));
  // Calling the method directly bypasses the disabled button and shows that ratingID alone stops a
  // second frame.
  w->onRate();
  EXPECT_EQ(sent_.size(), 1u);
  // The next list: rated, the panel goes.
  c.Rated = true;
  w->setChats({c});
  EXPECT_FALSE(w->rating());
  EXPECT_FALSE(Visible(w->rateBtn.Hwnd));
  // The same point gave star 4 earlier; once the conversation is rated the stars are gone and the
  // hit test returns 0.
  EXPECT_EQ(w->hitStar(488, 554), 0);
}

TEST_F(ChatsWindowTest, ARefusedRatingMayBeMadeAgainAtOnce) {
  Chat c = Conversation("a");
  c.Resolved = true;
  auto w = Open({c}, "a");
  ASSERT_TRUE(w);
  w->wndProc(w->hwnd, platform::kWmLButtonDown, 0, platform::MakeLParam(488, 554));
  w->onRate();
  ASSERT_EQ(sent_.size(), 1u);
  const std::string first = sent_[0].Reply->ID;
  EXPECT_FALSE(Enabled(w->rateBtn.Hwnd));
  // The refusal comes with no new list.
  EXPECT_TRUE(w->onResult(first, "refused", "", "Conversation introuvable."));
  EXPECT_EQ(w->status, "Conversation introuvable.");
  EXPECT_TRUE(Enabled(w->rateBtn.Hwnd));
  w->onRate();
  ASSERT_EQ(sent_.size(), 2u);
  EXPECT_EQ(sent_[1].Reply->Rating, 4);
  EXPECT_FALSE(Enabled(w->rateBtn.Hwnd));
  // A refusal of an earlier reply leaves the queued rating waiting.
  EXPECT_FALSE(w->onResult(first, "refused", "", "Conversation introuvable."));
  EXPECT_FALSE(Enabled(w->rateBtn.Hwnd));
}

TEST_F(ChatsWindowTest, ARefusalWithoutItsSentenceStillSaysTheMessageDidNotGo) {
  Chat c = Conversation("a");
  c.Resolved = true;
  Chat sheet = c;
  sheet.RequestID = "b";
  sheet.Validate = Validation{.ID = "bon-7", .Number = "7", .Minutes = 30};
  // One case for each kind of reply, because all three share pendingID and must end with the same
  // fallback sentence. Conversation "a" can be rated, while "b" has a job sheet and so cannot.
  const struct {
    const char* what;
    std::string sel;
    std::function<void(ChatsWindow&)> act;
  } cases[] = {
      {"reply", "a",
       [this](ChatsWindow& w) {
         TypeReply(w, "Toujours en panne");
         w.onSend();
       }},
      {"rating", "a",
       [](ChatsWindow& w) {
         w.wndProc(w.hwnd, platform::kWmLButtonDown, 0, platform::MakeLParam(488, 554));
         w.onRate();
       }},
      {"validation", "b", [](ChatsWindow& w) { w.onValidate(); }},
  };
  for (const auto& k : cases) {
    sent_.clear();
    auto w = Open({c, sheet}, k.sel);
    ASSERT_TRUE(w) << k.what;
    // From the second round on, the opening finds a window already live, so the conversation is
    // chosen explicitly before acting.
    w->selectChat(k.sel);
    k.act(*w);
    ASSERT_EQ(sent_.size(), 1u) << k.what;
    EXPECT_TRUE(w->onResult(sent_[0].Reply->ID, "refused", "", "")) << k.what;
    EXPECT_EQ(w->status, "Message invalide.") << k.what;
  }
}

TEST_F(ChatsWindowTest, ValidatingAJobSheet) {
  Chat c = Conversation("a");
  c.Resolved = true;
  c.Validate = Validation{.ID = "bon-7", .Number = "7", .Minutes = 30};
  auto w = Open({c}, "a");
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->validating());
  EXPECT_FALSE(w->rating());  // a job sheet to validate comes first
  EXPECT_TRUE(Visible(w->validBtn.Hwnd));
  EXPECT_FALSE(Visible(w->rateBtn.Hwnd));
  refuse_ = true;
  // The refusal returns before the button is disabled, so the user can press it again.
  w->onValidate();
  EXPECT_EQ(w->status, "Le service VELISTO ne répond pas. Réessayez dans un instant.");
  EXPECT_TRUE(Enabled(w->validBtn.Hwnd));
  refuse_ = false;
  sent_.clear();
  w->onValidate();
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Reply->Validate, "bon-7");
  EXPECT_EQ(sent_[0].Reply->Text, "");
  EXPECT_EQ(sent_[0].Reply->Rating, 0);
  EXPECT_FALSE(Enabled(w->validBtn.Hwnd));
  // The validation is still present in the list, so a refresh makes the button usable again; no
  // frame is needed for that.
  w->refresh();
  EXPECT_TRUE(Enabled(w->validBtn.Hwnd));
}

TEST_F(ChatsWindowTest, Results) {
  auto w = Open({Conversation("a")}, "a");
  ASSERT_TRUE(w);
  TypeReply(*w, "un");
  w->onSend();
  const std::string first = w->pendingID;
  // The second message is sent before the first is answered, so pendingID now holds the second id
  // and the first result no longer matches.
  TypeReply(*w, "deux");
  w->onSend();
  const std::string second = w->pendingID;
  EXPECT_FALSE(w->onResult("", "refused", "", "non"));
  EXPECT_FALSE(w->onResult(first, "refused", "", "Demande close."));  // an earlier reply's
  EXPECT_EQ(w->status, "");
  EXPECT_TRUE(w->onResult(second, "refused", "", "Demande close."));
  EXPECT_EQ(w->status, "Demande close.");
  EXPECT_EQ(w->pendingID, "");
  EXPECT_FALSE(w->onResult(second, "refused", "", "Demande close."));  // taken once
}

TEST_F(ChatsWindowTest, HitTestsAndTheListsScroll) {
  std::vector<Chat> ten;
  for (int i = 0; i < 10; ++i) ten.push_back(Conversation(std::to_string(i)));
  auto w = Open(ten, "0", 144);
  ASSERT_TRUE(w);
  const double s = 1.5;
  // Rows are 50 units high on a pitch of 56: row 0 covers 196 to 246 and 246.5 falls in the gap.
  // The area ends at 606, excluded, so 605.9 still hits row 7, which starts at 588.
  const struct {
    double x, y;
    int row;
  } rows[] = {
      {24 * s, 196 * s, 0},   {240 * s - 1, 245 * s, 0}, {30 * s, 246.5 * s, -1},
      {30 * s, 252 * s, 1},   {23 * s, 200 * s, -1},     {30 * s, 195 * s, -1},
      {30 * s, 605.9 * s, 7}, {30 * s, 606 * s, -1},
  };
  for (const auto& c : rows) EXPECT_EQ(w->hitList(c.x, c.y), c.row) << c.x << "," << c.y;
  // Ten rows scroll at most 150 units; seven do not scroll.
  EXPECT_DOUBLE_EQ(w->listScrollMax(), 150 * s);
  w->listScroll = 150 * s;
  // Scrolled to the end, 599 is 553 units into the list: row 9 starts at 504, and 49 is still
  // within its 50 units.
  EXPECT_EQ(w->hitList(30 * s, 599 * s), 9);
  w->setChats(std::vector<Chat>(ten.begin(), ten.begin() + 7));
  EXPECT_EQ(w->listScrollMax(), 0);
  // The tab to the help form.
  const TabRects tabs = w->tabs();
  EXPECT_EQ(w->hitTab(tabs[0].X + 1, tabs[0].Y + 1), kHelpTab);
  EXPECT_EQ(w->hitTab(tabs[1].X + 1, tabs[1].Y + 1), kChatsTab);
  EXPECT_EQ(w->hitTab(1, 1), -1);
}

TEST_F(ChatsWindowTest, WheelAndStick) {
  Chat c = Conversation("a");
  // Forty messages make the content exceed the view by more than 200 pixels, so one notch of 56
  // moves freely without meeting either limit.
  c.Messages.assign(40, ChatMessage{.Kind = "message", .Text = "Je regarde"});
  auto w = Open({c}, "a");
  ASSERT_TRUE(w);
  const platform::WinRect at = f_.ui.GetWindowRect(w->hwnd);
  const double most = w->scrollMax();
  ASSERT_GT(most, 200);
  EXPECT_EQ(w->scroll, most);  // stuck to the newest entry
  // The wheel delta travels in the high 16 bits. The cast keeps a negative one as its two's
  // complement, so one notch down, -120, becomes 0xFF88.
  const auto wheel = [&](int x, int y, int notches) {
    f_.ui.SetCursorPosition({at.Left + x, at.Top + y});
    return w->onWheel(static_cast<platform::WParam>(static_cast<std::uint16_t>(notches * 120))
                      << 16);
  };
  EXPECT_TRUE(wheel(400, 300, 1));  // one notch up: 56 units from the bottom
  EXPECT_EQ(w->scroll, most - 56);
  EXPECT_FALSE(w->stick);
  // New entries no longer move the view.
  c.Messages.push_back({.Kind = "message", .Text = "Et maintenant ?"});
  w->setChats({c});
  // The added entry raises the maximum, but the view is not stuck, so the reader's place is kept.
  EXPECT_EQ(w->scroll, most - 56);
  EXPECT_GT(w->scrollMax(), most);
  EXPECT_TRUE(wheel(400, 300, -5));  // down to the bottom, and stuck again
  EXPECT_EQ(w->scroll, w->scrollMax());
  EXPECT_TRUE(w->stick);
  // A hundred notches ask for 5600 pixels, more than there is, and the offset stops at 0.
  EXPECT_TRUE(wheel(400, 300, 100));
  EXPECT_EQ(w->scroll, 0);
  // A shorter conversation brings the offset back to its maximum.
  c.Messages.resize(3);
  w->setChats({c});
  EXPECT_EQ(w->scroll, 0);
  EXPECT_EQ(w->scrollMax(), 0);
  // Outside the viewport and the list: not taken.
  EXPECT_FALSE(wheel(400, 20, 1));
  // The list takes the wheel even when it cannot move, so the call returns true with the offset
  // still at 0.
  EXPECT_TRUE(wheel(100, 300, -1));  // the list card: seven rows or fewer do not scroll
  EXPECT_EQ(w->listScroll, 0);
}

TEST_F(ChatsWindowTest, TheViewportShrinksWithThePanels) {
  Chat c = Conversation("a");
  auto w = Open({c}, "a");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->viewport(), (winui::Rect{272, 248, 520, 324}));
  c.Resolved = true;
  w->setChats({c});
  // The rating panel takes 46 units: the view now ends at 526 instead of 572.
  EXPECT_EQ(w->viewport(), (winui::Rect{272, 248, 520, 278}));
}

TEST_F(ChatsWindowTest, EnterSendsShiftEnterDoesNot) {
  auto w = Open({Conversation("a")}, "a");
  ASSERT_TRUE(w);
  TypeReply(*w, "Bonjour");
  platform::Msg enter{
      .Hwnd = w->edit, .Message = platform::kWmKeyDown, .WParam = platform::kVkReturn};
  EXPECT_TRUE(w->preFilter(enter));
  ASSERT_EQ(sent_.size(), 1u);
  EXPECT_EQ(sent_[0].Reply->Text, "Bonjour");
  // The same key addressed to the window itself, not to the reply field, must be left to normal
  // handling.
  platform::Msg other{
      .Hwnd = w->hwnd, .Message = platform::kWmKeyDown, .WParam = platform::kVkReturn};
  EXPECT_FALSE(w->preFilter(other));
}

TEST_F(ChatsWindowTest, NewRequestAndTheFirstTabOpenTheHelpFormAndHideThisWindow) {
  auto w = Open({Conversation("a")}, "a");
  ASSERT_TRUE(w);
  // The button's click arrives as a command carrying its control id. The window is hidden, not
  // destroyed, so its state remains for the next opening.
  w->wndProc(w->hwnd, platform::kWmCommand, kNewRequestId, 0);
  EXPECT_EQ(help_, 1);
  EXPECT_FALSE(Visible(w->hwnd));
  EXPECT_EQ(f_.Count("DestroyWindow"), 0);
  const TabRects tabs = w->tabs();
  // The point lies 2 pixels inside the tab's corner. The procedure is called directly, so the
  // window being hidden does not matter here.
  w->wndProc(w->hwnd, platform::kWmLButtonDown, 0,
             platform::MakeLParam(static_cast<std::uint16_t>(tabs[0].X + 2),
                                  static_cast<std::uint16_t>(tabs[0].Y + 2)));
  EXPECT_EQ(help_, 2);
  // The close box really closes it.
  w->wndProc(w->hwnd, platform::kWmClose, 0, 0);
  EXPECT_EQ(f_.Count("DestroyWindow"), 1);
}

}  // namespace
}  // namespace vls::helpdesk
