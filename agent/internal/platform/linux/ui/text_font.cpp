/*
 * Turns a font request into a primary face plus fallbacks, and uses them to measure and draw
 * single lines of text. Make picks and sizes the primary face. Shape splits the text into runs by
 * the face that FaceFor chooses, lets HarfBuzz place the glyphs of each run and returns them on
 * one pen line. Measure, Advance and DrawLine all start from Shape, so they agree on positions.
 * The HarfBuzz buffer, the fallback faces and their glyph bitmaps are kept between calls, so even
 * measuring changes the object's state.
 */
#include "agent/internal/platform/linux/ui/text_font.hpp"

#include <algorithm>
#include <cmath>

#include "base/utf16.hpp"
#include "base/utf8.hpp"

namespace vls::platform {
namespace {

// The em size of a font asked with height 0, in pixels.
constexpr double kDefaultEm = 12;
// Counted in UTF-16 units, not in bytes of the name.
constexpr std::size_t kMaxFaceUnits = 63;

// TEXTMETRIC's tmPitchAndFamily bits: a variable pitch (the bit's name says the opposite), an
// outline font, a TrueType font.
constexpr std::uint8_t kTmpfVariablePitch = 0x01;
constexpr std::uint8_t kTmpfVector = 0x02;
constexpr std::uint8_t kTmpfTrueType = 0x04;

// Rounds 1/64 pixels to whole ones, halves upwards: 95 gives 1, 96 gives 2 and -32 gives 0.
std::int32_t Round26(std::int64_t v) { return static_cast<std::int32_t>((v + 32) >> 6); }

}  // namespace

base::Result<std::unique_ptr<TextFont>> TextFont::Make(const FreeTypeLibrary& library,
                                                       const FontRequest& request) {
  auto match = FontMatch::Find(request.Face, request.Weight, request.Italic);
  if (!match) return base::Fail(match.error());
  // A positive height is the cell, ascent plus descent; a negative one is the em size without its
  // sign: -16 asks for an em of 16 pixels.
  const bool cell = request.Height > 0;
  const double size =
      request.Height == 0 ? kDefaultEm : std::abs(static_cast<double>(request.Height));
  auto primary = SizedFace::Open(library, match->Primary(), size, cell);
  if (!primary) return base::Fail(primary.error());

  std::unique_ptr<TextFont> font(new TextFont(request));
  font->library_ = library;
  font->match_ = std::move(*match);
  font->primary_ = std::move(*primary);
  font->buffer_ = hb_buffer_create();
  return font;
}

TextFont::~TextFont() {
  if (buffer_) hb_buffer_destroy(buffer_);
}

std::string TextFont::FaceName() const {
  const std::u16string units = base::EncodeUTF16(primary_->File().family);
  if (units.size() <= kMaxFaceUnits) return primary_->File().family;
  std::size_t cut = kMaxFaceUnits;
  // If the last unit kept is a high surrogate, its low half lies past the cut, so 62 units are
  // kept instead of 63.
  if (cut > 0 && units[cut - 1] >= 0xD800 && units[cut - 1] < 0xDC00) --cut;  // half a pair
  return base::DecodeUTF16(std::u16string_view(units).substr(0, cut));
}

std::int32_t TextFont::LineHeight() const {
  return primary_->Metrics().ascent + primary_->Metrics().descent;
}

TextMetric TextFont::Metrics(int dpi) const {
  const FaceMetrics& f = primary_->Metrics();
  TextMetric m;
  m.Height = f.ascent + f.descent;
  m.Ascent = f.ascent;
  m.Descent = f.descent;
  // The part of the cell beyond the em: a height of 16 with an em of 13.33 leaves 3. A font whose
  // cell is smaller than its em gives 0.
  m.InternalLeading =
      std::max(0, m.Height - static_cast<std::int32_t>(std::lround(primary_->Em())));
  m.ExternalLeading = f.line_gap;
  m.AveCharWidth = f.average_width;
  m.MaxCharWidth = f.max_width;
  m.Weight = f.weight;
  m.DigitizedAspectX = dpi;
  m.DigitizedAspectY = dpi;
  m.FirstChar = f.first_char;
  m.LastChar = f.last_char;
  m.DefaultChar = u'?';
  m.BreakChar = u' ';
  m.Italic = f.italic ? 1 : 0;
  // Underline and strike-out come from the request because DrawLine draws them itself; they are
  // not part of the face.
  m.Underlined = request_.Underline ? 1 : 0;
  m.StruckOut = request_.StrikeOut ? 1 : 0;
  m.PitchAndFamily = kTmpfVector | kTmpfTrueType | (f.fixed_pitch ? 0 : kTmpfVariablePitch);
  m.CharSet = 0;
  return m;
}

SizedFace* TextFont::FaceFor(char32_t code_point) {
  // Control characters stay with the primary face, so they neither split a run nor start a
  // fallback search.
  if (code_point < 0x20 || primary_->Has(code_point)) return primary_.get();
  // Records the primary face as the answer before searching, so a character that no fallback can
  // serve is searched for only once.
  auto [known, first_time] = face_of_missing_.try_emplace(code_point, primary_.get());
  if (!first_time) return known->second;
  const std::optional<FontFile> file = match_.FallbackFor(code_point);
  if (!file || *file == primary_->File()) return primary_.get();
  // Characters that need the same file and index share one face. If it cannot be opened, the null
  // entry stays and prevents another attempt.
  auto [it, added] = fallbacks_.try_emplace(std::make_pair(file->path, file->index));
  if (added) {
    // Opened by the primary's em and not by cell height, so fallback glyphs have the same scale as
    // the text around them.
    auto face = SizedFace::Open(library_, *file, primary_->Em(), false);
    if (face) it->second = std::move(*face);
  }
  // The pointer is borrowed from fallbacks_, so an entry there must not be dropped while this map
  // or a placed glyph still refers to it.
  if (it->second) known->second = it->second.get();
  return known->second;
}

std::vector<TextFont::PlacedGlyph> TextFont::Shape(std::string_view text, std::int64_t* advance) {
  std::vector<PlacedGlyph> glyphs;
  std::int64_t pen = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    // One run: the characters that come from the same face.
    const std::size_t start = i;
    SizedFace* face = nullptr;
    while (i < text.size()) {
      const base::DecodedRune r = base::DecodeRune(text.substr(i));
      SizedFace* own = FaceFor(r.rune);
      // face is null at the start of a run, so the first character cannot end it.
      if (face && own != face) break;
      face = own;
      i += r.width;
    }
    // Also resets direction, script and language, which are then guessed afresh for each run.
    hb_buffer_clear_contents(buffer_);
    // Passes the whole text with the run as a range, so HarfBuzz can see the characters on either
    // side when it picks contextual forms.
    hb_buffer_add_utf8(buffer_, text.data(), static_cast<int>(text.size()),
                       static_cast<unsigned>(start), static_cast<int>(i - start));
    hb_buffer_guess_segment_properties(buffer_);
    hb_shape(face->Shaper(), buffer_, nullptr, 0);
    unsigned count = 0;
    const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buffer_, &count);
    const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buffer_, &count);
    for (unsigned g = 0; g < count; ++g) {
      // After shaping, codepoint holds a glyph index of this face, not a character. Offsets shift
      // only this glyph, while advances move the pen, which carries on from run to run. All are in
      // 1/64 pixels.
      glyphs.push_back({face, info[g].codepoint, pen + pos[g].x_offset, pos[g].y_offset});
      pen += pos[g].x_advance;
    }
  }
  *advance = pen;
  return glyphs;
}

std::int32_t TextFont::Measure(std::string_view text) {
  std::int64_t advance = 0;
  const std::vector<PlacedGlyph> glyphs = Shape(text, &advance);
  // A glyph may reach past the pen (the right side of an "r" or an "f"): the width of a line is
  // where its ink ends when that is further, so that text drawn in a rectangle as wide as it was
  // measured keeps all its ink.
  std::int32_t width = Round26(advance);
  for (const PlacedGlyph& g : glyphs) {
    const GlyphBitmap& bitmap = g.face->Glyph(g.id);
    if (bitmap.coverage.empty()) continue;
    // Rounds as DrawLine does, so the result matches the drawn ink. An advance of 656 rounds to
    // 10, but a glyph at 320 with left 0 and width 6 ends at 5 + 6 = 11.
    width = std::max(width, Round26(g.x) + bitmap.left + bitmap.width);
  }
  return width;
}

std::int32_t TextFont::Advance(std::string_view text) {
  std::int64_t advance = 0;
  // Gives the pen position without the ink overhang that Measure adds, which is what the ends of
  // an underline need.
  Shape(text, &advance);
  return Round26(advance);
}

void TextFont::DrawLine(Surface& surface, std::int32_t x, std::int32_t y, std::string_view text,
                        std::uint32_t colorref, std::span<const WinRect> clip,
                        std::span<const std::pair<std::size_t, std::size_t>> underlined) {
  std::int64_t advance = 0;
  const std::vector<PlacedGlyph> glyphs = Shape(text, &advance);
  const FaceMetrics& metrics = primary_->Metrics();
  // The primary face's ascent sets the baseline for fallback glyphs too, so mixed runs stand on
  // one line.
  const std::int32_t baseline = y + metrics.ascent;
  for (const PlacedGlyph& g : glyphs) {
    const GlyphBitmap& bitmap = g.face->Glyph(g.id);
    if (bitmap.coverage.empty()) continue;
    // Heights count upwards from the baseline and rows downwards, hence the subtractions: with y =
    // 10, ascent 12 and top 9, the bitmap starts at row 13.
    surface.Blend(bitmap.coverage.data(), bitmap.width, bitmap.width, bitmap.rows,
                  x + Round26(g.x) + bitmap.left, baseline - Round26(g.y) - bitmap.top, colorref,
                  clip);
  }
  // Lines under (or through) the text or some of its characters, drawn as rectangles of the text
  // colour.
  const auto line = [&](std::int32_t from, std::int32_t to, std::int32_t top) {
    surface.Fill({x + from, top, x + to, top + metrics.line_thickness}, colorref, clip);
  };
  // Each pair is a byte range with its end excluded. Both edges are found by shaping the text
  // before them, so they should fall between characters; an offset past the end counts as the end.
  for (const auto& [b, e] : underlined) {
    line(Advance(text.substr(0, b)), Advance(text.substr(0, e)),
         baseline + metrics.underline_offset);
  }
  if (request_.Underline) line(0, Round26(advance), baseline + metrics.underline_offset);
  if (request_.StrikeOut) line(0, Round26(advance), baseline - metrics.strike_offset);
}

}  // namespace vls::platform
