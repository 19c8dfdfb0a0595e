#include "agent/internal/winui/canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <type_traits>

namespace vls::winui {

namespace {

// Interior spans of rounded rectangles are taken this far inside the analytic bound, far more
// than the rounding error of any coordinate below kMaxCoordinate, so that every pixel put in a
// span has exactly the coverage the exact function would give it.
constexpr double kSpanMargin = 1.0 / 1024;

double clamp01(double v) { return v < 0 ? 0 : (v > 1 ? 1 : v); }  // a NaN stays NaN

bool Finite(std::initializer_list<double> values) {
  for (double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// hypot for the non-negative, moderate arguments of the distance functions.
inline double Hypot(double x, double y) {
  if (x == 0) return y;
  if (y == 0) return x;
  return std::sqrt(x * x + y * y);
}

// Smallest n in [0, limit] whose pixel centre n + 0.5 is at or beyond e (limit when none is);
// e is not NaN.
int FirstCentreAtOrAbove(double e, int limit) {
  if (e <= 0.5) return 0;
  if (!(e <= limit - 0.5)) return limit;
  int n = static_cast<int>(std::ceil(e - 0.5));  // within [1, limit] here
  while (n > 0 && (n - 1) + 0.5 >= e) --n;
  while (n < limit && !(n + 0.5 >= e)) ++n;
  return n;
}

// Half-open ranges of pixel columns and rows.
struct PixelRange {
  int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool Empty() const { return x0 >= x1 || y0 >= y1; }
};

// Narrows range to the pixels of a w x h canvas whose centre r contains; no bound of r is NaN.
void NarrowToCentres(const Rect& r, int w, int h, PixelRange& range) {
  range.x0 = std::max(range.x0, FirstCentreAtOrAbove(r.X, w));
  range.x1 = std::min(range.x1, FirstCentreAtOrAbove(r.X + r.W, w));
  range.y0 = std::max(range.y0, FirstCentreAtOrAbove(r.Y, h));
  range.y1 = std::min(range.y1, FirstCentreAtOrAbove(r.Y + r.H, h));
}

// The part of a rounded rectangle's distance function that does not depend on the point.
struct RoundRectGeom {
  double cx, cy;  // centre
  double hx, hy;  // half extents less the radius
  double r;       // radius, capped at half the shorter side
};

RoundRectGeom MakeGeom(const Rect& b, double radius) {
  const double r = std::min(std::max(radius, 0.0), 0.5 * std::min(b.W, b.H));
  return {b.X + 0.5 * b.W, b.Y + 0.5 * b.H, 0.5 * b.W - r, 0.5 * b.H - r, r};
}

// Signed distance of (px, py) to the rounded rectangle, negative inside.
inline double sdRoundRect(const RoundRectGeom& g, double px, double py) {
  const double qx = std::abs(px - g.cx) - g.hx;
  const double qy = std::abs(py - g.cy) - g.hy;
  return Hypot(std::max(qx, 0.0), std::max(qy, 0.0)) + std::min(std::max(qx, qy), 0.0) - g.r;
}

inline void StorePixel(std::uint8_t* p, Color c) {
  p[0] = c.B;
  p[1] = c.G;
  p[2] = c.R;
}

// Blends c into the pixel at p with coverage k > 0 (coverage above 1 acts as 1). The alpha byte
// is not touched.
inline void BlendPixel(std::uint8_t* p, Color c, double k) {
  if (k >= 1 && c.A == 255) return StorePixel(p, c);  // what the formula gives with a = 1
  if (k > 1) k = 1;
  double a = k * c.A / 255.0;
  if (!(a > 0)) return;
  if (a > 1) a = 1;
  const double keep = 1 - a;
  p[0] = static_cast<std::uint8_t>(static_cast<int>(c.B * a + p[0] * keep + 0.5));
  p[1] = static_cast<std::uint8_t>(static_cast<int>(c.G * a + p[1] * keep + 0.5));
  p[2] = static_cast<std::uint8_t>(static_cast<int>(c.R * a + p[2] * keep + 0.5));
}

// Blends one colour at full coverage over runs of pixels, giving exactly BlendPixel(p, c, 1):
// opaque colours are stored, others go through a table of the 256 results per channel, made at
// the first run that needs it. Called as (row, x0, x1, py) like every run painter.
class SolidRuns {
 public:
  explicit SolidRuns(Color c) : c_(c) {}

  void operator()(std::uint8_t* row, int x0, int x1, double /*py*/) {
    if (x0 >= x1) return;
    if (c_.A == 255) {
      // Blue, green and red replaced, the alpha byte kept: one 32-bit word per pixel.
      const std::uint8_t bytes[4] = {c_.B, c_.G, c_.R, 0};
      std::uint32_t colour, alphaMask;
      const std::uint8_t mask[4] = {0, 0, 0, 0xFF};
      std::memcpy(&colour, bytes, 4);
      std::memcpy(&alphaMask, mask, 4);
      std::uint8_t* p = row + 4 * x0;
      for (int n = x1 - x0; n > 0; --n, p += 4) {
        std::uint32_t v;
        std::memcpy(&v, p, 4);
        v = (v & alphaMask) | colour;
        std::memcpy(p, &v, 4);
      }
      return;
    }
    if (!built_) Build();
    for (int x = x0; x < x1; ++x) {
      std::uint8_t* p = row + 4 * x;
      p[0] = table_[0][p[0]];
      p[1] = table_[1][p[1]];
      p[2] = table_[2][p[2]];
    }
  }

 private:
  void Build() {
    const double a = c_.A / 255.0, keep = 1 - a;  // BlendPixel's a at coverage 1
    const std::uint8_t src[3] = {c_.B, c_.G, c_.R};
    for (int k = 0; k < 3; ++k) {
      for (int d = 0; d < 256; ++d) {
        table_[k][d] = static_cast<std::uint8_t>(static_cast<int>(src[k] * a + d * keep + 0.5));
      }
    }
    built_ = true;
  }

  Color c_;
  bool built_ = false;
  std::uint8_t table_[3][256];
};

// Mix: each channel round(a + (b - a)t), half away from zero, t limited to [0, 1].
inline Color MixColors(Color a, Color b, double t) {
  if (!(t > 0)) t = 0;  // NaN too
  if (t > 1) t = 1;
  auto channel = [t](std::uint8_t from, std::uint8_t to) {
    const double v = from + (static_cast<double>(to) - from) * t;  // within [0, 255]
    // round(v) half away from zero, for v >= 0: v - whole is exact.
    const int whole = static_cast<int>(v);
    return static_cast<std::uint8_t>(whole + (v - whole >= 0.5 ? 1 : 0));
  };
  return {channel(a.R, b.R), channel(a.G, b.G), channel(a.B, b.B), channel(a.A, b.A)};
}

struct SolidFn {
  Color c;
  Color operator()(double, double) const { return c; }
};

struct LinearFn {
  Color c1, c2;
  double x0, y0, dx, dy, len2;
  Color operator()(double x, double y) const {
    return MixColors(c1, c2, ((x - x0) * dx + (y - y0) * dy) / len2);
  }
};

// The run painter of a paint at full coverage: runs(row, x0, x1, py) gives each pixel of the
// row segment exactly BlendPixel(p, paint(centre), 1); a solid colour goes through SolidRuns.
template <class PaintFn>
auto FullRuns(const PaintFn& paint) {
  if constexpr (std::is_same_v<PaintFn, SolidFn>) {
    return SolidRuns(paint.c);
  } else {
    return [&paint](std::uint8_t* row, int x0, int x1, double py) {
      for (int x = x0; x < x1; ++x) BlendPixel(row + 4 * x, paint(x + 0.5, py), 1);
    };
  }
}

}  // namespace

namespace detail {

struct PaintAccess {
  // Calls visit once with the light callable of the paint; false when nothing is to be painted.
  template <class Visit>
  static bool Dispatch(const Paint& p, Visit&& visit) {
    switch (p.kind_) {
      case Paint::Kind::kSolid:
        visit(SolidFn{p.c1_});
        return true;
      case Paint::Kind::kLinear:
        visit(LinearFn{p.c1_, p.c2_, p.x0_, p.y0_, p.dx_, p.dy_, p.len2_});
        return true;
      case Paint::Kind::kFunction:
        if (!p.fn_) return false;
        visit([&f = p.fn_](double x, double y) { return f(x, y); });
        return true;
    }
    return false;
  }
};

struct CanvasAccess {
  static std::uint8_t* Row(Canvas& c, int y) {
    return c.pix_.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(c.w_) * 4;
  }

  // The pixels of the box (x, y, w, h) grown by pad, within the canvas and the clip; false when
  // there are none or the box is not finite or too large.
  static bool Range(const Canvas& c, double x, double y, double w, double h, double pad,
                    PixelRange& out) {
    const double l = x - pad, t = y - pad, r = x + w + pad, b = y + h + pad;
    if (!Finite({l, t, r, b})) return false;
    if (std::max({std::abs(l), std::abs(t), std::abs(r), std::abs(b)}) > kMaxCoordinate) {
      return false;
    }
    out.x0 = static_cast<int>(std::clamp(std::floor(l), 0.0, static_cast<double>(c.w_)));
    out.x1 = static_cast<int>(std::clamp(std::ceil(r), 0.0, static_cast<double>(c.w_)));
    out.y0 = static_cast<int>(std::clamp(std::floor(t), 0.0, static_cast<double>(c.h_)));
    out.y1 = static_cast<int>(std::clamp(std::ceil(b), 0.0, static_cast<double>(c.h_)));
    if (c.clip_ && !ClipRange(c, out)) return false;
    return !out.Empty();
  }

  // Narrows range to the pixels whose centre lies in the clip rectangle.
  static bool ClipRange(const Canvas& c, PixelRange& range) {
    const Rect& k = *c.clip_;
    const double right = k.X + k.W, bottom = k.Y + k.H;
    for (double v : {k.X, k.Y, right, bottom}) {
      if (std::isnan(v)) return false;
    }
    NarrowToCentres(k, c.w_, c.h_, range);
    return !range.Empty();
  }

  // The rasterising loop over one row segment: coverage at each pixel centre, paint and blend
  // where it is above 0.
  template <class Coverage, class PaintFn>
  static void ShadeSpan(std::uint8_t* row, int x0, int x1, double py, const Coverage& coverage,
                        const PaintFn& paint) {
    for (int x = x0; x < x1; ++x) {
      const double px = x + 0.5;
      const double k = coverage(px, py);
      if (k > 0) BlendPixel(row + 4 * x, paint(px, py), k);
    }
  }

  template <class Coverage, class PaintFn>
  static void shade(Canvas& c, const Coverage& coverage, const PaintFn& paint, double x, double y,
                    double w, double h, double pad) {
    PixelRange range;
    if (!Range(c, x, y, w, h, pad, range)) return;
    for (int row = range.y0; row < range.y1; ++row) {
      ShadeSpan(Row(c, row), range.x0, range.x1, row + 0.5, coverage, paint);
    }
  }

  // The loop for a shape of a rounded rectangle's distance d. The coverage is constant where d
  // is at most `inside` (those runs go to interior(row, x0, x1, py)) and 0 where d is at least
  // `outside` (skipped); only the band between goes through the coverage function.
  template <class Coverage, class PaintFn, class Interior>
  static void shadeRoundRect(Canvas& c, const RoundRectGeom& g, const Rect& box, double pad,
                             double inside, double outside, const Coverage& coverage,
                             const PaintFn& paint, Interior&& interior) {
    PixelRange range;
    if (!Range(c, box.X, box.Y, box.W, box.H, pad, range)) return;
    // With qx <= 0 the distance is max(qx, qy) - r when qy <= 0 and qy - r otherwise, so it is
    // at most `inside` wherever qy <= inside + r and qx <= min(0, inside + r). It is at least
    // qx - r and qy - r everywhere, so at least `outside` beyond qx or qy = outside + r.
    const double limit = inside + g.r - kSpanMargin;
    const double reach = g.hx + std::min(0.0, inside + g.r) - kSpanMargin;
    const double far = g.r + outside + kSpanMargin;
    const double x0 = std::floor(g.cx - (g.hx + far) - 0.5);
    const double x1 = std::ceil(g.cx + (g.hx + far) - 0.5) + 1;
    const int b0 = static_cast<int>(std::clamp(x0, double(range.x0), double(range.x1)));
    const int b1 = static_cast<int>(std::clamp(x1, double(b0), double(range.x1)));
    for (int y = range.y0; y < range.y1; ++y) {
      const double py = y + 0.5;
      const double qy = std::abs(py - g.cy) - g.hy;
      if (qy > far) continue;
      std::uint8_t* row = Row(c, y);
      int s0 = b1, s1 = b1;
      if (reach >= 0 && qy <= limit) {
        const double lo = std::ceil(g.cx - reach - 0.5), hi = std::floor(g.cx + reach - 0.5) + 1;
        s0 = static_cast<int>(std::clamp(lo, double(b0), double(b1)));
        s1 = static_cast<int>(std::clamp(hi, double(s0), double(b1)));
      }
      ShadeSpan(row, b0, s0, py, coverage, paint);
      interior(row, s0, s1, py);
      ShadeSpan(row, s1, b1, py, coverage, paint);
    }
  }
};

}  // namespace detail

using detail::CanvasAccess;
using detail::PaintAccess;

// ---- Paints and colours ----

Color Paint::operator()(double x, double y) const {
  Color out;
  PaintAccess::Dispatch(*this, [&](const auto& fn) { out = fn(x, y); });
  return out;
}

Paint solid(Color c) {
  Paint p;
  p.kind_ = Paint::Kind::kSolid;
  p.c1_ = c;
  return p;
}

Paint Linear(double x0, double y0, double x1, double y1, Color c1, Color c2) {
  const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  if (!Finite({x0, y0, x1, y1, len2})) return solid(Color{});  // paints nothing
  if (len2 == 0) return solid(c1);
  Paint p;
  p.kind_ = Paint::Kind::kLinear;
  p.c1_ = c1;
  p.c2_ = c2;
  p.x0_ = x0;
  p.y0_ = y0;
  p.dx_ = dx;
  p.dy_ = dy;
  p.len2_ = len2;
  return p;
}

Color Mix(Color a, Color b, double t) { return MixColors(a, b, t); }

// ---- Canvas ----

Canvas::Canvas(int w, int h) {
  if (w < 1 || h < 1) return;
  w_ = w;
  h_ = h;
  pix_.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
}

void Canvas::Fill(Color c) {
  if (pix_.empty()) return;
  std::uint8_t* p = pix_.data();
  const std::uint8_t px[4] = {c.B, c.G, c.R, 255};
  std::memcpy(p, px, 4);
  // Each copy doubles the filled part.
  for (std::size_t done = 4; done < pix_.size();) {
    const std::size_t n = std::min(done, pix_.size() - done);
    std::memcpy(p + done, p, n);
    done += n;
  }
}

void Canvas::SetClip(std::optional<Rect> r) { clip_ = r; }

void Canvas::FillRectFn(const Rect& r, const Paint& paint) {
  PixelRange range;  // Range refuses a rectangle with a bound that is not finite
  if (!CanvasAccess::Range(*this, r.X, r.Y, r.W, r.H, 0, range)) return;
  // Coverage is 1 exactly where r contains the centre: narrow the range to those pixels.
  NarrowToCentres(r, w_, h_, range);
  if (range.Empty()) return;
  PaintAccess::Dispatch(paint, [&](const auto& fn) {
    auto runs = FullRuns(fn);
    for (int y = range.y0; y < range.y1; ++y) {
      runs(CanvasAccess::Row(*this, y), range.x0, range.x1, y + 0.5);
    }
  });
}

void Canvas::FillRoundRectFn(const Rect& r, double radius, const Paint& paint) {
  if (!Finite({r.X, r.Y, r.W, r.H, radius}) || r.W < 0 || r.H < 0) return;
  const RoundRectGeom g = MakeGeom(r, radius);
  auto coverage = [&g](double px, double py) { return clamp01(0.5 - sdRoundRect(g, px, py)); };
  PaintAccess::Dispatch(paint, [&](const auto& fn) {
    CanvasAccess::shadeRoundRect(*this, g, r, 1, -0.5, 0.5, coverage, fn, FullRuns(fn));
  });
}

void Canvas::FillRoundRect(Color c, const Rect& r, double radius) {
  if (c.A != 0) FillRoundRectFn(r, radius, solid(c));
}

void Canvas::StrokeRoundRect(Color c, const Rect& r, double radius, double w) {
  if (c.A == 0 || !Finite({r.X, r.Y, r.W, r.H, radius, w}) || r.W < 0 || r.H < 0) return;
  w = std::max(w, 0.0);
  const RoundRectGeom g = MakeGeom(r, radius);
  auto coverage = [&g, w](double px, double py) {
    const double d = sdRoundRect(g, px, py);
    return clamp01(0.5 - d) * clamp01(d + 0.5 + w);
  };
  auto interior = [](std::uint8_t*, int, int, double) {};  // inside the stroke: coverage 0
  CanvasAccess::shadeRoundRect(*this, g, r, 1, -w - 0.5, 0.5, coverage, SolidFn{c}, interior);
}

void Canvas::Shadow(Color c, const Rect& r, double radius, double blur) {
  if (c.A == 0 || !Finite({r.X, r.Y, r.W, r.H, radius, blur}) || r.W < 0 || r.H < 0) return;
  const double b = std::max(blur, 0.0);
  const RoundRectGeom g = MakeGeom(r, radius);
  auto coverage = [&g, b](double px, double py) {
    const double d = sdRoundRect(g, px, py);
    if (b == 0) return d < 0 ? 1.0 : (d == 0 ? 0.5 : 0.0);
    const double t = clamp01((d + b) / (2 * b));
    return 1 - t * t * (3 - 2 * t);
  };
  CanvasAccess::shadeRoundRect(*this, g, r, 1.5 * b, -b, b, coverage, SolidFn{c}, SolidRuns(c));
}

void Canvas::Glow(Color c, double cx, double cy, double R) {
  if (c.A == 0 || !Finite({cx, cy, R})) return;
  R = std::max(R, 0.0);
  auto coverage = [cx, cy, R](double px, double py) {
    const double t = clamp01(Hypot(std::abs(px - cx), std::abs(py - cy)) / R);
    return (1 - t) * (1 - t);
  };
  CanvasAccess::shade(*this, coverage, SolidFn{c}, cx - R, cy - R, 2 * R, 2 * R, 0);
}

void Canvas::FillCircle(Color c, double cx, double cy, double r) {
  if (c.A == 0 || !Finite({cx, cy, r})) return;
  r = std::max(r, 0.0);
  auto coverage = [cx, cy, r](double px, double py) {
    return clamp01(r - Hypot(std::abs(px - cx), std::abs(py - cy)) + 0.5);
  };
  CanvasAccess::shade(*this, coverage, SolidFn{c}, cx - r, cy - r, 2 * r, 2 * r, 1);
}

void Canvas::StrokeLine(Color c, double x0, double y0, double x1, double y1, double w) {
  if (c.A == 0 || !Finite({x0, y0, x1, y1, w})) return;
  w = std::max(w, 0.0);
  const double dx = x1 - x0, dy = y1 - y0, len2 = dx * dx + dy * dy;
  if (!std::isfinite(len2)) return;
  auto coverage = [=](double px, double py) {
    const double t = len2 == 0 ? 0 : clamp01(((px - x0) * dx + (py - y0) * dy) / len2);
    const double e = Hypot(std::abs(px - (x0 + t * dx)), std::abs(py - (y0 + t * dy)));
    return clamp01(w / 2 - e + 0.5);
  };
  CanvasAccess::shade(*this, coverage, SolidFn{c}, std::min(x0, x1) - w, std::min(y0, y1) - w,
                      std::abs(dx) + 2 * w, std::abs(dy) + 2 * w, 1);
}

void Canvas::Check(Color c, double cx, double cy, double s, double w) {
  const double mx = cx - 0.08 * s, my = cy + 0.24 * s;
  StrokeLine(c, cx - 0.30 * s, cy + 0.02 * s, mx, my, w);
  StrokeLine(c, mx, my, cx + 0.32 * s, cy - 0.22 * s, w);
}

void Canvas::DrawImage(const Image& img, int x, int y) {
  if (img.W < 1 || img.H < 1 ||
      img.Pix.size() / 4 / static_cast<std::size_t>(img.W) < static_cast<std::size_t>(img.H)) {
    return;
  }
  // The canvas pixels the image lands on, within the clip.
  auto within = [](std::int64_t v, int limit) {
    return static_cast<int>(std::clamp<std::int64_t>(v, 0, limit));
  };
  PixelRange range{within(x, w_), within(std::int64_t{x} + img.W, w_), within(y, h_),
                   within(std::int64_t{y} + img.H, h_)};
  if (range.Empty() || (clip_ && !CanvasAccess::ClipRange(*this, range))) return;
  for (int py = range.y0; py < range.y1; ++py) {
    const std::uint8_t* src =
        img.Pix.data() + ((std::int64_t{py} - y) * img.W + (std::int64_t{range.x0} - x)) * 4;
    std::uint8_t* dst = CanvasAccess::Row(*this, py) + 4 * range.x0;
    for (int px = range.x0; px < range.x1; ++px, src += 4, dst += 4) {
      if (src[3] != 0) BlendPixel(dst, Color{src[0], src[1], src[2], 255}, src[3] / 255.0);
    }
  }
}

// ---- Resampling ----

Image Scale(const Image& img, int w, int h) {
  Image out;
  if (w < 1 || h < 1 || std::int64_t{w} * h > kMaxScalePixels) return out;
  out.W = w;
  out.H = h;
  out.Pix.assign(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4, 0);
  const int sw = img.W, sh = img.H;
  if (sw < 1 || sh < 1 ||
      img.Pix.size() / 4 / static_cast<std::size_t>(sw) < static_cast<std::size_t>(sh)) {
    return out;
  }

  // Premultiplied values in 0..255: the 16-bit premultiplied channel divided by 257.
  std::vector<double> pre(static_cast<std::size_t>(sw) * static_cast<std::size_t>(sh) * 4);
  for (std::size_t i = 0; i < pre.size(); i += 4) {
    const std::uint32_t a = img.Pix[i + 3];
    for (int k = 0; k < 3; ++k) pre[i + k] = (img.Pix[i + k] * 257u * a / 255u) / 257.0;
    pre[i + 3] = a;
  }
  auto at = [&](int i, int j) { return &pre[(static_cast<std::size_t>(j) * sw + i) * 4]; };

  const double sx = static_cast<double>(sw) / w, sy = static_cast<double>(sh) / h;
  const bool enlarge = sx <= 1 && sy <= 1;
  std::uint8_t* dst = out.Pix.data();
  for (int y = 0; y < h; ++y) {
    const double y0 = y * sy, y1 = (y + 1) * sy;
    for (int x = 0; x < w; ++x, dst += 4) {
      const double x0 = x * sx, x1 = (x + 1) * sx;
      double sum[4] = {0, 0, 0, 0};
      double weights = 0;
      auto add = [&](int i, int j, double wt) {
        const double* p = at(i, j);
        for (int k = 0; k < 4; ++k) sum[k] += p[k] * wt;
        weights += wt;
      };
      if (enlarge) {
        const double fx = (x0 + x1) / 2 - 0.5, fy = (y0 + y1) / 2 - 0.5;
        const double ix = std::floor(fx), iy = std::floor(fy);
        const double u = fx - ix, v = fy - iy;
        // fx and fy lie within [-0.5, size - 0.5]: the conversions are in range.
        const int i0 = std::clamp(static_cast<int>(ix), 0, sw - 1);
        const int i1 = std::clamp(static_cast<int>(ix) + 1, 0, sw - 1);
        const int j0 = std::clamp(static_cast<int>(iy), 0, sh - 1);
        const int j1 = std::clamp(static_cast<int>(iy) + 1, 0, sh - 1);
        add(i0, j0, (1 - u) * (1 - v));
        add(i1, j0, u * (1 - v));
        add(i0, j1, (1 - u) * v);
        add(i1, j1, u * v);
      } else {
        const int jEnd = static_cast<int>(std::min<double>(std::ceil(y1), sh));
        const int iEnd = static_cast<int>(std::min<double>(std::ceil(x1), sw));
        for (int j = static_cast<int>(y0); j < jEnd; ++j) {
          const double wy = std::min(y1, j + 1.0) - std::max(y0, double(j));
          for (int i = static_cast<int>(x0); i < iEnd; ++i) {
            add(i, j, (std::min(x1, i + 1.0) - std::max(x0, double(i))) * wy);
          }
        }
      }
      if (weights == 0 || !(sum[3] > 0)) continue;
      const double alpha = sum[3] / weights;
      auto byte = [](double v) { return static_cast<std::uint8_t>(std::min(255.0, v + 0.5)); };
      for (int k = 0; k < 3; ++k) dst[k] = byte(sum[k] / weights * 255 / alpha);
      dst[3] = byte(alpha);
    }
  }
  return out;
}

}  // namespace vls::winui
