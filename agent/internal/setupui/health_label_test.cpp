/*
 * Checks connected and connectionLabel together over one table of readings. Each reading is built
 * relative to a fixed instant and passed in with it, so the age limits are tested exactly, without
 * a clock or a file. The expected sentences are written out in full, so a change of wording must
 * be made here too.
 */
#include "agent/internal/setupui/health_label.hpp"

#include <gtest/gtest.h>

namespace vls::setupui {
namespace {

using namespace std::chrono_literals;

const base::Time kNow = base::Time::Unix(1'800'000'000);

// The age is subtracted from kNow, so a negative age puts the file in the future: -5s gives kNow +
// 5 s.
base::Result<config::Health> Reading(std::string status, base::Duration age,
                                     std::string agent_id = "a-1") {
  config::Health h;
  h.status = std::move(status);
  h.agent_id = std::move(agent_id);
  h.updated_at = kNow.Add(-age);
  return h;
}

TEST(ConnectionLabel, EveryReading) {
  struct Case {
    const char* name;
    base::Result<config::Health> reading;
    bool connected;
    const char* label;
  };
  // Both limits are tested from each side, 1 ns apart: an age of 30 s is stale and 30 s - 1 ns
  // fresh; 5 s ahead is fresh and 5 s + 1 ns stale. The revoked reading of 31 s fixes the order of
  // the tests, age before status.
  const Case cases[] = {
      {"unreadable", base::Fail(base::New("open: no such file")), false,
       "Diagnostic indisponible. Mettez à jour l’agent pour vérifier sa connexion."},
      {"30 s old", Reading("connected", 30s), false,
       "L’agent ne répond plus. Utilisez Réparer pour relancer son service."},
      {"more than 5 s ahead", Reading("connected", -5s - 1ns), false,
       "L’agent ne répond plus. Utilisez Réparer pour relancer son service."},
      {"stale beats revoked", Reading("revoked", 31s), false,
       "L’agent ne répond plus. Utilisez Réparer pour relancer son service."},
      {"revoked", Reading("revoked", 1s), false,
       "Ce poste a été révoqué. Contactez votre technicien."},
      {"stopped", Reading("stopped", 1s), false,
       "Le service est arrêté. Utilisez Réparer pour le relancer."},
      {"connected, just under 30 s", Reading("connected", 30s - 1ns), true,
       "✓ Connexion sécurisée au serveur confirmée."},
      {"connected, exactly 5 s ahead", Reading("connected", -5s), true,
       "✓ Connexion sécurisée au serveur confirmée."},
      {"connected for another agent", Reading("connected", 0s, "other"), true,
       "✓ Connexion sécurisée au serveur confirmée."},
      {"enrolling", Reading("enrolling", 2s), false, "Enregistrement du poste en cours."},
      {"connecting", Reading("connecting", 2s), false,
       "Connexion en cours. Vérifiez l’accès Internet si l’attente persiste."},
      {"disconnected", Reading("disconnected", 2s), false,
       "Serveur injoignable. Vérifiez Internet ; l’agent réessaie automatiquement."},
      {"empty status", Reading("", 2s), false,
       "Serveur injoignable. Vérifiez Internet ; l’agent réessaie automatiquement."},
  };
  for (const Case& c : cases) {
    // EXPECT lets the remaining rows run after a failure, and the name tells which row failed.
    EXPECT_EQ(connected(c.reading, kNow), c.connected) << c.name;
    EXPECT_EQ(connectionLabel(c.reading, kNow), c.label) << c.name;
  }
}

}  // namespace
}  // namespace vls::setupui
