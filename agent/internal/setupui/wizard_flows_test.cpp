// The wizard's pages and transitions on the recording fakes of the user-interface facility, with
// scripted installation operations, a fake clock and a data directory of the test's own.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/fake/fake_user_interface.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/setupui/operations_for_tests.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "agent/internal/setupui/wizard.hpp"

namespace vls::setupui {
namespace {

using namespace std::chrono_literals;
using platform::Hwnd;
using ::testing::ElementsAre;
using testing::EnrolledState;
using testing::HealthOf;
using ::testing::IsEmpty;
using winui::AlertKind;

// Drives a real wizard record without a message loop: tests send messages straight to its window
// procedure, let the background tasks finish with Settle, then read the record and the fakes.
// State, health and enrolment results are real files under dir_. Time moves only when a test
// advances clock_.
class WizardFlows : public ::testing::Test {
 protected:
  void SetUp() override { paths_ = config::NewPaths(dir_.path() / "VELISTO"); }
  void TearDown() override { Stop(); }

  // The wizard made and on its first page, as Run leaves it before the loop.
  wizard& Start(int dpi = 96) {
    // Lets a test call Start once per table row: the previous window and class are gone before the
    // same class name is registered again.
    Stop();
    w_ = std::make_unique<wizard>(kit_, testing::ScriptedOperations(svc_, paths_, clock_),
                                  config::Config{"https://agent.velisto.test", ""}, dpi);
    // An error converts to true, so EXPECT_FALSE means success here and in the other calls that
    // return one.
    EXPECT_FALSE(w_->create());
    // Repeats the choice of first page made by run in run.cpp; the two must change together.
    if (!config::LoadState(paths_)) {
      w_->showForm();
      if (svc_.installed)
        w_->info("Installation interrompue : saisissez votre code pour reprendre.");
    } else {
      w_->showInstalled();
    }
    return *w_;
  }

  // The last wizard gone with its window and class, as Run leaves things.
  void Stop() {
    if (!w_) return;
    // Same order as RunWith: tasks first, then the window, then the class, and the record last,
    // because the class's procedure captures it.
    w_->waitTasks();
    // The test may already have closed the window through the wizard.
    if (ui_.IsWindow(w_->hwnd)) (void)ui_.DestroyWindow(w_->hwnd);
    (void)ui_.UnregisterClass(kClassName, w_->inst);
    w_.reset();
  }

  // The background task's end, then every message it posted, through the window procedure.
  void Settle() {
    // Joining first guarantees that the tasks' messages are in the queue before it is drained. The
    // fake's GetMessage answers 0 on an empty queue, which ends the loop. A task started by one of
    // the drained messages is not waited for.
    w_->waitTasks();
    platform::Msg msg;
    while (ui_.GetMessage(msg, Hwnd{}) > 0) ui_.DispatchMessage(msg);
  }
  // The id fills the low word and the high word stays 0, which is a button click. The call is
  // synchronous, so a test that uses Command alone can look at the busy state before the result is
  // handled.
  void Command(std::uintptr_t id) { ui_.SendMessage(w_->hwnd, platform::kWmCommand, id, 0); }
  void Press(std::uintptr_t id) {
    Command(id);
    Settle();
  }
  // Stands in for one expiry of the poll timer. It does not move the clock.
  void Tick() { ui_.SendMessage(w_->hwnd, platform::kWmTimer, kPollTimer, 0); }
  // Writes the text directly, so it also works on a disabled or hidden edit.
  void Type(field& f, std::string_view text) { ui_.SetWindowText(f.hEdit, text); }
  bool Visible(Hwnd h) { return ui_.IsWindowVisible(h); }
  bool Enabled(Hwnd h) { return ui_.IsWindowEnabled(h); }
  // The handle must belong to a registered button, as the registry's answer is used without a null
  // check; Kind has the same condition.
  std::string Text(Hwnd h) { return w_->buttons.Get(h)->Text; }
  winui::ButtonKind Kind(Hwnd h) { return w_->buttons.Get(h)->Kind; }
  void ExpectStatus(std::string_view text, AlertKind kind) {
    EXPECT_EQ(w_->statusText, text);
    EXPECT_EQ(w_->statusKind, kind);
  }

  // Through the confirmation step with a bound code.
  void ToConfirmation() {
    // Typed in lower case with dashes, so the normalisation is exercised on the way. The scripted
    // service binds the code to a customer unless the test has set another resolution.
    Type(w_->fCode, "h4zn-8cve-3gba");
    Press(kIdOK);
    // A failed ASSERT leaves only this helper; the calling test goes on.
    ASSERT_TRUE(w_->confirming);
  }
  void Enrolled(std::string status = "ACTIVE") {
    ASSERT_FALSE(config::SaveState(paths_, EnrolledState(std::move(status))));
  }
  // The record carries the fake clock's current time. The default agent is the one the poll
  // accepts as this PC's own; another id lets a test write a health record that must not count.
  void Health(std::string status, std::string agent = "a-1") {
    ASSERT_FALSE(config::SaveHealth(paths_, HealthOf(std::move(status), clock_.Now(), agent)));
  }

  // Members are destroyed in reverse order, so the wizard goes before the kit, the fakes and the
  // directory it uses.
  platform::TempDirForTests dir_;
  config::Paths paths_;
  base::FakeClock clock_{base::Time::Unix(1'800'000'000)};
  platform::FakeGdi gdi_;
  platform::FakeUserInterface ui_{gdi_};
  winui::Kit kit_{ui_, gdi_};
  testing::ScriptedService svc_;
  std::unique_ptr<wizard> w_;
};

// With no saved state and no installed service, the form opens on the code alone. The maintenance
// buttons and Back are hidden, the focus is in the code field and no status is shown.
TEST_F(WizardFlows, TheCodeStepOnAPCWithoutTheAgent) {
  wizard& w = Start();
  EXPECT_TRUE(w.formShown);
  EXPECT_FALSE(w.confirming);
  EXPECT_EQ(w.intro, "1 · Saisissez le code transmis par votre technicien.");
  EXPECT_TRUE(w.fCode.visible);
  EXPECT_FALSE(w.fCompany.visible);
  EXPECT_FALSE(w.fSite.visible);
  for (Hwnd h : {w.hUninstall, w.hRepair, w.hBack, w.hUnattended}) EXPECT_FALSE(Visible(h));
  EXPECT_TRUE(Visible(w.hOK));
  EXPECT_EQ(Text(w.hOK), "Continuer");
  EXPECT_EQ(Text(w.hCancel), "Fermer");
  EXPECT_EQ(Kind(w.hCancel), winui::ButtonKind::kSecondary);
  EXPECT_EQ(ui_.GetFocus(), w.fCode.hEdit);
  EXPECT_EQ(w.statusText, "");
}

// An installed service without a saved state is an installation that never enrolled. Confirming
// then calls the retry operation instead of install. The wizard stays busy afterwards, because the
// poll still waits for the enrolment.
TEST_F(WizardFlows, AnInterruptedInstallationResumesThroughRetrySetup) {
  svc_.installed = true;
  wizard& w = Start();
  ExpectStatus("Installation interrompue : saisissez votre code pour reprendre.", AlertKind::kInfo);
  ToConfirmation();
  Press(kIdOK);
  EXPECT_THAT(svc_.Calls(), ElementsAre("retry H4ZN8CVE3GBA /"));
  EXPECT_TRUE(w.busy);
}

// The codes are empty, 11 characters, 13 characters, and 12 characters ending in U. The last one
// has the right length and differs from the accepted code only by that letter, so the characters
// are checked as well as the count.
TEST_F(WizardFlows, MalformedCodesAskNothingOfTheGateway) {
  wizard& w = Start();
  for (const char* code : {"", "H4ZN-8CVE-3GB", "H4ZN-8CVE-3GBAA", "H4ZN-8CVE-3GBU"}) {
    Type(w.fCode, code);
    Press(kIdOK);
    ExpectStatus("Code invalide : saisissez les 12 caractères transmis par votre technicien.",
                 AlertKind::kError);
    EXPECT_FALSE(w.busy) << code;
    EXPECT_EQ(ui_.GetFocus(), w.fCode.hEdit);
  }
  // All four were stopped on the UI thread, before any task was started.
  EXPECT_THAT(svc_.resolvedCodes, IsEmpty());
}

TEST_F(WizardFlows, ABoundCodeFillsAndLocksTheCustomer) {
  wizard& w = Start();
  Type(w.fCode, "h4zn 8cve-3gba");
  // Command rather than Press: even if the task has already ended, its message waits in the queue
  // until Settle, so the checks below see a stable busy state.
  Command(kIdOK);
  // Resolving: everything disabled, the information shown, closing ignored.
  EXPECT_TRUE(w.busy);
  ExpectStatus("Vérification du code et de la connexion sécurisée…", AlertKind::kInfo);
  EXPECT_FALSE(Enabled(w.hOK));
  EXPECT_FALSE(Enabled(w.fCode.hEdit));
  ui_.SendMessage(w.hwnd, platform::kWmClose, 0, 0);
  EXPECT_TRUE(ui_.IsWindow(w.hwnd));
  Settle();

  // The space, the dash and the lower case are gone before the code leaves the wizard.
  EXPECT_THAT(svc_.resolvedCodes, ElementsAre("H4ZN8CVE3GBA"));
  EXPECT_FALSE(w.busy);
  EXPECT_TRUE(w.confirming);
  EXPECT_EQ(w.intro, "2 · Confirmez l’installation pour ce client et ce site.");
  EXPECT_TRUE(w.fCompany.visible);
  EXPECT_TRUE(w.fSite.visible);
  EXPECT_EQ(ui_.GetWindowText(w.fCompany.hEdit), "Acme");
  EXPECT_EQ(ui_.GetWindowText(w.fSite.hEdit), "Lyon");
  // The customer comes from the resolution, so the user confirms the names but cannot edit them.
  for (Hwnd h : {w.fCode.hEdit, w.fCompany.hEdit, w.fSite.hEdit}) EXPECT_FALSE(Enabled(h));
  EXPECT_TRUE(Visible(w.hBack));
  EXPECT_EQ(Text(w.hOK), "Installer");
  ExpectStatus("Code vérifié. Le rattachement sera appliqué automatiquement.", AlertKind::kInfo);

  // A bound code sends no customer.
  Press(kIdOK);
  EXPECT_THAT(svc_.Calls(), ElementsAre("install H4ZN8CVE3GBA /"));
  ExpectStatus("Installation  ·  Enregistrement sécurisé du poste…", AlertKind::kInfo);
  // The install operation has returned, but busy lasts until the poll sees the enrolment and the
  // connection.
  EXPECT_TRUE(w.busy);
}

// A code tied to no customer leaves both names to the user. The company starts empty with the
// focus in it, and the site is filled in with "Site principal". The code itself stays locked,
// since it has already been resolved.
TEST_F(WizardFlows, AnUnboundCodeAsksForTheCustomer) {
  svc_.resolution = Resolution{false, "", ""};
  wizard& w = Start();
  Type(w.fCode, "H4ZN8CVE3GBA");
  Press(kIdOK);
  EXPECT_EQ(w.intro, "2 · Indiquez le nom de votre société et de votre site.");
  EXPECT_EQ(ui_.GetWindowText(w.fCompany.hEdit), "");
  EXPECT_EQ(ui_.GetWindowText(w.fSite.hEdit), "Site principal");
  EXPECT_FALSE(Enabled(w.fCode.hEdit));
  EXPECT_TRUE(Enabled(w.fCompany.hEdit));
  EXPECT_TRUE(Enabled(w.fSite.hEdit));
  EXPECT_EQ(ui_.GetFocus(), w.fCompany.hEdit);
  ExpectStatus("Renseignez ces deux informations, puis cliquez sur Installer.", AlertKind::kInfo);

  // An empty company starts nothing.
  Type(w.fCompany, "   ");
  // The company is judged after trimming, so three spaces count as empty and no operation is
  // called.
  Press(kIdOK);
  ExpectStatus("Indiquez le nom de votre société.", AlertKind::kError);
  EXPECT_EQ(ui_.GetFocus(), w.fCompany.hEdit);
  EXPECT_THAT(svc_.Calls(), IsEmpty());

  // Names trimmed; an empty site goes as it is.
  Type(w.fCompany, "  Boulangerie Martin ");
  Type(w.fSite, "  ");
  Press(kIdOK);
  // Unlike the company, a blank site is accepted. Nothing follows the slash, which shows that the
  // default name is not put back.
  EXPECT_THAT(svc_.Calls(), ElementsAre("install H4ZN8CVE3GBA Boulangerie Martin/"));
}

// The resolution's own message becomes the status as it stands. The wizard is no longer busy and
// the field is editable, so the user can correct the code or try again.
TEST_F(WizardFlows, ResolutionErrorsStayOnTheCodeStep) {
  svc_.resolution = base::Result<Resolution>(base::Fail(base::New("Trop de tentatives.")));
  wizard& w = Start();
  Type(w.fCode, "H4ZN8CVE3GBA");
  Press(kIdOK);
  ExpectStatus("Trop de tentatives.", AlertKind::kError);
  EXPECT_FALSE(w.confirming);
  EXPECT_FALSE(w.busy);
  EXPECT_TRUE(Enabled(w.fCode.hEdit));
  EXPECT_EQ(Text(w.hOK), "Continuer");
  // Without a resolution, a second press resolves again (never installs).
  svc_.resolution.reset();
  Press(kIdOK);
  EXPECT_TRUE(w.confirming);
  EXPECT_THAT(svc_.Calls(), IsEmpty());
}

// Going back hides the customer fields, empties the status and unlocks the code.
TEST_F(WizardFlows, BackReturnsToTheCodeStepWithAnEmptyStatus) {
  wizard& w = Start();
  ToConfirmation();
  Press(kIdBack);
  EXPECT_FALSE(w.confirming);
  EXPECT_FALSE(w.fCompany.visible);
  EXPECT_FALSE(Visible(w.hBack));
  EXPECT_EQ(Text(w.hOK), "Continuer");
  EXPECT_EQ(w.statusText, "");
  EXPECT_TRUE(Enabled(w.fCode.hEdit));
  // A new code must be resolved before Installer is offered again.
  Type(w.fCode, "AAAABBBBCCCC");
  Press(kIdOK);
  // Two entries show that the second code was resolved in its own right and the first resolution
  // was not reused.
  EXPECT_THAT(svc_.resolvedCodes, ElementsAre("H4ZN8CVE3GBA", "AAAABBBBCCCC"));
  EXPECT_THAT(svc_.Calls(), IsEmpty());
}

// Installation requires the code in the field to equal the one that was resolved. Otherwise a
// customer confirmed for one code could be installed with another.
TEST_F(WizardFlows, ACodeChangedAfterItsResolutionIsCheckedAgain) {
  wizard& w = Start();
  ToConfirmation();
  Type(w.fCode, "AAAABBBBCCCC");  // the field is disabled; a program could still change it
  Press(kIdOK);
  ExpectStatus("Vérifiez à nouveau le code avant l’installation.", AlertKind::kError);
  EXPECT_THAT(svc_.Calls(), IsEmpty());
}

// The resolution survives a failed installation, so a second press installs again without another
// check of the code.
TEST_F(WizardFlows, AFailedInstallationKeepsTheConfirmationStep) {
  svc_.installErr = base::New("le service ne démarre pas");
  wizard& w = Start();
  ToConfirmation();
  Press(kIdOK);
  ExpectStatus("Échec de l'installation : le service ne démarre pas", AlertKind::kError);
  EXPECT_FALSE(w.busy);
  EXPECT_TRUE(w.confirming);
  EXPECT_TRUE(Enabled(w.hOK));
  EXPECT_EQ(Text(w.hOK), "Installer");
  svc_.installErr = {};
  Press(kIdOK);
  // The failed attempt is recorded too, hence two calls.
  EXPECT_EQ(svc_.Calls().size(), 2u);
}

// Follows the poll through its stages: nothing written, an enrolment being retried, an identity
// without a usable connection, then the connection of this PC's own agent. Each tick reads the
// files again, so a stage is set up by writing them and calling Tick.
TEST_F(WizardFlows, ThePollEndsOnTheDoneViewWithTheMatchingConnectedHealth) {
  wizard& w = Start();
  ToConfirmation();
  Press(kIdOK);
  ASSERT_TRUE(w.busy);
  Tick();  // nothing written yet
  ExpectStatus("Installation  ·  Enregistrement sécurisé du poste…", AlertKind::kInfo);

  // A retry is not final: the status line changes, but the wizard stays busy and goes on polling.
  ASSERT_FALSE(config::SaveEnrollResult(paths_, {"retrying", "503", clock_.Now()}));
  Tick();
  ExpectStatus("Connexion au serveur en cours… (nouvel essai automatique)", AlertKind::kInfo);

  // With the identity saved, the poll now waits for the connection instead of the enrolment.
  Enrolled();
  Health("connected", "someone-else");  // another agent's health does not end the poll
  Tick();
  ExpectStatus("Installation  ·  Enregistrement  ·  Connexion au serveur…", AlertKind::kInfo);
  EXPECT_TRUE(w.busy);
  ui_.SendMessage(w.hwnd, platform::kWmClose, 0, 0);  // ignored while the poll runs
  EXPECT_TRUE(ui_.IsWindow(w.hwnd));

  Health("connected");
  Tick();
  EXPECT_FALSE(w.busy);
  EXPECT_FALSE(w.formShown);
  EXPECT_FALSE(w.maintenanceMode);
  EXPECT_EQ(w.doneTitle, "Votre PC est prêt pour l’assistance");
  EXPECT_TRUE(w.doneOK);
  // Only the beginning is compared. This page has no state, version or unattended-access rows,
  // unlike the maintenance page.
  EXPECT_THAT(w.doneText,
              ::testing::StartsWith("Poste : PC-ACCUEIL\r\nClient : Acme\r\nSite : Lyon\r\n\r\n"
                                    "Connexion sécurisée au serveur confirmée."));
  for (Hwnd h : {w.hOK, w.hUninstall, w.hRepair, w.hBack, w.hUnattended}) EXPECT_FALSE(Visible(h));
  // Closing is the only action left, so the close button takes the primary look and the focus.
  EXPECT_EQ(Kind(w.hCancel), winui::ButtonKind::kPrimary);
  EXPECT_TRUE(Enabled(w.hCancel));
  EXPECT_EQ(ui_.GetFocus(), w.hCancel);
  ExpectStatus("Installation  ·  Enregistrement  ·  Connexion : tout est en ordre",
               AlertKind::kSuccess);
  // The timer is stopped once, when the done page replaces the form.
  EXPECT_EQ(ui_.Log().CallsOf("KillTimer").size(), 1u);

  // Close works again.
  Press(kIdCancel);
  EXPECT_FALSE(ui_.IsWindow(w.hwnd));
}

// An agent that waits for approval can already be connected. The poll ends here as well, but
// doneOK stays false, so the page does not claim that the PC is ready.
TEST_F(WizardFlows, APendingApprovalEndsOnTheInformationBadge) {
  wizard& w = Start();
  ToConfirmation();
  Press(kIdOK);
  Enrolled("PENDING_APPROVAL");
  Health("connected");
  Tick();
  EXPECT_EQ(w.doneTitle, "Poste connecté, validation en attente");
  EXPECT_FALSE(w.doneOK);
}

// Starts from an unbound code to show how much is kept after a refusal. The refused code is erased
// and must be replaced, while the customer fields remain on the page and become editable.
TEST_F(WizardFlows, ARefusedCodeReturnsToAnEmptyEditableCodeField) {
  svc_.resolution = Resolution{false, "", ""};
  wizard& w = Start();
  Type(w.fCode, "H4ZN8CVE3GBA");
  Press(kIdOK);
  Type(w.fCompany, "Acme");
  Press(kIdOK);
  ASSERT_FALSE(config::SaveEnrollResult(paths_, {"refused", "403", clock_.Now()}));
  Tick();
  EXPECT_FALSE(w.busy);
  // Leaving the confirmation step makes the next press resolve a code instead of installing with
  // the refused one.
  EXPECT_FALSE(w.confirming);
  ExpectStatus(
      "Code refusé : il est invalide, expiré ou déjà utilisé. Demandez un nouveau code à votre "
      "technicien.",
      AlertKind::kError);
  EXPECT_EQ(ui_.GetWindowText(w.fCode.hEdit), "");
  for (Hwnd h : {w.fCode.hEdit, w.fCompany.hEdit, w.fSite.hEdit}) EXPECT_TRUE(Enabled(h));
  EXPECT_EQ(ui_.GetFocus(), w.fCode.hEdit);
  EXPECT_EQ(Text(w.hOK), "Continuer");
  // The company and site fields, Back and the intro stay as they were.
  EXPECT_TRUE(w.fCompany.visible);
  EXPECT_TRUE(Visible(w.hBack));
  EXPECT_EQ(w.intro, "2 · Indiquez le nom de votre société et de votre site.");
  // The next OK resolves the new code.
  Type(w.fCode, "AAAABBBBCCCC");
  Press(kIdOK);
  EXPECT_EQ(svc_.resolvedCodes.back(), "AAAABBBBCCCC");
}

TEST_F(WizardFlows, NinetySecondsWithoutAnIdentity) {
  wizard& w = Start();
  ToConfirmation();
  Press(kIdOK);
  // The limit is exclusive: at exactly 90 s the poll still runs, and one millisecond more ends it.
  clock_.Advance(90s);
  Tick();
  EXPECT_TRUE(w.busy);  // not more than 90 s yet
  clock_.Advance(1ms);
  Tick();
  EXPECT_FALSE(w.busy);
  ExpectStatus(
      "Connexion non confirmée. Vérifiez Internet puis réessayez. L’installation est conservée "
      "et peut être reprise.",
      AlertKind::kError);
  // The confirmation step is kept after the timeout, so "Installer" can be pressed again without
  // resolving the code a second time.
  EXPECT_TRUE(w.confirming);
  EXPECT_TRUE(Enabled(w.hOK));
  EXPECT_EQ(Text(w.hOK), "Installer");
}

// Past the limit, a saved identity changes the outcome. The PC counts as enrolled, so the
// maintenance page opens instead of the form, with the missing connection as an error.
TEST_F(WizardFlows, NinetySecondsWithAnIdentityButNoConnection) {
  wizard& w = Start();
  ToConfirmation();
  Press(kIdOK);
  Enrolled();
  Health("connecting");
  clock_.Advance(91s);
  // Written again after the clock moved, so the record is current and it is the "connecting"
  // status that the poll judges.
  Health("connecting");
  Tick();
  EXPECT_FALSE(w.busy);
  EXPECT_TRUE(w.maintenanceMode);
  ExpectStatus(
      "Poste enregistré. Connexion en cours. Vérifiez l’accès Internet si l’attente persiste.",
      AlertKind::kError);
}

TEST_F(WizardFlows, TheMaintenanceView) {
  Enrolled();
  Health("connected");
  // An empty version makes the page say "inconnue" for the installed one.
  svc_.installedVersion = "";
  // At 144 DPI s is 1.5, which shows the rounding of the switch button below. Its x is (392 - 3) x
  // 1.5 = 583.5, placed at 584, and its width (136 + 6) x 1.5 = 213 puts the right edge at 797.
  wizard& w = Start(144);
  EXPECT_TRUE(w.maintenanceMode);
  EXPECT_FALSE(w.formShown);
  EXPECT_EQ(w.doneTitle, "Ce PC est déjà équipé");
  EXPECT_TRUE(w.doneOK);
  // The rows are 26 units apart, so the five line breaks before "Sans accord" account for the 130
  // in the button's position. Adding a row above it moves the button.
  EXPECT_EQ(w.doneText,
            "Poste : PC-ACCUEIL\r\nClient : Acme\r\nSite : Lyon\r\nÉtat : actif\r\n"
            "Version : inconnue installée · 9.9.9 dans ce programme\r\nSans accord : non\r\n\r\n"
            "Réparer et Mettre à jour conservent le rattachement, les certificats et "
            "l’historique. « Sans accord » : prise en main sans clic sur « Autoriser », pour un "
            "serveur sans personne devant l’écran.");
  EXPECT_EQ(Text(w.hUnattended), "Autoriser…");
  // On the "Sans accord" row (5 line breaks before it): y = 170 + 130 - 4, grown by 3, x 1.5.
  EXPECT_EQ(ui_.WindowOf(w.hUnattended)->Rect, (platform::WinRect{584, 440, 797, 494}));
  EXPECT_TRUE(Visible(w.hUnattended));
  EXPECT_EQ(Text(w.hOK), "Mettre à jour");
  EXPECT_TRUE(Visible(w.hUninstall));
  EXPECT_TRUE(Visible(w.hRepair));
  EXPECT_FALSE(Visible(w.hBack));
  EXPECT_EQ(Kind(w.hCancel), winui::ButtonKind::kSecondary);
  ExpectStatus("Connexion sécurisée au serveur confirmée.", AlertKind::kInfo);
}

// Three statuses have a French wording; one without, such as QUARANTINE, appears as it is. The
// switch button offers the opposite of the current setting: "Retirer" when access without consent
// is on.
TEST_F(WizardFlows, TheMaintenanceViewsStatesAndSwitch) {
  struct Case {
    std::string status;
    bool unattended;
    const char* state_row;
    const char* switch_row;
    const char* button;
  };
  const Case cases[] = {
      {"ACTIVE", false, "État : actif", "Sans accord : non", "Autoriser…"},
      {"PENDING_APPROVAL", true, "État : en attente de validation par le technicien",
       "Sans accord : oui (serveur)", "Retirer"},
      {"REVOKED", false, "État : révoqué", "Sans accord : non", "Autoriser…"},
      {"QUARANTINE", false, "État : QUARANTINE", "Sans accord : non", "Autoriser…"},
  };
  for (const Case& c : cases) {
    Enrolled(c.status);
    svc_.unattended = c.unattended;
    wizard& w = Start();
    // The line breaks on both sides make the match cover a whole row. The double break in the next
    // check also proves that the switch row is the last one before the free text.
    EXPECT_THAT(w.doneText, ::testing::HasSubstr(std::string("\r\n") + c.state_row + "\r\n"));
    EXPECT_THAT(w.doneText, ::testing::HasSubstr(std::string("\r\n") + c.switch_row + "\r\n\r\n"));
    EXPECT_EQ(Text(w.hUnattended), c.button);
  }
}

// Both operations share one path and differ in the call and the busy text. On failure, the
// rolled-back flag picks the status: the previous version was restored, or the maintenance did not
// succeed. The message box repeats that status and adds the error after a blank line.
TEST_F(WizardFlows, UpgradeAndRepair) {
  struct Case {
    std::uintptr_t id;
    base::Error err;
    bool rolled_back;
    const char* call;
    const char* busy_text;
    const char* status;
    const char* box;  // none for a success
  };
  const Case cases[] = {
      {kIdOK,
       {},
       false,
       "upgrade 9.9.9",
       "Sauvegarde, mise à jour et vérification de la connexion…",
       "Maintenance terminée. Connexion sécurisée confirmée, identité conservée.",
       nullptr},
      {kIdOK, base::New("la nouvelle version ne se connecte pas"), true, "upgrade 9.9.9",
       "Sauvegarde, mise à jour et vérification de la connexion…",
       "La version précédente a été restaurée. L’identité du poste est conservée.",
       "La version précédente a été restaurée. L’identité du poste est conservée.\n\nla nouvelle "
       "version ne se connecte pas"},
      {kIdRepair, base::New("délai dépassé"), false, "repair",
       "Réparation du service et vérification de sa connexion…",
       "La maintenance n’a pas abouti. L’identité du poste est conservée.",
       "La maintenance n’a pas abouti. L’identité du poste est conservée.\n\ndélai dépassé"},
  };
  Enrolled();
  for (const Case& c : cases) {
    // The scripted service outlives each wizard, so its calls, boxes and errors are cleared for
    // every case.
    svc_.Reset();
    // Both errors are set because the case's button decides which operation runs.
    svc_.upgradeErr = svc_.repairErr = c.err;
    svc_.rolledBack = c.rolled_back;
    Health("connected");
    wizard& w = Start();
    Command(c.id);
    EXPECT_TRUE(w.busy);
    ExpectStatus(c.busy_text, AlertKind::kInfo);
    EXPECT_FALSE(Enabled(w.hRepair));
    Settle();
    EXPECT_FALSE(w.busy);
    EXPECT_TRUE(w.maintenanceMode);
    EXPECT_THAT(svc_.Calls(), ElementsAre(c.call));
    ASSERT_EQ(svc_.deadlines.size(), 1u);
    // The deadline is 90 s from the press. It equals the clock's present time plus 90 s because
    // the fake clock has not moved.
    EXPECT_EQ(svc_.deadlines[0], clock_.Now().Add(90s));
    ExpectStatus(c.status, c.box ? AlertKind::kError : AlertKind::kSuccess);
    if (c.box) {
      // 16 is the error box with an OK button only.
      EXPECT_THAT(svc_.boxes, ElementsAre(std::pair<std::string, std::uint32_t>(c.box, 16)));
    } else {
      EXPECT_THAT(svc_.boxes, IsEmpty());
    }
  }
}

// Turning the switch asks first, then writes the setting, then repairs the service to check it.
// Answer 6 is Yes and 7 is No. A refusal calls nothing, and a failed write stops before the
// repair.
TEST_F(WizardFlows, TheUnattendedSwitch) {
  constexpr const char* kAskOn = "Autoriser la prise en main SANS ACCORD sur cette machine ?";
  constexpr const char* kAskOff = "Retirer l’accès sans accord ?";
  struct Case {
    bool on;
    int answer;
    base::Error switch_err, repair_err;
    std::vector<std::string> calls;
    const char* question;
    const char* status;  // nullptr: nothing happened
    AlertKind kind;
  };
  const Case cases[] = {
      {false, 7, {}, {}, {}, kAskOn, nullptr, AlertKind::kInfo},
      {false,
       6,
       {},
       {},
       {"unattended on", "repair"},
       kAskOn,
       "Accès sans accord autorisé sur cette machine. Connexion vérifiée.",
       AlertKind::kSuccess},
      {true,
       6,
       {},
       {},
       {"unattended off", "repair"},
       kAskOff,
       "Accès sans accord retiré : l’accord sera demandé à chaque prise en main.",
       AlertKind::kSuccess},
      {false,
       6,
       base::New("accès refusé"),
       {},
       {"unattended on"},
       kAskOn,
       "Réglage non appliqué : accès refusé",
       AlertKind::kError},
      // The setting is written and stays; only the check of the service failed.
      {false,
       6,
       {},
       base::New("le service ne répond pas"),
       {"unattended on", "repair"},
       kAskOn,
       "Réglage enregistré, mais la vérification du service a échoué : le service ne répond pas",
       AlertKind::kError},
  };
  Enrolled();
  for (const Case& c : cases) {
    svc_.Reset();
    svc_.unattended = c.on;
    svc_.boxAnswer = c.answer;
    svc_.switchErr = c.switch_err;
    svc_.repairErr = c.repair_err;
    Health("connected");
    wizard& w = Start();
    const std::string before = w.statusText;
    Press(kIdUnattended);
    ASSERT_EQ(svc_.boxes.size(), 1u);
    // Only the first line of the question is compared; more text may follow it.
    EXPECT_THAT(svc_.boxes[0].first, ::testing::StartsWith(c.question));
    EXPECT_EQ(svc_.boxes[0].second, 52u);
    EXPECT_EQ(svc_.Calls(), c.calls);
    EXPECT_FALSE(w.busy);
    if (c.status) {
      ExpectStatus(c.status, c.kind);
    } else {
      EXPECT_EQ(w.statusText, before);
    }
    // The label follows the setting that is really stored. It changes even when the later check
    // failed, and stays when the write itself was refused.
    EXPECT_EQ(Text(w.hUnattended), svc_.unattended ? "Retirer" : "Autoriser…");
  }
}

// Covers a refusal, a plain success, files left for deletion at the next restart, and a real
// failure. The third counts as a success for the user, with the same status and the same return to
// the form.
TEST_F(WizardFlows, Uninstallation) {
  struct Case {
    int answer;
    base::Error err;
    bool uninstalled;
    const char* status;
  };
  const Case cases[] = {
      {7, {}, false, nullptr},
      {6, {}, true, "VELISTO a été désinstallé. Vous pouvez le réinstaller ci-dessous."},
      {6, service::errDeleteOnReboot, true,
       "VELISTO a été désinstallé. Vous pouvez le réinstaller ci-dessous."},
      {6, base::New("le service ne s'arrête pas"), false,
       "Échec de la désinstallation : le service ne s'arrête pas"},
  };
  for (const Case& c : cases) {
    svc_.Reset();
    svc_.boxAnswer = c.answer;
    svc_.uninstallErr = c.err;
    // Saved for every case, so each wizard opens on the maintenance page, where the uninstall
    // button is.
    Enrolled();
    Health("connected");
    wizard& w = Start();
    const std::string before = w.statusText;
    Command(kIdUninstall);
    // Only a Yes starts the task. These checks run before Settle, while the result has not been
    // handled yet.
    if (c.answer == 6) {
      EXPECT_TRUE(w.busy);
      EXPECT_FALSE(Enabled(w.hUninstall));
      EXPECT_FALSE(Enabled(w.hCancel));
      ExpectStatus("Désinstallation en cours…", AlertKind::kInfo);
    }
    Settle();
    EXPECT_EQ(svc_.boxes.at(0).first,
              "Désinstaller VELISTO de ce PC ?\n\nLe poste ne pourra plus être assisté à distance "
              "tant qu'il n'aura pas été réinstallé.");
    EXPECT_FALSE(w.busy);
    if (!c.status) {
      EXPECT_THAT(svc_.Calls(), IsEmpty());
      EXPECT_EQ(w.statusText, before);
      continue;
    }
    EXPECT_THAT(svc_.Calls(), ElementsAre("uninstall"));
    if (c.uninstalled) {
      ExpectStatus(c.status, AlertKind::kInfo);
      EXPECT_TRUE(w.formShown);
      EXPECT_FALSE(w.maintenanceMode);
      EXPECT_EQ(Text(w.hOK), "Continuer");
    } else {
      ExpectStatus(c.status, AlertKind::kError);
      // After a failure the maintenance page stays and its buttons work again, so the user can
      // retry or close.
      EXPECT_TRUE(w.maintenanceMode);
      EXPECT_TRUE(Enabled(w.hUninstall));
      EXPECT_TRUE(Enabled(w.hCancel));
    }
  }
}

// While an operation runs, the other commands and the window's close message must have no effect.
// The upgrade is held on a promise, so the wizard is sure to be busy while they are sent.
TEST_F(WizardFlows, CommandsIgnoredWhileBusy) {
  Enrolled();
  Health("connected");
  wizard& w = Start();
  svc_.boxAnswer = 6;
  // Hold the upgrade until the test lets it go.
  std::promise<void> release;
  // A shared future can be copied, which std::function requires of the lambda that captures it.
  std::shared_future<void> released = release.get_future().share();
  // The scripted operation is kept, and runs once the hold is released, so the call is still
  // recorded.
  auto upgrade = w.ops.upgrade;
  w.ops.upgrade = [&, released](const base::Context& ctx, const std::string& v,
                                service::MaintenanceResult& r) {
    released.wait();
    return upgrade(ctx, v, r);
  };
  Command(kIdOK);
  ASSERT_TRUE(w.busy);
  for (std::uintptr_t id : {kIdOK, kIdRepair, kIdBack, kIdUnattended}) Command(id);
  ui_.SendMessage(w.hwnd, platform::kWmClose, 0, 0);
  EXPECT_TRUE(ui_.IsWindow(w.hwnd));
  EXPECT_TRUE(w.maintenanceMode);
  // The unattended switch would have asked its question first, so an empty list shows that the
  // command was dropped before that.
  EXPECT_THAT(svc_.boxes, IsEmpty());
  // Must come before Settle, which joins the task and would otherwise wait for ever.
  release.set_value();
  Settle();
  // The one entry is the first press; the second kIdOK and the repair were discarded, not queued
  // for later.
  EXPECT_THAT(svc_.Calls(), ElementsAre("upgrade 9.9.9"));
}

// The focus notifications carry the edit's handle in the last parameter. The repainted area is
// larger than the frame: 32 - 5 - 1 = 26 on the left and 32 + 496 + 5 + 1 = 534 on the right.
TEST_F(WizardFlows, TheEditsFocusIsTrackedAndItsFrameRepainted) {
  wizard& w = Start();
  gdi_.Log().ClearCalls();
  ui_.SendMessage(w.hwnd, platform::kWmCommand, platform::MakeWParam(0, platform::kEnSetFocus),
                  static_cast<platform::LParam>(w.fCode.hEdit));
  EXPECT_EQ(w.focused, w.fCode.hEdit);
  // The frame (32, 152, 496, 48) grown by 5, then by one pixel as InvalidateArea does.
  EXPECT_THAT(
      gdi_.Log().CallsOf("InvalidateRect"),
      ElementsAre("InvalidateRect " + platform::HandleText(w.hwnd) + " (26,146,534,206) erase=0"));
  // A loss reported by an edit that is not the tracked one is ignored; only the tracked edit's own
  // loss clears the record.
  ui_.SendMessage(w.hwnd, platform::kWmCommand, platform::MakeWParam(0, platform::kEnKillFocus),
                  static_cast<platform::LParam>(w.fCompany.hEdit));
  EXPECT_EQ(w.focused, w.fCode.hEdit);  // another edit's loss changes nothing
  ui_.SendMessage(w.hwnd, platform::kWmCommand, platform::MakeWParam(0, platform::kEnKillFocus),
                  static_cast<platform::LParam>(w.fCode.hEdit));
  EXPECT_EQ(w.focused, Hwnd{});
}

// The client area must be a square of 560 units at either scale, whatever the caption and borders
// add outside it.
TEST_F(WizardFlows, TheWindowAtBothScales) {
  struct Case {
    int dpi;
    int side;
    platform::WinRect ok;  // "Continuer": its face grown by 3, times s, rounded by Move
  };
  const Case cases[] = {
      {96, 560, {381, 505, 381 + 158, 505 + 46}},
      {144, 840, {572, 758, 572 + 237, 758 + 69}},  // (571.5, 757.5, 237, 69) before rounding
  };
  for (const Case& c : cases) {
    // Set before Start, because create reads the screen's size to centre the window.
    ui_.SetScreen(1920, 1080);
    wizard& w = Start(c.dpi);
    const platform::WinRect client = ui_.GetClientRect(w.hwnd);
    EXPECT_EQ(client.Width(), c.side);
    EXPECT_EQ(client.Height(), c.side);
    EXPECT_EQ(ui_.WindowOf(w.hOK)->Rect, c.ok);
    const auto window = ui_.WindowOf(w.hwnd);
    EXPECT_EQ(window->Title, "VELISTO — Installation");
    EXPECT_EQ(window->Style, 0x02CA0000u);
    EXPECT_EQ(window->ExStyle, 0x00010000u);
  }
}

// Each block starts 12 units below the one before. On the code page the card ends at 120 + 100 =
// 220, the notice starts at 232 and the status at 232 + n + 12. The confirmation card is 74 units
// higher, which moves both down by as much. The summary page has no notice, so its status follows
// the card directly at 388 + 12 = 400.
TEST_F(WizardFlows, TheLayoutOfEachPage) {
  wizard& w = Start();
  // The fake measures a line of the notice as one line of 16 px (its text layout's height).
  const double n = kit_.TextSize(w.fSmall, w.notice, 512).H + 2;
  pageLayout code = w.layout();
  EXPECT_EQ(code.card, (winui::Rect{16, 120, 528, 100}));
  EXPECT_EQ(code.notice, (winui::Rect{24, 232, 512, n}));
  EXPECT_EQ(code.status, (winui::Rect{16, 244 + n, 528, 44}));
  ToConfirmation();
  pageLayout confirm = w.layout();
  EXPECT_EQ(confirm.card, (winui::Rect{16, 120, 528, 174}));
  EXPECT_EQ(confirm.notice, (winui::Rect{24, 306, 512, n}));
  EXPECT_EQ(confirm.status, (winui::Rect{16, 318 + n, 528, 44}));
  w.setFormVisible(false);
  pageLayout summary = w.layout();
  EXPECT_EQ(summary.card, (winui::Rect{16, 88, 528, 300}));
  EXPECT_FALSE(summary.notice);
  EXPECT_EQ(summary.status, (winui::Rect{16, 400, 528, 44}));
}

// At 96 DPI the card's top is 100 and the first row is at 182, with 26 units to each following
// row. Free text starts 8 units below the last row: 182 + 2 x 26 + 8 = 242 after two rows, 190
// after none. It may run down to 388, 12 units above the card's bottom.
TEST_F(WizardFlows, PaintDetailsPlacesRowsAndFreeText) {
  struct Case {
    int dpi;
    std::string text;
    std::vector<std::string> drawn;  // each text and its rectangle, in order
  };
  const Case cases[] = {
      {96,
       "Poste : PC-1\r\nClient : Acme\r\n\r\nLigne libre.",
       {"\"Titre\" (88,126,520,158)", "\"Poste\" (40,182,136,204)", "\"PC-1\" (140,182,520,204)",
        "\"Client\" (40,208,136,230)", "\"Acme\" (140,208,520,230)",
        "\"Ligne libre.\" (40,242,520,388)"}},
      {96, "Sans rangée.", {"\"Titre\" (88,126,520,158)", "\"Sans rangée.\" (40,190,520,388)"}},
      {144,
       "Poste : PC-1\r\n\r\nLibre.",
       {"\"Titre\" (132,189,780,237)", "\"Poste\" (60,273,204,306)", "\"PC-1\" (210,273,780,306)",
        "\"Libre.\" (60,324,780,582)"}},
  };
  for (const Case& c : cases) {
    wizard& w = Start(c.dpi);
    // The page's texts are overwritten after Start, so the result does not depend on the page that
    // opened.
    w.doneTitle = "Titre";
    w.doneText = c.text;
    const double s = c.dpi / 96.0;
    const platform::Hdc dc = gdi_.CreateCompatibleDC(platform::Hdc{});
    // Drops the calls made while the window was created, so only those of paintDetails are read.
    gdi_.Log().ClearCalls();
    // The card is passed in pixels, already scaled, whereas layout answers in 96-DPI units.
    w.paintDetails(dc, {16 * s, 100 * s, 528 * s, 300 * s});
    std::vector<std::string> drawn;
    for (const std::string& call : gdi_.Log().CallsOf("DrawText")) {
      // "DrawText <dc> "<text>" (l,t,r,b) <flags>": the text and the rectangle.
      const size_t first = call.find('"');
      // The first closing parenthesis after the opening quote ends the slice, so the sample texts
      // must not contain one.
      const size_t close = call.find(')', first);
      drawn.push_back(call.substr(first, close + 1 - first));
    }
    EXPECT_EQ(drawn, c.drawn) << c.dpi;
  }
}

// Each failure must come back from RunWith with its prefix and leave no class behind. The
// CreateWindowEx case matters most for the latter, since the class is already registered when it
// fails.
TEST_F(WizardFlows, RunFailures) {
  struct Case {
    const char* fail;  // the facility's function made to fail; nullptr: the profile
    const char* starts;
  };
  const Case cases[] = {
      {nullptr, "profil intégré invalide: "},
      {"RegisterClassEx", "RegisterClassEx: "},
      {"CreateWindowEx", "CreateWindowEx: "},
  };
  for (const Case& c : cases) {
    Operations ops = testing::ScriptedOperations(svc_, paths_, clock_);
    if (!c.fail) {
      ops.profile = [] { return base::Result<config::Config>(base::Fail(base::New("URL vide"))); };
    } else {
      // The window functions take their failures from the drawing fake's log, on which the
      // user-interface fake is built.
      gdi_.Log().FailOn(c.fail, platform::kErrorNotEnoughMemory);
    }
    // RunWith is called without Start, so no other wizard holds the class name.
    const base::Error err = RunWith(kit_, ops);
    ASSERT_TRUE(err);
    EXPECT_THAT(err.message(), ::testing::StartsWith(c.starts));
    if (!c.fail) {
      EXPECT_EQ(err.message(), "profil intégré invalide: URL vide");
    }
    // Cleared before the next case, which expects its own function to be the one that fails.
    gdi_.Log().ClearFailures();
    EXPECT_FALSE(ui_.ClassOf(kClassName)) << "the class stays registered after " << c.starts;
  }
}

TEST_F(WizardFlows, RunEndsWhenTheWindowGoes) {
  // The fake's GetMessage answers 0 once its queue is empty: the loop ends at once, as after
  // WM_QUIT, and Run returns without error, its class gone.
  Operations ops = testing::ScriptedOperations(svc_, paths_, clock_);
  EXPECT_FALSE(RunWith(kit_, ops));
  EXPECT_FALSE(ui_.ClassOf(kClassName));
  // -2 is the system-aware context. A single call shows that the newer function was used once,
  // with no second setting of the awareness through it.
  EXPECT_THAT(ui_.Log().CallsOf("SetProcessDpiAwarenessContext"),
              ElementsAre("SetProcessDpiAwarenessContext -2"));
}

}  // namespace
}  // namespace vls::setupui
