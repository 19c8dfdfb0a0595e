/*
 * Checks the pure parts of the session UI, with no window, fake or running UI thread. Most cases
 * are table rows passed to one function, covering the wording, the share of the countdown bar left
 * and the place a banner may be moved to. The French sentences are compared whole, so any change
 * of wording must be made here too.
 */
#include "agent/internal/session/ui/session_ui_texts.hpp"

#include <gtest/gtest.h>

#include <cstdio>

#include "agent/internal/session/ui/consent_dialog.hpp"
#include "agent/internal/session/ui/session_banner.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

TEST(SessionUiTexts, NamesAndInitials) {
  struct Case {
    std::string technician, name, initial, who;
  };
  // Blank input takes the fallback, whose own first letter then becomes the initial. The last row
  // starts with a no-break space, so trimming has to cover more than ASCII white space.
  const Case cases[] = {
      {"", "Un technicien", "U", "Un technicien ORVANE"},
      {" \t \n", "Un technicien", "U", "Un technicien ORVANE"},
      {"  Marie Dupont  ", "Marie Dupont", "M", "Marie Dupont (ORVANE)"},
      {"élodie Martin", "élodie Martin", "É", "élodie Martin (ORVANE)"},
      {"\u00a0ßarah", "ßarah", "ß", "ßarah (ORVANE)"},  // no single capital: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DialogName(c.technician), c.name) << c.technician;
    EXPECT_EQ(DialogInitial(c.technician), c.initial) << c.technician;
    EXPECT_EQ(BannerWho(c.technician), c.who) << c.technician;
  }
}

TEST(SessionUiTexts, WhatTheTechnicianMayDo) {
  EXPECT_EQ(DialogQuestion(false),
            "Souhaite voir l'écran de ce poste. Autorisez-vous cette prise en main ? Un bandeau "
            "restera affiché et vous pourrez l'arrêter à tout moment.");
  EXPECT_EQ(DialogQuestion(true),
            "Souhaite voir et contrôler ce poste. Autorisez-vous cette prise en main ? Un bandeau "
            "restera affiché et vous pourrez l'arrêter à tout moment.");
  EXPECT_EQ(BannerInfo(false, "14:05"), " voit votre écran · depuis 14:05");
  EXPECT_EQ(BannerInfo(true, "09:00"), " voit et contrôle ce poste · depuis 09:00");
  EXPECT_EQ(CountdownText(30), "Refus automatique dans 30 s");
  EXPECT_EQ(CountdownText(0), "Refus automatique dans 0 s");
}

TEST(SessionUiTexts, ClockOnTwentyFourHours) {
  // 59 seconds would show a clock that rounds up. The expected text goes through the same local
  // conversion, so the test holds in any time zone.
  const base::Time t = base::Time::FromCivil({2026, 12, 16, 14, 5, 59, 0}, 0);
  const base::Time::Civil local = t.Local().ToCivil();
  char expected[8];
  std::snprintf(expected, sizeof expected, "%02d:%02d", local.hour, local.minute);
  EXPECT_EQ(ClockText(t), expected);
  // Five characters mean that both fields are padded to two digits.
  EXPECT_EQ(ClockText(t).size(), 5u);
}

TEST(SessionUiTexts, CountdownFraction) {
  struct Case {
    int remaining;
    base::Duration timeout;
    double fraction;
  };
  // The fraction stays between 0 and 1: 3 s left of 1.5 s would be 2 and gives 1, and -1 s left
  // gives 0. A zero or negative timeout gives a full bar instead of a division by it.
  const Case cases[] = {
      {30, 30s, 1.0}, {10, 30s, 10.0 / 30}, {0, 30s, 0.0},    {0, 500ms, 0.0},
      {1, 0s, 1.0},   {5, -3s, 1.0},        {3, 1500ms, 1.0}, {-1, 30s, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(countdownFraction(c.remaining, c.timeout), c.fraction)
        << c.remaining << " of " << c.timeout.count();
  }
}

// The largest x is the screen width less the banner's: 500 - 476 = 24, so 100 becomes 24. When the
// same change also sizes the window, its new width is used: 500 - 200 = 300, so 400 becomes 300. A
// real move always ends at y = 6.
TEST(SessionBanner, MovesSidewaysWithinTheScreen) {
  struct Case {
    std::int32_t x, y, cx;
    std::uint32_t flags;
    int current_width;
    std::int32_t want_x, want_y;
  };
  // A screen of 500 units: the banner is 476 wide, its top 6.
  const Case cases[] = {
      {100, 300, 0, platform::kSwpNoSize, 476, 24, 6},  // dragged right and down
      {-40, -20, 0, platform::kSwpNoSize, 476, 0, 6},   // dragged beyond the left
      {10, 6, 0, platform::kSwpNoSize, 476, 10, 6},     // within
      {400, 6, 200, 0, 476, 300, 6},                    // the new width counts when sizing
      {77, 99, 0, platform::kSwpNoMove, 476, 77, 99},   // no move: untouched
  };
  for (const Case& c : cases) {
    platform::WindowPos pos;
    pos.X = c.x;
    pos.Y = c.y;
    pos.Cx = c.cx;
    pos.Flags = c.flags;
    keepBannerPlace(pos, c.current_width, 500, 6);
    EXPECT_EQ(pos.X, c.want_x) << c.x << "," << c.y;
    EXPECT_EQ(pos.Y, c.want_y) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace vls::session
