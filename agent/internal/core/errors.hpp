// The sentinel errors of the agent's core, compared by identity (base::Is) through any wrapping.
#pragma once

#include "base/errors.hpp"

namespace vls::core {

inline const base::Error errRevoked = base::New("agent révoqué par le serveur");
inline const base::Error errCertRefused = base::New("certificat refusé par le serveur");
inline const base::Error errNoToken = base::New("aucun jeton d'enrollment ni code d'installation");
inline const base::Error errEnrollRefused = base::New("enrollment refusé par le serveur");
inline const base::Error errEnrollUnavailable = base::New("enrollment impossible pour le moment");
inline const base::Error errCertActivate = base::New("certificat renouvelé à activer");

}  // namespace vls::core
