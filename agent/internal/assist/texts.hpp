// The sentences the assistance client gives the person in front of the PC: the errors of Join
// and Run, and the texts that go with StateEnded. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace vls::assist {

inline constexpr std::string_view kTextBadCode = "Le code comporte 6 chiffres.";
inline constexpr std::string_view kTextUnreachable =
    "Serveur ORVANE injoignable : vérifiez votre connexion à Internet.";
inline constexpr std::string_view kTextWrongCode =
    "Code incorrect ou expiré. Vérifiez-le auprès de votre technicien.";
inline constexpr std::string_view kTextTooManyTries =
    "Trop d'essais : patientez un quart d'heure ou appelez votre technicien.";
inline constexpr std::string_view kTextUnreadable = "Réponse du serveur illisible.";
inline constexpr std::string_view kTextNoControl = "Connexion au serveur ORVANE impossible.";
inline constexpr std::string_view kTextDeclined =
    "Vous avez refusé l'accès : rien n'a été partagé. Vous pouvez fermer cette fenêtre.";
inline constexpr std::string_view kTextTimedOut =
    "Pas de réponse à la demande d'accès : rien n'a été partagé. Demandez un nouveau code à "
    "votre technicien.";
inline constexpr std::string_view kTextFailed =
    "La prise en main n'a pas pu démarrer sur cet ordinateur : rien n'a été partagé. Prévenez "
    "votre technicien.";
inline constexpr std::string_view kTextLost = "Assistance terminée.";

// "Le serveur a refusé la demande (<status>)."
std::string refusedText(int status);

// The text for an end reason of a "close" message or of the relay, compared in upper case:
// "EXPIRED", "CANCELLED", "USER_TERMINATED", and one text for any other reason.
std::string endText(std::string_view reason);

}  // namespace vls::assist
