// The pixels of the icons the X11 backend hands out, shared by the window system (which makes
// them: LoadIconSized, DestroyIcon) and GDI (which draws them: DrawIconEx). Any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// Straight-alpha RGBA, rows top-down without padding.
struct IconImage {
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

// `image` scaled to w x h by averaging the source pixels each target pixel covers (weighted by
// alpha, so transparent pixels lend no colour).
IconImage ScaleIcon(const IconImage& image, std::int32_t w, std::int32_t h);

// A new handle for `image` (never reused), its pixels, and its end.
Hicon AddIconImage(IconImage image);
std::optional<IconImage> FindIconImage(Hicon icon);
bool RemoveIconImage(Hicon icon);

}  // namespace vls::platform
