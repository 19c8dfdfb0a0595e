// The help form's fixed texts and the rules that turn its state into text: the confirmation
// sentence and which fields a refusal of the help-text rules points at. Pure; any thread.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace vls::helpdesk {

inline constexpr std::string_view kFormTitle = "ORVANE — Demander de l'aide";
inline constexpr std::string_view kFormCannotOpen =
    "Le formulaire ne peut pas s'ouvrir. Appelez ORVANE au 01 99 00 41 27.";
inline constexpr std::string_view kSendLabel = "Envoyer la demande";
inline constexpr std::string_view kSendingLabel = "Envoi en cours…";
inline constexpr std::string_view kCloseLabel = "Fermer";
inline constexpr std::string_view kCancelLabel = "Annuler";
inline constexpr std::string_view kInvalidInput = "Saisie invalide.";
inline constexpr std::string_view kChooseUrgency =
    "Indiquez si le problème vous empêche de travailler.";
inline constexpr std::string_view kServiceSilent =
    "Le service VELISTO ne répond pas. Appelez ORVANE au 01 99 00 41 27.";
inline constexpr std::string_view kSending = "Envoi de votre demande à ORVANE…";
inline constexpr std::string_view kNoAnswer =
    "Pas de réponse du service VELISTO. Réessayez ou appelez le 01 99 00 41 27.";
inline constexpr std::string_view kRefused = "Demande refusée. Appelez ORVANE au 01 99 00 41 27.";
inline constexpr std::string_view kSentTitle = "Demande envoyée";
inline constexpr std::string_view kQueuedTitle = "Demande enregistrée";
inline constexpr std::string_view kQueuedText =
    "Ce PC n'est pas connecté au serveur ORVANE pour le moment. Votre demande est gardée sur le "
    "poste et partira automatiquement dès le retour de la connexion.";

// The five fields in their order: first name, last name, phone, e-mail, description.
inline constexpr int kFieldCount = 5;
using FieldMarks = std::array<bool, kFieldCount>;

// Which fields a refusal message points at (first match of its lower-cased text):
// "prénom": the name fields whose trimmed text is empty, both when neither is (the message then
// speaks of their length); "téléphone ou un e-mail": phone and e-mail; "téléphone": phone;
// "e-mail": e-mail; "problème" or "description": the description; anything else: none.
FieldMarks invalidFields(std::string_view message, std::string_view first_name,
                         std::string_view last_name);

// The confirmation sentence of a request sent with these contact details.
std::string sentText(std::string_view phone, std::string_view email);

// The header's device line: the device name, or "Ce poste", then " · " and the organization
// when there is one.
std::string pillText(std::string_view device, std::string_view organization);

}  // namespace vls::helpdesk
