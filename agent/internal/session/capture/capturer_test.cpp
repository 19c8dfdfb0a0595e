/*
 * Drives the capturer over fake platform facilities, a painted desktop and a clock moved by hand,
 * then checks pixels, frames and the calls the fakes recorded. Rig shares its fakes with the
 * capturer, so a test changes the desktop, cursor or failures between two captures and sees the
 * effect at the next one. In most tests a recording double stands in for the tile encoder; one
 * test uses the real encoder and one adds a video path. Expected pixel positions are relative to
 * the captured monitor, which starts at x = 1920 on the desktop.
 */
#include "agent/internal/session/capture/capturer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "agent/internal/platform/fake/fake_cursors.hpp"
#include "agent/internal/platform/fake/fake_desktop.hpp"
#include "agent/internal/platform/fake/fake_desktop_duplication.hpp"
#include "agent/internal/platform/fake/fake_monitors.hpp"
#include "agent/internal/platform/fake/fake_screen_copy.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/session/capture/capture_errors.hpp"
#include "agent/internal/session/encode/tile_frames_for_tests.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;
using platform::MonitorInfo;
using platform::WinRect;

constexpr platform::Hcursor kArrow{101};
constexpr platform::Hcursor kIBeam{102};
// Not among the system cursors of the rig, so it stands for one that has no name of its own.
constexpr platform::Hcursor kOwnCursor{103};
constexpr std::uint32_t kLeftColour = 0x00102030;
constexpr std::uint32_t kRightColour = 0x00405060;
constexpr std::uint32_t kCursorColour = 0x00FF00FF;

// Two 1920 × 1080 monitors side by side, the primary on the right, painted in two colours; the
// cursor facility knows the arrow and the I-beam; the right monitor can be duplicated.
struct Rig {
  base::FakeClock clock{base::Time::Unix(1700000000)};
  std::shared_ptr<platform::FakeScreenPixels> screen =
      std::make_shared<platform::FakeScreenPixels>();
  std::shared_ptr<platform::FakeMonitors> monitors = std::make_shared<platform::FakeMonitors>();
  std::shared_ptr<platform::FakeDesktopDuplication> duplication =
      std::make_shared<platform::FakeDesktopDuplication>(screen);
  std::shared_ptr<platform::FakeScreenCopy> copy =
      std::make_shared<platform::FakeScreenCopy>(screen);
  std::shared_ptr<platform::FakeCursors> cursors = std::make_shared<platform::FakeCursors>();
  // Points into the capturer made last by Make, which owns the double; it must not be used once
  // that capturer is gone.
  TileFramesForTests* tiles = nullptr;

  Rig() {
    screen->Resize({0, 0}, 3840, 1080);
    screen->Fill({0, 0, 1920, 1080}, kLeftColour);
    screen->Fill({1920, 0, 3840, 1080}, kRightColour);
    // The primary is listed second on purpose: screen 0 being the right monitor shows that the
    // primary comes first, whatever the order of enumeration.
    monitors->monitors = {{{0, 0, 1920, 1080}, false}, {{1920, 0, 3840, 1080}, true}};
    monitors->metrics = {
        {platform::kSmCxScreen, 1920},        {platform::kSmCyScreen, 1080},
        {platform::kSmXVirtualScreen, 0},     {platform::kSmYVirtualScreen, 0},
        {platform::kSmCxVirtualScreen, 3840}, {platform::kSmCyVirtualScreen, 1080}};
    // Only the right monitor has an output, so selecting the left one or the whole desktop leads
    // to the GDI copy.
    duplication->outputs = {{1920, 0, 3840, 1080}};
    cursors->system_cursors = {{platform::kIdcArrow, kArrow}, {platform::kIdcIBeam, kIBeam}};
    // Hot spot (4, 2) and 32 × 32 pixels: the drawn square starts 4 pixels left of the pointer and
    // 2 above it.
    cursors->icons[kArrow] = {{{4, 2}, 32, 32}, kCursorColour};
    // The cursor starts hidden, so tests that don't set it see plain monitor colours.
    cursors->info = {false, kArrow, {2500, 500}};
  }

  std::unique_ptr<Capturer> Make(bool gdi_only = false) {
    auto t = std::make_unique<TileFramesForTests>();
    // The raw pointer is taken before the move, as ownership passes to the capturer.
    tiles = t.get();
    return MakeWith(std::move(t), gdi_only);
  }
  // With the real tile encoder when `t` is null.
  std::unique_ptr<Capturer> MakeWith(std::unique_ptr<TileFrames> t, bool gdi_only = false) {
    return std::make_unique<Capturer>(CapturerOptions{
        .monitors = monitors,
        .duplication = duplication,
        .screen_copy = copy,
        .cursors = cursors,
        .tiles = std::move(t),
        .clock = &clock,
        .gdi_only = gdi_only,
    });
  }
};

// Coordinates are within the captured rectangle. The bytes B, G, R, X read as one little-endian
// word give the 0x00RRGGBB form of the colours above.
std::uint32_t PixelAt(const Capturer& c, int x, int y) {
  std::uint32_t v;
  std::memcpy(&v, &c.Image()[(static_cast<size_t>(y) * c.Rectangle().w + x) * 4], 4);
  return v;
}

TEST(Capturer, StartsOnThePrimaryScreenWithAZeroFilledImage) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make();
  EXPECT_EQ(c->Rectangle(), (Area{1920, 0, 1920, 1080}));
  EXPECT_EQ(c->Zone(), (Area{1920, 0, 1920, 1080}));
  EXPECT_EQ(c->Image().size(), 1920u * 1080 * 4);
  // Zero and not the monitor's colour: constructing the capturer sets the rectangle but copies no
  // picture.
  EXPECT_EQ(PixelAt(*c, 5, 5), 0u);
  EXPECT_EQ(c->Selected(), 0);
}

TEST(Capturer, ResizeOfAnEmptyRectangleTakesTheDefaultSize) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make();
  // One dimension below 1 is enough to drop the whole rectangle: the offset 10, 10 and the height
  // 500 are not kept either.
  c->Resize({10, 10, 0, 500});
  EXPECT_EQ(c->Rectangle(), (Area{0, 0, 1920, 1080}));
  EXPECT_EQ(c->Zone(), (Area{0, 0, 1920, 1080}));
  EXPECT_EQ(c->Image().size(), 1920u * 1080 * 4);
}

TEST(Capturer, CapturesTheSelectedScreenByDuplicationOrByGdi) {
  struct Case {
    std::int32_t selected;
    Area area;
    bool duplicated;
    std::uint32_t colour_left_edge;
    std::uint32_t colour_right_edge;
  };
  const Case cases[] = {
      {0, {1920, 0, 1920, 1080}, true, kRightColour, kRightColour},  // the primary: duplicated
      {1, {0, 0, 1920, 1080}, false, kLeftColour, kLeftColour},      // no output matches: GDI
      {-1, {0, 0, 3840, 1080}, false, kLeftColour, kRightColour},    // the virtual desktop
      {5, {1920, 0, 1920, 1080}, true, kRightColour, kRightColour},  // beyond the list: screen 0
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.selected);
    // A new rig for each case, so that the recorded copies and the duplication state come from one
    // capture only.
    Rig rig;
    std::unique_ptr<Capturer> c = rig.Make();
    c->SetSelected(k.selected);
    base::Result<std::optional<Frame>> frame = c->Capture(false);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_TRUE(frame->has_value());
    EXPECT_EQ(c->Rectangle(), k.area);
    EXPECT_EQ(c->DuplicationActive(), k.duplicated);
    // An index beyond the list is kept as given, though screen 0 is captured for it.
    EXPECT_EQ(c->Selected(), k.selected);
    EXPECT_EQ(PixelAt(*c, 0, 0), k.colour_left_edge);
    // The far corner tells the whole desktop from the left monitor: both start in the left colour,
    // but only the desktop ends in the right one.
    EXPECT_EQ(PixelAt(*c, k.area.w - 1, k.area.h - 1), k.colour_right_edge);
    // The two ways exclude each other: a duplicated picture leaves no GDI call behind.
    EXPECT_EQ(rig.copy->calls.empty(), k.duplicated);
  }
}

TEST(Capturer, DuplicationGivesNoFrameWhileNothingChanges) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make();
  ASSERT_TRUE(c->Capture(false).value().has_value());
  EXPECT_FALSE(c->Capture(false).value().has_value());
  // A pointer move wakes the duplication without a new picture, and the hidden cursor adds nothing
  // to draw, so no frame is due.
  rig.duplication->PointerMoved();
  EXPECT_FALSE(c->Capture(false).value().has_value());
  // Counts acquired frames not yet given back; the calls that yielded no frame must release theirs
  // too.
  EXPECT_EQ(rig.duplication->unreleased, 0);

  rig.screen->Fill({2000, 100, 2010, 110}, 0x00ABCDEF);
  // Painting alone goes unnoticed: the duplication has to report damage before the capturer takes
  // the new pixels.
  rig.duplication->Damage();
  base::Result<std::optional<Frame>> frame = c->Capture(false);
  ASSERT_TRUE(frame.value().has_value());
  EXPECT_EQ(rig.tiles->calls.back().changed, std::vector<int>{0});
  // Desktop x 2000 is 80 on a monitor that starts at 1920.
  EXPECT_EQ(PixelAt(*c, 80, 100), 0x00ABCDEFu);

  // Forced, and after a frame that could not be queued, the tiler is asked again.
  EXPECT_TRUE(c->Capture(true).value().has_value());
  EXPECT_TRUE(rig.tiles->calls.back().full);
  // The frame of a forced capture is handed back as unsent, which obliges the next capture to ask
  // the encoder although the screen is still.
  c->Forget(*c->Capture(true).value());
  EXPECT_TRUE(c->Capture(false).value().has_value());
  // Not full: a resend leaves it to the encoder to choose the tiles still owed.
  EXPECT_FALSE(rig.tiles->calls.back().full);
  // The obligation is met by one capture, after which a still screen is quiet again.
  EXPECT_FALSE(c->Capture(false).value().has_value());
  EXPECT_EQ(rig.copy->calls.size(), 0u);
  EXPECT_EQ(rig.duplication->creations, 1);
}

TEST(Capturer, ASelectionChangeClosesTheDuplicationAndForcesAFullFrame) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make();
  ASSERT_TRUE(c->Capture(false));
  EXPECT_EQ(rig.duplication->live, 1);
  c->SetSelected(1);
  ASSERT_TRUE(c->Capture(false).value().has_value());
  // The image is of another monitor now, so the capture is forced although the caller passed
  // false.
  EXPECT_TRUE(rig.tiles->calls.back().full);
  // The duplication of the right monitor is closed when the rectangle differs, and the left
  // monitor has no output for a new one.
  EXPECT_EQ(rig.duplication->live, 0);
  EXPECT_EQ(c->Rectangle(), (Area{0, 0, 1920, 1080}));
}

TEST(Capturer, FailedCreationsWaitOneTwoFourThenFiveSecondsWhileGdiCaptures) {
  Rig rig;
  // With no outputs each creation fails, while the GDI copy goes on working.
  rig.duplication->outputs.clear();
  std::unique_ptr<Capturer> c = rig.Make();
  std::vector<std::int64_t> attempts_ms;
  int captures = 0;
  // Steps of 100 ms from 0 to 20 s. With waits of 1, 2, 4, 5 and 5 s the attempts fall at 0, 1, 3,
  // 7, 12 and 17 s; the next would be at 22 s, after the loop.
  for (int step = 0; step <= 200; ++step) {
    // The fake counts attempts, failed ones included, so a difference marks the step that tried.
    const int before = rig.duplication->creations;
    ASSERT_TRUE(c->Capture(false));
    ++captures;
    if (rig.duplication->creations != before) {
      attempts_ms.push_back(step * 100);
    }
    rig.clock.Advance(100ms);
  }
  EXPECT_EQ(attempts_ms, (std::vector<std::int64_t>{0, 1000, 3000, 7000, 12000, 17000}));
  EXPECT_EQ(c->GpuFails(), 6);
  // One copy per capture: the failed attempts and the waits between them cost the viewer no
  // picture.
  EXPECT_EQ(rig.copy->calls.size(), static_cast<size_t>(captures));
  EXPECT_FALSE(c->DuplicationActive());
  EXPECT_TRUE(base::Is(c->LastDuplicationError(), ErrNoUsableOutput));
  EXPECT_EQ(c->LastDuplicationError().message(),
            "capture carte graphique : écran introuvable, pivoté ou mis à l'échelle");
}

TEST(Capturer, AFailedAcquisitionDropsTheDuplicationForOneSecond) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make();
  ASSERT_TRUE(c->Capture(false));
  // Queued after the first capture, so creation succeeds and the second acquisition is the one
  // that fails.
  rig.duplication->acquire_errors.push_back(
      platform::NewFailedCall("AcquireNextFrame", platform::kDxgiErrorAccessLost));
  ASSERT_TRUE(c->Capture(false));  // GDI served the step
  EXPECT_EQ(rig.copy->calls.size(), 1u);
  EXPECT_FALSE(c->DuplicationActive());
  EXPECT_EQ(c->GpuFails(), 1);
  EXPECT_EQ(rig.duplication->live, 0);
  EXPECT_EQ(c->LastDuplicationError().message(),
            "capture carte graphique : AcquireNextFrame (0x887A0026)");
  rig.clock.Advance(900ms);
  // At 900 ms the wait is still running, so the creation count must not move.
  ASSERT_TRUE(c->Capture(false));
  EXPECT_EQ(rig.duplication->creations, 1);
  rig.clock.Advance(100ms);
  ASSERT_TRUE(c->Capture(false));
  // At exactly 1000 ms the wait is over, as the capturer holds back only while the time is below
  // the retry time.
  EXPECT_EQ(rig.duplication->creations, 2);
  EXPECT_TRUE(c->DuplicationActive());
  // A success makes the next failed creation wait 1 s again.
  c->SetSelected(1);
  rig.duplication->creation_errors.push_back(
      platform::NewFailedCall("DuplicateOutput", platform::kDxgiErrorUnsupported));
  // The left monitor needs a duplication of its own; that third creation takes the queued error
  // and starts a wait of 1 s.
  ASSERT_TRUE(c->Capture(false));
  EXPECT_EQ(c->LastDuplicationError().message(),
            "capture carte graphique : DuplicateOutput (0x887A0004)");
  c->SetSelected(0);
  // The wait belongs to the capturer and not to a screen: going back to the right monitor does not
  // shorten it, so 999 ms is still too soon.
  rig.clock.Advance(999ms);
  ASSERT_TRUE(c->Capture(false));
  EXPECT_EQ(rig.duplication->creations, 3);
  rig.clock.Advance(1ms);
  ASSERT_TRUE(c->Capture(false));
  // The fourth creation comes with the last millisecond of the wait.
  EXPECT_EQ(rig.duplication->creations, 4);
}

TEST(Capturer, GdiOnlyNeverDuplicates) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make(/*gdi_only=*/true);
  ASSERT_TRUE(c->Capture(false).value().has_value());
  // The same picture again: the tiles find no change.
  for (int i = 0; i < 2; ++i) ASSERT_FALSE(c->Capture(false).value().has_value());
  EXPECT_EQ(rig.duplication->creations, 0);
  EXPECT_FALSE(c->DuplicationActive());
  EXPECT_EQ(c->GpuFails(), 0);
  // Three captures, three copies: GDI copies even a still screen, and it is the tile encoder that
  // finds nothing to send.
  EXPECT_EQ(rig.copy->calls.size(), 3u);
  // The viewer has not asked to draw the cursor itself, so the copy is told to include it.
  EXPECT_TRUE(rig.copy->calls[0].draw_cursor);
  EXPECT_EQ(rig.copy->calls[0].area, (WinRect{1920, 0, 3840, 1080}));
}

TEST(Capturer, AGdiFailureEndsTheCaptureNamingTheCall) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make(/*gdi_only=*/true);
  // One capturer serves all five failures: a GDI error puts off no later copy, so the next capture
  // reaches the next failing call.
  for (const char* call :
       {"GetDC", "CreateCompatibleDC", "CreateCompatibleBitmap", "BitBlt", "GetDIBits"}) {
    rig.copy->failing_call = call;
    base::Result<std::optional<Frame>> frame = c->Capture(false);
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().message(), std::string("capture écran: ") + call + " a échoué");
  }
}

TEST(Capturer, TheLocalCursorIsNamedAndTheDrawnOneLeavesTheImage) {
  Rig rig;
  rig.cursors->info = {true, kIBeam, {2500, 500}};
  std::unique_ptr<Capturer> c = rig.Make();
  c->SetLocalCursor(true);
  ASSERT_TRUE(c->Capture(false));
  EXPECT_EQ(c->CursorCss(), "text");
  // In local mode the cursor is named only; drawing it as well would show it twice to the viewer.
  EXPECT_EQ(rig.cursors->draws, 0);

  struct Case {
    platform::CursorInfo info;
    bool info_fails;
    std::string_view css;
  };
  const Case cases[] = {
      {{true, kArrow, {0, 0}}, false, "default"},
      {{true, kOwnCursor, {0, 0}}, false, "default"},  // an application's own cursor
      {{false, kIBeam, {0, 0}}, false, "default"},     // hidden
      {{true, kIBeam, {0, 0}}, true, "default"},       // the call failed
      {{true, kIBeam, {0, 0}}, false, "text"},
  };
  for (const Case& k : cases) {
    rig.cursors->info = k.info;
    rig.cursors->info_fails = k.info_fails;
    // Asked directly, without a capture. The last case returns to "text", so a failed call or
    // hidden cursor leaves no lasting default.
    EXPECT_EQ(c->CursorShape(), k.css);
  }
  // The system cursors are loaded once.
  EXPECT_EQ(rig.cursors->loads, 14);
}

TEST(Capturer, TheDrawnCursorIsClippedAtTheLeftEdgeAndErasedExactly) {
  Rig rig;
  // Hot spot (4, 2): at x = 1921 the cursor starts 3 pixels left of the right monitor.
  rig.cursors->info = {true, kArrow, {1921, 500}};
  std::unique_ptr<Capturer> c = rig.Make();
  ASSERT_TRUE(c->Capture(false).value().has_value());
  EXPECT_TRUE(c->CursorCss().empty());
  for (int y = 490; y < 540; ++y) {
    for (int x = 0; x < 40; ++x) {
      // Of 32 columns 3 are cut off, which leaves x 0 to 28; the rows run from 498 to 529. The
      // loops reach past both ends, so a pixel drawn too far would show.
      const bool covered = x < 29 && y >= 498 && y < 530;
      ASSERT_EQ(PixelAt(*c, x, y), covered ? kCursorColour : kRightColour) << x << "," << y;
    }
  }
  // Unchanged: not redrawn, no frame.
  const int draws = rig.cursors->draws;
  EXPECT_FALSE(c->Capture(false).value().has_value());
  // An unchanged cursor over an unchanged picture is left in place; drawing it again would report
  // a change and cause needless frames.
  EXPECT_EQ(rig.cursors->draws, draws);

  // Hidden: erased, and a frame for it.
  rig.cursors->info.showing = false;
  // The desktop sent no new picture: the frame comes from the erasing alone.
  ASSERT_TRUE(c->Capture(false).value().has_value());
  for (int y = 490; y < 540; ++y) {
    // The pixels under the cursor must come back as they were, since the duplication does not
    // deliver them again on a still screen.
    for (int x = 0; x < 40; ++x) ASSERT_EQ(PixelAt(*c, x, y), kRightColour) << x << "," << y;
  }
  // Shown elsewhere: drawn there only.
  rig.cursors->info = {true, kArrow, {2100, 40}};
  ASSERT_TRUE(c->Capture(false).value().has_value());
  // 2100 - 4 - 1920 = 176 and 40 - 2 = 38 give the first covered pixel; the one to its left must
  // stay free.
  EXPECT_EQ(PixelAt(*c, 176, 38), kCursorColour);
  EXPECT_EQ(PixelAt(*c, 175, 38), kRightColour);
  EXPECT_EQ(PixelAt(*c, 0, 498), kRightColour);
  // The local-cursor mode takes it out of the image.
  c->SetLocalCursor(true);
  // Switching modes on a still screen yields a frame too, so the viewer does not keep the old
  // drawn cursor beside its own.
  ASSERT_TRUE(c->Capture(false).value().has_value());
  EXPECT_EQ(PixelAt(*c, 176, 38), kRightColour);
  EXPECT_EQ(c->CursorCss(), "default");
}

TEST(Capturer, ACursorThatCannotBeDrawnLeavesTheImageAlone) {
  Rig rig;
  rig.cursors->info = {true, kArrow, {2500, 500}};
  // A failure to draw the cursor does not fail the capture: the picture is delivered without it.
  rig.cursors->canvas_fails = true;
  std::unique_ptr<Capturer> c = rig.Make();
  ASSERT_TRUE(c->Capture(false));
  // The place of the hot spot, 2500 - 1920 = 580, which the cursor would cover if it had been
  // drawn.
  EXPECT_EQ(PixelAt(*c, 580, 500), kRightColour);
  // Outside the capture rectangle: nothing to draw.
  rig.cursors->canvas_fails = false;
  // Columns 96 to 127 of the desktop lie wholly on the left monitor, so nothing reaches the
  // captured one and no frame is due.
  rig.cursors->info = {true, kArrow, {100, 500}};
  EXPECT_FALSE(c->Capture(false).value().has_value());
  EXPECT_EQ(rig.cursors->draws, 0);
}

TEST(Capturer, RefreshesTheMonitorsAtMostOnceASecond) {
  Rig rig;
  std::unique_ptr<Capturer> c = rig.Make();
  // The one listing made by the constructor, which also starts the one-second interval.
  EXPECT_EQ(rig.monitors->enumerations, 1);
  EXPECT_FALSE(c->RefreshScreens(false));
  rig.monitors->monitors.push_back({{3840, 0, 4840, 800}, false});
  // The new monitor is already there, but within the interval the list is not read, so the answer
  // is false.
  EXPECT_FALSE(c->RefreshScreens(false));
  EXPECT_EQ(rig.monitors->enumerations, 1);
  rig.clock.Advance(1s);
  // One full second is enough: a call is turned away only while less than that has passed.
  EXPECT_TRUE(c->RefreshScreens(false));
  EXPECT_EQ(c->ScreenList().first.size(), 3u);
  // Forcing skips the interval but not the comparison: the same list read again is no change.
  EXPECT_FALSE(c->RefreshScreens(true));
  rig.monitors->monitors[1].primary = false;
  rig.monitors->monitors[2].primary = true;
  // No monitor came or went; the moved primary flag alone makes the list differ.
  EXPECT_TRUE(c->RefreshScreens(true));
  c->SetSelected(2);
  auto [screens, selected] = c->ScreenList();
  EXPECT_EQ(selected, 2);
  // The new primary takes index 0. Its size comes from its edges: 4840 - 3840 = 1000 wide and 800
  // high.
  EXPECT_EQ(screens[0], (protocol::Screen{0, 3840, 0, 1000, 800, true}));
}

// The video path of the tests: usable or not, handles the picture or not, was sending or not.
class VideoForTests final : public VideoPath {
 public:
  bool usable = false;
  bool handles = false;
  bool was_sending = false;
  int key_frames = 0;
  int releases = 0;
  // Holds the last argument of each VideoFrame call, so its length also tells how often the path
  // was asked.
  std::vector<bool> unchanged;

  void SetParams(const videoParams&) override {}
  bool CanVideo() override { return usable; }
  std::string Codec() const override { return {}; }
  bool Usable() override { return usable; }
  std::optional<base::Result<std::optional<Frame>>> VideoFrame(std::span<const std::uint8_t>,
                                                               std::int32_t, std::int32_t,
                                                               std::int32_t, bool, bool,
                                                               bool u) override {
    unchanged.push_back(u);
    if (!handles) return std::nullopt;
    // A filled outer optional with no frame in it: the picture was taken care of but there is
    // nothing to send, unlike nullopt, which passes it on to the tiles.
    return base::Result<std::optional<Frame>>(std::optional<Frame>());
  }
  // Answers true once and clears the flag, so only the first tile frame after video is forced.
  bool StopSending() override { return std::exchange(was_sending, false); }
  bool Sending() override { return was_sending; }
  Frame EmptyFrame() override { return {3, 0}; }
  void ForceKeyFrame() override { ++key_frames; }
  void Release() override { ++releases; }
};

TEST(Capturer, TheVideoPathTakesThePictureOrHandsTheTilesAForcedFrame) {
  Rig rig;
  auto video = std::make_unique<VideoForTests>();
  // Both doubles are owned by the capturer after the moves; these pointers stay good as long as c
  // lives.
  VideoForTests* v = video.get();
  auto tiles = std::make_unique<TileFramesForTests>();
  TileFramesForTests* t = tiles.get();
  Capturer c({.monitors = rig.monitors,
              .duplication = rig.duplication,
              .screen_copy = rig.copy,
              .cursors = rig.cursors,
              .tiles = std::move(tiles),
              .video = std::move(video),
              .clock = &rig.clock});
  ASSERT_TRUE(c.Capture(false));
  EXPECT_TRUE(v->unchanged.empty());  // not usable: never asked

  v->usable = v->handles = v->was_sending = true;
  // While video is being sent an empty frame has to be of the video kind, so the video path is
  // asked and not the tiles.
  EXPECT_EQ(c.Empty(), (Frame{3, 0}));
  base::Result<std::optional<Frame>> handled = c.Capture(false);
  ASSERT_TRUE(handled);
  EXPECT_FALSE(handled->has_value());
  // The second capture finds a still screen, and the video path is told so instead of being
  // skipped.
  EXPECT_EQ(v->unchanged.back(), true);
  // Still the one call of the first capture: a picture handled by video must not reach the tiles
  // as well.
  EXPECT_EQ(t->calls.size(), 1u);

  // The video path stops taking pictures: the tiles that follow are full.
  v->handles = false;
  ASSERT_TRUE(c.Capture(false).value().has_value());
  // Neither forced nor changed; the frame is full because StopSending reported that video was on
  // until now.
  EXPECT_TRUE(t->calls.back().full);
  EXPECT_EQ(c.Empty(), (Frame{1}));

  // The first byte, 3, marks a video frame: it asks for a key frame, and the tile encoder is not
  // told to forget anything.
  c.Forget(Frame{3, 1, 2});
  EXPECT_EQ(v->key_frames, 1);
  EXPECT_EQ(t->forgotten, 0);
  c.Release();
  EXPECT_EQ(v->releases, 1);
  EXPECT_EQ(rig.duplication->live, 0);
  // Usable again after a release.
  ASSERT_TRUE(c.Capture(false));
  // A release sets no wait, unlike a failure, so the next capture opens a new duplication at once.
  EXPECT_EQ(rig.duplication->live, 1);
}

TEST(Capturer, TheTileEncoderTilesTheCapturedScreenAtTheLevelItIsGiven) {
  Rig rig;
  // A null encoder makes the capturer build the real one at its default quality.
  std::unique_ptr<Capturer> c = rig.MakeWith(nullptr);
  base::Result<std::optional<Frame>> first = c->Capture(false);
  ASSERT_TRUE(first && *first);
  base::Result<protocol::TileFrame> parsed = protocol::ParseFrame(**first);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, 1920);
  EXPECT_EQ(parsed->height, 1080);
  // Every pixel is in exactly one tile (runs of tiles are encoded together).
  std::int64_t covered = 0;
  for (const protocol::Tile& t : parsed->tiles) covered += std::int64_t{t.w} * t.h;
  EXPECT_EQ(covered, 1920 * 1080);

  base::Result<std::optional<Frame>> still = c->Capture(false);
  ASSERT_TRUE(still);
  // A still screen gives a good result that holds no frame, which is not an error.
  EXPECT_FALSE(*still);

  // At the half level, the next forced capture is a frame of half the size.
  c->SetLevel(levels[4].quality, true);
  // Forced, because a new level is no change of the picture: on a still screen an unforced capture
  // would return before it reached the encoder.
  base::Result<std::optional<Frame>> half = c->Capture(true);
  ASSERT_TRUE(half && *half);
  parsed = protocol::ParseFrame(**half);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, 960);
  EXPECT_EQ(parsed->height, 540);
  EXPECT_FALSE(parsed->tiles.empty());

  // An empty frame keeps the halved width of the last one and carries no tiles.
  std::optional<Frame> empty = c->Empty();
  ASSERT_TRUE(empty);
  parsed = protocol::ParseFrame(*empty);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->width, 960);
  EXPECT_TRUE(parsed->tiles.empty());
}

TEST(Capturer, TheSecureDesktopIsAnyOtherThanDefaultOrOneThatCannotBeOpened) {
  // Carries two errors at once. The unreadable name has to win over the refused access, which
  // alone would mean a secure desktop.
  const base::Error unreadableName =
      base::Errorf("{} ({})", platform::ErrDesktopNameUnreadable, platform::ErrAccessDenied);
  struct Case {
    const char* name;
    // Empty when the facility returns the name; otherwise the name is only a label for the case.
    base::Error error;  // of the facility's Name
    bool secure;
  };
  const Case cases[] = {
      {"Default", {}, false},
      {"default", {}, false},
      {"Winlogon", {}, true},
      {"Screen-saver", {}, true},
      {"not opened", platform::ErrAccessDenied, true},
      {"not opened, another code", platform::FromCode(platform::kErrorGenFailure), true},
      {"opened, name unreadable", unreadableName, false},
  };
  for (const Case& k : cases) {
    Rig rig;
    auto desktop = std::make_shared<platform::FakeInputDesktop>();
    desktop->name = k.name;
    desktop->error = k.error;
    CapturerOptions options{.monitors = rig.monitors,
                            .duplication = rig.duplication,
                            .screen_copy = rig.copy,
                            .cursors = rig.cursors,
                            .input_desktop = desktop,
                            .tiles = std::make_unique<TileFramesForTests>(),
                            .clock = &rig.clock};
    Capturer c(std::move(options));
    // "default" passes because the names are compared without regard to case.
    EXPECT_EQ(c.SecureDesktop(), k.secure) << k.name;
  }
  Rig rig;
  EXPECT_FALSE(rig.Make()->SecureDesktop()) << "no input desktop facility";
}

}  // namespace
}  // namespace vls::session
