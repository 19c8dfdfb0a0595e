// The requests window and the reboot window as the X server shows them, at 96 and 144 DPI,
// compared with the reference pictures of testdata/ (VLS_REWRITE_REFERENCE_IMAGES=1 rewrites
// them).
#ifdef __linux__

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "agent/internal/helpdesk/chats_window.hpp"
#include "agent/internal/helpdesk/form_on_x11_for_tests.hpp"
#include "agent/internal/helpdesk/reboot_window.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "base/environment_for_tests.hpp"

namespace vls::helpdesk {
namespace {

using namespace std::chrono_literals;

// Registered before main runs the tests, so each picture is drawn with the same pinned fonts as
// its reference.
[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

// Scales the rectangles, then widens each by 2 device pixels per side, a margin that does not grow
// with the scale. At 1.5, {24, 16, 220, 24} becomes {36, 24, 330, 36} and then {34, 22, 334, 40}.
std::vector<winui::Rect> Scaled(const std::vector<winui::Rect>& units, double s) {
  std::vector<winui::Rect> areas;
  for (const winui::Rect& r : units) {
    areas.push_back(winui::Rect{r.X * s, r.Y * s, r.W * s, r.H * s}.Inset(-2));
  }
  return areas;
}

// Where the requests window draws text (96-DPI units): glyph edges may move by a few levels
// between FreeType builds there.
std::vector<winui::Rect> ChatsTextAreas(ChatsWindow& w) {
  // One list serves both the filled and the empty window, so it holds areas that never show
  // together, such as the rating panel and the empty state.
  std::vector<winui::Rect> areas = Scaled(
      {
          {24, 16, 220, 24},
          {24, 44, 260, 18},
          {500, 22, 300, 28},  // header, pill
          {24, 128, 500, 30},
          {24, 158, 760, 18},    // title, subtitle
          {16, 190, 232, 416},   // the list
          {276, 196, 508, 42},   // heading
          {272, 248, 520, 324},  // entries
          {272, 532, 312, 44},   // rating panel
          {276, 581, 516, 12},
          {276, 592, 404, 64},  // status, reply
          {260, 376, 544, 26},
          {300, 410, 464, 80},  // empty state
          {28, 616, 208, 40},
          {592, 537, 200, 34},
          {692, 604, 100, 40},  // buttons
      },
      w.s);
  // The tabs come in device pixels already; passing them through Scaled would apply the scale
  // twice.
  for (const winui::Rect& t : w.tabs()) areas.push_back(t.Inset(-2));
  return areas;
}

std::vector<winui::Rect> RebootTextAreas(const RebootWindow& w) {
  return Scaled({{24, 16, 220, 24},
                 {24, 44, 300, 18},
                 {20, 86, 430, 30},
                 {20, 120, 430, 70},
                 {86, 206, 364, 52},
                 {140, 290, 310, 40}},
                w.s);
}

// The parameter is the DPI. It sets the scale of the X session and ends the name of the reference
// picture, so each DPI has its own reference.
class DeskPicturesTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Started()) << x_.Errors();
    // A pointer left over the window could light a button or a star and change the picture.
    x_.MoveAway();
  }

  // The whole client area once painted and still, compared with its reference.
  void ExpectPicture(platform::Hwnd hwnd, int w, int h, const std::string& name,
                     const std::vector<winui::Rect>& areas) {
    // Filled by StillPicture. It is compared only after the wait has succeeded, so a half-painted
    // window fails with its own message and not as a picture difference.
    winui::PixelImage last;
    const bool still = x_.StillPicture(hwnd, w, h, last);
    ASSERT_TRUE(still) << name << " never finished painting";
    // The DPI completes the name: "reboot" at 144 becomes "reboot-144".
    EXPECT_TRUE(winui::MatchesReference(last, name + "-" + std::to_string(GetParam()), areas));
  }

  std::shared_ptr<ChatsWindow> OpenChats(std::vector<Chat> chats, std::string_view sel) {
    // Nothing is sent or switched in these tests, so frames are dropped and the help tab's action
    // is empty.
    return std::static_pointer_cast<ChatsWindow>(RequestsWindow::openChats(
        x_.desk(), x_.Dpi(), std::move(chats), sel, [](const Frame&) { return base::Error(); },
        TabNav{.help = [] {}}, x_.info));
  }

  // GoogleTest sets the parameter before it constructs the fixture, so a member initialiser can
  // read it.
  FormOnX11 x_{GetParam()};
  // Entry times are shown in local time; a fixed zone keeps them the same on each machine.
  base::ScopedTimeZone zone_{"UTC0"};
};

// A conversation with an entry of every kind, resolved and waiting for its rating.
std::vector<Chat> Conversations(base::Time now) {
  // 50 hours is more than two days, so earlier falls on another date than now at whatever hour.
  // The entries two hours old share the date of now only when the clock is past 02:00.
  const base::Time today = now.Add(-2h), earlier = now.Add(-50h);
  Chat main{.RequestID = "a",
            .Reference = "DEM-2027-0042",
            .Ticket = "T-981",
            .Title = "Outlook ne s'ouvre plus",
            .Status = "Résolue",
            .Resolved = true,
            .Updated = now};
  // The two replies cover the states besides plainly sent: one still pending, one failed with its
  // reason.
  main.Messages = {
      {.Kind = "request", .Text = "Outlook ne s'ouvre plus depuis ce matin.", .At = earlier},
      {.Kind = "claimed", .Author = "Paul Morel", .At = earlier},
      {.Kind = "message",
       .Author = "Paul Morel",
       .Text = "Bonjour, je regarde cela tout de suite. Pouvez-vous laisser le PC allumé ?",
       .At = today},
      {.Kind = "reply", .Text = "Oui, bien sûr.", .At = today, .Pending = true},
      {.Kind = "reply", .Text = "Il est allumé.", .At = today, .Failed = "demande close"},
      {.Kind = "mode", .At = today},
      {.Kind = "status", .Text = "profil réparé", .At = today},
      {.Kind = "resolved", .Author = "Paul Morel", .At = today},
  };
  // The unread counts, 12 here and 1 below, show a badge with two digits and one with a single
  // digit. The third conversation also has no status.
  Chat second{.RequestID = "b",
              .Reference = "DEM-2027-0040",
              .Title = "Imprimante du 2e étage",
              .Status = "En cours",
              .Unread = 12};
  Chat third{.RequestID = "c", .Reference = "DEM-2027-0031", .Title = "Nouveau poste", .Unread = 1};
  return {main, second, third};
}

TEST_P(DeskPicturesTest, TheRequestsWindowWithARatingToGive) {
  auto w = OpenChats(Conversations(x_.clock.Now()), "a");
  ASSERT_TRUE(w);
  // Set directly rather than by a click, so refresh must run before the picture for the window to
  // follow the new value.
  w->stars = 3;
  w->setStatus("Vous pourrez donner votre avis une fois la demande résolue.");
  w->refresh();
  // The client area is 820 by 684 units, so 1230 by 1026 pixels at 144 DPI.
  ExpectPicture(w->hwnd, static_cast<int>(820 * w->s), static_cast<int>(684 * w->s), "chats-rating",
                ChatsTextAreas(*w));
}

TEST_P(DeskPicturesTest, TheRequestsWindowWithoutRequests) {
  // Changed before the window opens, since info is handed over at that point. The picture thus
  // shows the pill without an organisation and with the grey dot.
  x_.info.Organization = "";
  x_.info.Connected = false;
  auto w = OpenChats({}, "");
  ASSERT_TRUE(w);
  ExpectPicture(w->hwnd, static_cast<int>(820 * w->s), static_cast<int>(684 * w->s), "chats-empty",
                ChatsTextAreas(*w));
}

TEST_P(DeskPicturesTest, TheRebootWindow) {
  // The deadline is counted from the fixture's clock and lies one second short of an hour ahead.
  // Three delays are offered, with three postponements left.
  showReboot(x_.desk(), x_.Dpi(), [](const std::string&, int) { return true; },
             {.ID = "r1",
              .Show = true,
              .Technician = "Paul Morel",
              .Reason = "pour terminer la mise à jour de Windows",
              .Message = "Merci de votre patience",
              .Deadline = x_.clock.Now().Add(59min + 59s),
              .Postpone = {15, 60, 240},
              .Left = 3});
  // The window is fetched from the desk's live record, where opening puts it; the ASSERT catches a
  // reboot window that did not open.
  auto w = std::static_pointer_cast<RebootWindow>(x_.desk().live(WindowKind::kReboot));
  ASSERT_TRUE(w);
  ExpectPicture(w->hwnd, static_cast<int>(470 * w->s), static_cast<int>(342 * w->s), "reboot",
                RebootTextAreas(*w));
}

// The generator ends each test's name with its DPI, 96 or 144, instead of an index.
INSTANTIATE_TEST_SUITE_P(Dpi, DeskPicturesTest, ::testing::Values(96, 144),
                         [](const auto& info) { return std::to_string(info.param); });

// The fixture testdata/requests-10x80.json (make_requests_fixture.py): ten conversations of 80
// entries of every kind, the newest selected, at 96 DPI.
class LargeFixturePicturesTest : public DeskPicturesTest {};

TEST_P(LargeFixturePicturesTest, TheRequestsWindowWithTenConversationsOfEightyEntries) {
  std::ifstream in(std::filesystem::path(VLS_WINUI_TESTDATA_DIR) / "requests-10x80.json");
  // The extra parentheses around the first argument keep the compiler from reading this line as a
  // function declaration.
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  base::Result<Frame> fixture = base::json::Unmarshal<Frame>(text);
  ASSERT_TRUE(fixture) << fixture.error().message();
  // Checked before Chats[0] is read below. The exact sizes also make sure the picture shows the
  // load the test is named for.
  ASSERT_EQ(fixture->Chats.size(), 10u);
  for (const Chat& c : fixture->Chats) ASSERT_EQ(c.Messages.size(), 80u);
  auto w = OpenChats(fixture->Chats, fixture->Chats[0].RequestID);
  ASSERT_TRUE(w);
  ExpectPicture(w->hwnd, static_cast<int>(820 * w->s), static_cast<int>(684 * w->s), "chats-10x80",
                ChatsTextAreas(*w));
}

// This fixture is a suite of its own: the tests written for DeskPicturesTest do not run again
// under it, and only 96 DPI needs a reference.
INSTANTIATE_TEST_SUITE_P(Dpi, LargeFixturePicturesTest, ::testing::Values(96),
                         [](const auto& info) { return std::to_string(info.param); });

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
