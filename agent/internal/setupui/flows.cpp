// The form page: the code step, the resolution, the confirmation step, the installation and
// the enrolment poll; and the done view it ends on.
#include "agent/internal/config/load.hpp"
#include "agent/internal/setupui/health_label.hpp"
#include "agent/internal/setupui/wizard.hpp"
#include "base/unicode.hpp"
#include "shared/protocol/codes.hpp"

namespace vls::setupui {

using platform::Hwnd;
using winui::ButtonKind;

// Goes back to step 1. Dropping the resolution makes collect() refuse to install until a code has
// been resolved again.
void wizard::showForm() {
  // Cleared before setFormEnabled(true) below, which would otherwise lock the code field.
  confirming = false;
  maintenanceMode = false;
  {
    std::lock_guard lock(mu);
    resolved.reset();
    resolvedCode.clear();
  }
  setFormVisible(true);
  for (Hwnd h : {hUninstall, hRepair, hBack, hUnattended}) ui.ShowWindow(h, platform::kSwHide);
  ui.ShowWindow(hOK, platform::kSwShow);
  setButton(hOK, "Continuer");
  intro = "1 · Saisissez le code transmis par votre technicien.";
  setButton(hCancel, "Fermer");
  setKind(hCancel, ButtonKind::kSecondary);
  setFormEnabled(true);
  ui.SetFocus(fCode.hEdit);
}

// Enabling starts by unlocking every field, then locks again what the confirmation step must not
// let change. After a failed installation the code therefore stays locked, as do the names of a
// bound code.
void wizard::setFormEnabled(bool on) {
  for (field* f : fields) ui.EnableWindow(f->hEdit, on);
  if (on && confirming) {
    ui.EnableWindow(fCode.hEdit, false);
    bool bound = false;
    {
      // Only the flag is read under mu; the window calls come after the lock is released.
      std::lock_guard lock(mu);
      bound = resolved && resolved->bound;
    }
    if (bound) {
      ui.EnableWindow(fCompany.hEdit, false);
      ui.EnableWindow(fSite.hEdit, false);
    }
  }
  for (Hwnd h : {hOK, hCancel, hBack, hRepair, hUninstall, hUnattended}) ui.EnableWindow(h, on);
  kit.Invalidate(hwnd);
  buttons.InvalidateAll(kit);
}

// Checks the code's form locally, then resolves it in a task. The answer goes into the fields
// guarded by mu, and kMsgResolved leads to onResolved, which reads them.
void wizard::onResolve() {
  base::Result<std::string> code = protocol::NormalizeSetupCode(getText(fCode.hEdit));
  if (!code) {
    error("Code invalide : saisissez les 12 caractères transmis par votre technicien.");
    ui.SetFocus(fCode.hEdit);
    return;
  }
  busy = true;
  setFormEnabled(false);
  info("Vérification du code et de la connexion sécurisée…");
  // The task takes its own copy of the normalised code and does not read the edit control.
  startTask([this, code = *code] {
    base::Result<Resolution> answer = ops.resolve(base::Background(), cfg, code);
    {
      std::lock_guard lock(mu);
      if (answer) {
        resolved = *answer;
        // An error left by an earlier attempt must go, because onResolved tests the error before
        // the answer.
        resolveErr = {};
      } else {
        resolved.reset();
        resolveErr = answer.error();
      }
      // Kept on failure too; collect() still refuses then, because it also needs `resolved`.
      resolvedCode = code;
    }
    // Posted after the lock is released and the result is complete, so the handler finds all of
    // it.
    post(kMsgResolved);
  });
}

void wizard::onResolved() {
  std::optional<Resolution> answer;
  base::Error err;
  {
    std::lock_guard lock(mu);
    answer = resolved;
    err = resolveErr;
  }
  busy = false;
  // Runs while the code field may still be corrected; only a successful answer sets `confirming`
  // and locks the field below.
  setFormEnabled(true);
  if (err || !answer) {
    error(err ? err.message() : std::string());
    return;
  }
  confirming = true;
  ui.EnableWindow(fCode.hEdit, false);
  ui.ShowWindow(hBack, platform::kSwShow);
  setButton(hOK, "Installer");
  showField(fCompany, true);
  showField(fSite, true);
  // A bound code already carries its company and site: they are shown read-only, and collect()
  // does not copy them into the request.
  if (answer->bound) {
    intro = "2 · Confirmez l’installation pour ce client et ce site.";
    setText(fCompany.hEdit, answer->organization_name);
    setText(fSite.hEdit, answer->site_name);
    ui.EnableWindow(fCompany.hEdit, false);
    ui.EnableWindow(fSite.hEdit, false);
    info("Code vérifié. Le rattachement sera appliqué automatiquement.");
  } else {
    intro = "2 · Indiquez le nom de votre société et de votre site.";
    setText(fCompany.hEdit, "");
    setText(fSite.hEdit, "Site principal");
    info("Renseignez ces deux informations, puis cliquez sur Installer.");
    ui.SetFocus(fCompany.hEdit);
  }
}

// Builds the request from the form, or shows the error, moves the focus to the field at fault and
// returns nullopt.
std::optional<config::SetupRequest> wizard::collect() {
  base::Result<std::string> code = protocol::NormalizeSetupCode(getText(fCode.hEdit));
  std::optional<Resolution> answer;
  std::string answered_code;
  {
    std::lock_guard lock(mu);
    answer = resolved;
    answered_code = resolvedCode;
  }
  // Both codes are in normalised form. The installation goes ahead only with the code that was
  // resolved, not with one typed since.
  if (!code || !answer || *code != answered_code) {
    error("Vérifiez à nouveau le code avant l’installation.");
    ui.SetFocus(fCode.hEdit);
    return std::nullopt;
  }
  config::SetupRequest request;
  request.code = *code;
  // For a bound code the customer names stay empty in the request. Otherwise the company name is
  // required after trimming, while an empty site name is accepted.
  if (!answer->bound) {
    request.customer.company_name = std::string(base::TrimSpace(getText(fCompany.hEdit)));
    request.customer.site_name = std::string(base::TrimSpace(getText(fSite.hEdit)));
    if (request.customer.company_name.empty()) {
      error("Indiquez le nom de votre société.");
      ui.SetFocus(fCompany.hEdit);
      return std::nullopt;
    }
  }
  return request;
}

void wizard::onInstall() {
  std::optional<config::SetupRequest> request = collect();
  if (!request) return;
  busy = true;
  setFormEnabled(false);
  info("Installation en cours…");
  startTask([this, request = *request] {
    // When the agent is already installed, as after an enrolment that timed out, the same button
    // resumes the setup instead of installing again.
    base::Error err = ops.installed() ? ops.retrySetup(cfg, request) : ops.install(cfg, request);
    {
      std::lock_guard lock(mu);
      installErr = err;
    }
    post(kMsgInstalled);
  });
}

void wizard::onInstallDone() {
  base::Error err;
  {
    std::lock_guard lock(mu);
    err = installErr;
  }
  if (err) {
    busy = false;
    setFormEnabled(true);
    error("Échec de l'installation : " + err.message());
    return;
  }
  // `busy` stays true and the form disabled after a successful installation; they last until a
  // poll reaches an outcome and calls stopPoll.
  pollStart = ops.clock->Now();
  info("✓ Installation  ·  Enregistrement sécurisé du poste…");
  (void)ui.SetTimer(hwnd, kPollTimer, kPollMs);
}

void wizard::stopPoll() {
  ui.KillTimer(hwnd, kPollTimer);
  busy = false;
}

// One tick of the enrolment wait. Without a state file the PC is not enrolled yet, and the
// enrolment result tells why; with one, only the connection is still awaited. A tick that reaches
// no outcome leaves the timer running.
void wizard::poll() {
  const base::Time now = ops.clock->Now();
  const bool late = now.Sub(pollStart) > kEnrolWait;
  base::Result<config::State> state = config::LoadState(ops.paths);
  if (!state) {
    base::Result<config::EnrollResult> result = config::LoadEnrollResult(ops.paths);
    // Tested before the time limit, so a refusal is reported as such even on a late tick.
    if (result && result->status == "refused") {
      stopPoll();
      // Has to precede setFormEnabled(true), so that the code field opens for a new code. With the
      // resolution dropped too, the user must go through onResolve again.
      confirming = false;
      {
        std::lock_guard lock(mu);
        resolved.reset();
      }
      setFormEnabled(true);
      setButton(hOK, "Continuer");
      error(
          "Code refusé : il est invalide, expiré ou déjà utilisé. Demandez un nouveau code à "
          "votre technicien.");
      setText(fCode.hEdit, "");
      ui.SetFocus(fCode.hEdit);
      return;
    }
    if (late) {
      // `confirming` and the resolution are kept here, so the user can press Installer again with
      // the same code.
      stopPoll();
      setFormEnabled(true);
      error(
          "Connexion non confirmée. Vérifiez Internet puis réessayez. L’installation est "
          "conservée et peut être reprise.");
      return;
    }
    if (result && result->status == "retrying") {
      info("Connexion au serveur en cours… (nouvel essai automatique)");
    }
    return;
  }
  base::Result<config::Health> health = config::LoadHealth(ops.paths);
  // connected() ignores the agent id, so it is compared here: a health file left by another
  // identity does not end the wait.
  if (connected(health, now) && health->agent_id == state->agent_id) {
    stopPoll();
    showDone(*state);
    return;
  }
  info("✓ Installation  ·  ✓ Enregistrement  ·  Connexion au serveur…");
  if (late) {
    stopPoll();
    // showInstalled writes its own status line, so the error must follow it to stay visible.
    showInstalled();
    error("Poste enregistré. " + connectionLabel(health, now));
  }
}

void wizard::showDone(const config::State& state) {
  maintenanceMode = false;
  setFormVisible(false);
  // A PC awaiting approval is connected but not ready: it gets another title, and doneOK is false.
  const bool pending = state.status == "PENDING_APPROVAL";
  doneTitle =
      pending ? "Poste connecté, validation en attente" : "Votre PC est prêt pour l’assistance";
  doneOK = !pending;
  doneText = "Poste : " + state.display_name + "\r\nClient : " + state.organization_name +
             "\r\nSite : " + state.site_name +
             "\r\n\r\nConnexion sécurisée au serveur confirmée. VELISTO fonctionne en "
             "arrière-plan et démarre avec Windows. En cas de problème : icône près de "
             "l’horloge, raccourci « Demander de l’aide » sur le bureau, ou Ctrl + Alt + A. "
             "Chaque session reste visible et vous pouvez l’arrêter à tout moment.";
  for (Hwnd h : {hOK, hUninstall, hRepair, hBack, hUnattended}) ui.ShowWindow(h, platform::kSwHide);
  setButton(hCancel, "Fermer");
  setKind(hCancel, ButtonKind::kPrimary);
  // onInstall disabled this button and the path here does not enable the form again. A disabled
  // window cannot take the focus, so this comes before SetFocus.
  ui.EnableWindow(hCancel, true);
  ui.SetFocus(hCancel);
  buttons.InvalidateAll(kit);
  success("Installation  ·  Enregistrement  ·  Connexion : tout est en ordre");
}

}  // namespace vls::setupui
