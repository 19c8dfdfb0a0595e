// One font file opened at one size: its FreeType face, the HarfBuzz font that shapes with it,
// its metrics in whole pixels and the grayscale bitmaps of its glyphs (light hinting), kept
// once rendered. Not thread-safe: the GDI object table serialises its users.
#pragma once

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "agent/internal/platform/linux/ui/font_matcher.hpp"
#include "base/result.hpp"

namespace vls::platform {

// A FreeType library, shared by the faces opened from it (it must outlive them).
using FreeTypeLibrary = std::shared_ptr<std::remove_pointer_t<FT_Library>>;
base::Result<FreeTypeLibrary> OpenFreeType();

// A glyph's coverage, one byte per pixel, placed relative to the pen on the baseline.
struct GlyphBitmap {
  std::int32_t left = 0;  // from the pen to the bitmap's first column
  std::int32_t top = 0;   // from the baseline up to the bitmap's first row
  std::int32_t width = 0;
  std::int32_t rows = 0;
  std::vector<std::uint8_t> coverage;
};

// The metrics of a face at its size, in pixels (rounded from the font's units).
struct FaceMetrics {
  std::int32_t ascent = 0;
  std::int32_t descent = 0;
  std::int32_t line_gap = 0;
  std::int32_t average_width = 0;
  std::int32_t max_width = 0;
  std::int32_t weight = 400;  // the OS/2 weight class
  bool italic = false;
  bool fixed_pitch = false;
  std::int32_t underline_offset = 0;  // below the baseline
  std::int32_t line_thickness = 1;
  std::int32_t strike_offset = 0;  // above the baseline
  char16_t first_char = 0;
  char16_t last_char = 0;
};

class SizedFace {
 public:
  // `em`: the em size in pixels; or, when `cell` is set, the cell height (ascent + descent).
  static base::Result<std::unique_ptr<SizedFace>> Open(const FreeTypeLibrary& library,
                                                       const FontFile& file, double size,
                                                       bool cell);
  ~SizedFace();
  SizedFace(const SizedFace&) = delete;
  SizedFace& operator=(const SizedFace&) = delete;

  const FontFile& File() const { return file_; }
  double Em() const { return em_; }
  const FaceMetrics& Metrics() const { return metrics_; }
  bool Has(char32_t code_point) const;
  hb_font_t* Shaper() const { return hb_font_; }
  // The bitmap of a glyph; an empty one when it cannot be rendered.
  const GlyphBitmap& Glyph(std::uint32_t glyph_id);

 private:
  SizedFace(FreeTypeLibrary library, FontFile file)
      : library_(std::move(library)), file_(std::move(file)) {}

  FreeTypeLibrary library_;
  FontFile file_;
  FT_Face face_ = nullptr;
  hb_font_t* hb_font_ = nullptr;
  double em_ = 0;
  FaceMetrics metrics_;
  std::unordered_map<std::uint32_t, GlyphBitmap> glyphs_;
};

}  // namespace vls::platform
