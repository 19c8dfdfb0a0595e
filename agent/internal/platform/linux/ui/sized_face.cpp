/*
 * Opens a font file with FreeType at one pixel size, converts its design units to whole-pixel
 * metrics and renders glyphs to coverage bytes on demand. Open does all the setup in order: face,
 * em size, metrics, then the HarfBuzz font, which takes its scale from the sized face. Glyph then
 * fills a cache that lives as long as the object. Each SizedFace shares ownership of the library,
 * so the library is still there when the face is released.
 */
#include "agent/internal/platform/linux/ui/sized_face.hpp"

#include FT_TRUETYPE_TABLES_H
#include <hb-ft.h>

#include <algorithm>
#include <cmath>

namespace vls::platform {
namespace {

// The largest em size accepted: glyph bitmaps beyond it would be larger than any window.
constexpr double kMaxEm = 2048;

// Shared by the shaper and by Glyph, so that advances and bitmaps come from the same hinting.
constexpr FT_Int32 kLoadFlags = FT_LOAD_DEFAULT | FT_LOAD_TARGET_LIGHT;

std::int32_t Pixels(double units, double em, double units_per_em) {
  return static_cast<std::int32_t>(std::lround(units * em / units_per_em));
}

}  // namespace

base::Result<FreeTypeLibrary> OpenFreeType() {
  FT_Library library = nullptr;
  if (FT_Init_FreeType(&library) != 0) return base::Fail(base::New("FreeType: cannot start"));
  return FreeTypeLibrary(library, [](FT_Library l) { FT_Done_FreeType(l); });
}

base::Result<std::unique_ptr<SizedFace>> SizedFace::Open(const FreeTypeLibrary& library,
                                                         const FontFile& file, double size,
                                                         bool cell) {
  // Owned from the start, so every early return below releases the face through the destructor.
  std::unique_ptr<SizedFace> sized(new SizedFace(library, file));
  if (FT_New_Face(library.get(), file.path.c_str(), file.index, &sized->face_) != 0) {
    sized->face_ = nullptr;
    return base::Fail(base::New("FreeType: cannot open " + file.path));
  }
  FT_Face face = sized->face_;
  // Every metric is divided by units_per_EM, so a font without it cannot be used.
  if (!FT_IS_SCALABLE(face) || face->units_per_EM == 0) {
    return base::Fail(base::New("FreeType: not a scalable font: " + file.path));
  }
  const double upem = face->units_per_EM;
  double em = size;
  // Scales the em so that ascent plus descent fill the cell: for a cell of 16 with 1000 units per
  // em, ascender 900 and descender -300, em = 16 * 1000 / 1200 = 13.33, giving an ascent of 12 and
  // a descent of 4.
  if (cell && face->ascender - face->descender > 0) {
    em = size * upem / (face->ascender - face->descender);
  }
  // Written as a negation so that a NaN is refused too.
  if (!(em > 0 && em <= kMaxEm)) return base::Fail(base::New("FreeType: unusable font size"));
  sized->em_ = em;
  // FreeType takes the size in 1/64 points; at 72 dpi a point is a pixel.
  if (FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64)), 72, 72) != 0) {
    return base::Fail(base::New("FreeType: cannot size " + file.path));
  }

  FaceMetrics& m = sized->metrics_;
  m.ascent = Pixels(face->ascender, em, upem);
  m.descent = Pixels(-face->descender, em, upem);
  m.line_gap = std::max(0, Pixels(face->height - (face->ascender - face->descender), em, upem));
  m.max_width = Pixels(face->max_advance_width, em, upem);
  m.italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  m.fixed_pitch = FT_IS_FIXED_WIDTH(face);
  m.underline_offset = std::max(1, Pixels(-face->underline_position, em, upem));
  m.line_thickness = std::max(1, Pixels(face->underline_thickness, em, upem));
  m.strike_offset = std::max(1, m.ascent / 3);
  m.average_width = m.max_width / 2;
  // A font without an OS/2 table keeps the estimates made above, and its weight comes from the
  // bold style flag.
  if (const auto* os2 = static_cast<const TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2))) {
    m.average_width = Pixels(os2->xAvgCharWidth, em, upem);
    m.weight = os2->usWeightClass;
    m.strike_offset = std::max(1, Pixels(os2->yStrikeoutPosition, em, upem));
    m.first_char = static_cast<char16_t>(os2->usFirstCharIndex);
    m.last_char = static_cast<char16_t>(os2->usLastCharIndex);
  } else if ((face->style_flags & FT_STYLE_FLAG_BOLD) != 0) {
    m.weight = 700;
  }

  // Holds its own reference to the face, so the destructor has to release both.
  sized->hb_font_ = hb_ft_font_create_referenced(face);
  hb_ft_font_set_load_flags(sized->hb_font_, kLoadFlags);
  return sized;
}

SizedFace::~SizedFace() {
  if (hb_font_) hb_font_destroy(hb_font_);
  if (face_) FT_Done_Face(face_);
}

bool SizedFace::Has(char32_t code_point) const { return FT_Get_Char_Index(face_, code_point) != 0; }

const GlyphBitmap& SizedFace::Glyph(std::uint32_t glyph_id) {
  // The entry is added before rendering, so a glyph that fails stays cached as empty and is not
  // tried again. References handed out survive later insertions, as unordered_map does not move
  // its elements.
  auto [it, added] = glyphs_.try_emplace(glyph_id);
  GlyphBitmap& glyph = it->second;
  if (!added) return glyph;
  if (FT_Load_Glyph(face_, glyph_id, kLoadFlags) != 0 ||
      FT_Render_Glyph(face_->glyph, FT_RENDER_MODE_NORMAL) != 0) {
    return glyph;
  }
  const FT_Bitmap& bitmap = face_->glyph->bitmap;
  if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.pixel_mode != FT_PIXEL_MODE_MONO) {
    return glyph;
  }
  glyph.left = face_->glyph->bitmap_left;
  glyph.top = face_->glyph->bitmap_top;
  glyph.width = static_cast<std::int32_t>(bitmap.width);
  glyph.rows = static_cast<std::int32_t>(bitmap.rows);
  glyph.coverage.resize(static_cast<std::size_t>(glyph.width) * glyph.rows);
  for (std::int32_t y = 0; y < glyph.rows; ++y) {
    // Rows are pitch bytes apart, which can be more than the width. In a mono bitmap the leftmost
    // pixel is the highest bit: x = 10 is bit 5 of byte 1.
    const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(bitmap.pitch) * y;
    for (std::int32_t x = 0; x < glyph.width; ++x) {
      const bool mono = bitmap.pixel_mode == FT_PIXEL_MODE_MONO;
      glyph.coverage[static_cast<std::size_t>(y) * glyph.width + x] =
          mono ? ((row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0) : row[x];
    }
  }
  return glyph;
}

}  // namespace vls::platform
