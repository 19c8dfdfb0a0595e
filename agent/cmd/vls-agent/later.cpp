/*
 * Answers at once for the tray icon, session helper and assistance mode: no pipe, context or hook
 * is touched, and callers get an error naming the feature.
 */
#include "agent/cmd/vls-agent/later.hpp"

#include <fmt/format.h>

namespace vls::cmd::later {

// `what` opens the French sentence, so pass a singular noun with its article, such as "le mode
// assistance".
base::Error NotAvailable(std::string_view what) {
  return base::Errorf("{} n'est pas encore disponible dans cette version de l'agent", what);
}

// A bare false, with no error text to log.
bool OpenFormInSession() { return false; }
base::Error RunTray(platform::PipeEnd&) { return NotAvailable("l'icône de notification"); }
base::Error RunHelper(platform::PipeEnd&) { return NotAvailable("le helper de session"); }

base::Result<std::pair<std::string, std::string>> AssistClient::Join(const base::Context&,
                                                                     const std::string&) {
  return base::Fail(NotAvailable("le mode assistance"));
}
base::Error AssistClient::Run(const base::Context&, const std::string&) {
  return NotAvailable("le mode assistance");
}
base::Error RunAssistWindow(const AssistHooks&) { return NotAvailable("la fenêtre d'assistance"); }

}  // namespace vls::cmd::later
