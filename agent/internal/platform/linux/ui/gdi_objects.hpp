// The objects behind the X11 backend's GDI handles: bitmaps, brushes, fonts and DCs, with the
// state a DC has on Windows. Used under the object table's lock only.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "agent/internal/platform/linux/ui/clip_region.hpp"
#include "agent/internal/platform/linux/ui/surface.hpp"
#include "agent/internal/platform/linux/ui/text_font.hpp"
#include "agent/internal/platform/linux/ui/window_backing.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

struct Bitmap {
  Surface pixels;
  bool selected = false;  // in a memory DC (a bitmap is in one DC at most)
};

// What SaveDC keeps and RestoreDC brings back: colours, mode, font, clip, brush and pen.
struct DcState {
  std::uint32_t text_color = 0x000000;
  std::uint32_t bk_color = 0xFFFFFF;
  int bk_mode = kOpaque;
  Hfont font{};  // the stock font while none is selected
  std::shared_ptr<TextFont> font_object;
  std::optional<ClipRegion> clip;  // none: the whole target
  Hbrush brush{};                  // none: the stock white brush
  Hpen pen{};                      // none: the stock black pen
};

enum class DcKind { kMemory, kWindow, kScreen };

struct Dc {
  DcKind kind = DcKind::kMemory;
  DcState state;
  std::vector<DcState> saved;
  // A memory DC draws into its selected bitmap, or into its own 1 x 1 one (the stock bitmap of
  // Windows) while none is selected; the screen DC into such a pixel too.
  Hbitmap bitmap{};
  std::shared_ptr<Bitmap> selected;
  Surface own_pixel{1, 1};
  // A window DC: the window, its client size, the region it may draw in and what it drew
  // there until it ends.
  xcb_window_t window = 0;
  std::int32_t width = 0;
  std::int32_t height = 0;
  ClipRegion window_clip;
  std::optional<WindowBacking> backing;

  Surface* Pixels() {
    if (kind == DcKind::kWindow) return nullptr;
    return selected ? &selected->pixels : &own_pixel;
  }
};

}  // namespace vls::platform
