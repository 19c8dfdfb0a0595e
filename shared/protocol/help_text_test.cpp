/*
 * Tests each rule of the help texts at its limits, mostly through tables of cases run by one loop.
 * A case names its input and either the cleaned result or the exact French sentence expected.
 * Refusals must also be found as a HelpError, because that is how a caller recognises a sentence
 * it may show. The last test checks that this still works once the error has been wrapped.
 */
#include "shared/protocol/help_text.hpp"

#include <gtest/gtest.h>

#include <string>

#include "shared/protocol/help_error.hpp"
#include "shared/protocol/text_for_tests.hpp"

namespace vls::protocol {
namespace {

// The sentences are written out again instead of being shared with the code, so a change of
// wording there fails these tests. They hold accented letters, so this file must stay in UTF-8.
const std::string kNames = "Indiquez votre prénom et votre nom.";
const std::string kNameLong = "Prénom ou nom trop long.";
const std::string kContact =
    "Indiquez un téléphone ou un e-mail pour que le technicien puisse vous recontacter.";
const std::string kPhone = "Numéro de téléphone invalide (chiffres, espaces, + et . uniquement).";
const std::string kEmail = "Adresse e-mail invalide.";
const std::string kShort = "Décrivez votre problème en quelques mots.";
const std::string kLong = "Description trop longue (2000 caractères au plus).";
const std::string kUnreadable = "Texte illisible : vérifiez la saisie.";

// One request passes through all the cleanings: the tab between the first names becomes a space,
// the e-mail address goes to lower case, and four line feeds in the description shrink to two,
// which is one empty line.
TEST(CleanHelp, CleansEveryText) {
  base::Result<HelpRequestText> got = CleanHelp(
      "  Jean\tPierre  ", " Dupont ", " +33 (0)1 23-45.67 89 ", "  Jean.DUPONT@Exemple.FR ",
      "\n\n  L'imprimante   ne répond plus.\n\n\n\nMerci.  \n", "  CORP\\jdupont  ");
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_EQ(*got, (HelpRequestText{"Jean Pierre", "Dupont", "+33 (0)1 23-45.67 89",
                                   "jean.dupont@exemple.fr",
                                   "L'imprimante ne répond plus.\n\nMerci.", "CORP\\jdupont"}));
}

TEST(CleanHelp, RefusalsInTheirOrder) {
  struct Case {
    std::string name;
    // These defaults form an accepted request, with a phone and no e-mail. A case sets only the
    // fields it is about, so its refusal comes from them.
    std::string first = "Marie", last = "Curie", phone = "01 23 45 67 89", email = "",
                description = "Écran noir.", user = "marie";
    std::string error;  // empty: accepted
  };
  // Cases come in pairs on either side of a limit. "@exemple.fr" is 11 bytes, so 149 letters
  // before it make 160, the longest address accepted. The first description is split in two
  // literals because "\xff" followed by "def" would be read as one longer hexadecimal escape.
  // Cases with two faults, such as a bad phone and a bad e-mail, fix which refusal comes first.
  const Case cases[] = {
      {.name = "invalid UTF-8 in the description",
       .description = "abc\xff"
                      "def",
       .error = kUnreadable},
      {.name = "invalid UTF-8 in the user", .first = "", .user = "\xc3", .error = kUnreadable},
      {.name = "no first name", .first = " \t ", .error = kNames},
      {.name = "no last name", .last = "", .error = kNames},
      {.name = "first name of 60", .first = Repeat("é", 60)},
      {.name = "first name of 61", .first = Repeat("é", 61), .error = kNameLong},
      {.name = "last name of 61", .last = Repeat("x", 61), .error = kNameLong},
      {.name = "no phone, no e-mail", .phone = "  ", .email = " ", .error = kContact},
      {.name = "e-mail only", .phone = "", .email = "marie@exemple.fr"},
      {.name = "phone with prefix, parentheses, dashes, dots (12 digits)",
       .phone = "+33 (0)6-12.34.56.78"},
      {.name = "phone with a slash", .phone = "01/23/45/67/89", .error = kPhone},
      {.name = "phone of 5 digits", .phone = "12 345", .error = kPhone},
      {.name = "phone of 6 digits", .phone = "123456"},
      {.name = "phone of 15 digits", .phone = "123456789012345"},
      {.name = "phone of 16 digits", .phone = "1234567890123456", .error = kPhone},
      {.name = "phone of 31 bytes", .phone = "01 23 45 67 89 -- -- -- -- ----", .error = kPhone},
      {.name = "phone of 30 bytes", .phone = "01 23 45 67 89 -- -- -- -- ---"},
      {.name = "phone with letters", .phone = "01 23 45 67 8O", .error = kPhone},
      {.name = "bad phone and bad e-mail: the phone first",
       .phone = "12",
       .email = "x",
       .error = kPhone},
      {.name = "e-mail in capitals", .email = "MARIE@EXEMPLE.FR"},
      {.name = "domain ending with a dot and one letter",
       .email = "marie@exemple.f",
       .error = kEmail},
      {.name = "domain ending with a dot", .email = "marie@exemple.", .error = kEmail},
      {.name = "two @", .email = "marie@curie@exemple.fr", .error = kEmail},
      {.name = ".. in the domain", .email = "marie@exemple..fr", .error = kEmail},
      {.name = "only dot first in the domain", .email = "marie@.fr", .error = kEmail},
      {.name = "no dot in the domain", .email = "marie@localhost", .error = kEmail},
      {.name = "space inside", .email = "marie curie@exemple.fr", .error = kEmail},
      {.name = "comma", .email = "marie,curie@exemple.fr", .error = kEmail},
      {.name = "apostrophe", .email = "o'neil@exemple.fr", .error = kEmail},
      {.name = "angle bracket", .email = "<marie@exemple.fr>", .error = kEmail},
      {.name = "empty local part", .email = "@exemple.fr", .error = kEmail},
      {.name = "two characters after the dot", .email = "m@e.fr"},
      {.name = "e-mail of 160 bytes", .email = Repeat("m", 149) + "@exemple.fr"},
      {.name = "e-mail of 161 bytes", .email = Repeat("m", 150) + "@exemple.fr", .error = kEmail},
      {.name = "description of 5", .description = "12345"},
      {.name = "description of 4", .description = "1234", .error = kShort},
      {.name = "description of 4 after cleaning", .description = "  1\n\n\n\n2  ", .error = kShort},
      {.name = "description of 2000", .description = Repeat("é", 2000)},
      {.name = "description of 2001", .description = Repeat("é", 2001), .error = kLong},
  };
  for (const Case& c : cases) {
    base::Result<HelpRequestText> got =
        CleanHelp(c.first, c.last, c.phone, c.email, c.description, c.user);
    if (c.error.empty()) {
      // The streamed part is evaluated only when the check fails, so error() is not called on a
      // result that holds a value.
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      const HelpError* help = base::As<HelpError>(got.error());
      // ASSERT stops the test here, since the next line would otherwise read through a null
      // pointer.
      ASSERT_NE(help, nullptr) << c.name;
      EXPECT_EQ(help->Msg(), c.error) << c.name;
      // The sentence must also be the whole message: CleanHelp adds no prefix of its own.
      EXPECT_EQ(got.error().message(), c.error) << c.name;
    }
  }
}

TEST(CleanHelp, WindowsUserIsCutNeverRefused) {
  base::Result<HelpRequestText> got =
      CleanHelp("A", "B", "", "a@b.cd", "Bonjour", Repeat("ü", 130));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->windows_user, Repeat("ü", 120));
}

TEST(CleanHelpReply, MessagesAndRatings) {
  struct Case {
    std::string text;
    std::uint32_t rating;
    // One of `want` and `error` is left empty. An empty `error` means accepted, even when `want`
    // is empty too, as for a rating without a comment.
    std::string want;
    std::string error;
  };
  // Blank text is refused with rating 0 but empty text passes with rating 3, and the limit falls
  // from 2000 to 1000 characters as soon as there is a rating. 4294967295 is the largest value the
  // type holds, and would pass for -1 if the rating were compared as a signed number.
  const Case cases[] = {
      {"  Merci  !\n\n\n\nÀ bientôt ", 0, "Merci !\n\nÀ bientôt", ""},
      {" \n ", 0, "", "Écrivez votre message."},
      {Repeat("é", 2000), 0, Repeat("é", 2000), ""},
      {Repeat("é", 2001), 0, "", "Message trop long (2000 caractères au plus)."},
      {"", 3, "", ""},
      {"Très bien", 5, "Très bien", ""},
      {Repeat("x", 1000), 1, Repeat("x", 1000), ""},
      {Repeat("x", 1001), 1, "", "Commentaire trop long (1000 caractères au plus)."},
      {"Parfait", 6, "", "Choisissez une note de 1 à 5 étoiles."},
      {"", 4294967295u, "", "Choisissez une note de 1 à 5 étoiles."},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = CleanHelpReply(c.text, c.rating);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.rating << ": " << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got) << c.rating;
      ASSERT_NE(base::As<HelpError>(got.error()), nullptr);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(CleanHelpUpdateText, CleansThenCuts) {
  struct Case {
    std::string text;
    std::size_t limit;
    bool single_line;
    std::string want;
  };
  // The same kind of input is cleaned both ways: as a line, a line feed becomes a space; as a
  // block, three line feeds become two. Blanks don't count towards the limit once removed, and the
  // "é" case shows that the limit counts characters, not bytes. A no-break space is treated as a
  // blank, so two of them give one plain space.
  const Case cases[] = {
      {"abcdefghijklmnopqrstuvwxy", 20, true, "abcdefghijklmnopqrst"},
      {"  Intervention\n  terminée  ", 200, true, "Intervention terminée"},
      {"  Intervention\n\n\n  terminée  ", 200, false, "Intervention\n\nterminée"},
      {"ééééé", 3, true, "ééé"},
      {"texte", 0, true, ""},
      {"a\tb\u00a0\u00a0c", 10, false, "a b c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CleanHelpUpdateText(c.text, c.limit, c.single_line), c.want) << c.text;
  }
}

TEST(ValidHelpValidationID, AsciiLettersDigitsDashUnderscore) {
  // 64 and 65 bytes sit on either side of the limit. "é" is refused because neither of its two
  // UTF-8 bytes is in the ASCII ranges.
  const std::pair<std::string, bool> cases[] = {
      {"a", true},
      {"VAL-2024_0001", true},
      {std::string(64, 'z'), true},
      {std::string(65, 'z'), false},
      {"", false},
      {"val.1", false},
      {"val 1", false},
      {"é", false},
  };
  for (const auto& [id, want] : cases) EXPECT_EQ(ValidHelpValidationID(id), want) << id;
}

TEST(HelpError, FoundThroughWrapping) {
  const base::Error refusal = HelpError::New("Adresse e-mail invalide.");
  // The wrapped error has a longer message, but the HelpError inside still gives the bare
  // sentence, which is what the user should read.
  const base::Error wrapped = base::Errorf("envoi de la demande : {}", refusal);
  const HelpError* help = base::As<HelpError>(wrapped);
  ASSERT_NE(help, nullptr);
  EXPECT_EQ(help->Msg(), "Adresse e-mail invalide.");
  // An ordinary error must give nullptr, or its technical text could be shown as if it were meant
  // for the user.
  EXPECT_EQ(base::As<HelpError>(base::New("autre")), nullptr);
}

}  // namespace
}  // namespace vls::protocol
