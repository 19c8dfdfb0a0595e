// The help form on a real X server, typed into and clicked through XTest: the tab order, the
// request and its wait, refusals that keep what was typed, the confirmation page, closing and
// the tab strip.
#ifdef __linux__

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "agent/internal/helpdesk/form_on_x11_for_tests.hpp"
#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "base/unicode.hpp"
#include "base/uuid.hpp"

namespace vls::helpdesk {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;

// Registered during static initialisation, so it is in place before the test run starts. gtest
// takes ownership of the object and deletes it; the pointer is kept for the sake of its
// initialiser.
[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

// gtest builds a new fixture for each test, so every test has its own `x_` and starts without a
// form. The helpers read `form_` without checking it: a test assigns the result of Open and
// asserts it first.
class HelpFormX11Test : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body, so no test types into a server that did
  // not start.
  void SetUp() override { ASSERT_TRUE(x_.Started()) << x_.Errors(); }

  // Reads the edit control itself, not a copy kept by the form. The indexes follow the submission:
  // 0 first name, 1 last name, 2 phone, 3 e-mail, 4 description.
  std::string Text(int field) { return getText(x_.ui(), form_->fields[field].edit); }
  bool Focused(Hwnd h) { return x_.ui().GetFocus() == h; }
  // Clicks the centre of a rectangle given in the form's 96-DPI units.
  void ClickUnits(const winui::Rect& r) {
    // The scale turns units into window pixels: with a scale of 1, {201, 350, 158, 40} is clicked
    // at (280, 370).
    const double s = form_->s;
    x_.Click(form_->hwnd, static_cast<int>((r.X + r.W / 2) * s),
             static_cast<int>((r.Y + r.H / 2) * s));
  }
  // Adds to what the field holds: "oé" typed into a field reading "Z" must give "Zoé". Returns
  // once the control shows it all, so the next call's keys cannot mix with these.
  void TypeInto(int field, std::string_view text) {
    x_.ui().SetFocus(form_->fields[field].edit);
    const std::string want = Text(field) + std::string(text);
    x_.Type(text);
    ASSERT_TRUE(x_.PumpUntil([&] { return Text(field) == want; })) << Text(field);
  }
  // A complete request typed in, the second card chosen.
  void FillValidRequest() {
    TypeInto(0, "Zoé");
    TypeInto(1, "Martin");
    TypeInto(2, "01 23 45 67 89");
    // In capitals so that the lower-casing on submission shows, while the field itself keeps what
    // was typed.
    TypeInto(3, "ZOE@EXEMPLE.FR");
    TypeInto(4, "Outlook ne s'ouvre plus");
    ClickUnits({201, 350, 158, 40});
    ASSERT_TRUE(x_.PumpUntil([&] { return form_->urgency() == "HINDERED"; }));
  }
  // Sends with Enter from the e-mail field.
  void SendWithEnter() {
    // Counted before the key, so a second send in the same test is recognised as well. A form that
    // refuses the request adds no submission; its status text ends the wait instead.
    const std::size_t before = x_.submitted.size();
    x_.ui().SetFocus(form_->fields[3].edit);
    x_.Press(kScanEnter);
    ASSERT_TRUE(
        x_.PumpUntil([&] { return x_.submitted.size() > before || !form_->statusText.empty(); }));
  }

  // Declared before `form_`, so it outlives the fixture's reference to the form: members are
  // destroyed in reverse order.
  FormOnX11 x_{96};
  std::shared_ptr<HelpForm> form_;
};

TEST_F(HelpFormX11Test, TypedTextTabOrderAndTheExactSubmission) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  ASSERT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[0].edit); }));
  x_.Type("Zoé");
  ASSERT_TRUE(x_.PumpUntil([&] { return Text(0) == "Zoé"; }));

  // Tab walks the controls in the order they were made.
  const std::vector<Hwnd> order = {
      form_->fields[1].edit,  form_->fields[2].edit,  form_->fields[3].edit, form_->choices[0].Hwnd,
      form_->choices[1].Hwnd, form_->choices[2].Hwnd, form_->fields[4].edit, form_->send.Hwnd,
      form_->cancel.Hwnd,     form_->fields[0].edit};
  // Ten Tabs for ten entries, the last one coming back to the first field. Each move is awaited
  // before the next key, so a failure names the step that went wrong. The cards come before the
  // description although its index is 4.
  for (std::size_t i = 0; i < order.size(); ++i) {
    x_.Press(kScanTab);
    ASSERT_TRUE(x_.PumpUntil([&] { return Focused(order[i]); })) << "Tab " << i + 1;
  }
  TypeInto(1, "Martin");
  TypeInto(2, "01 23 45 67 89");
  TypeInto(3, "ZOE@EXEMPLE.FR");
  TypeInto(4, "Outlook ne s'ouvre plus");
  ClickUnits({370, 350, 158, 40});
  ASSERT_TRUE(x_.PumpUntil([&] { return form_->urgency() == "QUESTION"; }));
  // The Tab round gave this card the focus; focus alone does not choose it.
  EXPECT_FALSE(form_->choices[0].Selected);

  SendWithEnter();
  ASSERT_EQ(x_.submitted.size(), 1u);
  const Submission& sent = x_.submitted[0];
  // The identifier differs from one send to the next, so it is copied into the expected value and
  // its form checked apart. The other members are compared exactly, with the e-mail in lower case.
  EXPECT_EQ(sent, (Submission{.ID = sent.ID,
                              .FirstName = "Zoé",
                              .LastName = "Martin",
                              .Phone = "01 23 45 67 89",
                              .Email = "zoe@exemple.fr",
                              .Description = "Outlook ne s'ouvre plus",
                              .Urgency = "QUESTION"}));
  EXPECT_TRUE(base::ParseUUID(sent.ID)) << sent.ID;
  EXPECT_EQ(sent.ID, base::ToLower(sent.ID));

  // Waiting: the identity is remembered, the controls are off, Escape and the close box do
  // nothing.
  EXPECT_EQ(form_->pendingID, sent.ID);
  EXPECT_EQ(form_->send.Text, "Envoi en cours…");
  EXPECT_EQ(form_->statusText, "Envoi de votre demande à ORVANE…");
  EXPECT_EQ(form_->statusKind, winui::AlertKind::kInfo);
  for (const HelpForm::Field& f : form_->fields) EXPECT_FALSE(x_.ui().IsWindowEnabled(f.edit));
  EXPECT_FALSE(x_.ui().IsWindowEnabled(form_->send.Hwnd));
  EXPECT_TRUE(x_.ui().IsWindowEnabled(form_->cancel.Hwnd));
  EXPECT_EQ(LoadPrefs(x_.env), (Prefs{.FirstName = "Zoé",
                                      .LastName = "Martin",
                                      .Phone = "01 23 45 67 89",
                                      .Email = "zoe@exemple.fr"}));
  // Escape (IDCANCEL), Annuler and the close box are ignored while the request waits.
  ASSERT_FALSE(x_.ui().PostMessage(form_->hwnd, platform::kWmCommand, kCancelId, 0));
  ASSERT_FALSE(x_.ui().PostMessage(form_->hwnd, platform::kWmClose, 0, 0));
  // Both messages are posted, not handled on the spot; the checks below mean something only after
  // this pump.
  x_.PumpPending();
  EXPECT_TRUE(x_.ui().IsWindow(form_->hwnd));
  EXPECT_EQ(x_.closed, 0);
  EXPECT_EQ(Text(0), "Zoé");  // a disabled edit takes no typing
}

TEST_F(HelpFormX11Test, NoResultWithin45sGivesTheFormBackAsItWas) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  FillValidRequest();
  SendWithEnter();
  ASSERT_EQ(x_.submitted.size(), 1u);
  const std::string first_id = x_.submitted[0].ID;

  // The whole wait runs on the test's clock: 44 s and 999 ms stop 1 ms short of the limit, and the
  // last 1 ms makes exactly 45 s.
  x_.clock.Advance(44s);
  x_.clock.Advance(999ms);
  x_.PumpPending();
  EXPECT_EQ(form_->pendingID, first_id) << "still waiting before 45 s";
  x_.clock.Advance(1ms);
  ASSERT_TRUE(x_.PumpUntil([&] { return form_->pendingID.empty(); }));
  EXPECT_EQ(form_->statusText,
            "Pas de réponse du service VELISTO. Réessayez ou appelez le 01 99 00 41 27.");
  EXPECT_EQ(form_->statusKind, winui::AlertKind::kError);
  EXPECT_EQ(form_->send.Text, "Envoyer la demande");
  EXPECT_TRUE(x_.ui().IsWindowEnabled(form_->send.Hwnd));
  EXPECT_EQ(Text(0), "Zoé");
  EXPECT_EQ(Text(4), "Outlook ne s'ouvre plus");
  EXPECT_EQ(form_->urgency(), "HINDERED");
  // The late result is no longer the form's.
  EXPECT_FALSE(form_->onResult(first_id, "sent", "AB-12", ""));
  EXPECT_FALSE(form_->finished);
}

TEST_F(HelpFormX11Test, ARefusalKeepsTheTypedValuesAndTheFormSendsAgain) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  FillValidRequest();
  SendWithEnter();
  ASSERT_EQ(x_.submitted.size(), 1u);
  // onResult answers whether the result belongs to the waiting request. An empty or foreign
  // identifier is turned away and changes nothing: the matching call that follows is still
  // accepted.
  EXPECT_FALSE(form_->onResult("", "refused", "", "x"));
  EXPECT_FALSE(form_->onResult("another", "refused", "", "x"));
  EXPECT_TRUE(form_->onResult(x_.submitted[0].ID, "refused", "", "Trop de demandes en cours."));
  EXPECT_EQ(form_->statusText, "Trop de demandes en cours.");
  EXPECT_EQ(form_->statusKind, winui::AlertKind::kError);
  EXPECT_TRUE(form_->pendingID.empty());
  EXPECT_TRUE(x_.ui().IsWindowEnabled(form_->fields[0].edit));
  EXPECT_EQ(Text(3), "ZOE@EXEMPLE.FR");

  // The kept values are sent again under a new identifier, so a late answer to the first request
  // cannot be taken for the second's.
  SendWithEnter();
  ASSERT_EQ(x_.submitted.size(), 2u);
  EXPECT_NE(x_.submitted[1].ID, x_.submitted[0].ID);
  EXPECT_TRUE(form_->onResult(x_.submitted[1].ID, "refused", "", ""));
  EXPECT_EQ(form_->statusText, "Demande refusée. Appelez ORVANE au 01 99 00 41 27.");
  EXPECT_EQ(Text(0), "Zoé");
}

TEST_F(HelpFormX11Test, RefusalsOfTheTextMarkTheirFieldsAndTheUrgencyComesLast) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  ClickUnits({348, 596, 196, 40});  // Envoyer la demande, every field empty
  ASSERT_TRUE(x_.PumpUntil([&] { return !form_->statusText.empty(); }));
  EXPECT_EQ(form_->statusText, "Indiquez votre prénom et votre nom.");
  // One message covers both names, so both are marked. The phone is empty too but unmarked: the
  // form reports one refusal at a time.
  EXPECT_TRUE(form_->fields[0].invalid);
  EXPECT_TRUE(form_->fields[1].invalid);
  EXPECT_FALSE(form_->fields[2].invalid);
  EXPECT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[0].edit); }));
  // Typing into a marked field clears its mark only.
  x_.Type("Z");
  ASSERT_TRUE(x_.PumpUntil([&] { return !form_->fields[0].invalid; }));
  EXPECT_TRUE(form_->fields[1].invalid);

  TypeInto(0, "oé");
  TypeInto(1, "Martin");
  TypeInto(2, "01 23 45 67 89");
  // Field 3 is left empty: with a phone number given, the text checks pass without an e-mail.
  TypeInto(4, "Outlook ne s'ouvre plus");
  SendWithEnter();
  EXPECT_EQ(form_->statusText, "Indiquez si le problème vous empêche de travailler.");
  EXPECT_TRUE(x_.submitted.empty());
  for (const HelpForm::Field& f : form_->fields) EXPECT_FALSE(f.invalid);
  EXPECT_TRUE(x_.PumpUntil([&] { return Focused(form_->choices[0].Hwnd); }));
  x_.Press(kScanEnter);  // the focused card is chosen, which clears the urgency message
  // The emptied status also lets the next SendWithEnter tell a new message from an old one.
  ASSERT_TRUE(x_.PumpUntil([&] { return form_->statusText.empty(); }));
  EXPECT_EQ(form_->urgency(), "BLOCKED");

  // A queue to the service that is full: the identity is saved all the same, nothing waits.
  x_.refuse_submit = true;
  SendWithEnter();
  EXPECT_EQ(form_->statusText,
            "Le service VELISTO ne répond pas. Appelez ORVANE au 01 99 00 41 27.");
  EXPECT_TRUE(form_->pendingID.empty());
  EXPECT_EQ(LoadPrefs(x_.env).LastName, "Martin");
  EXPECT_EQ(Text(0), "Zoé");
}

TEST_F(HelpFormX11Test, ChoosingACardClearsOnlyTheUrgencyMessage) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  ClickUnits({348, 596, 196, 40});
  ASSERT_TRUE(x_.PumpUntil([&] { return !form_->statusText.empty(); }));
  ClickUnits({32, 350, 158, 40});
  ASSERT_TRUE(x_.PumpUntil([&] { return form_->urgency() == "BLOCKED"; }));
  EXPECT_EQ(form_->statusText, "Indiquez votre prénom et votre nom.");
}

TEST_F(HelpFormX11Test, TheConfirmationPageThenEscapeCloses) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  FillValidRequest();
  SendWithEnter();
  ASSERT_EQ(x_.submitted.size(), 1u);
  // A "sent" result turns the same window into the confirmation page: the fields and Annuler are
  // hidden, and the send button becomes the close button, still enabled and holding the focus.
  EXPECT_TRUE(form_->onResult(x_.submitted[0].ID, "sent", "DEM-2026-0042", ""));
  EXPECT_TRUE(form_->finished);
  EXPECT_TRUE(form_->doneOK);
  EXPECT_EQ(form_->doneTitle, "Demande envoyée");
  EXPECT_EQ(form_->doneRef, "DEM-2026-0042");
  EXPECT_EQ(form_->doneText, sentText("01 23 45 67 89", "zoe@exemple.fr"));
  EXPECT_EQ(form_->send.Text, "Fermer");
  for (const HelpForm::Field& f : form_->fields) EXPECT_FALSE(x_.ui().IsWindowVisible(f.edit));
  EXPECT_FALSE(x_.ui().IsWindowVisible(form_->cancel.Hwnd));
  EXPECT_TRUE(x_.ui().IsWindowVisible(form_->send.Hwnd));
  EXPECT_TRUE(x_.ui().IsWindowEnabled(form_->send.Hwnd));
  EXPECT_TRUE(Focused(form_->send.Hwnd));
  EXPECT_FALSE(form_->onResult(x_.submitted[0].ID, "sent", "DEM-2026-0042", ""));

  x_.Press(kScanEscape);
  ASSERT_TRUE(x_.PumpUntil([&] { return x_.closed == 1; }));
  // Closing clears the form's handle and takes it off the desk; the test's own pointer keeps the
  // object readable after the window has gone.
  EXPECT_EQ(form_->hwnd, Hwnd{});
  EXPECT_FALSE(x_.desk().live(WindowKind::kHelpForm));
}

TEST_F(HelpFormX11Test, AQueuedRequestConfirmsWithoutAReferenceAndFermerCloses) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  FillValidRequest();
  SendWithEnter();
  ASSERT_EQ(x_.submitted.size(), 1u);
  EXPECT_TRUE(form_->onResult(x_.submitted[0].ID, "queued", "", ""));
  EXPECT_FALSE(form_->doneOK);
  EXPECT_EQ(form_->doneTitle, "Demande enregistrée");
  EXPECT_EQ(form_->doneRef, "");
  EXPECT_EQ(form_->doneText, std::string(kQueuedText));
  // The rectangle of "Envoyer la demande" in the other tests: Fermer is that same button with a
  // new label.
  ClickUnits({348, 596, 196, 40});
  ASSERT_TRUE(x_.PumpUntil([&] { return x_.closed == 1; }));
}

TEST_F(HelpFormX11Test, TheCloseBoxAndAnnulerCloseWhileNothingWaits) {
  for (const bool close_box : {true, false}) {
    form_ = x_.Open();
    ASSERT_TRUE(form_);
    // The second pass starts with one close already counted, so the expected number is relative.
    // Open gives a new form because the first one is gone.
    const int before = x_.closed;
    if (close_box) {
      ASSERT_FALSE(x_.ui().PostMessage(form_->hwnd, platform::kWmClose, 0, 0));
    } else {
      ClickUnits({226, 596, 110, 40});
    }
    ASSERT_TRUE(x_.PumpUntil([&] { return x_.closed == before + 1; })) << close_box;
  }
}

TEST_F(HelpFormX11Test, TheRequestsTabHidesAnUnfinishedFormAndReopeningShowsItAsItWas) {
  int chats_opened = 0;
  const TabNav nav{.chats = [&] { ++chats_opened; }, .unread = [] { return 2; }};
  form_ = x_.Open(nav);
  ASSERT_TRUE(form_);
  TypeInto(0, "Zoé");
  const auto click_tab = [&] {
    // The rectangle is read again for each click and used as window pixels, without the scale
    // ClickUnits applies.
    const winui::Rect tab = form_->tabs()[kChatsTab];
    x_.Click(form_->hwnd, static_cast<int>(tab.X + tab.W / 2), static_cast<int>(tab.Y + tab.H / 2));
  };
  click_tab();
  ASSERT_TRUE(x_.PumpUntil([&] { return chats_opened == 1; }));
  // Hidden, not closed: the window and its texts stay, and Open below shows this same object
  // instead of making a second form.
  EXPECT_FALSE(x_.ui().IsWindowVisible(form_->hwnd));
  EXPECT_EQ(x_.closed, 0);
  EXPECT_EQ(x_.desk().tabOrigin, Hwnd{});

  const std::shared_ptr<HelpForm> again = x_.Open(nav);
  EXPECT_EQ(again, form_);
  EXPECT_TRUE(x_.ui().IsWindowVisible(form_->hwnd));
  EXPECT_EQ(Text(0), "Zoé");

  // A waiting form is hidden too, takes its result while hidden and comes back confirmed.
  FillValidRequest();
  // FillValidRequest added to the first name still in the field, which now reads "ZoéZoé"; nothing
  // below looks at it.
  SendWithEnter();
  ASSERT_FALSE(x_.submitted.empty());
  click_tab();
  ASSERT_TRUE(x_.PumpUntil([&] { return chats_opened == 2; }));
  EXPECT_FALSE(x_.ui().IsWindowVisible(form_->hwnd));
  EXPECT_EQ(x_.Open(nav), form_);
  EXPECT_EQ(form_->send.Text, "Envoi en cours…");
  ASSERT_TRUE(form_->onResult(x_.submitted.back().ID, "sent", "DEM-1", ""));
  EXPECT_TRUE(form_->finished);

  // A confirmed form is destroyed by the switch.
  click_tab();
  ASSERT_TRUE(x_.PumpUntil([&] { return chats_opened == 3 && x_.closed == 1; }));
}

TEST_F(HelpFormX11Test, EachFieldTakesNoMoreThanItsLimit) {
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  ASSERT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[0].edit); }));
  // Keys arrive in order: once the Tab pressed after the letters has moved the focus, every
  // letter before it was offered to the full field. (A typing call must be handled before the
  // next: the synthetic keyboard reuses its key codes.)
  x_.Type(std::string(59, 'a') + "éé");
  x_.Press(kScanTab);
  ASSERT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[1].edit); }));
  EXPECT_EQ(Text(0), std::string(59, 'a') + "é");
  x_.Press(kScanTab);
  ASSERT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[2].edit); }));
  // 35 digits offered, 30 kept: the phone has a limit of its own.
  x_.Type(std::string(35, '1'));
  x_.Press(kScanTab);
  ASSERT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[3].edit); }));
  EXPECT_EQ(Text(2), std::string(30, '1'));
}

TEST_F(HelpFormX11Test, TheRememberedIdentityFillsTheFormAndTheFocusGoesToTheDescription) {
  // Has to come before Open, which fills the fields from what is saved.
  SavePrefs(x_.env, {.FirstName = "Zoé",
                     .LastName = "Martin",
                     .Phone = "0123456789",
                     .Email = "zoe@exemple.fr",
                     .Welcomed = true});
  form_ = x_.Open();
  ASSERT_TRUE(form_);
  EXPECT_EQ(Text(0), "Zoé");
  EXPECT_EQ(Text(1), "Martin");
  EXPECT_EQ(Text(2), "0123456789");
  EXPECT_EQ(Text(3), "zoe@exemple.fr");
  EXPECT_EQ(Text(4), "");
  EXPECT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[4].edit); }));
  // Clicking a field's frame gives its edit the focus.
  ClickUnits({32, 284, 240, 36});
  EXPECT_TRUE(x_.PumpUntil([&] { return Focused(form_->fields[2].edit); }));
}

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
