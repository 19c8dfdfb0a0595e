/*
 * Pins the wording and the rounding of the reboot texts with tables of inputs and exact expected
 * strings. Times are built from a fixed instant, so no result depends on the real clock.
 */
#include "agent/internal/helpdesk/reboot_texts.hpp"

#include <gtest/gtest.h>

namespace vls::helpdesk {
namespace {

using namespace std::chrono_literals;

TEST(RebootTextsTest, Countdown) {
  const struct {
    base::Duration d;
    const char* want;
  } cases[] = {
      {0s, "00:00"},     {59min + 59s, "59:59"}, {60min, "1:00:00"}, {1h + 2min + 3s, "1:02:03"},
      {25h, "25:00:00"}, {9s + 400ms, "00:09"},
  };
  for (const auto& c : cases) EXPECT_EQ(countdownText(c.d), c.want) << c.want;
}

TEST(RebootTextsTest, RemainingIsRoundedToTheSecondAndNeverNegative) {
  const base::Time now = base::Time::Unix(1'800'000'000);
  // 400 ms round down and 500 ms round up, which carries 59:59 to a full hour.
  EXPECT_EQ(remainingUntil(now.Add(59min + 59s + 400ms), now), 59min + 59s);
  EXPECT_EQ(remainingUntil(now.Add(59min + 59s + 500ms), now), 60min);
  EXPECT_EQ(remainingUntil(now, now), 0s);
  EXPECT_EQ(remainingUntil(now.Add(-5s), now), 0s);
}

// Names and messages are trimmed, and one made of blanks counts as absent: the name falls back to
// the general wording and the message loses its quotes. The last row shows the reason keeping its
// outer blanks, hence the double space before it.
TEST(RebootTextsTest, Body) {
  const struct {
    RebootNotice n;
    const char* want;
  } cases[] = {
      {{.Technician = "  Paul Morel "},
       "Paul Morel (ORVANE) doit redémarrer ce PC. Enregistrez votre travail : les programmes "
       "ouverts seront fermés."},
      {{.Technician = " \t ", .Reason = "pour terminer la mise à jour", .Message = "   "},
       "Votre technicien (ORVANE) doit redémarrer ce PC pour terminer la mise à jour. Enregistrez "
       "votre travail : les programmes ouverts seront fermés."},
      {{.Reason = " tel quel ", .Message = " Merci ! "},
       "Votre technicien (ORVANE) doit redémarrer ce PC  tel quel . « Merci ! » Enregistrez "
       "votre travail : les programmes ouverts seront fermés."},
  };
  for (const auto& c : cases) EXPECT_EQ(bodyText(c.n), c.want);
}

// A choice already sent outranks the count, so the first row ignores its three remaining
// postponements. An empty list of delays outranks the count too, as the row with Left at 2 shows.
TEST(RebootTextsTest, Footnote) {
  const struct {
    RebootNotice n;
    bool sent;
    const char* want;
  } cases[] = {
      {{.Postpone = {15}, .Left = 3}, true, "Choix transmis."},
      {{.Postpone = {15, 60}}, false, "Plus aucun report possible."},
      {{.Left = 2}, false, "Report impossible."},
      {{}, false, "Report impossible."},
      {{.Postpone = {15}, .Left = 1}, false, "Dernier report possible."},
      {{.Postpone = {15}, .Left = 3}, false, "Encore 3 reports possibles."},
  };
  for (const auto& c : cases) EXPECT_EQ(footnoteText(c.n, c.sent), c.want) << c.want;
  // Both conditions are needed: each of the two refusals below lacks just one of them.
  EXPECT_TRUE(canPostpone({.Postpone = {15}, .Left = 1}));
  EXPECT_FALSE(canPostpone({.Postpone = {15}}));
  EXPECT_FALSE(canPostpone({.Left = 1}));
}

TEST(RebootTextsTest, LaterItems) {
  const struct {
    int minutes;
    const char* want;
  } cases[] = {
      {15, "Dans 15 minutes"}, {1, "Dans 1 minutes"}, {60, "Dans 1 heure"}, {240, "Dans 4 heures"},
      {120, "Dans 2 heures"},  {90, "Dans 1 h 30"},   {61, "Dans 1 h 01"},
  };
  for (const auto& c : cases) EXPECT_EQ(laterItemText(c.minutes), c.want) << c.minutes;
}

}  // namespace
}  // namespace vls::helpdesk
