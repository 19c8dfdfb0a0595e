/*
 * Draws the widgets by layering canvas shapes from back to front, so the order of the calls in
 * each function is part of the result. Halos and shadows come first, then the bodies that cover
 * their middle, then borders and marks. Nothing is kept between calls, except that PaintHeader
 * leaves the canvas without a clip.
 */
#include "agent/internal/winui/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include "agent/internal/winui/logos.hpp"

namespace vls::winui {

namespace {

// round(v) half away from zero as an int; none when v is not a sane pixel value.
std::optional<int> RoundPixels(double v) {
  const double r = std::round(v);
  // The range is checked before the cast, as casting a double that does not fit an int is
  // undefined.
  if (!(std::abs(r) <= kMaxCoordinate)) return std::nullopt;  // NaN too
  return static_cast<int>(r);
}

// Clears the canvas clip when it goes out of scope.
class ClipScope {
 public:
  ClipScope(Canvas& c, const Rect& r) : c_(c) { c_.SetClip(r); }
  ~ClipScope() { c_.SetClip(std::nullopt); }
  // A copy would clear the clip when it died, while the first scope still needs it.
  ClipScope(const ClipScope&) = delete;
  ClipScope& operator=(const ClipScope&) = delete;

 private:
  Canvas& c_;
};

}  // namespace

AlertColorSet AlertColors(AlertKind kind) {
  switch (kind) {
    case AlertKind::kError:
      return {DangerBg, DangerLine, Danger};
    case AlertKind::kSuccess:
      return {SuccessBg, SuccessLine, Success};
    default:
      return {InfoBg, InfoLine, AccentDark};
  }
}

void PaintHeader(Canvas& c, int h, double s) {
  const double W = c.W(), H = h;
  // The glows reach beyond the band: the second is placed at 1.6 * H, below its bottom edge.
  ClipScope clip(c, Rect{0, 0, W, H});
  c.FillRectFn({0, 0, W, H}, Linear(0, 0, W, H, HeaderTop, HeaderBottom));
  c.Glow(WithAlpha(Accent, 90), 0.92 * W, -0.45 * H, 2.4 * H);
  c.Glow(WithAlpha(Indigo, 40), 0.4 * W, 1.6 * H, 1.8 * H);
  // A scale of 1.25 gives round(2.5) = 3 pixels; a scale of 0.5 would give 1 and is raised to 2.
  const double bar = std::max(2.0, std::round(2 * s));
  c.FillRectFn({0, H - bar, W, bar}, Linear(0, 0, W, 0, BarStart, BarEnd));
  const std::optional<int> height = RoundPixels(22 * s);
  const std::optional<int> x = RoundPixels(24 * s), y = RoundPixels(16 * s);
  // An unusable scale costs only the wordmark; the band is already painted.
  if (height && x && y) c.DrawImage(Logo("remote", *height), *x, *y);
}

void Pill(Canvas& c, const Rect& r) {
  c.FillRoundRect(WithAlpha(White, 22), r, r.H / 2);
  c.StrokeRoundRect(WithAlpha(White, 46), r, r.H / 2, 1);
}

void Card(Canvas& c, const Rect& r, double s) {
  c.Shadow(WithAlpha(Ink, 20), r.Offset(0, 4 * s), 12 * s, 14 * s);
  c.FillRoundRect(White, r, 12 * s);
  c.StrokeRoundRect(Line, r, 12 * s, 1);
}

void Field(Canvas& c, bool focused, bool invalid, bool disabled, const Rect& r, double s) {
  if (focused) {
    // The negative inset grows the frame by 3s on each side, and the radius grows with it from 8s
    // to 11s, which keeps the halo equally wide round the corners.
    c.FillRoundRect(invalid ? WithAlpha(DotRed, 40) : WithAlpha(Accent, 46), r.Inset(-3 * s),
                    11 * s);
  }
  c.FillRoundRect(disabled ? Surface : White, r, 8 * s);
  const double strong = std::max(1.0, 1.5 * s);
  // Invalid is tested before focused, so a field that is both gets the red border.
  if (invalid) {
    c.StrokeRoundRect(DotRed, r, 8 * s, strong);
  } else if (focused) {
    c.StrokeRoundRect(Accent, r, 8 * s, strong);
  } else {
    c.StrokeRoundRect(LineStrong, r, 8 * s, 1);
  }
}

void Alert(Canvas& c, AlertKind kind, const Rect& r, double s) {
  const AlertColorSet colors = AlertColors(kind);
  c.FillRoundRect(colors.Fill, r, 10 * s);
  c.StrokeRoundRect(colors.Border, r, 10 * s, 1);
  const double cx = r.X + 18 * s, cy = r.Y + r.H / 2;
  c.FillCircle(colors.Icon, cx, cy, 8 * s);
  const double w = 1.8 * s;
  switch (kind) {
    // The same stem and dot as the letter i below, mirrored about cy.
    case AlertKind::kError:  // exclamation mark
      c.StrokeLine(White, cx, cy - 4 * s, cx, cy + s, w);
      c.FillCircle(White, cx, cy + 4 * s, 1.1 * s);
      break;
    case AlertKind::kSuccess:
      c.Check(White, cx, cy, 10 * s, w);
      break;
    default:  // letter i
      c.FillCircle(White, cx, cy - 4 * s, 1.1 * s);
      c.StrokeLine(White, cx, cy - s, cx, cy + 4 * s, w);
      break;
  }
}

void SuccessBadge(Canvas& c, double cx, double cy, double r) {
  // The larger disc goes first and shows as a ring: for r = 10 it reaches 14.5.
  c.FillCircle(SuccessBg, cx, cy, 1.45 * r);
  c.FillCircle(kSuccessDisc, cx, cy, r);
  c.Check(White, cx, cy, 1.25 * r, 0.2 * r);
}

void InfoBadge(Canvas& c, double cx, double cy, double r) {
  c.FillCircle(InfoBg, cx, cy, 1.45 * r);
  c.FillCircle(Accent, cx, cy, r);
  c.StrokeLine(White, cx, cy, cx, cy - 0.5 * r, 0.16 * r);
  c.StrokeLine(White, cx, cy, cx + 0.38 * r, cy + 0.12 * r, 0.16 * r);
}

}  // namespace vls::winui
