/*
 * Defines each sentinel once, so that every user compares against the same object; another
 * base::New with the same text would not be the same error by identity.
 */
#include "agent/internal/core/neighbours/errors.hpp"

namespace vls::core {

const base::Error errRevoked = base::New("agent révoqué par le serveur");
const base::Error errCertRefused = base::New("certificat refusé par le serveur");
const base::Error errNoToken = base::New("aucun jeton d'enrollment ni code d'installation");
const base::Error errEnrollRefused = base::New("enrollment refusé par le serveur");
const base::Error errEnrollUnavailable = base::New("enrollment impossible pour le moment");
const base::Error errCertActivate = base::New("certificat renouvelé à activer");

}  // namespace vls::core
