/*
 * Checks the wording and the geometry of chat entries with fixed times and a measure function that
 * counts bytes, so neither fonts nor a window are needed. The clock and entry tests run in a
 * fixture that pins the time zone, because the hours they expect are local. The layout tests
 * rebuild the expected rectangles from the text sizes and spacings at two scales, each entry's top
 * following from the height of the one before.
 */
#include "agent/internal/helpdesk/chat_entries.hpp"

#include <gtest/gtest.h>

#include "base/environment_for_tests.hpp"

namespace vls::helpdesk {
namespace {

// The zone of the PC fixed for the test: one hour east of UTC, without summer time (the
// Windows C runtime reads no summer rules from TZ).
class ParisTime : public ::testing::Test {
 protected:
  // POSIX zone strings count westward, hence "CET-1" for one hour ahead of UTC. As a fixture
  // member it is set up anew for each test and released after it.
  base::ScopedTimeZone zone_{"CET-1"};
};

base::Time At(const char* rfc3339) { return base::Time::Parse3339(rfc3339).value(); }

using ClockTest = ParisTime;
using EntryTest = ParisTime;

TEST_F(ClockTest, TodayShowsTheHourOtherDaysTheDateToo) {
  const base::Time now = At("2026-12-16T15:00:00Z");  // 16:00 in Paris
  // Local midnight falls at 23:00Z, so 23:30Z on the 15th already counts as today; a comparison of
  // UTC days would put a date in front and fail that row.
  const struct {
    const char* at;
    const char* want;
  } cases[] = {
      {"2026-12-16T08:05:00Z", "09:05"},
      {"2026-12-15T23:30:00Z", "00:30"},        // already the 16th in Paris
      {"2026-12-15T22:59:00Z", "15/12 23:59"},  // still the 15th there
      {"2025-12-16T08:05:00Z", "16/12 09:05"},  // the same day of another year
      {"2026-03-01T12:00:00+01:00", "01/03 12:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(clockText(At(c.at), now), c.want) << c.at;
}

TEST(StarsTest, FilledThenEmpty) {
  EXPECT_EQ(starsText(4), "★★★★☆");
  EXPECT_EQ(starsText(1), "★☆☆☆☆");
  EXPECT_EQ(starsText(5), "★★★★★");
  // A rating above five is cut to five stars and does not lengthen the text.
  EXPECT_EQ(starsText(7), "★★★★★");
}

TEST(ValidationTextTest, WithAndWithoutTechnician) {
  // 90 minutes must read "1 h 30" and, further down, 15 must read "15 min", so this test also
  // fails when DurationLabel changes its format.
  Validation v{.ID = "v1", .Number = "BI-204", .WorkDone = "Pilote réinstallé.", .Minutes = 90};
  EXPECT_EQ(validationText(v),
            "Intervention terminée : bon BI-204 à valider\nTemps passé : 1 h 30\n\nTravail fait "
            ":\nPilote réinstallé.");
  v.Technician = "Paul";
  v.Minutes = 15;
  EXPECT_EQ(validationText(v),
            "Intervention terminée : bon BI-204 à valider\nTemps passé : 15 min · Technicien : "
            "Paul\n\nTravail fait :\nPilote réinstallé.");
}

// Rows name just the fields they need; an omitted meta or error in the wanted entry means empty or
// false. Entry's == compares all the fields, so a stray meta line on an event or an unexpected
// error flag fails too. The row with both Pending and Failed pins which one wins, and "autre"
// stands for a kind that entryOf does not know.
TEST_F(EntryTest, EveryKind) {
  const base::Time now = At("2026-12-16T15:00:00Z");
  const base::Time at = At("2026-12-16T09:41:00Z");  // 10:41 in Paris
  // The two sheets differ in Done, which adds " · validé" to the meta line. Their wanted text
  // comes from validationText itself, so its exact wording is pinned in ValidationTextTest alone.
  const Validation done{.ID = "v1", .Number = "7", .WorkDone = "ok", .Minutes = 60, .Done = true};
  const Validation open{.ID = "v2", .Number = "8", .WorkDone = "fait", .Minutes = 30};
  const struct {
    ChatMessage m;
    Entry want;
  } cases[] = {
      {{.Kind = "request", .Text = "Outlook", .At = at},
       {BubbleKind::kOwn, "Outlook", "Votre demande · 10:41"}},
      {{.Kind = "reply", .Text = "Merci", .At = at}, {BubbleKind::kOwn, "Merci", "Vous · 10:41"}},
      {{.Kind = "reply", .Text = "Merci", .At = at, .Pending = true},
       {BubbleKind::kOwn, "Merci", "Vous · 10:41 · envoi…"}},
      {{.Kind = "reply", .Text = "Merci", .At = at, .Pending = true, .Failed = "trop tard"},
       {BubbleKind::kOwn, "Merci", "Non transmis : trop tard", true}},
      {{.Kind = "rating", .Rating = 4, .At = at},
       {BubbleKind::kOwn, "★★★★☆  Mon avis", "Vous · 10:41"}},
      {{.Kind = "rating", .Text = "Rapide", .Rating = 5, .At = at},
       {BubbleKind::kOwn, "★★★★★  Mon avis\nRapide", "Vous · 10:41"}},
      {{.Kind = "validated", .Text = "Bon 7 validé", .At = at},
       {BubbleKind::kOwn, "✓  Bon 7 validé", "Vous · 10:41"}},
      {{.Kind = "message", .Text = "Je regarde", .At = at},
       {BubbleKind::kTechnician, "Je regarde", "ORVANE · 10:41"}},
      {{.Kind = "message", .Author = "Paul", .Text = "Je regarde", .At = at},
       {BubbleKind::kTechnician, "Je regarde", "Paul · 10:41"}},
      {{.Kind = "validate", .Author = "Paul", .Text = "à valider", .At = at},
       {BubbleKind::kTechnician, "à valider", "Paul · 10:41"}},
      {{.Kind = "validate", .Author = "Paul", .Text = "x", .At = at, .Validation = done},
       {BubbleKind::kTechnician, validationText(done), "Paul · 10:41 · validé"}},
      {{.Kind = "validate", .Text = "x", .At = at, .Validation = open},
       {BubbleKind::kTechnician, validationText(open), "ORVANE · 10:41"}},
      {{.Kind = "claimed", .At = at}, {BubbleKind::kEvent, "Demande prise en charge · 10:41"}},
      {{.Kind = "claimed", .Author = "Paul", .At = at},
       {BubbleKind::kEvent, "Prise en charge par Paul · 10:41"}},
      {{.Kind = "mode", .At = at}, {BubbleKind::kEvent, "Intervention planifiée · 10:41"}},
      {{.Kind = "mode", .Text = "Prise en main à distance", .At = at},
       {BubbleKind::kEvent, "Prise en main à distance · 10:41"}},
      {{.Kind = "resolved", .At = at}, {BubbleKind::kEvent, "Demande résolue · 10:41"}},
      {{.Kind = "resolved", .Author = "Paul", .At = at},
       {BubbleKind::kEvent, "Demande résolue par Paul · 10:41"}},
      {{.Kind = "status", .Text = "pièce commandée", .At = at},
       {BubbleKind::kEvent, "Mise à jour — pièce commandée · 10:41"}},
      {{.Kind = "status", .Status = "En attente", .At = at},
       {BubbleKind::kEvent, "État : En attente · 10:41"}},
      {{.Kind = "autre", .Text = "t", .Status = "S", .At = at},
       {BubbleKind::kEvent, "État : S — t · 10:41"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(entryOf(c.m, now), c.want) << c.m.Kind << " " << c.want.text;
}

TEST(ChatTextsTest, SubtitleRowsAndHeading) {
  EXPECT_EQ(subtitleText(0), "Vos demandes d'aide et les réponses de vos techniciens ORVANE.");
  EXPECT_EQ(subtitleText(1), "1 nouveau message d'ORVANE.");
  EXPECT_EQ(subtitleText(3), "3 nouveaux messages d'ORVANE.");
  // With no ticket and no status, the texts must show no dangling separator.
  const Chat plain{.Reference = "DEM-1"};
  const Chat full{.Reference = "DEM-2", .Ticket = "T-9", .Status = "En cours"};
  EXPECT_EQ(rowSubtitle(plain), "DEM-1");
  // The row drops the reference once there is a ticket, whereas the heading keeps both.
  EXPECT_EQ(rowSubtitle(full), "T-9 · En cours");
  EXPECT_EQ(headingMeta(plain), "Demande DEM-1");
  EXPECT_EQ(headingMeta(full), "Demande DEM-2 · Ticket T-9 · En cours");
}

// Every text measures 7 pixels a byte, cut in lines at the width, 16 pixels a line.
winui::TextExtent Measure(BubbleKind, std::string_view text, int width) {
  // Bytes, not characters: "★" would count three times. The tests hold because they measure the
  // expected text with this same function.
  const int w = static_cast<int>(text.size()) * 7;
  // Division rounded up: 100 bytes make 700 pixels, which at a width of 362 take 2 lines.
  const int lines = (w + width - 1) / width;
  // An empty text still takes one line of 16 pixels.
  return {std::min(w, width), 16 * std::max(lines, 1)};
}

TEST(LayoutTest, EntriesAtBothScales) {
  // The same value serves as message time and as now, so the event shows the hour without a date.
  // "HH:MM" has five characters in any zone, so this test does without the fixture.
  const base::Time at = base::Time::Unix(1'800'000'000);
  const std::vector<ChatMessage> messages = {
      {.Kind = "claimed", .At = at},
      {.Kind = "reply", .Text = "abc", .At = at},
      {.Kind = "message", .Text = std::string(100, 'x'), .At = at},
  };
  for (double s : {1.0, 1.5}) {
    // The viewport is scaled by hand because layoutEntries takes client pixels and applies s just
    // to its own margins and paddings.
    const winui::Rect view{272 * s, 248 * s, 520 * s, 324 * s};
    const EntriesLayout laid = layoutEntries(messages, at, view, s, Measure);
    ASSERT_EQ(laid.items.size(), 3u);
    const double X = view.X, W = view.W;
    // The event: centred, 24 units wider and 10 taller than its text.
    const winui::TextExtent e =
        Measure(BubbleKind::kEvent, laid.items[0].text, static_cast<int>(0.82 * W));
    const Bubble& ev = laid.items[0];
    EXPECT_DOUBLE_EQ(ev.box.W, e.W + 24 * s) << s;
    EXPECT_DOUBLE_EQ(ev.box.X, X + (W - ev.box.W) / 2) << s;
    EXPECT_DOUBLE_EQ(ev.box.Y, 10 * s) << s;
    EXPECT_DOUBLE_EQ(ev.box.H, 16 + 10 * s) << s;
    // 15 * s is the top margin of 10 plus 5 of padding; 18 is one line of 16 plus the 2 unscaled
    // pixels of slack.
    EXPECT_EQ(ev.textR, (winui::Rect{ev.box.X + 12 * s, 15 * s, e.W + 2.0, 18})) << s;
    // The own bubble: right-aligned 6 units from the edge, its meta line ending there too.
    const Bubble& own = laid.items[1];
    // Top margin 10 * s, then the event's box of 16 + 10 * s, then the gap of 12 * s.
    double y = 10 * s + 16 + 22 * s;
    // "abc" is 3 bytes, so 21 pixels wide.
    EXPECT_EQ(own.box, (winui::Rect{X + W - (21 + 22 * s) - 6 * s, y, 21 + 22 * s, 16 + 17.6 * s}))
        << s;
    EXPECT_EQ(own.textR, (winui::Rect{own.box.X + 11 * s, y + 8.8 * s, 23, 18})) << s;
    EXPECT_DOUBLE_EQ(own.metaR.X + own.metaR.W, X + W - 6 * s) << s;
    EXPECT_DOUBLE_EQ(own.metaR.Y, y + own.box.H + 3 * s) << s;
    // The technician's bubble: on the left, wrapped at 0.74 W − 22 units.
    const Bubble& tech = laid.items[2];
    // 28 * s is the 16 of the meta line plus the gap of 12.
    y += own.box.H + 28 * s;
    // The 100 letters measure 700 pixels, more than the wrap width at either scale (362 and 544),
    // so the box must be exactly as wide as the wrap allows.
    const int wrap = static_cast<int>(0.74 * W - 22 * s);
    EXPECT_DOUBLE_EQ(tech.box.X, X + 6 * s) << s;
    EXPECT_DOUBLE_EQ(tech.box.Y, y) << s;
    EXPECT_DOUBLE_EQ(tech.box.W, wrap + 22 * s) << s;
    EXPECT_DOUBLE_EQ(tech.metaR.X, tech.box.X) << s;
    EXPECT_DOUBLE_EQ(laid.content, y + tech.box.H + 28 * s) << s;
  }
}

TEST(LayoutTest, ScrollMaximum) {
  // Entries shorter than the viewport must give 0, not a negative range.
  EXPECT_EQ(scrollMaximum(100, 324), 0);
  EXPECT_EQ(scrollMaximum(400, 324), 76);
  // With no messages the default time is never formatted, and the content is the top margin alone.
  const EntriesLayout none = layoutEntries({}, base::Time(), {0, 0, 520, 324}, 1, Measure);
  EXPECT_TRUE(none.items.empty());
  EXPECT_EQ(none.content, 10);
}

}  // namespace
}  // namespace vls::helpdesk
