// The status line's text and the summary card's rows, as tables.
#include <gtest/gtest.h>

#include "agent/internal/setupui/wizard.hpp"

namespace vls::setupui {
namespace {

// "✓ " goes wherever it stands, while a bare mark goes only at the start. "Fin ✓" therefore keeps
// its mark, which neither leads nor has a space after it.
TEST(StatusShown, CheckMarks) {
  const std::pair<const char*, const char*> cases[] = {
      {"✓ Maintenance terminée.", "Maintenance terminée."},
      {"✓Connexion confirmée.", "Connexion confirmée."},
      {"✓ Installation  ·  ✓ Enregistrement  ·  Connexion au serveur…",
       "Installation  ·  Enregistrement  ·  Connexion au serveur…"},
      {"✓ ", ""},
      {"✓ ✓ ", ""},
      {"✓✓ x", "x"},  // once the pair is gone the first mark leads, and goes too
      {"Fin ✓", "Fin ✓"},
      {"Code invalide", "Code invalide"},
      {"", ""},
  };
  for (const auto& [text, shown] : cases) EXPECT_EQ(statusShown(text), shown) << text;
}

// Rows are read from the top and need the separator " : " with both spaces, so "Poste:PC-1" is
// free text. The first separator splits the line, which leaves "1.2 : bis" whole as a value. The
// first line that is not a row ends the rows: a later "Client : Acme" stays in the rest. Outer
// blanks of the rest are trimmed, its inner line breaks kept.
TEST(SplitDetails, RowsAndFreeText) {
  struct Case {
    const char* text;
    std::vector<detailRow> rows;
    const char* rest;
  };
  const Case cases[] = {
      {"Poste : PC-1\r\nClient : Acme\r\n\r\nTexte libre.",
       {{"Poste", "PC-1"}, {"Client", "Acme"}},
       "Texte libre."},
      {"Poste : PC-1\r\nVersion : 1.2 : bis\r\n",
       {{"Poste", "PC-1"}, {"Version", "1.2 : bis"}},
       ""},
      {"Sans rangée\r\nPoste : PC-1", {}, "Sans rangée\r\nPoste : PC-1"},
      {"Poste : PC-1\r\nligne sans séparateur\r\nClient : Acme",
       {{"Poste", "PC-1"}},
       "ligne sans séparateur\r\nClient : Acme"},
      {"  seulement du texte  \r\n", {}, "seulement du texte"},
      {"Poste:PC-1", {}, "Poste:PC-1"},
      {"", {}, ""},
  };
  for (const Case& c : cases) {
    const details d = splitDetails(c.text);
    EXPECT_EQ(d.rows, c.rows) << c.text;
    EXPECT_EQ(d.rest, c.rest) << c.text;
  }
}

}  // namespace
}  // namespace vls::setupui
