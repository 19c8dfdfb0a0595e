/*
 * Builds the banner window and paints it and its stop button from the brushes, fonts and logo held
 * in uiState, which must exist before showBanner is called. showBanner publishes the handles only
 * after its last check, so a failed attempt leaves the previous ones in place for its caller.
 * paintBanner composes the picture off screen and copies it in one step, while paintStop draws
 * straight into the DC it receives. keepBannerPlace edits a proposed position before the system
 * applies it.
 */
#include "agent/internal/session/ui/session_banner.hpp"

#include <algorithm>

#include "agent/internal/session/ui/session_ui_texts.hpp"

namespace vls::session {
namespace {

using platform::Hdc;
using platform::Hwnd;
using platform::WinRect;

constexpr std::uint32_t kDwmCornerPreference = 33;
constexpr std::uint32_t kDwmRound = 2;
constexpr std::uint32_t kDwmBorderColor = 34;
// Without prefix handling, an "&" in a name is drawn as it is instead of underlining the next
// letter; textWidth uses the same flag so that its measure matches.
constexpr std::uint32_t kLineFormat = platform::kDtSingleLine | platform::kDtVCenter |
                                      platform::kDtEndEllipsis | platform::kDtNoPrefix;

// The width of one line of text in the DC's font.
int textWidth(platform::Gdi& gdi, Hdc dc, std::string_view text) {
  // The calculate flag draws nothing and only widens this rectangle to fit, so the right font must
  // be selected beforehand.
  WinRect r{0, 0, 0, 0};
  gdi.DrawText(dc, text, r,
               platform::kDtCalcRect | platform::kDtNoPrefix | platform::kDtSingleLine);
  return r.Right - r.Left;
}

void drawLine(platform::Gdi& gdi, Hdc dc, std::string_view text, WinRect r) {
  gdi.DrawText(dc, text, r, kLineFormat);
}

// GradientFill's two corners of a horizontal gradient, 16-bit channels.
platform::TriVertex corner(std::int32_t x, std::int32_t y, std::uint32_t rgb) {
  platform::TriVertex v;
  v.X = x;
  v.Y = y;
  // Each 8-bit channel goes into the high byte of a 16-bit one: 0x123456 gives red 0x1200, green
  // 0x3400 and blue 0x5600.
  v.Red = static_cast<std::uint16_t>((rgb >> 16 & 0xFF) << 8);
  v.Green = static_cast<std::uint16_t>((rgb >> 8 & 0xFF) << 8);
  v.Blue = static_cast<std::uint16_t>((rgb & 0xFF) << 8);
  v.Alpha = 0;
  return v;
}

void gradientH(platform::Gdi& gdi, Hdc dc, const WinRect& r, std::uint32_t from, std::uint32_t to) {
  if (gdi.HasGradientFill()) {
    const platform::TriVertex v[2] = {corner(r.Left, r.Top, from), corner(r.Right, r.Bottom, to)};
    // The two numbers are indexes into v: upper left corner, then lower right.
    const platform::GradientRect g{0, 1};
    gdi.GradientFill(dc, v, {&g, 1}, platform::kGradientFillRectH);
    return;
  }
  // Without GradientFill the strip is one flat colour, the gradient's starting one.
  const platform::Hbrush brush = gdi.CreateSolidBrush(Colorref(from));
  if (brush == platform::Hbrush{}) return;
  gdi.FillRect(dc, r, brush);
  gdi.DeleteBrush(brush);
}

// What the banner draws into its memory DC of cw x ch.
void drawBanner(uiState& st, Hdc dc, int cw, int ch) {
  const double s = st.s;
  platform::Gdi& gdi = st.gdi;
  gdi.FillRect(dc, {0, 0, cw, ch}, st.brushBanner);
  // Top of the coloured strip, and so the height of the body in which the logo is centred.
  const int g = ch - Px(3, s);
  gradientH(gdi, dc, {0, g, cw, ch}, kStripFrom, kStripTo);

  int x = Px(14, s);
  if (st.logo != platform::Hicon{}) {
    gdi.DrawIconEx(dc, Px(14, s), (g - Px(28, s)) / 2, st.logo, Px(28, s), Px(28, s),
                   platform::kDiNormal);
    x = Px(28, s) + Px(12, s) + Px(14, s);
  }
  // The right limit stays 14 units short of the stop button, which starts 126 units from the right
  // edge.
  const WinRect first{x, Px(7, s), cw - Px(140, s), Px(27, s)};
  const int cy = (first.Top + first.Bottom) / 2;

  // The live dot in its halo, without outline.
  const int R = Px(7, s), r = Px(4, s);
  const platform::Hpen old_pen = gdi.SelectPen(dc, gdi.GetStockPen(platform::kNullPen));
  const platform::Hbrush old_brush = gdi.SelectBrush(dc, st.brushHalo);
  // GDI excludes the right and bottom bounds; the extra 1 keeps the halo centred on x + R, where
  // the dot is centred too.
  gdi.Ellipse(dc, x, cy - R, x + 2 * R + 1, cy + R + 1);
  gdi.SelectBrush(dc, st.brushLive);
  gdi.Ellipse(dc, x + R - r, cy - r, x + R + r + 1, cy + r + 1);
  // The brushes belong to uiState and outlive this DC, so the DC gets its own objects back before
  // it is deleted.
  gdi.SelectBrush(dc, old_brush);
  gdi.SelectPen(dc, old_pen);

  gdi.SetBkMode(dc, platform::kTransparent);
  const int tx = x + 2 * R + Px(8, s);
  gdi.SetTextColor(dc, 0xFFFFFF);
  const platform::Hfont old_font = gdi.SelectFont(dc, st.fontTitle);
  drawLine(gdi, dc, "Assistance à distance en cours", {tx, first.Top, first.Right, first.Bottom});

  gdi.SetTextColor(dc, Colorref(kSecondLine));
  gdi.SelectFont(dc, st.fontSub);
  const WinRect second{tx, Px(26, s), cw - Px(140, s), Px(44, s)};
  const std::string who = BannerWho(st.req.technicianName);
  const std::string info = BannerInfo(st.req.control, st.since);
  // The name gives way first; the information stays whole until the name would get less
  // than 60 units.
  const int split = std::min(tx + textWidth(gdi, dc, who), second.Right - textWidth(gdi, dc, info));
  // With tx 76 and a right limit of 460, a name 300 wide and information 120 wide split at
  // min(376, 340) = 340: the name is shortened to 264. Information 350 wide would leave the name
  // 34, so both are drawn as one text, cut at its end.
  if (split - tx < Px(60, s)) {
    drawLine(gdi, dc, who + info, second);
  } else {
    drawLine(gdi, dc, who, {tx, second.Top, split, second.Bottom});
    drawLine(gdi, dc, info, {split, second.Top, second.Right, second.Bottom});
  }
  gdi.SelectFont(dc, old_font);
}

}  // namespace

void keepBannerPlace(platform::WindowPos& pos, int current_width, int screen_w, int banner_y) {
  // When the window is not being moved, the proposed X and Y carry no meaning and must not be
  // corrected.
  if (pos.Flags & platform::kSwpNoMove) return;
  const int width = (pos.Flags & platform::kSwpNoSize) ? current_width : pos.Cx;
  pos.Y = banner_y;
  // The left edge is checked last, so it wins when the window is wider than the screen. On a
  // screen of 1920 a banner of 600 dropped at 1500 goes back to 1320.
  if (pos.X > screen_w - width) pos.X = screen_w - width;
  if (pos.X < 0) pos.X = 0;
}

bool showBanner(uiState& st) {
  const double s = st.s;
  const int screen_w = st.ui.GetSystemMetrics(platform::kSmCxScreen);
  st.bannerY = Px(6, s);
  // A banner shown again (the first one lost) still tells when the session began.
  if (st.since.empty()) st.since = ClockText(st.req.clock->Now());
  // Normally 600 units, less on a narrow screen so that 12 units stay free on each side.
  const int w = std::min(screen_w - Px(24, s), Px(600, s));
  const int h = Px(52, s);

  platform::WindowCreation c;
  // The banner must not take the focus from the user's work, nor appear as a taskbar button.
  c.ExStyle = platform::kWsExTopmost | platform::kWsExToolWindow | platform::kWsExNoActivate;
  c.ClassName = kBannerClass;
  c.Title = kWindowTitle;
  c.Style = platform::kWsPopup | platform::kWsVisible;
  c.X = (screen_w - w) / 2;
  c.Y = st.bannerY;
  c.Width = w;
  c.Height = h;
  c.Instance = st.inst;
  base::Result<Hwnd> made = st.ui.CreateWindowEx(c);
  if (!made) return false;
  const Hwnd banner = *made;
  // Purely cosmetic: the results are dropped, so a system that refuses these attributes still gets
  // its banner.
  if (st.ui.IsAvailable(platform::OptionalFunction::kDwmSetWindowAttribute)) {
    (void)st.ui.DwmSetWindowAttribute(banner, kDwmCornerPreference, kDwmRound);
    (void)st.ui.DwmSetWindowAttribute(banner, kDwmBorderColor, Colorref(kBannerBorder));
  }

  platform::WindowCreation b;
  b.ClassName = "BUTTON";
  b.Title = "Terminer";
  b.Style = platform::kWsChild | platform::kWsVisible | platform::kBsOwnerDraw;
  b.X = w - Px(126, s);
  // Centred in the body above the strip: (52 - 3 - 32) / 2 = 8 at scale 1.
  b.Y = (h - Px(3, s) - Px(32, s)) / 2;
  b.Width = Px(112, s);
  b.Height = Px(32, s);
  b.Parent = banner;
  b.MenuOrId = kIdStop;
  b.Instance = st.inst;
  base::Result<Hwnd> stop = st.ui.CreateWindowEx(b);
  // A banner without its stop button is not allowed to stay, as the user could not end the session
  // from it.
  if (!stop) {
    (void)st.ui.DestroyWindow(banner);
    return false;
  }

  st.ui.SetWindowPos(banner, kTopmost, 0, 0, 0, 0,
                     platform::kSwpNoSize | platform::kSwpNoMove | platform::kSwpNoActivate);
  (void)st.ui.SetTimer(banner, kBannerTimer, kBannerTimerMs);
  st.ui.ShowWindow(banner, platform::kSwShow);
  st.ui.UpdateWindow(banner);
  // The caller reports acceptance on the strength of this result, so a window that was created but
  // is not showing counts as a failure.
  if (!st.ui.IsWindowVisible(banner)) {
    (void)st.ui.DestroyWindow(banner);
    return false;
  }
  st.banner = banner;
  st.bannerStop = *stop;
  // Read by the quit watcher on another thread, which posts WM_CLOSE to this handle; hence the
  // separate atomic value beside st.banner.
  st.watchedBanner.store(static_cast<std::uintptr_t>(banner));
  return true;
}

void paintBanner(uiState& st, Hwnd hwnd) {
  platform::PaintStruct ps;
  const Hdc dc = st.ui.BeginPaint(hwnd, ps);
  if (dc == Hdc{}) {
    // BeginPaint is paired with EndPaint even when it yields no DC.
    st.ui.EndPaint(hwnd, ps);
    return;
  }
  const WinRect client = st.ui.GetClientRect(hwnd);
  const int cw = client.Right - client.Left, ch = client.Bottom - client.Top;
  const Hdc mem = st.gdi.CreateCompatibleDC(dc);
  // The bitmap is made from the window's DC: a new memory DC holds a monochrome bitmap, and one
  // compatible with it would lose the colours.
  const platform::Hbitmap bitmap =
      mem == Hdc{} ? platform::Hbitmap{} : st.gdi.CreateCompatibleBitmap(dc, cw, ch);
  if (bitmap != platform::Hbitmap{}) {
    const platform::Hbitmap previous = st.gdi.SelectBitmap(mem, bitmap);
    drawBanner(st, mem, cw, ch);
    st.gdi.BitBlt(dc, 0, 0, cw, ch, mem, 0, 0, platform::kSrcCopy);
    // A bitmap cannot be deleted while it is selected into a DC, so the previous one goes back
    // first.
    st.gdi.SelectBitmap(mem, previous);
    st.gdi.DeleteBitmap(bitmap);
  }
  if (mem != Hdc{}) st.gdi.DeleteDC(mem);
  st.ui.EndPaint(hwnd, ps);
}

void paintStop(uiState& st, const platform::DrawItemStruct& item) {
  const double s = st.s;
  platform::Gdi& gdi = st.gdi;
  const Hdc dc = item.Hdc;
  const WinRect r = item.RcItem;
  // The corners outside the rounded face show this fill, so it has to match the banner.
  gdi.FillRect(dc, r, st.brushBanner);

  const bool pressed = (item.ItemState & platform::kOdsSelected) != 0;
  const platform::Hpen old_pen = gdi.SelectPen(dc, gdi.GetStockPen(platform::kNullPen));
  const platform::Hbrush old_brush = gdi.SelectBrush(dc, pressed ? st.brushStopDn : st.brushStop);
  // With no outline pen the shape comes out one pixel smaller on the right and bottom; the extra 1
  // makes up for it.
  gdi.RoundRect(dc, r.Left, r.Top, r.Right + 1, r.Bottom + 1, Px(10, s), Px(10, s));
  gdi.SelectBrush(dc, old_brush);
  gdi.SelectPen(dc, old_pen);

  gdi.SetBkMode(dc, platform::kTransparent);
  gdi.SetTextColor(dc, 0xFFFFFF);
  const platform::Hfont old_font = gdi.SelectFont(dc, st.fontButton);
  const int tw = textWidth(gdi, dc, "Terminer");
  const int q = Px(9, s), gap = Px(8, s);
  // Square, gap and caption are centred as one group: in a button 112 wide with a caption of 56,
  // the square starts at 19 and the text at 36.
  const int x0 = r.Left + (r.Right - r.Left - q - gap - tw) / 2;
  const int top = (r.Top + r.Bottom) / 2 - q / 2;
  gdi.FillRect(dc, {x0, top, x0 + q, top + q}, gdi.GetStockBrush(platform::kWhiteBrush));
  WinRect text{x0 + q + gap, r.Top, r.Right, r.Bottom};
  gdi.DrawText(dc, "Terminer", text, platform::kDtSingleLine | platform::kDtVCenter);
  gdi.SelectFont(dc, old_font);
}

}  // namespace vls::session
