// Draws the mouse cursor into a captured image and takes it out again, for desktop duplication
// (whose images carry no cursor). The cursor is redrawn only when its shape, visibility or
// position changed; the pixels it covers are saved first, so that erasing puts back exactly
// what was under it. At most 256 × 256 pixels of a cursor are drawn.
//
// Thread safety: none; it belongs to the capture thread, with its duplication state.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "agent/internal/platform/cursors.hpp"

namespace vls::session {

class CursorCompositor {
 public:
  explicit CursorCompositor(std::shared_ptr<platform::Cursors> cursors)
      : cursors_(std::move(cursors)) {}

  // Brings the cursor in `image` (width × height pixels of 4 bytes, stride width × 4; its top-left
  // corner at (origin_x, origin_y) on the virtual desktop) up to date; whether the image changed.
  bool Draw(std::span<std::uint8_t> image, std::int32_t origin_x, std::int32_t origin_y,
            std::int32_t width, std::int32_t height);
  // Puts back the pixels under a drawn cursor; whether there was one.
  bool Erase(std::span<std::uint8_t> image, std::int32_t width);
  // The image was replaced by one without cursor: nothing is drawn in it any more.
  void ImageReplaced() { drawn_ = false; }
  bool Drawn() const { return drawn_; }

 private:
  struct Key {
    bool shown = false;
    platform::Hcursor cursor{};
    platform::WinPoint position;
    friend bool operator==(const Key&, const Key&) = default;
  };

  std::shared_ptr<platform::Cursors> cursors_;
  std::unique_ptr<platform::CursorCanvas> canvas_;
  std::vector<std::uint8_t> under_;  // the covered pixels, rows of w_ × 4 bytes
  std::int32_t x_ = 0, y_ = 0, w_ = 0, h_ = 0;
  bool drawn_ = false;
  Key last_;
};

}  // namespace vls::session
