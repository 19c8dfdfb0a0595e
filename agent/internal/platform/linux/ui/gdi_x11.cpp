/*
 * Carries out GDI calls on surfaces in memory and on X11 windows, with every made object kept in
 * one handle table under one mutex. Most drawing methods look up their handles, bound the
 * coordinates and hand a callback to Draw, which picks the pixels and the clip by the kind of DC.
 * Memory and screen DCs change their surface at once. A window DC gathers drawings in its backing
 * until EndWindowDc puts them on the window, except that BitBlt goes straight there while nothing
 * is gathered.
 */
#include "agent/internal/platform/linux/ui/gdi_x11.hpp"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>
#include <variant>

#include "agent/internal/platform/linux/ui/gdi_objects.hpp"
#include "agent/internal/platform/linux/ui/icon_images.hpp"
#include "agent/internal/platform/linux/ui/shape_masks.hpp"
#include "agent/internal/platform/linux/ui/text_layout.hpp"
#include "agent/internal/platform/linux/ui/window_images.hpp"

namespace vls::platform {
namespace {

// The stock objects a DC starts with; made handles count from kFirstHandle.
constexpr std::uintptr_t kStockFont = 0x10;
// Has no entry in the object table: SelectBitmap and DeleteBitmap compare against this value, and
// a DC holding it draws on its own pixel.
constexpr std::uintptr_t kStockBitmap = 0x11;
// The four brush and pen values must stay consecutive, since IsStock tests the range from this one
// to kStockNullPen.
constexpr std::uintptr_t kStockWhiteBrush = 0x12;
constexpr std::uintptr_t kStockNullBrush = 0x13;
constexpr std::uintptr_t kStockBlackPen = 0x14;
constexpr std::uintptr_t kStockNullPen = 0x15;
// Above all stock values, so a counted handle cannot collide with one.
constexpr std::uintptr_t kFirstHandle = 0x100;

// The font of a DC where none was selected: the default GUI face at 8 points (96 DPI).
const FontRequest kStockFontRequest{.Height = -11, .Face = ""};

// A bitmap no larger than this many bytes (a window of 16k x 16k pixels).
constexpr std::int64_t kMaxBitmapBytes = std::int64_t{1} << 30;

// IntersectClipRect's answers.
constexpr int kRegionError = 0;
constexpr int kNullRegion = 1;
constexpr int kSimpleRegion = 2;
constexpr int kComplexRegion = 3;

// A DC refers to its brush by handle only, so this value is looked up again for each shape drawn.
struct Brush {
  std::uint32_t colorref = 0;
  bool hollow = false;  // the null brush: fills nothing
};

// The stock pens only: one pixel of black, or none.
struct Pen {
  bool null = false;
};

struct FontObject {
  std::shared_ptr<TextFont> text;
};

using Object = std::variant<std::shared_ptr<Dc>, std::shared_ptr<Bitmap>, Brush, FontObject, Pen>;

// Coordinates are kept within ±2^28, far beyond any surface, so that adding two never overflows.
constexpr std::int64_t kCoordinateLimit = std::int64_t{1} << 28;

// Takes 64 bits so that callers can add a position and a size before clamping: 300,000,000 comes
// back as 268,435,456.
std::int32_t Bounded(std::int64_t v) {
  return static_cast<std::int32_t>(std::clamp(v, -kCoordinateLimit, kCoordinateLimit));
}
WinRect Bounded(std::int64_t left, std::int64_t top, std::int64_t right, std::int64_t bottom) {
  return {Bounded(left), Bounded(top), Bounded(right), Bounded(bottom)};
}
WinRect Bounded(const WinRect& r) { return Bounded(r.Left, r.Top, r.Right, r.Bottom); }

// Whether a drawing sets every pixel of its area, so that what was there does not matter.
enum class PaintsAll { kNo, kYes };

// Whether `src` read from (src_x, src_y) has a pixel for each of `dst`, so that copying it
// sets them all.
PaintsAll CopyPaintsAll(const PixelSource& src, std::int32_t src_x, std::int32_t src_y,
                        const WinRect& dst) {
  // With a source 100 wide and src_x 10, a target 90 wide is covered (10 + 90 = 100), while one of
  // 91 is not and needs the old pixels beneath. The sums are made in 64 bits so they cannot wrap.
  const bool all = src_x >= 0 && src_y >= 0 && std::int64_t{src_x} + dst.Width() <= src.width &&
                   std::int64_t{src_y} + dst.Height() <= src.height;
  return all ? PaintsAll::kYes : PaintsAll::kNo;
}

// Pixels to draw on: a surface, where the DC's (x, y) is the surface's (x - dx, y - dy), and
// the rectangles of the surface the drawing may touch.
struct Canvas {
  // For a window DC the surface starts at the corner of the backing's bounds: with dx 50 and dy
  // 20, the DC's point (60, 25) is the surface's (10, 5). The clip is already in surface
  // coordinates, so it must not go through Local again.
  Surface* pixels;
  std::int32_t dx = 0;
  std::int32_t dy = 0;
  std::vector<WinRect> clip;

  WinRect Local(const WinRect& r) const { return Offset(r, -dx, -dy); }
};

class GdiX11Impl final : public GdiX11 {
 public:
  explicit GdiX11Impl(Options options) : options_(std::move(options)) {
    // Stock brushes and pens are ordinary table entries, so selecting and filling with them needs
    // no special case. The stock font and bitmap are handled by value instead.
    objects_.emplace(kStockWhiteBrush, Brush{0xFFFFFF});
    objects_.emplace(kStockNullBrush, Brush{0, true});
    objects_.emplace(kStockBlackPen, Pen{false});
    objects_.emplace(kStockNullPen, Pen{true});
  }

  bool HasGradientFill() override { return true; }

  Hdc CreateCompatibleDC(Hdc dc) override {
    std::lock_guard lock(mu_);
    // A null DC is accepted. Any other must exist, although nothing is taken from it.
    if (dc != Hdc{} && !FindDc(dc)) return Hdc{};
    auto memory = std::make_shared<Dc>();
    memory->bitmap = Hbitmap{kStockBitmap};
    return Hdc{Add(std::move(memory))};
  }

  bool DeleteDC(Hdc dc) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    // Window and screen DCs are refused here; they end through EndWindowDc, which also delivers
    // what a window DC gathered.
    if (!d || d->kind != DcKind::kMemory) return false;
    // Without this the bitmap would count as selected for good, and could be neither deleted nor
    // put in another DC.
    if (d->selected) d->selected->selected = false;
    objects_.erase(static_cast<std::uintptr_t>(dc));
    return true;
  }

  Hbitmap CreateCompatibleBitmap(Hdc dc, std::int32_t w, std::int32_t h) override {
    std::lock_guard lock(mu_);
    if (dc != Hdc{} && !FindDc(dc)) return Hbitmap{};
    if (w <= 0 || h <= 0 || std::int64_t{w} * h * 4 > kMaxBitmapBytes) return Hbitmap{};
    auto bitmap = std::make_shared<Bitmap>();
    bitmap->pixels = Surface(w, h);
    return Hbitmap{Add(std::move(bitmap))};
  }

  int GetDeviceCaps(Hdc dc, int index) override {
    {
      // The lock ends with this block, so the caller's dpi callback does not run under it.
      std::lock_guard lock(mu_);
      if (!FindDc(dc)) return 0;
    }
    if (index != kLogPixelsX && index != kLogPixelsY) return 0;
    return Dpi();
  }

  Hbitmap SelectBitmap(Hdc dc, Hbitmap b) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d || d->kind != DcKind::kMemory) return Hbitmap{};
    std::shared_ptr<Bitmap> bitmap;
    if (static_cast<std::uintptr_t>(b) != kStockBitmap) {
      bitmap = Find<std::shared_ptr<Bitmap>>(static_cast<std::uintptr_t>(b));
      if (!bitmap) return Hbitmap{};
      // Must come before the next test, which would take the bitmap's own flag for a selection in
      // another DC.
      if (bitmap == d->selected) return b;
      if (bitmap->selected) return Hbitmap{};  // in another DC
    }
    const Hbitmap previous = d->bitmap;
    // The old bitmap is released before the new one is marked. For the stock bitmap the new
    // pointer is null, which makes Pixels() return the DC's own pixel.
    if (d->selected) d->selected->selected = false;
    d->selected = bitmap;
    if (bitmap) bitmap->selected = true;
    d->bitmap = b;
    return previous;
  }

  Hfont SelectFont(Hdc dc, Hfont f) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return Hfont{};
    std::shared_ptr<TextFont> text;
    if (static_cast<std::uintptr_t>(f) != kStockFont) {
      const FontObject* font = FindValue<FontObject>(static_cast<std::uintptr_t>(f));
      if (!font) return Hfont{};
      text = font->text;
    }
    // A DC that never had a font selected holds a null handle, reported as the stock font so that
    // the caller can select the answer back later.
    const Hfont previous = d->state.font == Hfont{} ? Hfont{kStockFont} : d->state.font;
    d->state.font = f;
    // Null for the stock font, which is what tells FontOf to use the shared stock one.
    d->state.font_object = std::move(text);
    return previous;
  }

  bool DeleteBitmap(Hbitmap b) override {
    std::lock_guard lock(mu_);
    if (static_cast<std::uintptr_t>(b) == kStockBitmap) return true;
    const auto bitmap = Find<std::shared_ptr<Bitmap>>(static_cast<std::uintptr_t>(b));
    // A selected bitmap has to be taken out of its DC first, by selecting another or deleting the
    // DC.
    if (!bitmap || bitmap->selected) return false;
    objects_.erase(static_cast<std::uintptr_t>(b));
    return true;
  }

  bool DeleteFont(Hfont f) override {
    std::lock_guard lock(mu_);
    if (static_cast<std::uintptr_t>(f) == kStockFont) return true;
    if (!FindValue<FontObject>(static_cast<std::uintptr_t>(f))) return false;
    // A DC still holding it keeps drawing with it: the font object is shared.
    objects_.erase(static_cast<std::uintptr_t>(f));
    return true;
  }

  bool DeleteBrush(Hbrush b) override {
    std::lock_guard lock(mu_);
    if (IsStock(static_cast<std::uintptr_t>(b))) return true;
    if (!FindValue<Brush>(static_cast<std::uintptr_t>(b))) return false;
    // Unlike a font, a brush is not kept alive by a DC that has it selected: DrawShape then finds
    // no brush and leaves out the fill.
    objects_.erase(static_cast<std::uintptr_t>(b));
    return true;
  }

  int SetDIBitsToDevice(Hdc dc, std::int32_t x, std::int32_t y, std::uint32_t w, std::uint32_t h,
                        std::int32_t src_x, std::int32_t src_y, std::uint32_t start_scan,
                        std::uint32_t lines, const void* bits, const BitmapInfoHeader& info,
                        std::uint32_t usage) override {
    // Only the pictures the drawing kit makes: top-down, 32 bits, no compression.
    if (bits == nullptr || info.Size < sizeof(BitmapInfoHeader) || info.Width <= 0 ||
        info.Height >= 0 || info.Height == std::numeric_limits<std::int32_t>::min() ||
        info.Planes != 1 || info.BitCount != 32 || info.Compression != kBiRgb ||
        usage != kDibRgbColors) {
      return 0;
    }
    // A negative height marks top-down rows, so -32 means 32 of them. The smallest 32-bit value
    // was refused above because it has no positive counterpart.
    const std::uint32_t rows = static_cast<std::uint32_t>(-info.Height);
    if (start_scan >= rows || lines == 0 || w > INT32_MAX || h > INT32_MAX) return 0;
    // Starting at row 90 of 100, a request for 20 lines is cut to 10. The test above keeps the
    // subtraction from wrapping.
    lines = std::min(lines, rows - start_scan);
    // `bits` starts at row start_scan of the picture, not at row 0, so the source is only `lines`
    // rows high.
    const PixelSource source{static_cast<const std::uint8_t*>(bits),
                             static_cast<std::size_t>(info.Width) * 4, info.Width,
                             static_cast<std::int32_t>(lines)};
    const WinRect target = Bounded(x, y, std::int64_t{x} + w, std::int64_t{y} + h);
    src_x = Bounded(src_x);
    src_y = Bounded(src_y);
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return 0;
    // Moves src_y from picture rows to rows of the buffer: with src_y 5 and start_scan 3, reading
    // begins at the buffer's row 2.
    const std::int32_t from_y = src_y - static_cast<std::int32_t>(start_scan);
    Draw(
        *d, target,
        [&](Canvas& c) { c.pixels->Copy(source, src_x, from_y, c.Local(target), c.clip); },
        CopyPaintsAll(source, src_x, from_y, target));
    // Counts the scan lines accepted, even when clipping left few or none of them visible.
    return static_cast<int>(lines);
  }

  bool BitBlt(Hdc dst, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, Hdc src,
              std::int32_t src_x, std::int32_t src_y, std::uint32_t rop) override {
    if (rop != kSrcCopy || w < 0 || h < 0) return false;
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> to = FindDc(dst);
    const std::shared_ptr<Dc> from = FindDc(src);
    // A window DC cannot be a source: Pixels() is null for it, and the next line dereferences the
    // result.
    if (!to || !from || from->kind == DcKind::kWindow) return false;
    const PixelSource source = from->Pixels()->AsSource();
    const WinRect target = Bounded(x, y, std::int64_t{x} + w, std::int64_t{y} + h);
    src_x = Bounded(src_x);
    src_y = Bounded(src_y);
    if (to->kind == DcKind::kWindow && !to->backing->Made()) {
      // Straight from the source: one image transfer, the server applying the clip, on the
      // screen when the call returns as on Windows. Once drawings wait in memory, a copy joins
      // them so that it lands above them.
      const std::vector<WinRect> clip = WindowDrawable(*to);
      // The source area takes its size from the bounded target, so both sides of the transfer
      // agree.
      const WinRect area{src_x, src_y, src_x + target.Width(), src_y + target.Height()};
      // A failed transfer is reported here, whereas the path through Draw below answers true
      // regardless.
      return images_->Put(to->window, source, area, target.Left, target.Top, clip) &&
             images_->Shown();
    }
    Draw(
        *to, target,
        [&](Canvas& c) { c.pixels->Copy(source, src_x, src_y, c.Local(target), c.clip); },
        CopyPaintsAll(source, src_x, src_y, target));
    return true;
  }

  Hbrush CreateSolidBrush(std::uint32_t colorref) override {
    std::lock_guard lock(mu_);
    // Keeps the 24 colour bits and drops the top byte.
    return Hbrush{Add(Brush{colorref & 0xFFFFFF})};
  }

  Hbrush GetStockBrush(int index) override {
    if (index == kWhiteBrush) return Hbrush{kStockWhiteBrush};
    if (index == kNullBrush) return Hbrush{kStockNullBrush};
    return Hbrush{};
  }

  Hpen GetStockPen(int index) override {
    if (index == kBlackPen) return Hpen{kStockBlackPen};
    if (index == kNullPen) return Hpen{kStockNullPen};
    return Hpen{};
  }

  Hbrush SelectBrush(Hdc dc, Hbrush b) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    // A null or unknown handle leaves the selection as it was; stock brushes pass because they are
    // in the table.
    if (!d || !FindValue<Brush>(static_cast<std::uintptr_t>(b))) return Hbrush{};
    const Hbrush previous = d->state.brush == Hbrush{} ? Hbrush{kStockWhiteBrush} : d->state.brush;
    d->state.brush = b;
    return previous;
  }

  Hpen SelectPen(Hdc dc, Hpen p) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d || !FindValue<Pen>(static_cast<std::uintptr_t>(p))) return Hpen{};
    const Hpen previous = d->state.pen == Hpen{} ? Hpen{kStockBlackPen} : d->state.pen;
    d->state.pen = p;
    return previous;
  }

  bool Ellipse(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
               std::int32_t bottom) override {
    // The -1 corners ask DrawShape for an ellipse. RoundRect clamps its corners to 0 or more so
    // that a negative size cannot be taken for that request.
    return DrawShape(dc, Bounded(left, top, right, bottom), -1, -1);
  }

  bool RoundRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                 std::int32_t bottom, std::int32_t corner_w, std::int32_t corner_h) override {
    return DrawShape(dc, Bounded(left, top, right, bottom), std::max(corner_w, 0),
                     std::max(corner_h, 0));
  }

  bool DrawIconEx(Hdc dc, std::int32_t x, std::int32_t y, Hicon icon, std::int32_t w,
                  std::int32_t h, std::uint32_t flags) override {
    // Every bit of kDiNormal must be set, so drawing only the mask or only the image is refused.
    if ((flags & kDiNormal) != kDiNormal) return false;
    // Finding and scaling the image come before the lock, so other callers need not wait for them.
    std::optional<IconImage> image = FindIconImage(icon);
    if (!image) return false;
    // 0 stands for the icon's own size, as on Windows without DI_DEFAULTSIZE.
    if (w <= 0) w = image->width;
    if (h <= 0) h = image->height;
    if (std::int64_t{w} * h * 4 > kMaxBitmapBytes) return false;
    if (w != image->width || h != image->height) image = ScaleIcon(*image, w, h);
    const WinRect area = Bounded(x, y, std::int64_t{x} + w, std::int64_t{y} + h);
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return false;
    // Leaves paints_all at kNo, because blending needs what is already beneath the icon.
    Draw(*d, area, [&](Canvas& c) {
      c.pixels->BlendImage(image->rgba.data(), w, h, area.Left - c.dx, area.Top - c.dy, c.clip);
    });
    return true;
  }

  int FillRect(Hdc dc, const WinRect& rect, Hbrush b) override {
    const WinRect r = Bounded(rect);
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    const Brush* brush = FindValue<Brush>(static_cast<std::uintptr_t>(b));
    if (!d || !brush) return 0;
    // A hollow brush succeeds without drawing, unlike an unknown one, which answers 0.
    if (brush->hollow) return 1;
    const std::uint32_t colour = brush->colorref;
    Draw(
        *d, r, [&](Canvas& c) { c.pixels->Fill(c.Local(r), colour, c.clip); }, PaintsAll::kYes);
    return 1;
  }

  bool GradientFill(Hdc dc, std::span<const TriVertex> vertices,
                    std::span<const GradientRect> rects, std::uint32_t mode) override {
    if (mode != kGradientFillRectH && mode != kGradientFillRectV) return false;
    // All indices are checked before the first rectangle is drawn, so a bad one fails the call
    // with nothing changed.
    for (const GradientRect& g : rects) {
      if (g.UpperLeft >= vertices.size() || g.LowerRight >= vertices.size()) return false;
    }
    const bool vertical = mode == kGradientFillRectV;
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return false;
    for (const GradientRect& g : rects) {
      TriVertex from = vertices[g.UpperLeft], to = vertices[g.LowerRight];
      // The colours run from the left (top) edge whichever corner was given first.
      if (vertical ? from.Y > to.Y : from.X > to.X) std::swap(from, to);
      // The swap orders only the gradient's axis, so the box still needs a minimum and maximum on
      // both. For a horizontal run from (100, 0) to (0, 20), the swap gives (0, 20) and (100, 0),
      // and the top is still 0.
      const WinRect r = Bounded(std::min(from.X, to.X), std::min(from.Y, to.Y),
                                std::max(from.X, to.X), std::max(from.Y, to.Y));
      const auto gradient = [&](Canvas& c) {
        c.pixels->FillGradient(c.Local(r), from, to, vertical, c.clip);
      };
      Draw(*d, r, gradient, PaintsAll::kYes);
    }
    return true;
  }

  int SetBkMode(Hdc dc, int mode) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d || (mode != kTransparent && mode != kOpaque)) return 0;
    return std::exchange(d->state.bk_mode, mode);
  }

  std::uint32_t SetBkColor(Hdc dc, std::uint32_t colorref) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    // Cannot be mistaken for an earlier colour, since stored colours have their top byte cleared.
    if (!d) return kClrInvalid;
    return std::exchange(d->state.bk_color, colorref & 0xFFFFFF);
  }

  std::uint32_t SetTextColor(Hdc dc, std::uint32_t colorref) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return kClrInvalid;
    return std::exchange(d->state.text_color, colorref & 0xFFFFFF);
  }

  int SaveDC(Hdc dc) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return 0;
    // Levels count from 1: the size after the push is the number RestoreDC takes to come back to
    // this state. The selected bitmap is not part of the state and is not saved.
    d->saved.push_back(d->state);
    return static_cast<int>(d->saved.size());
  }

  bool RestoreDC(Hdc dc, int saved) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return false;
    const int count = static_cast<int>(d->saved.size());
    // A negative number counts back from the latest save.
    const int number = saved < 0 ? count + 1 + saved : saved;
    if (number < 1 || number > count) return false;
    d->state = d->saved[number - 1];
    // Drops the restored level and those saved after it: restoring 2 of 3 leaves only level 1.
    d->saved.resize(number - 1);
    return true;
  }

  int IntersectClipRect(Hdc dc, std::int32_t left, std::int32_t top, std::int32_t right,
                        std::int32_t bottom) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return kRegionError;
    const WinRect r{left, top, right, bottom};
    // No clip means the whole target, so the first rectangle becomes the clip itself. Later calls
    // can only narrow it, and RestoreDC is what brings a wider one back.
    if (d->state.clip) {
      d->state.clip->Intersect(r);
    } else {
      d->state.clip = ClipRegion(std::span<const WinRect>(&r, 1));
    }
    // The answer describes the DC's own clip alone; a window's region is applied only when
    // drawing.
    const std::size_t n = d->state.clip->Rects().size();
    return n == 0 ? kNullRegion : n == 1 ? kSimpleRegion : kComplexRegion;
  }

  Hfont CreateFont(const FontRequest& f) override {
    std::lock_guard lock(mu_);
    std::shared_ptr<TextFont> text = MakeFont(f);
    if (!text) return Hfont{};
    return Hfont{Add(FontObject{std::move(text)})};
  }

  bool GetTextMetrics(Hdc dc, TextMetric& m) override {
    // Asked before the lock, as in GetDeviceCaps, because it runs the caller's callback.
    const int dpi = Dpi();
    std::lock_guard lock(mu_);
    TextFont* font = FontOf(dc);
    if (!font) return false;
    m = font->Metrics(dpi);
    return true;
  }

  std::string GetTextFace(Hdc dc) override {
    std::lock_guard lock(mu_);
    TextFont* font = FontOf(dc);
    return font ? font->FaceName() : std::string();
  }

  int DrawText(Hdc dc, std::string_view text, WinRect& r, std::uint32_t format) override {
    std::lock_guard lock(mu_);
    TextFont* font = FontOf(dc);
    if (!font) return 0;
    // Cannot be null here, as FontOf has already found this DC under the same lock.
    const std::shared_ptr<Dc> d = FindDc(dc);
    const std::int32_t line_height = font->LineHeight();
    const WinRect within = Bounded(r);
    const TextLayout layout =
        LayOutText(text, within, format, line_height,
                   [&](std::string_view line) { return font->Measure(line); });
    // Measuring only: the left and top edges stay as given, and nothing is drawn.
    if ((format & kDtCalcRect) != 0) {
      r.Right = layout.box.Right;
      r.Bottom = layout.box.Bottom;
      return layout.height;
    }
    const DcState& state = d->state;
    Draw(*d, within, [&](Canvas& c) {
      for (const LaidOutLine& line : layout.lines) {
        const WinRect cell{line.x, line.y, line.x + line.width, line.y + line_height};
        // The background covers just the line's own cell, not the whole rectangle, and goes down
        // before the glyphs that sit on it.
        if (state.bk_mode == kOpaque) c.pixels->Fill(c.Local(cell), state.bk_color, c.clip);
        font->DrawLine(*c.pixels, line.x - c.dx, line.y - c.dy, line.text, state.text_color, c.clip,
                       line.underlined);
      }
    });
    return layout.height;
  }

  Hdc NewWindowDc(xcb_window_t window, std::int32_t width, std::int32_t height,
                  std::vector<WinRect> clip) override {
    // Asked before taking the lock: opening the display is the window system's business, under
    // its own lock.
    xcb_connection_t* connection = options_.connection ? options_.connection() : nullptr;
    std::lock_guard lock(mu_);
    if (!connection || xcb_connection_has_error(connection)) return Hdc{};
    // The image helper is tied to one connection, so it is made at first use and again when the
    // display has been reopened under another pointer.
    if (!images_ || connection != connection_) {
      connection_ = connection;
      images_ = std::make_unique<WindowImages>(connection);
    }
    auto dc = std::make_shared<Dc>();
    dc->kind = DcKind::kWindow;
    dc->window = window;
    dc->width = std::max(0, width);
    dc->height = std::max(0, height);
    const WinRect client{0, 0, dc->width, dc->height};
    // An empty list stands for the whole client area, not for nothing to draw on.
    if (clip.empty()) clip.push_back(client);
    dc->window_clip = ClipRegion(clip);
    dc->window_clip.Intersect(client);
    // Every window DC must have a backing, since BitBlt, Draw and EndWindowDc use it unchecked. It
    // is given the region only after that has been cut to the client area.
    dc->backing.emplace(window, dc->window_clip);
    return Hdc{Add(std::move(dc))};
  }

  Hdc NewScreenDc() override {
    std::lock_guard lock(mu_);
    auto dc = std::make_shared<Dc>();
    // Needs no display connection, because such a DC draws on its own pixel.
    dc->kind = DcKind::kScreen;
    return Hdc{Add(std::move(dc))};
  }

  void EndWindowDc(Hdc dc) override {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d || d->kind == DcKind::kMemory) return;
    // The handle stops working here, while the shared pointer in `d` keeps the DC alive for the
    // transfer below.
    objects_.erase(static_cast<std::uintptr_t>(dc));
    if (d->kind != DcKind::kWindow) return;
    // A window gone meanwhile refuses the pixels: nothing is left to draw on. What the DC drew
    // is on the screen when it ends (EndPaint, ReleaseDC), for any client to see.
    d->backing->Put(*images_);
    images_->Shown();
  }

  std::vector<std::uint8_t> BitmapBits(Hbitmap b, std::int32_t* width,
                                       std::int32_t* height) override {
    std::lock_guard lock(mu_);
    const auto bitmap = Find<std::shared_ptr<Bitmap>>(static_cast<std::uintptr_t>(b));
    if (!bitmap) return {};
    // The sizes are written only for a known bitmap; otherwise the caller's variables keep their
    // values.
    if (width) *width = bitmap->pixels.Width();
    if (height) *height = bitmap->pixels.Height();
    return bitmap->pixels.Bytes();
  }

 private:
  static bool IsStock(std::uintptr_t handle) {
    return handle >= kStockWhiteBrush && handle <= kStockNullPen;
  }

  // Ellipse (corners of -1: the ellipse of the box) and RoundRect: the DC's pen outlines the
  // box [left, right) x [top, bottom) and its brush fills within; without a pen the filled
  // shape is one pixel smaller on the right and bottom, as GDI's.
  bool DrawShape(Hdc dc, const WinRect& box, std::int32_t corner_w, std::int32_t corner_h) {
    std::lock_guard lock(mu_);
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return false;
    const Brush* brush = FindValue<Brush>(static_cast<std::uintptr_t>(
        d->state.brush == Hbrush{} ? Hbrush{kStockWhiteBrush} : d->state.brush));
    const Pen* pen = FindValue<Pen>(
        static_cast<std::uintptr_t>(d->state.pen == Hpen{} ? Hpen{kStockBlackPen} : d->state.pen));
    const bool outlined = pen && !pen->null;
    // A box 10 wide gives a shape 10 wide with a pen and 9 wide without.
    const std::int32_t w = box.Width() - (outlined ? 0 : 1);
    const std::int32_t h = box.Height() - (outlined ? 0 : 1);
    // Shapes with no area or too large for a mask count as drawn. The bounded box keeps the 64-bit
    // product from overflowing.
    if (w <= 0 || h <= 0 || std::int64_t{w} * h > kMaxBitmapBytes / 4) return true;
    const std::int32_t cw = corner_w < 0 ? w : corner_w;
    const std::int32_t ch = corner_h < 0 ? h : corner_h;
    const WinRect area{box.Left, box.Top, box.Left + w, box.Top + h};
    // The mask holds one byte for each pixel in rows of w, and blending it leaves the area outside
    // the shape as it was.
    auto blend = [&](const std::vector<std::uint8_t>& mask, std::uint32_t colour) {
      Draw(*d, area, [&](Canvas& c) {
        c.pixels->Blend(mask.data(), w, w, h, area.Left - c.dx, area.Top - c.dy, colour, c.clip);
      });
    };
    // Fill first, outline second: the other way round the fill would cover the inner edge of the
    // outline.
    if (brush && !brush->hollow) blend(RoundRectMask(w, h, cw, ch), brush->colorref);
    if (outlined) blend(OutlineMask(w, h, cw, ch), 0x000000);
    return true;
  }

  // Handles only count upwards and are not given out again, so a deleted one is not found instead
  // of reaching a newer object.
  std::uintptr_t Add(Object object) {
    const std::uintptr_t handle = next_handle_++;
    objects_.emplace(handle, std::move(object));
    return handle;
  }

  // Null both for an unknown handle and for one of another type, so a font handle passed as a
  // brush is simply not found. The pointer leads into the table: use it only under the lock and
  // before the entry is erased.
  template <typename T>
  const T* FindValue(std::uintptr_t handle) const {
    const auto it = objects_.find(handle);
    return it == objects_.end() ? nullptr : std::get_if<T>(&it->second);
  }
  template <typename T>
  T Find(std::uintptr_t handle) const {
    const T* found = FindValue<T>(handle);
    return found ? *found : T{};
  }
  std::shared_ptr<Dc> FindDc(Hdc dc) const {
    return Find<std::shared_ptr<Dc>>(static_cast<std::uintptr_t>(dc));
  }

  int Dpi() const { return options_.dpi ? options_.dpi() : 96; }

  std::shared_ptr<TextFont> MakeFont(const FontRequest& request) {
    // FreeType is opened for the first font. A failure leaves the library unset, so the next
    // request tries again.
    if (!library_) {
      auto library = OpenFreeType();
      if (!library) return nullptr;
      library_ = std::move(*library);
    }
    auto font = TextFont::Make(library_, request);
    return font ? std::shared_ptr<TextFont>(std::move(*font)) : nullptr;
  }

  // The DC's font, the stock one (made at first use) while none is selected.
  TextFont* FontOf(Hdc dc) {
    const std::shared_ptr<Dc> d = FindDc(dc);
    if (!d) return nullptr;
    if (d->state.font_object) return d->state.font_object.get();
    if (!stock_font_) stock_font_ = MakeFont(kStockFontRequest);
    return stock_font_.get();
  }

  // Where a window DC may draw: its window's region within the DC's own clip.
  std::vector<WinRect> WindowDrawable(const Dc& dc) const {
    // Works on a copy, so the DC's clip never narrows the stored window region.
    ClipRegion region = dc.window_clip;
    if (dc.state.clip) region.Intersect(*dc.state.clip);
    return region.Rects();
  }

  // Runs `draw` on pixels standing for `area` of the DC (coordinates of the DC), drawing only
  // within `area` and the DC's clip. A memory or screen DC's pixels are its own; a window's
  // are kept in memory until the DC ends, with the window's own pixels beneath unless the
  // drawing sets every pixel of `area` (PaintsAll::kYes).
  template <typename DrawFn>
  void Draw(Dc& dc, const WinRect& area, DrawFn draw, PaintsAll paints_all = PaintsAll::kNo) {
    if (dc.kind != DcKind::kWindow) {
      Surface* pixels = dc.Pixels();
      ClipRegion region(DrawableRects(dc.state.clip, pixels->Width(), pixels->Height()));
      region.Intersect(area);
      // No offset: the DC's coordinates are the surface's own. The callback runs even with an
      // empty clip, unlike for a window.
      Canvas c{pixels, 0, 0, region.Rects()};
      draw(c);
      return;
    }
    ClipRegion region(WindowDrawable(dc));
    region.Intersect(area);
    // Leaves before Prepare, so a drawing that is clipped away entirely does not touch the
    // backing.
    if (region.Empty()) return;
    Surface& pixels = dc.backing->Prepare(*images_, region, paints_all == PaintsAll::kYes);
    const WinRect& bounds = dc.backing->Bounds();
    // The backing's surface begins at its bounds, so the clip is moved from window to surface
    // coordinates before the callback sees it.
    Canvas c{&pixels, bounds.Left, bounds.Top, {}};
    for (const WinRect& r : region.Rects()) c.clip.push_back(c.Local(r));
    draw(c);
  }

  const Options options_;
  // Guards the members below and is not recursive: a method holding it must not call another that
  // locks. It is also held during transfers to the window.
  std::mutex mu_;
  // A map keeps its entries in place while others are added, so a pointer from FindValue stays
  // good until its own entry is erased.
  std::map<std::uintptr_t, Object> objects_;
  std::uintptr_t next_handle_ = kFirstHandle;
  FreeTypeLibrary library_;
  std::shared_ptr<TextFont> stock_font_;
  xcb_connection_t* connection_ = nullptr;
  std::unique_ptr<WindowImages> images_;
};

}  // namespace

std::shared_ptr<GdiX11> NewGdiX11(GdiX11::Options options) {
  return std::make_shared<GdiX11Impl>(std::move(options));
}

}  // namespace vls::platform
