/*
 * Checks the form's sentences and field marks as plain strings. The refusal messages come from the
 * real help-text rules, so the tests tie the wording of those rules to the words invalidFields
 * looks for: a reworded message fails here, where the form would otherwise just mark the wrong
 * fields or none.
 */
#include "agent/internal/helpdesk/help_form_texts.hpp"

#include <gtest/gtest.h>

#include "base/errors.hpp"
#include "shared/protocol/help_error.hpp"
#include "shared/protocol/help_text.hpp"

namespace vls::helpdesk {
namespace {

// The opening and closing pieces are written out again here, so a change of wording in sentText
// has to be repeated on purpose.
constexpr const char* kPiece1 = "ORVANE a bien reçu votre demande. Un technicien vous recontacte";
constexpr const char* kPiece5 = " Suivez-la dans l'onglet « Mes demandes » ci-dessus.";

// The four cases cover each combination of phone and e-mail. The expected numbers carry no-break
// spaces, which look like ordinary ones in a failure message.
TEST(SentTextTest, ThePiecesByContactDetails) {
  struct Case {
    const char* name;
    const char* phone;
    const char* email;
    std::string want;
  } cases[] = {
      {"phone only", "01 23 45 67 89", "",
       std::string(kPiece1) + " au 01\u00A023\u00A045\u00A067\u00A089." + kPiece5},
      {"e-mail only", "", "zoe@exemple.fr",
       std::string(kPiece1) + " par e-mail. Un e-mail de confirmation part à zoe@exemple.fr." +
           kPiece5},
      {"both", "+33 1 23", "zoe@exemple.fr",
       std::string(kPiece1) +
           " au +33\u00A01\u00A023. Un e-mail de confirmation part à zoe@exemple.fr." + kPiece5},
      {"neither", "", "", std::string(kPiece1) + "." + kPiece5},
  };
  for (const Case& c : cases) EXPECT_EQ(sentText(c.phone, c.email), c.want) << c.name;
}

// The refusal of the shared help-text rules for these texts.
std::string Refusal(std::string_view first, std::string_view last, std::string_view phone,
                    std::string_view email, std::string_view description) {
  base::Result<protocol::HelpRequestText> clean =
      protocol::CleanHelp(first, last, phone, email, description, "");
  // The bracketed results equal none of the expected messages, so a text that is accepted, or an
  // error of another type, shows up as a clear mismatch.
  if (clean) return "(accepted)";
  const auto* refusal = base::As<protocol::HelpError>(clean.error());
  return refusal ? refusal->Msg() : "(no HelpError)";
}

// Each case passes the same names to the rules and to invalidFields, because the marks for a name
// refusal depend on both. The exception is the name with an invalid UTF-8 byte: its message names
// no field, so empty names do and no mark is expected.
TEST(InvalidFieldsTest, EachRefusalOfTheHelpTextRulesLandsOnItsFields) {
  // One character over the limits of 60 for a name and 2000 for the description, the shortest
  // texts that are too long. With the long name neither name is blank, so both are marked.
  const std::string long_name(61, 'x');
  const std::string long_text(2001, 'x');
  struct Case {
    std::string message;
    std::string first, last;
    FieldMarks want;  // first, last, phone, email, desc
  } cases[] = {
      {Refusal("", "", "", "", ""), "", "", {true, true, false, false, false}},
      {Refusal("Zoé", " ", "", "", ""), "Zoé", " ", {false, true, false, false, false}},
      {Refusal("", "Martin", "", "", ""), "", "Martin", {true, false, false, false, false}},
      {Refusal("Zoé", long_name, "", "", ""), "Zoé", long_name, {true, true, false, false, false}},
      {Refusal("Zoé", "Martin", "", "", ""), "Zoé", "Martin", {false, false, true, true, false}},
      {Refusal("Zoé", "Martin", "12ab", "", ""),
       "Zoé",
       "Martin",
       {false, false, true, false, false}},
      {Refusal("Zoé", "Martin", "", "zoe@", ""),
       "Zoé",
       "Martin",
       {false, false, false, true, false}},
      {Refusal("Zoé", "Martin", "0123456789", "", "ab"),
       "Zoé",
       "Martin",
       {false, false, false, false, true}},
      {Refusal("Zoé", "Martin", "0123456789", "", long_text),
       "Zoé",
       "Martin",
       {false, false, false, false, true}},
      {Refusal("Zo\xff", "Martin", "", "", ""), "", "", {false, false, false, false, false}},
      {"Saisie invalide.", "", "", {false, false, false, false, false}},
  };
  // Runs parallel to `cases`: entry i is the message of case i, so a case added or moved there
  // needs the same change here.
  const std::vector<std::string> expected_messages = {
      "Indiquez votre prénom et votre nom.",
      "Indiquez votre prénom et votre nom.",
      "Indiquez votre prénom et votre nom.",
      "Prénom ou nom trop long.",
      "Indiquez un téléphone ou un e-mail pour que le technicien puisse vous recontacter.",
      "Numéro de téléphone invalide (chiffres, espaces, + et . uniquement).",
      "Adresse e-mail invalide.",
      "Décrivez votre problème en quelques mots.",
      "Description trop longue (2000 caractères au plus).",
      "Texte illisible : vérifiez la saisie.",
      "Saisie invalide.",
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // Checked apart from the marks, so a failure tells whether the rules changed their wording or
    // the mapping went wrong.
    EXPECT_EQ(c.message, expected_messages[i]);
    EXPECT_EQ(invalidFields(c.message, c.first, c.last), c.want) << c.message;
  }
}

// The accented capitals are the point: lower-casing only A to Z would leave "É" as it is, the word
// would not be found and no field would be marked.
TEST(InvalidFieldsTest, TheMessageIsLowerCasedFirst) {
  EXPECT_EQ(invalidFields("TÉLÉPHONE manquant", "", ""),
            (FieldMarks{false, false, true, false, false}));
}

// Covers both parts present and absent. The separator must vanish with the organization, while a
// missing device is replaced and never leaves a leading " · ".
TEST(PillTextTest, DeviceOrThisPcAndTheOrganization) {
  EXPECT_EQ(pillText("PC-COMPTA-03", "Cabinet Durand"), "PC-COMPTA-03 · Cabinet Durand");
  EXPECT_EQ(pillText("", "Cabinet Durand"), "Ce poste · Cabinet Durand");
  EXPECT_EQ(pillText("PC-COMPTA-03", ""), "PC-COMPTA-03");
  EXPECT_EQ(pillText("", ""), "Ce poste");
}

}  // namespace
}  // namespace vls::helpdesk
