// Window DCs of the X11 backend on a test's own X server: what a DC draws reaches the window,
// exactly, and only within its region.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "agent/internal/platform/linux/ui/gdi_x11.hpp"
#include "agent/internal/platform/linux/ui/window_images.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kBackground = 0x112233;  // the window's own, 0x00RRGGBB
constexpr int kWidth = 100, kHeight = 80;

// What the test draws: pixel (x, y) is R 0x80, G y, B x (0x00RRGGBB).
std::uint32_t Expected(int x, int y) {
  return 0x800000u | std::uint32_t(y) << 8 | std::uint32_t(x);
}

bool Inside(const std::vector<WinRect>& rects, int x, int y) {
  for (const WinRect& r : rects) {
    if (x >= r.Left && x < r.Right && y >= r.Top && y < r.Bottom) return true;
  }
  return false;
}

class WindowDcTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Started()) << x_.Errors();
    // The backend has a connection of its own, as the window system gives it one.
    connection_ = XcbConnect(x_.Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(connection_), 0);
    gdi_ = NewGdiX11({.connection = [this] { return connection_; }, .dpi = [] { return 96; }});
    window_ = NewWindow(kWidth, kHeight);
  }
  void TearDown() override {
    gdi_.reset();
    if (connection_) xcb_disconnect(connection_);
  }

  // A window of the test's connection at (x, y) of the screen, with `background` as its
  // background, mapped unless told otherwise.
  xcb_window_t NewWindow(int w, int h, int x = 0, int y = 0, bool mapped = true,
                         std::uint32_t background = kBackground) {
    xcb_connection_t* c = x_.Connection();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {background};
    xcb_create_window(
        c, XCB_COPY_FROM_PARENT, window, x_.Screen()->root, static_cast<std::int16_t>(x),
        static_cast<std::int16_t>(y), static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h),
        0, XCB_WINDOW_CLASS_INPUT_OUTPUT, x_.Screen()->root_visual, XCB_CW_BACK_PIXEL, values);
    if (mapped) xcb_map_window(c, window);
    Sync();
    return window;
  }
  // Waits until the server has handled the test's requests.
  void Sync() {
    xcb_connection_t* c = x_.Connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }

  // A memory DC holding the test's picture, w x h.
  Hdc PictureDc(int w, int h) {
    std::vector<std::uint8_t> bits;
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        bits.insert(bits.end(), {std::uint8_t(x), std::uint8_t(y), 0x80, 0});
    }
    const Hdc dc = gdi_->CreateCompatibleDC(Hdc{});
    gdi_->SelectBitmap(dc, gdi_->CreateCompatibleBitmap(dc, w, h));
    BitmapInfoHeader info;
    info.Width = w;
    info.Height = -h;
    EXPECT_EQ(gdi_->SetDIBitsToDevice(dc, 0, 0, w, h, 0, 0, 0, h, bits.data(), info, kDibRgbColors),
              h);
    return dc;
  }

  XvfbForTests x_{{.width = 320, .height = 240, .dpi = 96}};
  xcb_connection_t* connection_ = nullptr;
  std::shared_ptr<GdiX11> gdi_;
  xcb_window_t window_ = 0;
};

TEST_F(WindowDcTest, BitBltReachesTheWindowWithinItsRegion) {
  const Hdc memory = PictureDc(kWidth, kHeight);
  const std::vector<WinRect> clip = {{0, 0, 50, 40}, {60, 50, 100, 80}, {40, 30, 70, 60}};
  const Hdc dc = gdi_->NewWindowDc(window_, kWidth, kHeight, clip);
  ASSERT_NE(dc, Hdc{});
  EXPECT_TRUE(gdi_->BitBlt(dc, 0, 0, kWidth, kHeight, memory, 0, 0, kSrcCopy));
  gdi_->EndWindowDc(dc);
  const std::vector<std::uint32_t> pixels = x_.ReadPixels(window_, 0, 0, kWidth, kHeight);
  ASSERT_EQ(pixels.size(), std::size_t{kWidth * kHeight});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(pixels[y * kWidth + x], Inside(clip, x, y) ? Expected(x, y) : kBackground)
          << x << "," << y;
    }
  }
}

TEST_F(WindowDcTest, TheDcsOwnClipNarrowsTheRegionAndAnOffsetCopyLands) {
  const Hdc memory = PictureDc(kWidth, kHeight);
  const Hdc dc = gdi_->NewWindowDc(window_, kWidth, kHeight, {{0, 0, 60, 80}});
  EXPECT_EQ(gdi_->IntersectClipRect(dc, 20, 10, 90, 30), 2);
  // The picture's (5, 7) goes to the window's (15, 5).
  EXPECT_TRUE(gdi_->BitBlt(dc, 15, 5, 80, 40, memory, 5, 7, kSrcCopy));
  gdi_->EndWindowDc(dc);
  const std::vector<std::uint32_t> pixels = x_.ReadPixels(window_, 0, 0, kWidth, kHeight);
  ASSERT_EQ(pixels.size(), std::size_t{kWidth * kHeight});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const bool drawn = x >= 20 && x < 60 && y >= 10 && y < 30;
      ASSERT_EQ(pixels[y * kWidth + x], drawn ? Expected(x - 10, y + 2) : kBackground)
          << x << "," << y;
    }
  }
}

TEST_F(WindowDcTest, FillsAndTextDrawOverWhatTheWindowShows) {
  const Hdc dc = gdi_->NewWindowDc(window_, kWidth, kHeight, {{0, 0, 50, 80}});
  const Hbrush red = gdi_->CreateSolidBrush(0x0000FF);
  EXPECT_EQ(gdi_->FillRect(dc, {10, 10, 70, 20}, red), 1);
  FontRequest request;
  request.Height = -13;
  gdi_->SelectFont(dc, gdi_->CreateFont(request));
  gdi_->SetBkMode(dc, kTransparent);
  gdi_->SetTextColor(dc, 0xFFFFFF);
  WinRect r{0, 40, 100, 60};
  EXPECT_EQ(gdi_->DrawText(dc, "Terminer la session", r, kDtSingleLine), 15);
  gdi_->EndWindowDc(dc);
  const std::vector<std::uint32_t> pixels = x_.ReadPixels(window_, 0, 0, kWidth, kHeight);
  ASSERT_EQ(pixels.size(), std::size_t{kWidth * kHeight});
  int text_ink = 0;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::uint32_t p = pixels[y * kWidth + x];
      if (x < 50 && x >= 10 && y >= 10 && y < 20) {
        ASSERT_EQ(p, 0xFF0000u) << x << "," << y;
      } else if (x < 50 && y >= 40 && y < 55) {
        text_ink += p != kBackground ? 1 : 0;
      } else {
        ASSERT_EQ(p, kBackground) << x << "," << y;
      }
    }
  }
  EXPECT_GT(text_ink, 20);
}

// What a control paints: a fill, text on it, and text over whatever the window showed.
constexpr WinRect kFilled{10, 10, 90, 40};
constexpr WinRect kOverTheWindow{10, 50, 90, 70};

void PaintLikeAControl(Gdi& gdi, Hdc dc) {
  const Hbrush red = gdi.CreateSolidBrush(0x0000FF);
  EXPECT_EQ(gdi.FillRect(dc, kFilled, red), 1);
  FontRequest request;
  request.Height = -13;
  const Hfont font = gdi.CreateFont(request);
  const Hfont previous = gdi.SelectFont(dc, font);
  gdi.SetBkMode(dc, kTransparent);
  gdi.SetTextColor(dc, 0xFFFFFF);
  WinRect on_fill = kFilled;
  // Centred vertically: the offset from the top to the text's bottom, (30 - 15) / 2 + 15.
  EXPECT_EQ(
      gdi.DrawText(dc, "Terminer la session", on_fill, kDtSingleLine | kDtCenter | kDtVCenter), 22);
  WinRect over = kOverTheWindow;
  EXPECT_EQ(gdi.DrawText(dc, "Suite", over, kDtSingleLine), 15);
  gdi.SelectFont(dc, previous);
  gdi.DeleteFont(font);
  gdi.DeleteBrush(red);
}

// Where a window's pixels cannot be read (unmapped), its DC starts from black, and text drawn
// over what the window showed lies on black within its rectangle. Past the screen's edges
// nothing is read, and nothing is shown either.
struct HiddenCase {
  const char* name;
  int x, y;       // on the screen
  bool mapped;    // while the DC draws (it is mapped before the DC ends)
  bool covered;   // by another window over its lower right part
  bool readable;  // the server gives the window's pixels back
};

TEST_F(WindowDcTest, APaintLandsExactlyWhereverTheWindowShows) {
  constexpr std::uint32_t kCover = 0x445566;
  constexpr WinRect kCovered{50, 40, kWidth, kHeight};  // in the window, placed at (20, 20)
  const HiddenCase cases[] = {
      {"on the screen", 20, 20, true, false, true},
      {"past the right and bottom edges", 250, 170, true, false, true},
      {"past the left and top edges", -30, -20, true, false, true},
      {"under another window", 20, 20, true, true, true},
      {"mapped only before the DC ends", 20, 20, false, false, false},
  };
  for (const HiddenCase& c : cases) {
    SCOPED_TRACE(c.name);
    // What the window should show: the same painting on a memory DC.
    const Hdc memory = gdi_->CreateCompatibleDC(Hdc{});
    const Hbitmap bitmap = gdi_->CreateCompatibleBitmap(memory, kWidth, kHeight);
    const Hbitmap stock = gdi_->SelectBitmap(memory, bitmap);
    const Hbrush background = gdi_->CreateSolidBrush(0x332211);  // kBackground as a COLORREF
    const Hbrush black = gdi_->CreateSolidBrush(0);
    gdi_->FillRect(memory, {0, 0, kWidth, kHeight}, background);
    if (!c.readable) gdi_->FillRect(memory, kOverTheWindow, black);
    PaintLikeAControl(*gdi_, memory);
    const std::vector<std::uint8_t> want = gdi_->BitmapBits(bitmap, nullptr, nullptr);

    const xcb_window_t window = NewWindow(kWidth, kHeight, c.x, c.y, c.mapped);
    xcb_window_t cover = 0;
    if (c.covered) {
      cover = NewWindow(100, 100, c.x + kCovered.Left, c.y + kCovered.Top, true, kCover);
    }
    const Hdc dc = gdi_->NewWindowDc(window, kWidth, kHeight, {});
    ASSERT_NE(dc, Hdc{});
    PaintLikeAControl(*gdi_, dc);
    if (!c.mapped) {
      xcb_map_window(x_.Connection(), window);
      Sync();
    }
    gdi_->EndWindowDc(dc);

    // What the screen (320 x 240) shows of the window, read from the root window.
    const WinRect shown{std::max(0, -c.x), std::max(0, -c.y), std::min(kWidth, 320 - c.x),
                        std::min(kHeight, 240 - c.y)};
    const std::vector<std::uint32_t> pixels =
        x_.ReadPixels(0, c.x + shown.Left, c.y + shown.Top, shown.Width(), shown.Height());
    ASSERT_EQ(pixels.size(), std::size_t(shown.Width() * shown.Height()));
    for (int y = shown.Top; y < shown.Bottom; ++y) {
      for (int x = shown.Left; x < shown.Right; ++x) {
        const std::uint8_t* w = want.data() + (y * kWidth + x) * 4;
        const bool under = c.covered && Inside({kCovered}, x, y);
        const std::uint32_t expected =
            under ? kCover : std::uint32_t(w[2]) << 16 | std::uint32_t(w[1]) << 8 | w[0];
        ASSERT_EQ(pixels[(y - shown.Top) * shown.Width() + (x - shown.Left)], expected)
            << x << "," << y;
      }
    }

    if (cover) xcb_destroy_window(x_.Connection(), cover);
    xcb_destroy_window(x_.Connection(), window);
    gdi_->SelectBitmap(memory, stock);
    gdi_->DeleteBitmap(bitmap);
    gdi_->DeleteBrush(background);
    gdi_->DeleteBrush(black);
    gdi_->DeleteDC(memory);
  }
}

TEST_F(WindowDcTest, ACopyGoesStraightToTheWindowUntilADrawingWaitsInMemory) {
  const Hdc memory = PictureDc(kWidth, kHeight);
  const Hdc dc = gdi_->NewWindowDc(window_, kWidth, kHeight, {});
  EXPECT_TRUE(gdi_->BitBlt(dc, 0, 0, 50, kHeight, memory, 0, 0, kSrcCopy));
  std::vector<std::uint32_t> pixels = x_.ReadPixels(window_, 0, 0, kWidth, kHeight);
  ASSERT_EQ(pixels.size(), std::size_t{kWidth * kHeight});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(pixels[y * kWidth + x], x < 50 ? Expected(x, y) : kBackground)
          << "before the DC ends " << x << "," << y;
    }
  }
  // A fill waits in memory; a copy after it must land above it.
  const Hbrush red = gdi_->CreateSolidBrush(0x0000FF);
  EXPECT_EQ(gdi_->FillRect(dc, {0, 0, kWidth, kHeight}, red), 1);
  EXPECT_TRUE(gdi_->BitBlt(dc, 50, 0, 50, kHeight, memory, 50, 0, kSrcCopy));
  gdi_->EndWindowDc(dc);
  pixels = x_.ReadPixels(window_, 0, 0, kWidth, kHeight);
  ASSERT_EQ(pixels.size(), std::size_t{kWidth * kHeight});
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      ASSERT_EQ(pixels[y * kWidth + x], x < 50 ? 0xFF0000u : Expected(x, y)) << x << "," << y;
    }
  }
}

TEST_F(WindowDcTest, WindowDcsNeedAWindowSystemConnection) {
  auto without = NewGdiX11({.connection = [] { return static_cast<xcb_connection_t*>(nullptr); }});
  EXPECT_EQ(without->NewWindowDc(window_, kWidth, kHeight, {}), Hdc{});
}

// Both ways of sending an image: through shared memory and, where a server offers none,
// PutImage requests, more than one when the image passes the request size limit.
TEST(WindowImagesTest, SharedMemoryAndPutImageDeliverTheSamePixels) {
  XvfbForTests x({.width = 2200, .height = 2100, .dpi = 96});
  ASSERT_TRUE(x.Started()) << x.Errors();
  xcb_connection_t* c = x.Connection();
  const std::size_t limit = std::size_t{xcb_get_maximum_request_length(c)} * 4;
  // Wide enough that one request cannot carry it.
  const int w = 2200;
  const int h = static_cast<int>(std::min<std::size_t>(2100, limit / (w * 4) + 16));
  ASSERT_GT(std::size_t(w) * h * 4, limit);
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {kBackground};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root, 0, 0, w, h, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, x.Screen()->root_visual, XCB_CW_BACK_PIXEL,
                    values);
  xcb_map_window(c, window);
  Surface picture(w, h);
  for (int y = 0; y < h; ++y) {
    for (int px = 0; px < w; ++px) {
      std::uint8_t* p = picture.Row(y) + px * 4;
      p[0] = std::uint8_t(px);
      p[1] = std::uint8_t(y);
      p[2] = std::uint8_t(px >> 8 | y >> 8 << 4);
    }
  }
  for (const bool shm : {true, false}) {
    WindowImages images(c, shm);
    const std::vector<WinRect> all = {{0, 0, w, h}};
    ASSERT_TRUE(images.Put(window, picture.AsSource(), {0, 0, w, h}, 0, 0, all));
    // Xvfb on this host shares memory: the segment was attached and used.
    EXPECT_EQ(images.UsesShm(), shm);
    const std::optional<Surface> back = images.Get(window, {0, 0, w, h});
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(back->Bytes() == picture.Bytes()) << (shm ? "shared memory" : "PutImage");
    const Surface blank(w, h);
    ASSERT_TRUE(images.Put(window, blank.AsSource(), {0, 0, w, h}, 0, 0, all));
  }
}

// The one shared segment serves transfers in turn, growing for a larger one: each window gets
// its own picture, though the next transfer rewrites the segment right after.
TEST(WindowImagesTest, TheSharedSegmentServesTransfersOfAnySizeInTurn) {
  XvfbForTests x({.width = 800, .height = 600, .dpi = 96});
  ASSERT_TRUE(x.Started()) << x.Errors();
  xcb_connection_t* c = x.Connection();
  struct Case {
    int x, y, w, h;  // side by side: a covered window's pixels could not be read back
  } cases[] = {{0, 0, 10, 10},
               {20, 0, 300, 200},
               {330, 0, 50, 40},
               {0, 210, 400, 300},
               {410, 210, 300, 200}};
  WindowImages images(c);
  std::vector<std::pair<xcb_window_t, Surface>> sent;
  for (const Case& k : cases) {
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t values[] = {kBackground};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root,
                      static_cast<std::int16_t>(k.x), static_cast<std::int16_t>(k.y),
                      static_cast<std::uint16_t>(k.w), static_cast<std::uint16_t>(k.h), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x.Screen()->root_visual, XCB_CW_BACK_PIXEL,
                      values);
    xcb_map_window(c, window);
    Surface picture(k.w, k.h);
    const std::uint8_t seed = static_cast<std::uint8_t>(sent.size() * 40 + 1);
    for (int y = 0; y < k.h; ++y) {
      for (int px = 0; px < k.w; ++px) {
        std::uint8_t* p = picture.Row(y) + px * 4;
        p[0] = static_cast<std::uint8_t>(px + seed);
        p[1] = static_cast<std::uint8_t>(y * seed);
        p[2] = seed;
      }
    }
    const std::vector<WinRect> all = {{0, 0, k.w, k.h}};
    ASSERT_TRUE(images.Put(window, picture.AsSource(), {0, 0, k.w, k.h}, 0, 0, all));
    sent.emplace_back(window, std::move(picture));
  }
  EXPECT_TRUE(images.UsesShm());
  images.Shown();
  for (std::size_t i = 0; i < sent.size(); ++i) {
    const Surface& picture = sent[i].second;
    const std::optional<Surface> back =
        images.Get(sent[i].first, {0, 0, picture.Width(), picture.Height()});
    ASSERT_TRUE(back.has_value()) << i;
    EXPECT_TRUE(back->Bytes() == picture.Bytes()) << i;
  }
}

}  // namespace
}  // namespace vls::platform
