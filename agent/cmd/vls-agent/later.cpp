#include "agent/cmd/vls-agent/later.hpp"

#include <fmt/format.h>

namespace vls::cmd::later {

base::Error NotAvailable(std::string_view what) {
  return base::Errorf("{} n'est pas encore disponible dans cette version de l'agent", what);
}

base::Error RunSecureWorker(platform::PipeEnd&) { return NotAvailable("le module sécurisé"); }

}  // namespace vls::cmd::later
