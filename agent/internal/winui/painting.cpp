// The double-buffered paint of the Kit: the software canvas first, GDI text over it on a memory
// bitmap, then one copy to the screen, so a window never flickers.
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {

void Kit::Paint(platform::Hwnd hwnd, Color background, const CanvasFn& canvas_fn,
                const TextFn& text_fn) {
  platform::PaintStruct ps;
  // BeginPaint also validates the update region, without which WM_PAINT would keep coming; it must
  // be paired with EndPaint, so render's early returns come back here.
  const platform::Hdc dc = ui_.BeginPaint(hwnd, ps);
  const platform::WinRect client = ui_.GetClientRect(hwnd);
  render(dc, 0, 0, client.Width(), client.Height(), background, canvas_fn, text_fn);
  ui_.EndPaint(hwnd, ps);
}

void Kit::render(platform::Hdc dc, int x, int y, int w, int h, Color background,
                 const CanvasFn& canvas_fn, const TextFn& text_fn) {
  // An empty area, such as a client height of 0, ends here before either callback runs.
  if (w < 1 || h < 1) return;
  Canvas canvas = NewCanvas(w, h);
  // The alpha is forced to 255, so a translucent background colour still gives an opaque base.
  canvas.Fill(WithAlpha(background, 255));
  if (canvas_fn) canvas_fn(canvas);

  const platform::Hdc mem = gdi_.CreateCompatibleDC(dc);
  if (mem == platform::Hdc{}) return;
  const platform::Hbitmap bitmap = gdi_.CreateCompatibleBitmap(dc, w, h);
  if (bitmap == platform::Hbitmap{}) {
    (void)gdi_.DeleteDC(mem);
    return;
  }
  // GDI does not delete a bitmap while it is selected into a DC, so the previous one is kept and
  // put back before the deletes.
  const platform::Hbitmap previous = gdi_.SelectBitmap(mem, bitmap);
  // The canvas covers the whole bitmap, so it has to come before the text, which it would
  // otherwise overwrite.
  blit(mem, canvas);
  if (text_fn) {
    gdi_.SetBkMode(mem, platform::kTransparent);
    text_fn(mem);
  }
  (void)gdi_.BitBlt(dc, x, y, w, h, mem, 0, 0, platform::kSrcCopy);
  gdi_.SelectBitmap(mem, previous);
  (void)gdi_.DeleteBitmap(bitmap);
  (void)gdi_.DeleteDC(mem);
}

void Kit::blit(platform::Hdc mem, const Canvas& canvas) {
  const platform::BitmapInfoHeader info{
      .Size = sizeof(platform::BitmapInfoHeader),
      .Width = canvas.W(),
      .Height = -canvas.H(),  // rows top-down
      .Planes = 1,
      .BitCount = 32,
      .Compression = platform::kBiRgb,
  };
  const auto w = static_cast<std::uint32_t>(canvas.W());
  const auto h = static_cast<std::uint32_t>(canvas.H());
  gdi_.SetDIBitsToDevice(mem, 0, 0, w, h, 0, 0, 0, h, canvas.Pix().data(), info,
                         platform::kDibRgbColors);
}

}  // namespace vls::winui
