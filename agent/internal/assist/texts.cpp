/*
 * Turns a status number or an end reason into a French sentence.
 */
#include "agent/internal/assist/texts.hpp"

#include <fmt/format.h>

#include "base/unicode.hpp"

namespace vls::assist {

std::string refusedText(int status) {
  return fmt::format("Le serveur a refusé la demande ({}).", status);
}

std::string endText(std::string_view reason) {
  // Folding the case first lets "expired" match too; an empty reason, which serve passes when the
  // relay left none, gets the last sentence.
  const std::string upper = base::ToUpper(reason);
  if (upper == "EXPIRED") return "Délai dépassé : demandez un nouveau code à votre technicien.";
  if (upper == "CANCELLED") return "Votre technicien a annulé l'assistance.";
  if (upper == "USER_TERMINATED") return "Vous avez mis fin à l'assistance.";
  return "Assistance terminée. Vous pouvez fermer cette fenêtre.";
}

}  // namespace vls::assist
