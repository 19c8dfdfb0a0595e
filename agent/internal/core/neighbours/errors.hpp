// The sentinel errors of the agent's core, compared by identity (base::Is) through any wrapping.
#pragma once

#include "base/errors.hpp"

namespace vls::core {

extern const base::Error errRevoked;            // "agent révoqué par le serveur"
extern const base::Error errCertRefused;        // "certificat refusé par le serveur"
extern const base::Error errNoToken;            // "aucun jeton d'enrollment ni code d'installation"
extern const base::Error errEnrollRefused;      // "enrollment refusé par le serveur"
extern const base::Error errEnrollUnavailable;  // "enrollment impossible pour le moment"
extern const base::Error errCertActivate;       // "certificat renouvelé à activer"

}  // namespace vls::core
