// The rules of help texts: what the tray checks before it sends a help request or a reply, and
// what the service checks again when it receives one. Every refusal is a HelpError whose text
// is a French sentence for the user. Lengths count Unicode characters unless bytes are said.
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vls::protocol {

// The six texts of a help request, in the order CleanHelp takes them.
struct HelpRequestText {
  std::string first_name;
  std::string last_name;
  std::string phone;
  std::string email;
  std::string description;
  std::string windows_user;

  friend bool operator==(const HelpRequestText&, const HelpRequestText&) = default;
};

// Cleans and checks a help request; first failure wins:
//   1. a text that is not valid UTF-8: "Texte illisible : vérifiez la saisie.";
//   2. names, phone and Windows user are cleaned as lines, the e-mail address as a line then in
//      lower case, the description as a block;
//   3. a name empty: "Indiquez votre prénom et votre nom.";
//   4. a name over 60 characters: "Prénom ou nom trop long.";
//   5. neither phone nor e-mail: "Indiquez un téléphone ou un e-mail pour que le technicien
//      puisse vous recontacter.";
//   6. a phone other than ValidPhone: "Numéro de téléphone invalide (chiffres, espaces, + et .
//      uniquement).";
//   7. an e-mail other than ValidEmail: "Adresse e-mail invalide.";
//   8. a description under 5 characters: "Décrivez votre problème en quelques mots.", over
//      2000: "Description trop longue (2000 caractères au plus).";
//   9. the Windows user is cut to 120 characters, never refused.
base::Result<HelpRequestText> CleanHelp(std::string_view first_name, std::string_view last_name,
                                        std::string_view phone, std::string_view email,
                                        std::string_view description,
                                        std::string_view windows_user);

// Cleans a conversation text as a block. Rating 0 is a chat message: 1 to 2000 characters
// ("Écrivez votre message.", "Message trop long (2000 caractères au plus)."); 1 to 5 is a rating
// whose comment may be empty and has at most 1000 characters ("Commentaire trop long (1000
// caractères au plus)."); above 5: "Choisissez une note de 1 à 5 étoiles.".
base::Result<std::string> CleanHelpReply(std::string_view text, std::uint32_t rating);

// A technician's text from the gateway, cleaned as a line (`single_line`) or as a block, then
// cut to its first `limit` characters. Never refused.
std::string CleanHelpUpdateText(std::string_view text, std::size_t limit, bool single_line);

// A job-sheet validation identifier: 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool ValidHelpValidationID(std::string_view id);

// A telephone number as cleaned: at most 30 bytes of ASCII digits and " ()+-.", holding 6 to 15
// digits. (The empty number is handled by CleanHelp.)
bool ValidPhone(std::string_view phone);

// An e-mail address: at most 160 bytes; no space, ",", ";", "<", ">", '"' or "'"; exactly one
// "@" after a non-empty local part; a domain with a dot that is not its first character and is
// followed by at least two characters, and no "..".
bool ValidEmail(std::string_view email);

}  // namespace vls::protocol
