// The composite widgets the windows' canvas callbacks draw: header band, pill, card, input-field
// frame, alert box and the two round badges. Each takes device-pixel rectangles and the window
// scale s (DPI / 96); radii, offsets and widths are 96-DPI values times s unless said otherwise.
// Text is not theirs: the window's text callback draws it over the finished canvas.
//
// Called on the painting window's thread; they touch only the canvas given.
#pragma once

#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::winui {

// The kind of an alert box. Values other than kError and kSuccess are drawn as kInfo.
enum class AlertKind : int { kInfo = 0, kError = 1, kSuccess = 2 };

struct AlertColorSet {
  Color Fill;
  Color Border;
  Color Icon;  // the icon disc; text callbacks draw the alert's text in it too

  friend constexpr bool operator==(const AlertColorSet&, const AlertColorSet&) = default;
};

// error: DangerBg, DangerLine, Danger; success: SuccessBg, SuccessLine, Success; any other
// kind: InfoBg, InfoLine, AccentDark.
AlertColorSet AlertColors(AlertKind kind);

// The header band of height h across the whole canvas: a diagonal HeaderTop to HeaderBottom
// gradient, two glows, a BarStart to BarEnd bar of height max(2, round(2s)) at its bottom and
// the "remote" wordmark at height round(22s) drawn at (round(24s), round(16s)). Nothing is
// drawn below h: the clip is set to the band and cleared on every way out (a clip set before
// the call is therefore gone afterwards).
void PaintHeader(Canvas& c, int h, double s);

// A translucent pill on the header (radius r.H / 2, outline 1 pixel wide).
void Pill(Canvas& c, const Rect& r);

// A white card with a soft shadow cast 4s down and a Line border, radius 12s.
void Card(Canvas& c, const Rect& r, double s);

// The frame of an input field (the edit control sits inside it): an accent halo when focused
// (red when also invalid), a white body (Surface when disabled), and a border that is DotRed
// when invalid, Accent when focused, LineStrong otherwise. A disabled field that has the focus
// still shows the halo: the window decides whether it can be focused.
void Field(Canvas& c, bool focused, bool invalid, bool disabled, const Rect& r, double s);

// An alert box of the kind's colours with its round icon centred 18s from the left edge.
void Alert(Canvas& c, AlertKind kind, const Rect& r, double s);

// Round badges of radius r in a light halo of radius 1.45r: a green disc with a check, or an
// Accent disc with clock hands.
void SuccessBadge(Canvas& c, double cx, double cy, double r);
void InfoBadge(Canvas& c, double cx, double cy, double r);

}  // namespace vls::winui
