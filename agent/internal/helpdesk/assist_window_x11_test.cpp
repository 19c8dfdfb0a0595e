// The assistance window on a real X server, typed into through XTest: the code's local checks,
// the join and its wait, the states and the close button, the pictures of each view, and the
// window's whole run ended by Escape during a join.
#ifdef __linux__

#include <gtest/gtest.h>

#include <future>

#include "agent/internal/helpdesk/assist_window.hpp"
#include "agent/internal/helpdesk/form_on_x11_for_tests.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/sync.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

// Registration happens during static initialisation, before the tests run, and googletest takes
// ownership of the object. The variable exists only to trigger it.
[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

// Hooks playing the assistance client: Join records the code and waits for the test's answer
// (or the context's end); Run hands its state callback to the test and waits for the end.
struct ScriptedClient {
  // The lambdas keep a raw `this`, so the client must outlive the window's task. The fixture
  // ensures this by declaring client_ before win_.
  AssistHooks hooks() {
    return {
        .Join = [this](const base::Context& ctx,
                       const std::string& code) -> base::Result<std::string> {
          {
            std::lock_guard lock(mu);
            codes.push_back(code);
          }
          // `answered` stays closed once closed, so a later join in the same test is answered at
          // once.
          if (base::Error err = answered.Wait(ctx)) {
            cancelled.Close();
            return base::Fail(err);
          }
          std::lock_guard lock(mu);
          if (!joinError.empty()) return base::Fail(base::New(joinError));
          return technician;
        },
        .Run = [this](const base::Context& ctx, AssistStateFn onState) -> base::Error {
          {
            std::lock_guard lock(mu);
            state = std::move(onState);
          }
          // Closed after the callback is stored, so a test that has seen `running` can call
          // report().
          running.Close();
          (void)ctx.Done().Wait(base::Background());
          // Reached only when the context has ended, because the wait above has no limit of its
          // own.
          cancelled.Close();
          std::lock_guard lock(mu);
          return runError.empty() ? base::Error() : base::New(runError);
        },
    };
  }
  std::vector<std::string> joins() {
    std::lock_guard lock(mu);
    return codes;
  }
  // Calls the window's callback on the test's thread, outside the lock, as any task may do. Run
  // must have been called before: an empty std::function throws.
  void report(int s, const std::string& text) {
    AssistStateFn f;
    {
      std::lock_guard lock(mu);
      f = state;
    }
    f(s, text);
  }

  std::mutex mu;
  std::vector<std::string> codes;
  std::string technician = "Luc Martin";
  std::string joinError;
  std::string runError;
  AssistStateFn state;
  base::Event answered;   // Join may answer
  base::Event running;    // Run was called
  base::Event cancelled;  // a hook saw its context end
};

// The parameter is the DPI, so each TEST_P runs once per scale.
class AssistWindowX11Test : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Started()) << x_.Errors();
    x_.loopOrder = {WindowKind::kAssistance};
    x_.MoveAway();
    auto opened = AssistWindow::open(x_.desk(), x_.Dpi(), client_.hooks());
    ASSERT_TRUE(opened) << opened.error().message();
    win_ = *opened;
    // Keys go to whichever control has the focus, so no test may type before the code field has
    // it.
    ASSERT_TRUE(x_.PumpUntil([&] { return x_.ui().GetFocus() == win_->code; }));
  }
  void TearDown() override {
    // win_ is null when SetUp failed early. Otherwise the hooks are released, by the cancel and by
    // the answer, before the wait that depends on their return.
    if (win_) {
      win_->cancel();
      client_.answered.Close();
      win_->waitTasks();
    }
  }

  std::string Code() { return getText(x_.ui(), win_->code); }
  // Keys arrive through the X server with a delay, so this pumps until the field holds its old
  // content plus the new text. Text cut by the field's limit would never match and would fail
  // here.
  void TypeCode(std::string_view text) {
    const std::string want = Code() + std::string(text);
    x_.Type(text);
    ASSERT_TRUE(x_.PumpUntil([&] { return Code() == want; })) << Code();
  }
  bool Visible(Hwnd h) { return x_.ui().IsWindowVisible(h); }
  bool Enabled(Hwnd h) { return x_.ui().IsWindowEnabled(h); }
  // A successful join, the window then showing the state `Run` reported last.
  void Joined() {
    // Expects an empty field and no earlier join: the typed code must be valid by itself, and the
    // count awaited below is exactly one.
    TypeCode("315 640");
    x_.Press(kScanEnter);
    ASSERT_TRUE(x_.PumpUntil([&] { return client_.joins().size() == 1; }));
    client_.answered.Close();
    // Both conditions are needed: `running` tells that the callback exists, and Joined that the
    // window has recorded the success.
    ASSERT_TRUE(x_.PumpUntil([&] { return client_.running.IsClosed() && win_->shared().Joined; }));
  }
  // The client area once painted and still, compared with its reference. Text areas (96-DPI
  // units) may differ by a few levels between FreeType builds.
  void ExpectPicture(const std::string& name) {
    const double s = win_->s;
    // At 144 DPI the scale is 1.5, which gives a picture of 705 by 540 pixels.
    const int w = static_cast<int>(470 * s), h = static_cast<int>(360 * s);
    winui::PixelImage last;
    // Painting counts as finished when two successive pictures are equal. The first is compared
    // with an empty image, so at least two are taken.
    const bool still = x_.PumpUntil([&] {
      winui::PixelImage now = x_.Picture(win_->hwnd, w, h);
      const bool same = now.Pix == last.Pix;
      last = std::move(now);
      return same;
    });
    ASSERT_TRUE(still) << name << " never finished painting";
    std::vector<winui::Rect> areas;
    for (const winui::Rect& r : std::initializer_list<winui::Rect>{{24, 16, 220, 24},
                                                                   {24, 44, 300, 18},
                                                                   {20, 86, 430, 70},
                                                                   {115, 160, 240, 52},
                                                                   {20, 188, 430, 100},
                                                                   {20, 296, 136, 64},
                                                                   {155, 305, 298, 46}}) {
      // Each area is scaled like the window's layout, then widened by 2 on every side.
      areas.push_back(winui::Rect{r.X * s, r.Y * s, r.W * s, r.H * s}.Inset(-2));
    }
    // The DPI is part of the reference's name, for example "assist-code-96" and "assist-code-144",
    // since each scale has its own picture.
    EXPECT_TRUE(winui::MatchesReference(last, name + "-" + std::to_string(GetParam()), areas));
  }

  // Members are destroyed in reverse order: the test's hold on the window goes first, then the
  // client its hooks point to, then the display.
  FormOnX11 x_{GetParam()};
  ScriptedClient client_;
  std::shared_ptr<AssistWindow> win_;
};

TEST_P(AssistWindowX11Test, ACodeThatIsNotSixDigitsNeverReachesTheJoin) {
  // Five digits, seven digits, a letter among the digits, and a capital letter O in place of the
  // final zero.
  for (const char* typed : {"12345", "1234567", "31a640", "315 64O"}) {
    // The previous round leaves its text and an extra "1" in the field, so it is emptied before
    // the next code.
    setText(x_.ui(), win_->code, "");
    TypeCode(typed);
    x_.Press(kScanEnter);
    ASSERT_TRUE(x_.PumpUntil([&] { return !win_->shared().ErrText.empty(); })) << typed;
    EXPECT_EQ(win_->shared().ErrText, kAssistCodeRefused);
    EXPECT_EQ(x_.ui().GetFocus(), win_->code);
    // Typing clears the error.
    TypeCode("1");
    EXPECT_TRUE(win_->shared().ErrText.empty()) << typed;
  }
  // Checked once for all four codes: the refusal is local, so Join must not have been called at
  // all.
  EXPECT_TRUE(client_.joins().empty());
}

TEST_P(AssistWindowX11Test, TheCodeGoesToTheJoinAsTypedAndTheFieldTakesNineCharacters) {
  // Seven characters and then two more fill the field exactly to its limit of nine.
  TypeCode("315-640");
  x_.Type("99");
  ASSERT_TRUE(x_.PumpUntil([&] { return Code() == "315-64099"; }));
  // A tenth character, handed to the field as a key's character is.
  x_.ui().SendMessage(win_->code, platform::kWmChar, u'9', 0);
  // SendMessage returns only after the field has handled the character, so no pumping is needed
  // before this check.
  EXPECT_EQ(Code(), "315-64099");
  setText(x_.ui(), win_->code, "");
  // The dash and the trailing space must reach Join unchanged, which shows that the window checks
  // the code without rewriting it.
  TypeCode("315-640 ");
  x_.Press(kScanEnter);
  ASSERT_TRUE(x_.PumpUntil([&] { return client_.joins().size() == 1; }));
  EXPECT_EQ(client_.joins()[0], "315-640 ");
  // Joining: the field and the button wait, a second connect does nothing.
  ASSERT_TRUE(x_.PumpUntil([&] { return !Enabled(win_->code); }));
  EXPECT_FALSE(Enabled(win_->connect.Hwnd));
  EXPECT_EQ(win_->connect.Text, "Connexion…");
  // Posting the command bypasses the disabled button and so tests the Busy guard in onConnect().
  // PostMessage returns an error, hence ASSERT_FALSE for success.
  ASSERT_FALSE(x_.ui().PostMessage(win_->hwnd, platform::kWmCommand, kAssistConnectId, 0));
  x_.PumpPending();
  EXPECT_EQ(client_.joins().size(), 1u);
}

TEST_P(AssistWindowX11Test, AJoinErrorShowsUnderTheFieldAndTheCodeCanBeTriedAgain) {
  client_.joinError = "Code inconnu ou expiré. Demandez un nouveau code à votre technicien.";
  // Answered in advance, so Join returns its error without waiting.
  client_.answered.Close();
  TypeCode("315640");
  x_.Press(kScanEnter);
  ASSERT_TRUE(x_.PumpUntil([&] { return !win_->shared().ErrText.empty(); }));
  EXPECT_EQ(win_->shared().ErrText, client_.joinError);
  // A second wait, because the task sets the error text first and the controls come back only when
  // the UI thread handles the refresh.
  ASSERT_TRUE(x_.PumpUntil([&] { return Enabled(win_->code); }));
  EXPECT_TRUE(Enabled(win_->connect.Hwnd));
  EXPECT_EQ(win_->connect.Text, "Se connecter");
  EXPECT_FALSE(win_->shared().Joined);
  client_.joinError.clear();
  // The refused code is still in the field, so Enter alone tries it again, and the still closed
  // `answered` lets this join through.
  x_.Press(kScanEnter);
  ASSERT_TRUE(x_.PumpUntil([&] { return win_->shared().Joined; }));
  EXPECT_EQ(client_.joins().size(), 2u);
}

TEST_P(AssistWindowX11Test, StatesNameTheTechnicianAndTurnTheCloseButton) {
  Joined();
  EXPECT_FALSE(Visible(win_->code));
  EXPECT_FALSE(Visible(win_->connect.Hwnd));
  EXPECT_EQ(win_->closer.Text, "Tout arrêter");
  const platform::WinRect wide = x_.ui().GetWindowRect(win_->closer.Hwnd);
  // The native button is 6 units wider than its 188-unit face: 194 pixels at 96 DPI and 291 at
  // 144.
  EXPECT_EQ(wide.Width(), static_cast<int>((188 + 6) * win_->s + 0.5));

  // An empty name keeps the one given by Join; the next report carries a name and replaces it.
  client_.report(kAssistRequest, "");
  ASSERT_TRUE(x_.PumpUntil([&] { return win_->shared().State == kAssistRequest; }));
  EXPECT_EQ(win_->shared().Technician, "Luc Martin");
  client_.report(kAssistActive, "Zoé Bernard");
  ASSERT_TRUE(x_.PumpUntil([&] { return win_->shared().State == kAssistActive; }));
  EXPECT_EQ(win_->shared().Technician, "Zoé Bernard");
  client_.report(kAssistEnded, "Assistance terminée.");
  // Waits for the caption and not the state, since the state changes at once but the caption only
  // with the refresh.
  ASSERT_TRUE(x_.PumpUntil([&] { return win_->closer.Text == "Fermer"; }));

  // "Fermer" closes the window, which cancels the run.
  x_.Press(kScanEscape);
  ASSERT_TRUE(x_.PumpUntil([&] { return win_->hwnd == Hwnd{}; }));
  // The window can vanish before the Run hook has noticed the cancel. In that case the comma
  // expression waits for the task to end and then looks again.
  EXPECT_TRUE(client_.cancelled.IsClosed() || (win_->waitTasks(), client_.cancelled.IsClosed()));
}

// Needs no window or display, as assistView is a plain function. The cases include a name with
// spaces around it, a blank one, and the states 9 and -1, which fall to the failure view.
TEST(AssistViewTest, EachStateHasItsTitleTextAndBadge) {
  struct Case {
    int state;
    std::string text, technician;
    AssistView want;
  };
  const Case cases[] = {
      {0, "", "Luc", {"Connexion…", "Connexion sécurisée au serveur ORVANE.", false}},
      {1,
       "",
       "  Luc  ",
       {"Connecté à ORVANE",
        "Luc va vous demander l'autorisation de voir votre écran. Une fenêtre s'ouvrira : "
        "cliquez sur « Autoriser ».",
        false}},
      {2,
       "",
       "   ",
       {"Demande d'accès",
        "Votre technicien demande à voir votre écran. Répondez dans la fenêtre qui vient de "
        "s'ouvrir.",
        false}},
      {3,
       "",
       "Luc",
       {"Assistance en cours",
        "Luc voit votre écran. Pour arrêter : bouton « Terminer » du bandeau, ou « Tout arrêter » "
        "ci-dessous.",
        true}},
      {4, "Assistance terminée.", "Luc", {"Assistance terminée", "Assistance terminée.", true}},
      {5,
       "Le serveur ne répond pas.",
       "",
       {"Connexion interrompue", "Le serveur ne répond pas.", false}},
      {9, "?", "Luc", {"Connexion interrompue", "?", false}},
      {-1, "", "Luc", {"Connexion interrompue", "", false}},
  };
  for (const Case& c : cases) {
    const AssistView got = assistView(c.state, c.text, c.technician);
    EXPECT_EQ(got.Title, c.want.Title) << c.state;
    EXPECT_EQ(got.Text, c.want.Text) << c.state;
    EXPECT_EQ(got.Success, c.want.Success) << c.state;
  }
}

TEST_P(AssistWindowX11Test, PicturesOfTheCodeEntryTheErrorAndEachState) {
  ExpectPicture("assist-code");
  // Four digits are refused locally, which gives the error view without using up the single join
  // that Joined() expects.
  TypeCode("3156");
  x_.Press(kScanEnter);
  ASSERT_TRUE(x_.PumpUntil([&] { return !win_->shared().ErrText.empty(); }));
  x_.MoveAway();
  ExpectPicture("assist-refused");
  setText(x_.ui(), win_->code, "");
  Joined();
  x_.MoveAway();
  // States 2 and 3 come with an empty text, so their pictures show the name from the join, "Luc
  // Martin".
  const std::pair<int, const char*> states[] = {
      {kAssistConnecting, ""},
      {kAssistConnected, ""},
      {kAssistRequest, ""},
      {kAssistActive, ""},
      {kAssistEnded, "Assistance terminée."},
      {kAssistFailed, "La connexion au serveur a été perdue."}};
  for (const auto& [state, text] : states) {
    client_.report(state, text);
    // For the first entry this is already true after the join; ExpectPicture then waits for the
    // painting itself to settle.
    ASSERT_TRUE(x_.PumpUntil([&, state = state] { return win_->shared().State == state; }));
    ExpectPicture("assist-state" + std::to_string(state));
  }
}

// The two values are scales of 1 and 1.5, and the DPI becomes the suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Dpi, AssistWindowX11Test, ::testing::Values(96, 144),
                         [](const auto& info) { return std::to_string(info.param); });

// The whole run: the window on a thread of its own with its own loop; Escape during the join
// cancels it, and RunAssistWindow returns once the join task has ended.
TEST(AssistWindowRunTest, EscapeDuringTheJoinCancelsItAndNothingOutlivesTheWindow) {
  FormOnX11 x(96);
  ASSERT_TRUE(x.Started()) << x.Errors();
  ScriptedClient client;
  std::promise<base::Error> done;
  std::future<base::Error> result = done.get_future();
  std::thread ui_thread([&] { done.set_value(RunAssistWindow(x.kit(), x.env, client.hooks())); });
  // A failed ASSERT returns from the test early, and destroying a joinable thread would terminate
  // the process. Being declared last, this guard joins while the client and the promise are still
  // alive.
  struct joiner {
    std::thread& t;
    ~joiner() {
      if (t.joinable()) t.join();
    }
  } join{ui_thread};
  // The window has the focus once it shows; typing then reaches its code field.
  ASSERT_TRUE(base::testing::Eventually([&] {
    const Hwnd h = x.ui().FindWindow("VelistoAssistance");
    return h != Hwnd{} && x.ui().IsWindowVisible(h);
  }));
  x.Type("315640");
  x.Press(kScanEnter);
  // Escape must fall during the join, so the test first waits until Join has recorded the code.
  // `answered` is never closed here, so only the cancel can end that hook.
  ASSERT_TRUE(base::testing::Eventually([&] { return client.joins().size() == 1; }));
  EXPECT_EQ(client.joins()[0], "315640");
  x.Press(kScanEscape);
  // The limit turns a run that does not end into a failed assertion here.
  ASSERT_EQ(result.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_FALSE(result.get());
  // No further wait is needed: RunAssistWindow has returned, so the join task, which closes this
  // event, has already ended.
  EXPECT_TRUE(client.cancelled.IsClosed());
  EXPECT_EQ(x.ui().FindWindow("VelistoAssistance"), Hwnd{});
}

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
