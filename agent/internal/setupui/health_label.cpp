/*
 * Judges a health file by its age first and its status second. connected and connectionLabel both
 * go through fresh, so an old file is not believed, whatever status it holds.
 */
#include "agent/internal/setupui/health_label.hpp"

#include <chrono>

namespace vls::setupui {

using namespace std::chrono_literals;

bool fresh(const config::Health& health, base::Time now) {
  // The first test is needed because a time ahead of now gives a negative age: 60 s ahead is -60
  // s, which the 30 s limit alone would accept.
  return !health.updated_at.After(now.Add(5s)) && now.Sub(health.updated_at) < 30s;
}

bool connected(const base::Result<config::Health>& health, base::Time now) {
  return health && fresh(*health, now) && health->status == "connected";
}

std::string connectionLabel(const base::Result<config::Health>& health, base::Time now) {
  if (!health) return "Diagnostic indisponible. Mettez à jour l’agent pour vérifier sa connexion.";
  if (!fresh(*health, now)) {
    return "L’agent ne répond plus. Utilisez Réparer pour relancer son service.";
  }
  const std::string& status = health->status;
  if (status == "revoked") return "Ce poste a été révoqué. Contactez votre technicien.";
  if (status == "stopped") return "Le service est arrêté. Utilisez Réparer pour le relancer.";
  if (status == "connected") return "✓ Connexion sécurisée au serveur confirmée.";
  if (status == "enrolling") return "Enregistrement du poste en cours.";
  if (status == "connecting") {
    return "Connexion en cours. Vérifiez l’accès Internet si l’attente persiste.";
  }
  // Reached by any status not named above, the empty one included.
  return "Serveur injoignable. Vérifiez Internet ; l’agent réessaie automatiquement.";
}

}  // namespace vls::setupui
