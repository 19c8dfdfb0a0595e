// A font made by CreateFont, ready to measure and draw lines: the face fontconfig matched at
// the size asked (a negative height is the em size in pixels, a positive one the cell height),
// and, for each character that face lacks, the first face of the fallback order that has it.
// Text is shaped by HarfBuzz run by run, a run being characters drawn from the same face.
//
// Not thread-safe: the GDI object table serialises its users.
#pragma once

#include <hb.h>

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/linux/ui/font_matcher.hpp"
#include "agent/internal/platform/linux/ui/sized_face.hpp"
#include "agent/internal/platform/linux/ui/surface.hpp"
#include "base/result.hpp"

namespace vls::platform {

class TextFont {
 public:
  static base::Result<std::unique_ptr<TextFont>> Make(const FreeTypeLibrary& library,
                                                      const FontRequest& request);
  ~TextFont();
  TextFont(const TextFont&) = delete;
  TextFont& operator=(const TextFont&) = delete;

  // The family of the file matched (at most 63 UTF-16 units, as GetTextFace gives it).
  std::string FaceName() const;
  TextMetric Metrics(int dpi) const;
  // The distance between lines: ascent + descent (tmHeight).
  std::int32_t LineHeight() const;

  // The width of a line of text (UTF-8) in whole pixels: its advance, or where its ink ends when
  // a glyph reaches further.
  std::int32_t Measure(std::string_view text);
  // The pen's advance over a line of text, in whole pixels.
  std::int32_t Advance(std::string_view text);
  // A line of text with the top of its cell at (x, y), its glyphs' coverage blended in
  // `colorref`; the byte ranges `underlined` (and the whole line, for an underlined font) get a
  // line under them.
  void DrawLine(Surface& surface, std::int32_t x, std::int32_t y, std::string_view text,
                std::uint32_t colorref, std::span<const WinRect> clip,
                std::span<const std::pair<std::size_t, std::size_t>> underlined);

 private:
  struct PlacedGlyph {
    SizedFace* face;
    std::uint32_t id;
    std::int64_t x;  // 26.6 pixels from the line's start, offsets included
    std::int64_t y;  // 26.6 pixels up from the baseline
  };
  explicit TextFont(FontRequest request) : request_(std::move(request)) {}
  // The glyphs of a line, and its advance in 26.6 pixels.
  std::vector<PlacedGlyph> Shape(std::string_view text, std::int64_t* advance);
  SizedFace* FaceFor(char32_t code_point);

  FontRequest request_;
  FreeTypeLibrary library_;
  FontMatch match_;
  std::unique_ptr<SizedFace> primary_;
  // The faces characters were taken from, by file; null where one would not open.
  std::map<std::pair<std::string, int>, std::unique_ptr<SizedFace>> fallbacks_;
  // The face each character the primary face lacks is drawn from, once looked up.
  std::unordered_map<char32_t, SizedFace*> face_of_missing_;
  hb_buffer_t* buffer_ = nullptr;
};

}  // namespace vls::platform
