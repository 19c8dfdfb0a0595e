/*
 * Checks the text functions on fixed inputs, without a broker, a tray or a clock. The tables
 * compare whole strings, so a change of wording, punctuation or limit in the code under test has
 * to be made here as well. The helpers build the chat messages that noticeFor reads, and a
 * separate test covers titles and texts long enough to be cut.
 */
#include "agent/internal/core/helpdesk_broker/help_texts.hpp"

#include <gtest/gtest.h>

namespace vls::core {
namespace {

// Six characters fit a limit of 6; a seventh leaves five and the ellipsis. The accented row takes
// two bytes a letter in UTF-8, so it would fail if bytes were counted. Text made only of white
// space gives an empty result.
TEST(Clip, Table) {
  struct Case {
    std::string text;
    size_t n;
    std::string want;
  } cases[] = {
      {"  deux   mots \n ici ", 60, "deux mots ici"},
      {"abcdef", 6, "abcdef"},
      {"abcdefg", 6, "abcde…"},
      {"éééééééé", 4, "ééé…"},
      {"", 5, ""},
      {"\t \n", 5, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(clip(c.text, c.n), c.want) << c.text;
}

// Blank lines are skipped and only the first line with text counts. The limit is tested on both
// sides: 88 characters stay whole, while 100 become 87 and the ellipsis.
TEST(HelpTitle, Table) {
  const std::string hundred(100, 'a');
  struct Case {
    std::string description;
    std::string want;
  } cases[] = {
      {"Imprimante en panne\nDepuis ce matin", "Imprimante en panne"},
      {"\n   \n  Écran noir  \nsuite", "Écran noir"},
      {hundred, std::string(87, 'a') + "…"},
      {std::string(88, 'b'), std::string(88, 'b')},
      {"", "Demande d'aide"},
      {" \n\t\n", "Demande d'aide"},
  };
  for (const Case& c : cases) EXPECT_EQ(helpTitle(c.description), c.want) << c.description;
}

// Fields left out stay empty, which is how the cases reach the wording for a missing author or
// text. The id can be the same for all, as noticeFor does not read it.
helpdesk::ChatMessage message(std::string kind, std::string author = "", std::string text = "",
                              std::string status = "") {
  helpdesk::ChatMessage m;
  m.ID = "m";
  m.Kind = std::move(kind);
  m.Author = std::move(author);
  m.Text = std::move(text);
  m.Status = std::move(status);
  return m;
}

// A "validate" message with its sheet. Only the number and the minutes show up in the balloon, so
// only the duration varies between cases: 135 gives "2 h 15" and 45 gives "45 min".
helpdesk::ChatMessage sheet(int minutes) {
  helpdesk::ChatMessage m = message("validate");
  // Filled by position, so the values must follow the order in which Validation declares its
  // fields.
  m.Validation = helpdesk::Validation{"B-1", "BI-0042", "Nettoyage", minutes, "Luc", false};
  return m;
}

// Covers each kind alone, then several messages together, where the title becomes a count and the
// body follows the last message. A lone "validate" invites the user to validate; among several it
// keeps the invitation to reply. "resolved" keeps its own question in both situations.
TEST(NoticeFor, Table) {
  // Short enough that no row is clipped, so the expected texts show the wording alone.
  const std::string title = "Imprimante";
  struct Case {
    std::string name;
    std::vector<helpdesk::ChatMessage> fresh;
    std::string ticket;
    std::string wantTitle;
    std::string wantText;
  } cases[] = {
      {"claimed by someone",
       {message("claimed", "Luc")},
       "",
       "Votre demande est prise en charge",
       "Luc s'occupe de « Imprimante ». Cliquez pour répondre."},
      {"claimed, no author, with ticket",
       {message("claimed")},
       "T-9",
       "Votre demande est prise en charge",
       "Un technicien ORVANE s'occupe de « Imprimante » (T-9). Cliquez pour répondre."},
      {"mode",
       {message("mode", "", "Demain 9 h")},
       "",
       "Intervention prévue",
       "Demain 9 h Cliquez pour répondre."},
      {"message with author",
       {message("message", "Luc", "Bonjour\n\nça va ?")},
       "",
       "Message de Luc",
       "Bonjour ça va ? Cliquez pour répondre."},
      {"message without author",
       {message("message", "", "Bonjour")},
       "",
       "Message d'ORVANE",
       "Bonjour Cliquez pour répondre."},
      {"resolved",
       {message("resolved")},
       "",
       "Votre demande est résolue",
       "« Imprimante » : comment s'est passée l'intervention ? Cliquez pour donner votre avis."},
      {"resolved after others",
       {message("message", "", "a"), message("resolved")},
       "",
       "2 nouveaux messages d'ORVANE",
       "« Imprimante » : comment s'est passée l'intervention ? Cliquez pour donner votre avis."},
      {"validate with sheet",
       {sheet(135)},
       "",
       "Intervention à valider",
       "Bon BI-0042 (2 h 15) pour « Imprimante » : vérifiez le travail fait et validez "
       "l'intervention. Cliquez pour valider."},
      {"validate without sheet",
       {message("validate")},
       "",
       "Intervention à valider",
       "« Imprimante » : vérifiez le travail fait et validez l'intervention. Cliquez pour "
       "valider."},
      {"validate among several",
       {message("message", "", "a"), sheet(45)},
       "",
       "2 nouveaux messages d'ORVANE",
       "Bon BI-0042 (45 min) pour « Imprimante » : vérifiez le travail fait et validez "
       "l'intervention. Cliquez pour répondre."},
      {"status with text",
       {message("status", "", "On attend la pièce", "En attente")},
       "",
       "Votre demande : En attente",
       "On attend la pièce Cliquez pour répondre."},
      {"status without text",
       {message("status", "", "", "En cours")},
       "",
       "Votre demande : En cours",
       "« Imprimante » Cliquez pour répondre."},
      {"seven messages", std::vector<helpdesk::ChatMessage>(7, message("message", "Luc", "x")), "",
       "7 nouveaux messages d'ORVANE", "x Cliquez pour répondre."},
  };
  // The case name is added to each check, because all rows fail on the same lines.
  for (const Case& c : cases) {
    helpdesk::Notice n = noticeFor("R-1", title, c.ticket, c.fresh);
    EXPECT_EQ(n.RequestID, "R-1") << c.name;
    EXPECT_EQ(n.Title, c.wantTitle) << c.name;
    EXPECT_EQ(n.Text, c.wantText) << c.name;
  }
}

// Exercises the three cuts separately: the heading, the body, and the conversation title inside
// the quotation marks.
TEST(NoticeFor, ClipsTitleAndText) {
  helpdesk::Notice n = noticeFor("R", std::string(80, 't'), "",
                                 {message("message", std::string(70, 'a'), std::string(300, 'x'))});
  // "Message de " takes 11 characters, so the 59 kept before the ellipsis leave room for 48
  // letters of the author.
  EXPECT_EQ(n.Title, "Message de " + std::string(48, 'a') + "…");
  // The invitation is appended before the cut at 250, so a message of 300 characters fills the
  // balloon by itself.
  EXPECT_EQ(n.Text, std::string(249, 'x') + "…");
  helpdesk::Notice resolved = noticeFor("R", std::string(80, 't'), "", {message("resolved")});
  // The 80-character title is cut to 59 and the ellipsis before it is quoted, so the closing mark
  // is still there.
  EXPECT_NE(resolved.Text.find("« " + std::string(59, 't') + "… »"), std::string::npos);
}

TEST(Users, FoldedAndNeverEmpty) {
  // The accented capital shows that folding goes beyond ASCII.
  EXPECT_TRUE(sameUser("PC\\Élodie", "pc\\élodie"));
  EXPECT_FALSE(sameUser("", ""));
  EXPECT_FALSE(sameUser("bob", ""));
  EXPECT_FALSE(sameUser("bob", "rob"));
  EXPECT_EQ(cleanTrayUser("  PC\\bob \t"), "PC\\bob");
  // Cut plainly at 120, with no ellipsis, unlike clip: the result is compared with stored names
  // and is not meant for display.
  EXPECT_EQ(cleanTrayUser(std::string(130, 'u')), std::string(120, 'u'));
}

TEST(Tables, UrgencyAndKinds) {
  EXPECT_EQ(helpUrgency("BLOCKED"), agentv1::HELP_URGENCY_BLOCKED);
  EXPECT_EQ(helpUrgency("HINDERED"), agentv1::HELP_URGENCY_HINDERED);
  EXPECT_EQ(helpUrgency("QUESTION"), agentv1::HELP_URGENCY_QUESTION);
  EXPECT_FALSE(helpUrgency("blocked"));
  EXPECT_EQ(helpUpdateKind(agentv1::HELP_UPDATE_KIND_VALIDATE), "validate");
  EXPECT_EQ(helpUpdateKind(agentv1::HELP_UPDATE_KIND_CLAIMED), "claimed");
  EXPECT_FALSE(helpUpdateKind(agentv1::HELP_UPDATE_KIND_UNSPECIFIED));
  // 42 has no enumerator in the table, so it must give none instead of a wrong kind.
  EXPECT_FALSE(helpUpdateKind(static_cast<agentv1::HelpUpdateKind>(42)));
}

}  // namespace
}  // namespace vls::core
