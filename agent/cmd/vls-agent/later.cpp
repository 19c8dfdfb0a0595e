#include "agent/cmd/vls-agent/later.hpp"

#include <fmt/format.h>

namespace vls::cmd::later {

base::Error NotAvailable(std::string_view what) {
  return base::Errorf("{} n'est pas encore disponible dans cette version de l'agent", what);
}

base::Error Install(const std::string&, const std::string&, const std::filesystem::path&) {
  return NotAvailable("l'installation du service");
}
base::Error Uninstall() { return NotAvailable("la désinstallation"); }

base::Error Upgrade(const base::Context&, const std::string&, MaintenanceResult& result) {
  base::Error err = NotAvailable("la mise à niveau");
  result.operation = "upgrade";
  result.error = err.message();
  return err;
}
base::Error Repair(const base::Context&, MaintenanceResult& result) {
  base::Error err = NotAvailable("la réparation");
  result.operation = "repair";
  result.error = err.message();
  return err;
}

base::Error RunSetupWizard() { return NotAvailable("l'assistant d'installation"); }

bool OpenFormInSession() { return false; }
base::Error RunTray(platform::PipeEnd&) { return NotAvailable("l'icône de notification"); }
base::Error RunHelper(platform::PipeEnd&) { return NotAvailable("le helper de session"); }
base::Error RunSecureWorker(platform::PipeEnd&) { return NotAvailable("le module sécurisé"); }

base::Result<std::pair<std::string, std::string>> AssistClient::Join(const base::Context&,
                                                                     const std::string&) {
  return base::Fail(NotAvailable("le mode assistance"));
}
base::Error AssistClient::Run(const base::Context&, const std::string&) {
  return NotAvailable("le mode assistance");
}
base::Error RunAssistWindow(const AssistHooks&) { return NotAvailable("la fenêtre d'assistance"); }

}  // namespace vls::cmd::later
