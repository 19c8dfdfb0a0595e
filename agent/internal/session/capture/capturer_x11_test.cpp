// The capturer on a real X server: a 3840 × 1080 screen split into two monitors, the primary on
// the right, painted and given cursors by the screen peer.
#ifdef __linux__

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/session/capture/capturer.hpp"
#include "agent/internal/session/capture/screen_peer_for_tests.hpp"
#include "agent/internal/session/encode/tile_frames_for_tests.hpp"

namespace vls::session {
namespace {

// Pixels compare as 0x00RRGGBB, so each constant must match the hex colour that SetUp sends to the
// peer: 0x00204060 is "204060".
constexpr std::uint32_t kLeft = 0x00204060;
constexpr std::uint32_t kRight = 0x00C08040;
constexpr std::uint32_t kMarkLeft = 0x0011EE22;   // at (100, 50), 30 × 20
constexpr std::uint32_t kMarkRight = 0x00EE1133;  // at (3000, 900), 40 × 10

// What the peer paints, at virtual-desktop (x, y).
std::uint32_t Painted(int x, int y) {
  // The upper bounds are exclusive: a mark 30 wide painted at x = 100 covers columns 100 to 129.
  // The rectangles here must stay equal to those painted in SetUp.
  if (x >= 100 && x < 130 && y >= 50 && y < 70) return kMarkLeft;
  if (x >= 3000 && x < 3040 && y >= 900 && y < 910) return kMarkRight;
  return x < 1920 ? kLeft : kRight;
}

class CapturerOnX11 : public ::testing::Test {
 protected:
  // One X server and one peer serve the whole suite. If the server did not start, peer_ stays
  // null, and the first assertion in SetUp ends the test before peer_ is dereferenced.
  static void SetUpTestSuite() {
    x_ = new platform::XvfbForTests(
        {.width = 3840,
         .height = 1080,
         .monitors = {{0, 0, 1920, 1080, false}, {1920, 0, 1920, 1080, true}}});
    if (x_->Started()) peer_ = new ScreenPeerForTests(x_->Display());
  }
  static void TearDownTestSuite() {
    // The peer was made on this server's display, so it goes before the server does.
    delete peer_;
    delete x_;
    peer_ = nullptr;
    x_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    ASSERT_TRUE(peer_->Started());
    // Tests share the screen, so every test repaints all of it; otherwise the white patch of one
    // test would show up in another. The two backgrounds come before the marks, which they would
    // cover.
    ASSERT_EQ(peer_->Do("paint 0 0 1920 1080 204060"), "ok");
    ASSERT_EQ(peer_->Do("paint 1920 0 1920 1080 C08040"), "ok");
    ASSERT_EQ(peer_->Do("paint 100 50 30 20 11EE22"), "ok");
    ASSERT_EQ(peer_->Do("paint 3000 900 40 10 EE1133"), "ok");
    ASSERT_EQ(peer_->Do("cursor left_ptr"), "ok");
    // Parks the pointer on the left monitor, so that captures of the primary hold no cursor unless
    // a test moves it there.
    ASSERT_EQ(peer_->Do("warp 500 500"), "ok");
  }

  std::unique_ptr<Capturer> Make(bool gdi_only = false) {
    platform::CaptureX11 facilities = platform::NewCaptureX11(x_->Display());
    auto tiles = std::make_unique<TileFramesForTests>();
    // A borrowed pointer: ownership moves on with the options, so tiles_ is for use only while
    // that capturer lives. A second call to Make points it at the newer one.
    tiles_ = tiles.get();
    return std::make_unique<Capturer>(CapturerOptions{
        .monitors = facilities.monitors,
        .duplication = facilities.desktop_duplication,
        .screen_copy = facilities.screen_copy,
        .cursors = facilities.cursors,
        .tiles = std::move(tiles),
        .gdi_only = gdi_only,
    });
  }

  static std::uint32_t At(const Capturer& c, int x, int y) {
    std::uint32_t v;
    // Copying the four bytes avoids an aliased read; on a little-endian machine blue, green, red
    // in memory become 0x00RRGGBB. The mask drops the fourth byte, which carries no colour.
    std::memcpy(&v, &c.Image()[(static_cast<size_t>(y) * c.Rectangle().w + x) * 4], 4);
    return v & 0x00FFFFFF;
  }

  // The first pixel of the image that differs from the painted screen, as "x,y", or "".
  static std::string FirstDifference(const Capturer& c) {
    // Image coordinates start at the captured area's corner, while Painted takes desktop ones. On
    // the primary, image pixel (1080, 900) is desktop (3000, 900), the first pixel of the right
    // mark.
    const Area r = c.Rectangle();
    for (int y = 0; y < r.h; ++y) {
      for (int x = 0; x < r.w; ++x) {
        if (At(c, x, y) != Painted(r.x + x, r.y + y)) {
          return std::to_string(x) + "," + std::to_string(y);
        }
      }
    }
    return "";
  }

  static platform::XvfbForTests* x_;
  static ScreenPeerForTests* peer_;
  TileFramesForTests* tiles_ = nullptr;
};

platform::XvfbForTests* CapturerOnX11::x_ = nullptr;
ScreenPeerForTests* CapturerOnX11::peer_ = nullptr;

TEST_F(CapturerOnX11, ListsThePrimaryFirstThenLeftToRight) {
  std::unique_ptr<Capturer> c = Make();
  // The first number is the index that SetSelected takes: the primary is 0 even though it lies to
  // the right, at x = 1920.
  EXPECT_EQ(c->ScreenList().first, (std::vector<protocol::Screen>{{0, 1920, 0, 1920, 1080, true},
                                                                  {1, 0, 0, 1920, 1080, false}}));
  platform::CaptureX11 f = platform::NewCaptureX11(x_->Display());
  EXPECT_EQ(VirtualArea(*f.monitors), (Area{0, 0, 3840, 1080}));
  EXPECT_EQ(f.monitors->GetSystemMetrics(platform::kSmCxScreen), 1920);
}

TEST_F(CapturerOnX11, EachScreenAndTheWholeDesktopAreThePaintedPixels) {
  struct Case {
    std::int32_t selected;
    bool gdi_only;
    Area area;
    bool duplicated;
  };
  const Case cases[] = {
      {0, false, {1920, 0, 1920, 1080}, true}, {1, false, {0, 0, 1920, 1080}, true},
      {-1, false, {0, 0, 3840, 1080}, false},  // no monitor is the whole desktop: GDI
      {0, true, {1920, 0, 1920, 1080}, false}, {1, true, {0, 0, 1920, 1080}, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.selected) + (k.gdi_only ? " gdi" : ""));
    std::unique_ptr<Capturer> c = Make(k.gdi_only);
    // Keeps the pointer out of the image. Drawn at (500, 500), it would count as a difference
    // wherever the left monitor is captured.
    c->SetLocalCursor(true);
    c->SetSelected(k.selected);
    base::Result<std::optional<Frame>> frame = c->Capture(false);
    ASSERT_TRUE(frame) << frame.error().message();
    EXPECT_TRUE(frame->has_value());
    EXPECT_EQ(c->Rectangle(), k.area);
    EXPECT_EQ(c->DuplicationActive(), k.duplicated) << c->LastDuplicationError().message();
    // Only the whole-desktop case is 3840 wide: there duplication is tried and fails once before
    // GDI takes over. With gdi_only no failure is counted, as duplication is not attempted.
    EXPECT_EQ(c->GpuFails(), k.area.w == 3840 ? 1 : 0);
    EXPECT_EQ(FirstDifference(*c), "");
  }
}

TEST_F(CapturerOnX11, AStillScreenGivesNoFrameAndASmallChangeOneTile) {
  std::unique_ptr<Capturer> c = Make();
  c->SetLocalCursor(true);
  ASSERT_TRUE(c->Capture(false).value().has_value());
  ASSERT_TRUE(c->DuplicationActive());
  EXPECT_FALSE(c->Capture(false).value().has_value());
  EXPECT_FALSE(c->Capture(false).value().has_value());

  // On the primary this is x = 2220 - 1920 = 300. With 1920 / 15 = 128 pixels to a tile, the patch
  // ends at (309, 209), inside the tile spanning 256 to 383 by 128 to 255, so exactly one tile
  // changes: 1 × 15 + 2 = 17.
  ASSERT_EQ(peer_->Do("paint 2220 200 10 10 FFFFFF"), "ok");
  base::Result<std::optional<Frame>> frame = c->Capture(false);
  ASSERT_TRUE(frame.value().has_value());
  EXPECT_TRUE(c->DuplicationActive());
  // (300, 200) of the primary screen: tile row 1, column 2 of 15.
  EXPECT_EQ(tiles_->calls.back().changed, std::vector<int>{17});
  EXPECT_EQ(At(*c, 305, 205), 0x00FFFFFFu);
  EXPECT_FALSE(c->Capture(false).value().has_value());
}

TEST_F(CapturerOnX11, TheLocalCursorIsNamed) {
  struct Case {
    const char* cursor;
    std::string_view css;
  };
  const Case cases[] = {
      {"xterm", "text"},       {"hand2", "pointer"},  {"watch", "wait"}, {"fleur", "move"},
      {"left_ptr", "default"}, {"pirate", "default"},  // a cursor of the application's own
      {"-", "default"}};                               // a cursor without a name
  std::unique_ptr<Capturer> c = Make();
  c->SetLocalCursor(true);
  // SetUp left the pointer on the left monitor; this brings it onto the primary, the screen being
  // captured.
  ASSERT_EQ(peer_->Do("warp 2500 500"), "ok");
  for (const Case& k : cases) {
    ASSERT_EQ(peer_->Do(std::string("cursor ") + k.cursor), "ok");
    // Checks only that the capture succeeded: whether a frame comes is left open, since the
    // painted pixels stay the same.
    ASSERT_TRUE(c->Capture(false));
    EXPECT_EQ(c->CursorCss(), k.css) << k.cursor;
  }
}

TEST_F(CapturerOnX11, TheDrawnCursorIsClippedAtTheLeftEdgeAndErasedExactly) {
  // The four-way arrow's hot spot is its centre: at x = 1921 its left part lies on the other
  // monitor.
  ASSERT_EQ(peer_->Do("cursor fleur"), "ok");
  ASSERT_EQ(peer_->Do("warp 1921 500"), "ok");
  // The reference picture, taken while the same cursor is in place.
  std::unique_ptr<Capturer> whole = Make();
  whole->SetSelected(-1);
  ASSERT_TRUE(whole->Capture(false));
  // Guards the comparison below: the reference has to come from the GDI path, not from the code
  // under test.
  ASSERT_FALSE(whole->DuplicationActive());

  std::unique_ptr<Capturer> c = Make();
  ASSERT_TRUE(c->Capture(false).value().has_value());
  ASSERT_TRUE(c->DuplicationActive());
  // With the local cursor off the pointer is drawn into the picture, so no name is given for it.
  EXPECT_TRUE(c->CursorCss().empty());
  int changed = 0, at_edge = 0;
  for (int y = 0; y < 1080; ++y) {
    for (int x = 0; x < 1920; ++x) {
      const std::uint32_t got = At(*c, x, y);
      if (got == Painted(1920 + x, y)) continue;
      ++changed;
      if (x == 0) ++at_edge;
      // Every altered pixel must lie within 32 pixels of the hot spot, which sits at column 1921 -
      // 1920 = 1 of this image.
      ASSERT_TRUE(x < 32 && y > 500 - 32 && y < 500 + 32) << x << "," << y;
    }
  }
  EXPECT_GT(at_edge, 0);
  // Pixels past column 0 must differ too, so a cursor reduced to its edge column does not pass.
  EXPECT_GT(changed, at_edge);
  // The GDI copy of the whole desktop draws the same cursor, unclipped: its right part is the
  // same pixels.
  for (int y = 500 - 32; y < 500 + 32; ++y) {
    for (int x = 0; x < 32; ++x) ASSERT_EQ(At(*c, x, y), At(*whole, 1920 + x, y)) << x << "," << y;
  }
  // Unchanged: no frame. Gone to the other monitor: erased, exactly.
  EXPECT_FALSE(c->Capture(false).value().has_value());
  ASSERT_EQ(peer_->Do("warp 500 500"), "ok");
  // The painted screen did not change, yet a frame is due: taking the cursor out alters the image.
  ASSERT_TRUE(c->Capture(false).value().has_value());
  EXPECT_EQ(FirstDifference(*c), "");
}

TEST(CapturerWithoutDisplay, FallsBackToADefaultScreenAndFailsInGetDC) {
  platform::CaptureX11 f = platform::NewCaptureX11("");
  Capturer c({.monitors = f.monitors,
              .duplication = f.desktop_duplication,
              .screen_copy = f.screen_copy,
              .cursors = f.cursors,
              .tiles = std::make_unique<TileFramesForTests>()});
  EXPECT_EQ(c.Rectangle(), (Area{0, 0, 1920, 1080}));
  base::Result<std::optional<Frame>> frame = c.Capture(false);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().message(), "capture écran: GetDC a échoué");
  // Duplication was tried first and counted as a failure; the error reported is that of the GDI
  // copy tried after it.
  EXPECT_EQ(c.GpuFails(), 1);
  EXPECT_EQ(c.CursorShape(), "default");
}

}  // namespace
}  // namespace vls::session

#endif  // __linux__
