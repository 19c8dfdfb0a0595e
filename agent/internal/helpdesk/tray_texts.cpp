/*
 * Builds the tray's French wording from the state passed in. Nothing is kept between calls, so a
 * changed count or connection shows only once the caller asks for the text again.
 */
#include "agent/internal/helpdesk/tray_texts.hpp"

#include "agent/internal/platform/notification_area.hpp"

namespace vls::helpdesk {

int unreadSum(const std::vector<Chat>& chats) {
  int sum = 0;
  for (const Chat& chat : chats) sum += chat.Unread;
  return sum;
}

std::string tipText(const Info& info, int unread) {
  std::string tip;
  if (unread > 0) {
    // Unread messages win over the connection state: with 2 unread while offline, the tip speaks
    // of the messages.
    tip = "VELISTO\n" + std::to_string(unread) + " nouveau(x) message(s) d'ORVANE : cliquez ici";
  } else if (!info.Connected && !info.Device.empty()) {
    tip = "VELISTO — hors connexion\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
  } else {
    tip = "VELISTO\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
  }
  // The limit counts UTF-16 units, not bytes: the "—" of the offline tip is three UTF-8 bytes but
  // one unit.
  return platform::CutToUTF16Units(tip, 127);
}

std::string requestsMenuLabel(int unread) {
  // Zero or a negative count gives the bare label; 3 gives "Mes demandes (3 nouveaux messages)".
  if (unread <= 0) return "Mes demandes";
  if (unread == 1) return "Mes demandes (1 nouveau message)";
  return "Mes demandes (" + std::to_string(unread) + " nouveaux messages)";
}

std::string infoBoxText(const Info& info) {
  const std::string device = info.Device.empty() ? "en cours d'enregistrement" : info.Device;
  const std::string state =
      info.Connected ? "connecté au support ORVANE"
                     : "hors connexion (les demandes partiront au retour de la connexion)";
  // The string_view constants need the explicit std::string, as operator+ does not join the two
  // types before C++26.
  return "Poste : " + device + "\r\nClient : " + info.Organization + "\r\nÉtat : " + state +
         "\r\nVersion : " + info.Version + "\r\n\r\nORVANE · " + std::string(kSupportPhone) +
         " · " + std::string(kWebDomain);
}

Balloon welcomeBalloon() {
  return {"VELISTO est actif sur ce PC",
          "Un problème informatique ? Cliquez sur cette icône ou appuyez sur Ctrl + Alt + A pour "
          "demander de l'aide à ORVANE."};
}

std::optional<Balloon> resultBalloon(const Result& result) {
  if (result.Status == kResultSent) {
    // Shared by both forms, so an empty reference leaves no dangling "Référence . " before it.
    const std::string rest = "Un technicien vous recontacte.";
    return Balloon{"Demande transmise à ORVANE",
                   result.Reference.empty() ? rest : "Référence " + result.Reference + ". " + rest};
  }
  if (result.Status == kResultRefused) return Balloon{"Demande non transmise", result.Message};
  return std::nullopt;
}

}  // namespace vls::helpdesk
