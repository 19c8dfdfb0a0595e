/*
 * Answers cursor queries through Win32 and draws cursors into memory that the caller can read and
 * write directly. A canvas is a memory DC with a 32-bit DIB section selected into it: Pixels
 * exposes the section's bytes and DrawIcon lets GDI draw on the same bytes. Make must succeed
 * before either is used, which NewCursorCanvas ensures.
 */
#include "agent/internal/platform/windows/cursors_windows.hpp"

#include <windows.h>
// The method keeps its own name after windows.h.
#undef LoadCursor

namespace vls::platform {
namespace {

HICON IconOf(Hcursor cursor) {
  return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(cursor));
}

class WindowsCursorCanvas final : public CursorCanvas {
 public:
  ~WindowsCursorCanvas() override {
    if (dc_) {
      // A bitmap cannot be deleted while it is selected into a DC, so the DC's first bitmap goes
      // back in before the DC and then the section are deleted.
      if (replaced_) SelectObject(dc_, replaced_);
      DeleteDC(dc_);
    }
    if (bitmap_) DeleteObject(bitmap_);
  }

  // False when the DC or its DIB section cannot be made.
  bool Make() {
    dc_ = CreateCompatibleDC(nullptr);
    if (!dc_) return false;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = kCursorCanvasSize;
    info.bmiHeader.biHeight = -kCursorCanvasSize;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    // After a failure here the destructor frees whatever was already made.
    if (!bitmap_ || !bits) return false;
    replaced_ = SelectObject(dc_, bitmap_);
    bits_ = static_cast<std::uint8_t*>(bits);
    return true;
  }

  std::span<std::uint8_t> Pixels() override {
    // The span points into the DIB section and is valid only as long as the canvas lives.
    return {bits_, static_cast<size_t>(kCursorCanvasSize) * kCursorCanvasSize * 4};
  }
  bool DrawIcon(Hcursor cursor, std::int32_t x, std::int32_t y) override {
    // Zero width and height without DI_DEFAULTSIZE draw the cursor at its own size, unscaled.
    const bool drawn = DrawIconEx(dc_, x, y, IconOf(cursor), 0, 0, 0, nullptr, DI_NORMAL) != 0;
    // GDI may batch drawing calls; the flush finishes them before the caller reads the pixels
    // directly.
    GdiFlush();
    return drawn;
  }

 private:
  HDC dc_ = nullptr;
  HBITMAP bitmap_ = nullptr;
  HGDIOBJ replaced_ = nullptr;
  std::uint8_t* bits_ = nullptr;
};

class WindowsCursors final : public Cursors {
 public:
  bool GetCursorInfo(CursorInfo& out) override {
    CURSORINFO info{};
    info.cbSize = sizeof info;
    if (!::GetCursorInfo(&info)) return false;
    out = {(info.flags & CURSOR_SHOWING) != 0,
           Hcursor{reinterpret_cast<std::uintptr_t>(info.hCursor)},
           {info.ptScreenPos.x, info.ptScreenPos.y}};
    return true;
  }

  std::optional<CursorIconInfo> GetIconInfo(Hcursor cursor) override {
    ICONINFO icon{};
    if (!::GetIconInfo(IconOf(cursor), &icon)) return std::nullopt;
    CursorIconInfo out;
    out.hot_spot = {static_cast<std::int32_t>(icon.xHotspot),
                    static_cast<std::int32_t>(icon.yHotspot)};
    BITMAP bitmap{};
    // A colour cursor's size is that of its colour bitmap. Without one, the mask gives it: a 32 ×
    // 64 mask means a 32 × 32 cursor.
    if (icon.hbmColor && GetObjectW(icon.hbmColor, sizeof bitmap, &bitmap)) {
      out.width = bitmap.bmWidth;
      out.height = bitmap.bmHeight;
    } else if (icon.hbmMask && GetObjectW(icon.hbmMask, sizeof bitmap, &bitmap)) {
      // A monochrome cursor's mask holds the AND mask above the XOR mask.
      out.width = bitmap.bmWidth;
      out.height = bitmap.bmHeight / 2;
    }
    // GetIconInfo creates both bitmaps for the caller, so each call would leak GDI objects without
    // these deletes.
    if (icon.hbmColor) DeleteObject(icon.hbmColor);
    if (icon.hbmMask) DeleteObject(icon.hbmMask);
    return out;
  }

  Hcursor LoadCursor(std::uint16_t id) override {
    // A null instance selects the system's own cursors, which are shared and must not be
    // destroyed.
    return Hcursor{reinterpret_cast<std::uintptr_t>(LoadCursorW(nullptr, MAKEINTRESOURCEW(id)))};
  }

  std::unique_ptr<CursorCanvas> NewCursorCanvas() override {
    auto canvas = std::make_unique<WindowsCursorCanvas>();
    if (!canvas->Make()) return nullptr;
    return canvas;
  }
};

}  // namespace

std::shared_ptr<Cursors> NewWindowsCursors() { return std::make_shared<WindowsCursors>(); }

}  // namespace vls::platform
