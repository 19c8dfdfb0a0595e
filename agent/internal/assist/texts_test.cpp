/*
 * Checks the French sentences shown when an assistance ends or a request is refused, as whole
 * strings: endText over a table of reasons in differing case, down to an empty one that gets the
 * general closing text, and refusedText over one status.
 */
#include "agent/internal/assist/texts.hpp"

#include <gtest/gtest.h>

namespace vls::assist {
namespace {

TEST(TextsTest, EndReasonsAreComparedInUpperCase) {
  struct Case {
    std::string_view reason, text;
  };
  for (const Case& c : {
           Case{"EXPIRED", "Délai dépassé : demandez un nouveau code à votre technicien."},
           Case{"expired", "Délai dépassé : demandez un nouveau code à votre technicien."},
           Case{"Cancelled", "Votre technicien a annulé l'assistance."},
           Case{"user_terminated", "Vous avez mis fin à l'assistance."},
           Case{"VIEWER_DISCONNECTED", "Assistance terminée. Vous pouvez fermer cette fenêtre."},
           Case{"", "Assistance terminée. Vous pouvez fermer cette fenêtre."},
       }) {
    // The reason is streamed so that a failure tells which row broke.
    EXPECT_EQ(endText(c.reason), c.text) << c.reason;
  }
}

TEST(TextsTest, ARefusalNamesItsStatus) {
  EXPECT_EQ(refusedText(503), "Le serveur a refusé la demande (503).");
}

}  // namespace
}  // namespace vls::assist
