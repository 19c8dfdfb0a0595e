// The cursor for tests: GetCursorInfo answers `info` (or fails), LoadCursor the handles of
// `system_cursors`, GetIconInfo the entries of `icons`. The canvas draws a cursor as a solid
// rectangle of its icon's size and `colour` (with its top-left corner at the drawing point), so
// tests see exactly which pixels it covered.
//
// Thread safety: none; tests set the fields between captures.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "agent/internal/platform/cursors.hpp"

namespace vls::platform {

class FakeCursors final : public Cursors {
 public:
  struct Icon {
    CursorIconInfo info;
    std::uint32_t colour = 0x00FF00FF;  // 0x00RRGGBB
  };
  CursorInfo info;
  bool info_fails = false;
  std::map<std::uint16_t, Hcursor> system_cursors;  // LoadCursor's answers; missing: none
  std::map<Hcursor, Icon> icons;                    // missing: GetIconInfo fails
  bool canvas_fails = false;
  int info_calls = 0;
  int loads = 0;
  int draws = 0;

  bool GetCursorInfo(CursorInfo& out) override {
    ++info_calls;
    if (info_fails) return false;
    out = info;
    return true;
  }
  std::optional<CursorIconInfo> GetIconInfo(Hcursor cursor) override {
    auto it = icons.find(cursor);
    if (it == icons.end()) return std::nullopt;
    return it->second.info;
  }
  Hcursor LoadCursor(std::uint16_t id) override {
    ++loads;
    auto it = system_cursors.find(id);
    return it == system_cursors.end() ? Hcursor{} : it->second;
  }
  std::unique_ptr<CursorCanvas> NewCursorCanvas() override {
    if (canvas_fails) return nullptr;
    return std::make_unique<Canvas>(*this);
  }

 private:
  class Canvas final : public CursorCanvas {
   public:
    explicit Canvas(FakeCursors& owner)
        : owner_(owner), pixels_(kCursorCanvasSize * kCursorCanvasSize * 4) {}
    std::span<std::uint8_t> Pixels() override { return pixels_; }
    bool DrawIcon(Hcursor cursor, std::int32_t x, std::int32_t y) override {
      ++owner_.draws;
      auto it = owner_.icons.find(cursor);
      const Icon icon = it == owner_.icons.end() ? Icon{} : it->second;
      for (std::int32_t row = std::max(y, 0);
           row < std::min(y + icon.info.height, kCursorCanvasSize); ++row) {
        for (std::int32_t col = std::max(x, 0);
             col < std::min(x + icon.info.width, kCursorCanvasSize); ++col) {
          std::memcpy(&pixels_[(static_cast<size_t>(row) * kCursorCanvasSize + col) * 4],
                      &icon.colour, 4);
        }
      }
      return true;
    }

   private:
    FakeCursors& owner_;
    std::vector<std::uint8_t> pixels_;
  };
};

}  // namespace vls::platform
