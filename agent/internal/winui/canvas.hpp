// The software renderer every window of the program paints with: an in-memory 32-bit canvas,
// anti-aliased shapes given by coverage functions sampled at pixel centres, straight-alpha
// blending, solid and linear-gradient paints, image drawing and an image resampler.
//
// Coordinates and sizes are device pixels in doubles; callers multiply their 96-DPI layout
// values by the window's scale themselves. Colours are straight (not premultiplied) RGBA.
//
// Robustness rules of every drawing operation (no caller relies on them, they only keep bad
// numbers harmless): an argument that is NaN or infinite draws nothing; so does a shape whose
// rasterised box reaches beyond kMaxCoordinate device pixels from the origin, and a rounded
// rectangle of negative width or height. Negative radii, widths and blurs count as 0. No float
// is ever converted to an integer out of range, and nothing is allocated per pixel.
//
// Threads: a Canvas belongs to the thread painting it; the free functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace vls::winui {

namespace detail {
struct CanvasAccess;
struct PaintAccess;
}  // namespace detail

// A straight-alpha colour; A = 255 is opaque.
struct Color {
  std::uint8_t R = 0;
  std::uint8_t G = 0;
  std::uint8_t B = 0;
  std::uint8_t A = 0;

  // The Windows colour value R | G << 8 | B << 16 (alpha dropped).
  constexpr std::uint32_t COLORREF() const {
    return std::uint32_t{R} | std::uint32_t{G} << 8 | std::uint32_t{B} << 16;
  }

  friend constexpr bool operator==(const Color&, const Color&) = default;
};

// The opaque colour of a 24-bit value 0xRRGGBB (higher bits are ignored).
constexpr Color Hex(std::uint32_t v) {
  return Color{static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
               static_cast<std::uint8_t>(v), 255};
}

// c with its alpha replaced by a.
constexpr Color WithAlpha(Color c, std::uint8_t a) { return {c.R, c.G, c.B, a}; }

// Left, top, width, height.
struct Rect {
  double X = 0;
  double Y = 0;
  double W = 0;
  double H = 0;

  // Half-open on the right and bottom: X <= x < X + W and Y <= y < Y + H.
  constexpr bool Contains(double x, double y) const {
    return X <= x && x < X + W && Y <= y && y < Y + H;
  }
  // Shrunk by d on every side (grown for a negative d).
  constexpr Rect Inset(double d) const { return {X + d, Y + d, W - 2 * d, H - 2 * d}; }
  constexpr Rect Offset(double dx, double dy) const { return {X + dx, Y + dy, W, H}; }

  friend constexpr bool operator==(const Rect&, const Rect&) = default;
};

// A straight-alpha RGBA image: W x H pixels of R, G, B, A bytes, rows top-down, stride 4W.
// An image whose Pix holds fewer than 4 W H bytes is treated as having no pixels.
struct Image {
  int W = 0;
  int H = 0;
  std::vector<std::uint8_t> Pix;

  friend bool operator==(const Image&, const Image&) = default;
};

// Shapes whose rasterised box reaches beyond this many device pixels draw nothing.
inline constexpr double kMaxCoordinate = 16777216.0;  // 2^24

// What a pixel is painted with: a colour for each pixel centre (x, y). A Paint made by solid or
// Linear is evaluated inline by the rasteriser; one made from any other function calls it for
// each covered pixel. Cheap to copy; the function of a Paint is owned by it.
class Paint {
 public:
  using Function = std::function<Color(double x, double y)>;

  // Any function of the point. An empty function paints nothing.
  explicit Paint(Function f) : kind_(Kind::kFunction), fn_(std::move(f)) {}

  // The colour at (x, y); transparent black for an empty function.
  Color operator()(double x, double y) const;

 private:
  friend struct detail::PaintAccess;
  friend Paint solid(Color c);
  friend Paint Linear(double x0, double y0, double x1, double y1, Color c1, Color c2);
  enum class Kind { kSolid, kLinear, kFunction };
  Paint() = default;

  Kind kind_ = Kind::kSolid;
  Color c1_, c2_;
  double x0_ = 0, y0_ = 0, dx_ = 0, dy_ = 0, len2_ = 0;
  Function fn_;
};

// The paint of one colour everywhere.
Paint solid(Color c);

// A linear gradient: the colour at (x, y) is Mix(c1, c2, ((x - x0)dx + (y - y0)dy) / L) with
// dx = x1 - x0, dy = y1 - y0, L = dx² + dy²; c1 everywhere when L is 0. Beyond the end points
// the colour stays c1 or c2.
Paint Linear(double x0, double y0, double x1, double y1, Color c1, Color c2);

// Each channel round(a + (b - a)t), half away from zero, with t limited to [0, 1] (a NaN t
// counts as 0).
Color Mix(Color a, Color b, double t);

// A new w x h straight-alpha image resampled from img: bilinear and centre-aligned when
// enlarging in both directions, an exact area-weighted box filter otherwise, both computed on
// premultiplied values so that transparent pixels lend no colour to their neighbours. An empty
// image (0 x 0) when w or h is below 1 or w x h exceeds kMaxScalePixels; a transparent one when
// img has no pixels. Expensive: callers cache the result.
Image Scale(const Image& img, int w, int h);
inline constexpr std::int64_t kMaxScalePixels = std::int64_t{1} << 26;

// The pixel buffer of one paint. Pixel (x, y) starts at byte 4(x + yW) and holds blue, green,
// red, alpha (a top-down 32-bit device-independent bitmap). After Fill every alpha byte is 255
// and stays so: no drawing operation writes it, whatever the alpha of the colours drawn.
//
// Shapes are sampled at pixel centres (x + 0.5, y + 0.5): a pixel of coverage k in (0, 1] gets
// the colour c mixed in at a = k c.A / 255, each channel becoming int(c a + old (1 - a) + 0.5).
// Only pixels of the shape's box (grown by its anti-aliasing margin), the canvas and the clip
// are visited, and a paint is asked only for covered pixels.
class Canvas {
 public:
  // w x h zero bytes, no clip; a size below 1 in either direction gives a 0 x 0 canvas.
  Canvas(int w, int h);

  int W() const { return w_; }
  int H() const { return h_; }
  std::span<const std::uint8_t> Pix() const { return pix_; }
  const std::optional<Rect>& clip() const { return clip_; }

  // Every pixel becomes (B, G, R, 255) of c, whatever its alpha.
  void Fill(Color c);
  // Later drawing reaches only pixels whose centre lies in the rectangle (half-open);
  // std::nullopt clears the clip.
  void SetClip(std::optional<Rect> r);

  // Hard-edged: the pixels whose centre r contains.
  void FillRectFn(const Rect& r, const Paint& paint);
  // Rounded rectangles: anti-aliased over a one-pixel band centred on the outline (a centre
  // exactly on it gets coverage 0.5); the radius is capped at half the shorter side.
  void FillRoundRectFn(const Rect& r, double radius, const Paint& paint);
  void FillRoundRect(Color c, const Rect& r, double radius);
  // A stroke of width w lying inside the outline of the rounded rectangle.
  void StrokeRoundRect(Color c, const Rect& r, double radius, double w);
  // Soft shadow of the rounded rectangle: full at distance -blur inside the outline, gone at
  // +blur outside, along a smoothstep. A zero blur draws the hard edge (half coverage exactly on
  // the outline); a negative blur counts as 0.
  void Shadow(Color c, const Rect& r, double radius, double blur);
  // Radial glow falling as (1 - dist / R)² to nothing at distance R.
  void Glow(Color c, double cx, double cy, double R);
  void FillCircle(Color c, double cx, double cy, double r);
  // A segment of width w with round ends.
  void StrokeLine(Color c, double x0, double y0, double x1, double y1, double w);
  // A check mark of size s centred at (cx, cy), two segments of width w.
  void Check(Color c, double cx, double cy, double s, double w);
  // Every pixel of img with a non-zero alpha is blended at (x + column, y + row) as its opaque
  // colour with coverage alpha / 255.
  void DrawImage(const Image& img, int x, int y);

 private:
  friend struct detail::CanvasAccess;  // the rasteriser

  int w_ = 0;
  int h_ = 0;
  std::vector<std::uint8_t> pix_;
  std::optional<Rect> clip_;
};

// The canvas of one paint: NewCanvas(w, h) is Canvas(w, h).
inline Canvas NewCanvas(int w, int h) { return Canvas(w, h); }

}  // namespace vls::winui
