/*
 * Builds the form's variable sentences and maps a refusal message to the fields to mark, working
 * only from the strings passed in.
 */
#include "agent/internal/helpdesk/help_form_texts.hpp"

#include "base/unicode.hpp"

namespace vls::helpdesk {

// The order of the tests matters: "téléphone ou un e-mail" also contains "téléphone", so testing
// the shorter word first would leave the e-mail unmarked.
FieldMarks invalidFields(std::string_view message, std::string_view first_name,
                         std::string_view last_name) {
  const std::string text = base::ToLower(message);
  const auto has = [&text](std::string_view word) { return text.find(word) != std::string::npos; };
  FieldMarks marks{};
  if (has("prénom")) {
    marks[0] = base::TrimSpace(first_name).empty();
    marks[1] = base::TrimSpace(last_name).empty();
    if (!marks[0] && !marks[1]) marks[0] = marks[1] = true;
  } else if (has("téléphone ou un e-mail")) {
    marks[2] = marks[3] = true;
  } else if (has("téléphone")) {
    marks[2] = true;
  } else if (has("e-mail")) {
    marks[3] = true;
  } else if (has("problème") || has("description")) {
    marks[4] = true;
  }
  return marks;
}

std::string sentText(std::string_view phone, std::string_view email) {
  std::string text = "ORVANE a bien reçu votre demande. Un technicien vous recontacte";
  if (!phone.empty()) {
    text += " au ";
    for (char c : phone) {
      // No-break spaces keep the number on one line when the confirmation text wraps. Going byte
      // by byte is fine in UTF-8, where a space byte is never part of a longer character.
      if (c == ' ') {
        text += "\u00A0";
      } else {
        text += c;
      }
    }
  } else if (!email.empty()) {
    text += " par e-mail";
  }
  text += ".";
  // Independent of the phone: with both details given, the text names the number and still
  // announces the e-mail.
  if (!email.empty()) {
    text += " Un e-mail de confirmation part à ";
    text += email;
    text += ".";
  }
  text += " Suivez-la dans l'onglet « Mes demandes » ci-dessus.";
  return text;
}

std::string pillText(std::string_view device, std::string_view organization) {
  std::string text = device.empty() ? std::string("Ce poste") : std::string(device);
  if (!organization.empty()) {
    text += " · ";
    text += organization;
  }
  return text;
}

}  // namespace vls::helpdesk
