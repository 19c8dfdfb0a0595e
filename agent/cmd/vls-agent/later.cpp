#include "agent/cmd/vls-agent/later.hpp"

#include <fmt/format.h>

namespace vls::cmd::later {

base::Error NotAvailable(std::string_view what) {
  return base::Errorf("{} n'est pas encore disponible dans cette version de l'agent", what);
}

base::Error RunSetupWizard() { return NotAvailable("l'assistant d'installation"); }

bool OpenFormInSession() { return false; }
base::Error RunTray(HelperPipe&) { return NotAvailable("l'icône de notification"); }

base::Result<std::unique_ptr<HelperPipe>> OpenHelperPipe(const std::string& name, uint32_t parent) {
  constexpr std::string_view kPrefix = "\\\\.\\pipe\\VelistoSession-";
  bool valid = name.size() == kPrefix.size() + 32 && name.compare(0, kPrefix.size(), kPrefix) == 0;
  for (size_t i = kPrefix.size(); valid && i < name.size(); ++i) {
    valid = std::isxdigit(static_cast<unsigned char>(name[i])) != 0;
  }
  if (!valid || parent == 0) return base::Fail(base::New("canal helper invalide"));
  return base::Fail(NotAvailable("le canal helper"));
}
base::Error RunHelper(HelperPipe&) { return NotAvailable("le helper de session"); }
base::Error ValidateSecureParent(uint32_t) { return NotAvailable("le module sécurisé"); }
base::Error RunSecureWorker(HelperPipe&) { return NotAvailable("le module sécurisé"); }

base::Result<std::pair<std::string, std::string>> AssistClient::Join(const base::Context&,
                                                                     const std::string&) {
  return base::Fail(NotAvailable("le mode assistance"));
}
base::Error AssistClient::Run(const base::Context&, const std::string&) {
  return NotAvailable("le mode assistance");
}
base::Error RunAssistWindow(const AssistHooks&) { return NotAvailable("la fenêtre d'assistance"); }

}  // namespace vls::cmd::later
