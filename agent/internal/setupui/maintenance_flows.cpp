// The summary page as the maintenance view of an equipped PC: upgrade, repair, the unattended
// switch and uninstallation.
#include "agent/internal/config/load.hpp"
#include "agent/internal/service/maintenance.hpp"
#include "agent/internal/setupui/health_label.hpp"
#include "agent/internal/setupui/wizard.hpp"

namespace vls::setupui {

using platform::Hwnd;
using winui::ButtonKind;

namespace {

// A status without a translation is shown as it stands.
std::string shownStatus(const std::string& status) {
  if (status == "ACTIVE") return "actif";
  if (status == "PENDING_APPROVAL") return "en attente de validation par le technicien";
  if (status == "REVOKED") return "révoqué";
  return status;
}

// Counts the line breaks before the first `what`. When it is absent, find gives npos and substr
// keeps the whole text, so every break counts.
int lineBreaksBefore(std::string_view text, std::string_view what) {
  const std::string_view before = text.substr(0, text.find(what));
  int n = 0;
  for (size_t at = before.find("\r\n"); at != std::string_view::npos;
       at = before.find("\r\n", at + 2)) {
    ++n;
  }
  return n;
}

// A context of `wait` on `clock` for one maintenance operation, cancelled once it returns.
template <typename Fn>
auto withDeadline(const base::Clock& clock, base::Duration wait, Fn&& fn) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), wait, clock);
  auto out = fn(ctx);
  cancel();
  return out;
}

}  // namespace

// Rebuilds the whole view from the files and settings on each call, so it also serves as the
// refresh after an operation. It ends by writing the status line; callers with a message of their
// own must write it afterwards.
void wizard::showInstalled() {
  maintenanceMode = true;
  setFormVisible(false);
  doneTitle = "Ce PC est déjà équipé";
  doneOK = true;

  std::string text;
  // When the state cannot be read, these four lines are left out and the text starts at the
  // version.
  if (base::Result<config::State> state = config::LoadState(ops.paths)) {
    text += "Poste : " + state->display_name + "\r\nClient : " + state->organization_name +
            "\r\nSite : " + state->site_name + "\r\nÉtat : " + shownStatus(state->status) + "\r\n";
  }
  std::string installed = ops.installedVersion();
  if (installed.empty()) installed = "inconnue";
  text +=
      "Version : " + installed + " installée · " + ops.programVersion + " dans ce programme\r\n";
  const bool unattended = ops.allowUnattended();
  text += unattended ? "Sans accord : oui (serveur)\r\n\r\n" : "Sans accord : non\r\n\r\n";
  text +=
      "Réparer et Mettre à jour conservent le rattachement, les certificats et l’historique. "
      "« Sans accord » : prise en main sans clic sur « Autoriser », pour un serveur sans "
      "personne devant l’écran.";
  doneText = std::move(text);

  setButton(hUnattended, unattended ? "Retirer" : "Autoriser…");
  // Puts the button beside the "Sans accord" line, at 26 units a line. With the state shown, five
  // breaks come before it: 170 + 130 - 4 = 296. Without the state there is one: 170 + 26 - 4 =
  // 192. Lines added above it move the button too.
  const double y = 170 + 26 * lineBreaksBefore(doneText, "Sans accord") - 4;
  // The button's rectangle is widened by 3 units on each side, hence -3 on the position and +6 on
  // the size, before scaling.
  kit.Move(hUnattended, {(392 - 3) * s, (y - 3) * s, (136 + 6) * s, (30 + 6) * s});
  ui.ShowWindow(hUnattended, platform::kSwShow);

  ui.ShowWindow(hOK, platform::kSwShow);
  setButton(hOK, "Mettre à jour");
  ui.ShowWindow(hUninstall, platform::kSwShow);
  ui.ShowWindow(hRepair, platform::kSwShow);
  ui.ShowWindow(hBack, platform::kSwHide);
  setButton(hCancel, "Fermer");
  setKind(hCancel, ButtonKind::kSecondary);
  // Undoes the setFormEnabled(false) of the operation that led here.
  setFormEnabled(true);

  info(connectionLabel(config::LoadHealth(ops.paths), ops.clock->Now()));
}

// Runs the upgrade or the repair in a task under the kMaintenanceWait limit; onMaintained picks up
// the outcome from the fields guarded by mu.
void wizard::onMaintain(bool upgrade) {
  busy = true;
  setFormEnabled(false);
  info(upgrade ? "Sauvegarde, mise à jour et vérification de la connexion…"
               : "Réparation du service et vérification de sa connexion…");
  startTask([this, upgrade] {
    service::MaintenanceResult result;
    base::Error err = withDeadline(*ops.clock, kMaintenanceWait, [&](const base::Context& ctx) {
      return upgrade ? ops.upgrade(ctx, ops.programVersion, result) : ops.repair(ctx, result);
    });
    {
      std::lock_guard lock(mu);
      // Stored on failure too, since onMaintained needs rolled_back to choose its sentence.
      maintenance = result;
      maintenanceErr = err;
    }
    post(kMsgMaintained);
  });
}

void wizard::onMaintained() {
  service::MaintenanceResult result;
  base::Error err;
  {
    std::lock_guard lock(mu);
    result = maintenance;
    err = maintenanceErr;
  }
  busy = false;
  // Comes before the outcome is written, because it overwrites the status line.
  showInstalled();
  if (!err) {
    success("✓ Maintenance terminée. Connexion sécurisée confirmée, identité conservée.");
    return;
  }
  // The status line gets only this sentence; the box adds the error's own text.
  const std::string sentence =
      result.rolled_back
          ? "La version précédente a été restaurée. L’identité du poste est conservée."
          : "La maintenance n’a pas abouti. L’identité du poste est conservée.";
  error(sentence);
  ops.messageBox(hwnd, sentence + "\n\n" + err.message(), kBoxError);
}

// Switches the unattended setting to its opposite once the user confirms, then repairs the service
// and checks it.
void wizard::onUnattended() {
  // Captured by the task, so what is applied is the change the question described, even if the
  // setting is altered in the meantime.
  const bool on = ops.allowUnattended();
  const std::string question =
      on ? "Retirer l’accès sans accord ?\n\nChaque prise en main demandera de nouveau l’accord "
           "de la personne devant l’écran."
         : "Autoriser la prise en main SANS ACCORD sur cette machine ?\n\nÀ réserver aux "
           "serveurs où personne n’est devant l’écran : le technicien ORVANE pourra prendre la "
           "main sans que quelqu’un clique sur « Autoriser ». Le bandeau reste affiché à "
           "l’écran et chaque session est enregistrée.\n\nUne session Windows doit rester "
           "ouverte sur l’écran de la machine (ouverture de session automatique).";
  // Any answer other than Yes leaves the setting and the form untouched.
  if (ops.messageBox(hwnd, question, kBoxAsk) != platform::kIdYes) return;
  busy = true;
  setFormEnabled(false);
  info("Enregistrement du réglage, redémarrage du service et vérification de la connexion…");
  startTask([this, on] {
    service::MaintenanceResult result;
    base::Error err = ops.setAllowUnattended(!on);
    // Noted before `err` is reused for the repair, so that onUnattendedDone can tell a setting
    // that was not saved from a repair that failed after saving. The time limit covers the repair
    // alone.
    const bool saved = !err;
    // The registry change stays when the repair fails: the customer is told so.
    if (saved) {
      err = withDeadline(*ops.clock, kMaintenanceWait,
                         [&](const base::Context& ctx) { return ops.repair(ctx, result); });
    }
    {
      std::lock_guard lock(mu);
      maintenance = result;
      maintenanceErr = err;
      unattendedSaved = saved;
    }
    post(kMsgUnattendedDone);
  });
}

void wizard::onUnattendedDone() {
  base::Error err;
  bool saved = false;
  {
    std::lock_guard lock(mu);
    err = maintenanceErr;
    saved = unattendedSaved;
  }
  busy = false;
  showInstalled();
  if (err) {
    error((saved ? "Réglage enregistré, mais la vérification du service a échoué : "
                 : "Réglage non appliqué : ") +
          err.message());
    return;
  }
  // The setting is read again, so the message states what is now in force and not what was asked
  // for.
  if (ops.allowUnattended()) {
    success("✓ Accès sans accord autorisé sur cette machine. Connexion vérifiée.");
  } else {
    success("✓ Accès sans accord retiré : l’accord sera demandé à chaque prise en main.");
  }
}

// Asks first, then uninstalls in a task; onUninstalled shows the outcome.
void wizard::onUninstall() {
  if (ops.messageBox(hwnd,
                     "Désinstaller VELISTO de ce PC ?\n\nLe poste ne pourra plus être assisté à "
                     "distance tant qu'il n'aura pas été réinstallé.",
                     kBoxAsk) != platform::kIdYes) {
    return;
  }
  busy = true;
  ui.EnableWindow(hUninstall, false);
  ui.EnableWindow(hCancel, false);
  info("Désinstallation en cours…");
  startTask([this] {
    base::Error err = ops.uninstall();
    // Files left to be deleted at the next restart count as a successful uninstallation.
    if (base::Is(err, service::errDeleteOnReboot)) err = {};
    {
      std::lock_guard lock(mu);
      uninstErr = err;
    }
    post(kMsgUninstalled);
  });
}

void wizard::onUninstalled() {
  base::Error err;
  {
    std::lock_guard lock(mu);
    err = uninstErr;
  }
  busy = false;
  if (err) {
    // On failure the view stays, so the two buttons disabled by onUninstall are enabled again
    // here. On success showForm enables the whole form.
    ui.EnableWindow(hUninstall, true);
    ui.EnableWindow(hCancel, true);
    error("Échec de la désinstallation : " + err.message());
    return;
  }
  info("VELISTO a été désinstallé. Vous pouvez le réinstaller ci-dessous.");
  showForm();
}

}  // namespace vls::setupui
