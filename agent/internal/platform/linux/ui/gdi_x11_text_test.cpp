// Fonts and text of the X11 backend on memory DCs, with the test binary's DejaVu fonts: the
// faces matched, the metrics, and where DrawText puts ink.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/ui/gdi_x11.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;
constexpr std::uint32_t kInk = 0x802010;  // COLORREF: R 0x10, G 0x20, B 0x80

// DejaVu Sans' ascender and descender, in its 2048 units to the em.
constexpr double kAscender = 1901, kDescender = 483, kUnitsPerEm = 2048;

// Adding 0.5 and truncating rounds correctly for non-negative values only, which is all the
// metrics need.
int Rounded(double v) { return static_cast<int>(v + 0.5); }

// A picture drawn with text: which pixels are not the background.
struct Ink {
  int width = 0, height = 0;
  std::vector<std::uint8_t> bits;
  bool At(int x, int y) const {
    const std::uint8_t* p = bits.data() + (y * width + x) * 4;
    // Anything short of pure white counts, including the faint grey edges of a glyph and an opaque
    // background of another colour. The fourth byte is ignored.
    return !(p[0] == 0xFF && p[1] == 0xFF && p[2] == 0xFF);
  }
  int Count() const {
    int n = 0;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) n += At(x, y) ? 1 : 0;
    return n;
  }
  // The smallest rectangle holding every inked pixel.
  WinRect Box() const {
    // The box starts inside out, so the first inked pixel sets all four sides. Without ink it
    // stays {width, height, 0, 0}, which passes many "inside the rectangle" checks; test Count()
    // first.
    WinRect b{width, height, 0, 0};
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        if (!At(x, y)) continue;
        b = {std::min(b.Left, x), std::min(b.Top, y), std::max(b.Right, x + 1),
             std::max(b.Bottom, y + 1)};
      }
    }
    return b;
  }
  // The bytes of the box's pixels, to compare two drawings wherever they were placed.
  std::vector<std::uint8_t> Cropped() const {
    // Without ink the loop does not run and the result is empty, so two blank drawings compare
    // equal.
    const WinRect b = Box();
    std::vector<std::uint8_t> out;
    for (int y = b.Top; y < b.Bottom; ++y) {
      const std::uint8_t* row = bits.data() + (y * width + b.Left) * 4;
      out.insert(out.end(), row, row + (b.Right - b.Left) * 4);
    }
    return out;
  }
};

class TextTest : public testing::Test {
 protected:
  Hfont Font(const std::string& face, int height, int weight = 400) {
    FontRequest request;
    // A negative height gives the em size in pixels, a positive one the height of the whole cell.
    request.Height = height;
    request.Weight = weight;
    request.Face = face;
    const Hfont font = gdi_->CreateFont(request);
    EXPECT_NE(font, Hfont{}) << face;
    return font;
  }
  std::string FaceOf(const std::string& face) {
    const Hfont font = Font(face, -16);
    const Hdc dc = gdi_->NewScreenDc();
    const Hfont previous = gdi_->SelectFont(dc, font);
    const std::string chosen = gdi_->GetTextFace(dc);
    // The old font goes back into the DC first, so the new one is no longer selected when it is
    // deleted.
    gdi_->SelectFont(dc, previous);
    gdi_->EndWindowDc(dc);
    EXPECT_TRUE(gdi_->DeleteFont(font));
    return chosen;
  }
  TextMetric MetricsOf(Hfont font) {
    const Hdc dc = gdi_->NewScreenDc();
    gdi_->SelectFont(dc, font);
    TextMetric m;
    EXPECT_TRUE(gdi_->GetTextMetrics(dc, m));
    // The DC ends with the font still selected; the font itself stays valid and remains the
    // caller's.
    gdi_->EndWindowDc(dc);
    return m;
  }
  // DrawText on a white w x h bitmap with `font` (the stock one when none), in kInk; `rect` is
  // updated as DrawText does.
  Ink Draw(Hfont font, std::string_view text, WinRect& rect, std::uint32_t format, int w = 300,
           int h = 120, int bk_mode = kTransparent, std::uint32_t bk = kWhite) {
    const Hdc dc = gdi_->CreateCompatibleDC(Hdc{});
    const Hbitmap bitmap = gdi_->CreateCompatibleBitmap(dc, w, h);
    const Hbitmap stock = gdi_->SelectBitmap(dc, bitmap);
    const Hbrush white = gdi_->CreateSolidBrush(kWhite);
    // Ink treats every non-white pixel as drawn, so the whole bitmap has to be white before the
    // text goes on.
    gdi_->FillRect(dc, {0, 0, w, h}, white);
    if (font != Hfont{}) gdi_->SelectFont(dc, font);
    gdi_->SetTextColor(dc, kInk);
    gdi_->SetBkMode(dc, bk_mode);
    gdi_->SetBkColor(dc, bk);
    // Each Draw or Measure replaces last_height_, so a test must check it before making the next
    // call.
    last_height_ = gdi_->DrawText(dc, text, rect, format);
    // The pixels are copied out while the bitmap still exists; the size is already known, so null
    // is passed for both outputs.
    Ink ink{w, h, gdi_->BitmapBits(bitmap, nullptr, nullptr)};
    // DeleteBitmap refuses a bitmap that is selected, so the stock one has to go back in first.
    gdi_->SelectBitmap(dc, stock);
    gdi_->DeleteBitmap(bitmap);
    gdi_->DeleteBrush(white);
    gdi_->DeleteDC(dc);
    return ink;
  }
  WinRect Measure(Hfont font, std::string_view text, std::uint32_t format, int max_width = 0) {
    const Hdc dc = gdi_->NewScreenDc();
    gdi_->SelectFont(dc, font);
    // With kDtCalcRect nothing is drawn and the rectangle is resized to fit the text. Its width on
    // entry matters when wrapping; a single line can be measured from width 0.
    WinRect r{0, 0, max_width, 0};
    last_height_ = gdi_->DrawText(dc, text, r, format | kDtCalcRect);
    gdi_->EndWindowDc(dc);
    return r;
  }

  // Both callbacks are empty: fonts and text here need neither a connection nor a DPI.
  std::shared_ptr<GdiX11> gdi_ = NewGdiX11({});
  // Atomic because ThreadsDrawTextWithFontsOfTheirOwn runs Draw on several threads at once, and
  // each run stores here.
  std::atomic<int> last_height_ = 0;
};

TEST_F(TextTest, GetTextFaceNamesTheFamilyOfTheFileChosen) {
  // The name returned is that of the face in use, not the one requested. Matching ignores case
  // ("dejavu serif"), and an unavailable or empty name falls back to DejaVu Sans.
  EXPECT_EQ(FaceOf("Segoe UI"), "DejaVu Sans");
  EXPECT_EQ(FaceOf("Segoe UI Variable Text"), "DejaVu Sans");
  EXPECT_EQ(FaceOf("DejaVu Sans Mono"), "DejaVu Sans Mono");
  EXPECT_EQ(FaceOf("dejavu serif"), "DejaVu Serif");
  EXPECT_EQ(FaceOf(""), "DejaVu Sans");
  const Hdc dc = gdi_->NewScreenDc();  // the stock font
  EXPECT_EQ(gdi_->GetTextFace(dc), "DejaVu Sans");
  gdi_->EndWindowDc(dc);
}

TEST_F(TextTest, TmHeightIsTheRoundedAscentAndDescent) {
  for (const int em : {13, 20}) {
    const TextMetric m = MetricsOf(Font("Segoe UI", -em));
    // Ascent and descent are rounded separately. For an em of 20 they are 18.56 and 4.72, so 19 +
    // 5 = 24, whereas rounding the sum, 23.28, would give 23.
    const int ascent = Rounded(em * kAscender / kUnitsPerEm);
    const int descent = Rounded(em * kDescender / kUnitsPerEm);
    EXPECT_EQ(m.Ascent, ascent) << em;
    EXPECT_EQ(m.Descent, descent) << em;
    EXPECT_EQ(m.Height, ascent + descent) << em;
    EXPECT_EQ(m.InternalLeading, ascent + descent - em) << em;
    EXPECT_EQ(m.Weight, 400);
  }
  EXPECT_EQ(MetricsOf(Font("Segoe UI", -13)).Height, 15);
  EXPECT_EQ(MetricsOf(Font("Segoe UI", -20)).Height, 24);
  // A positive height asks for the cell: 24 pixels is the cell of the 20-pixel em.
  EXPECT_EQ(MetricsOf(Font("Segoe UI", 24)).Height, 24);
}

TEST_F(TextTest, Weight600DrawsTheBoldFace) {
  const Hfont regular = Font("Segoe UI", -13, 400);
  const Hfont semibold = Font("Segoe UI", -13, 600);
  EXPECT_EQ(MetricsOf(semibold).Weight, 700);  // DejaVu has Book and Bold only
  // Wider text and, below, more ink show that the bold face is really used for measuring and
  // drawing, not just reported in the metrics.
  EXPECT_GT(Measure(semibold, "Terminer", kDtSingleLine).Right,
            Measure(regular, "Terminer", kDtSingleLine).Right);
  WinRect a{0, 0, 200, 30}, b{0, 0, 200, 30};
  EXPECT_GT(Draw(semibold, "Terminer", b, kDtSingleLine).Count(),
            Draw(regular, "Terminer", a, kDtSingleLine).Count());
}

TEST_F(TextTest, CalcRectMeasuresOneLineOrWrapsAtTheWidth) {
  const Hfont font = Font("Segoe UI", -13);
  // One line of the 13-pixel em is 12 + 3 = 15 high, and DrawText returns that same height.
  const WinRect one = Measure(font, "Terminer", kDtSingleLine);
  EXPECT_EQ(one.Bottom, 15);
  EXPECT_EQ(last_height_, 15);
  EXPECT_GT(one.Right, 30);
  const std::string sentence =
      "Un technicien souhaite prendre la main sur votre poste pour vous aider à résoudre "
      "l’incident.";
  // At 200 pixels the sentence needs at least three lines. The height must be a whole number of
  // 15-pixel lines and equal the returned value.
  const WinRect wrapped = Measure(font, sentence, kDtWordBreak, 200);
  EXPECT_LE(wrapped.Right, 200);
  EXPECT_GE(wrapped.Bottom, 3 * 15);
  EXPECT_EQ(wrapped.Bottom % 15, 0);
  EXPECT_EQ(last_height_, wrapped.Bottom);
}

TEST_F(TextTest, InkStaysInTheCalcRectBox) {
  const Hfont font = Font("Segoe UI", -13);
  struct Case {
    std::string text;
    std::uint32_t format;
    int max_width;
  } cases[] = {
      {"Écrivez votre message à l’équipe — « merci » ✓ · …", kDtWordBreak, 200},
      {"Accès refusé : réessayez", kDtSingleLine, 0},
      {"Ligne une\r\nLigne deux\r\nÇa marche", kDtWordBreak, 280},
  };
  for (const Case& c : cases) {
    const WinRect box = Measure(font, c.text, c.format, c.max_width);
    const WinRect placed{10, 10, 10 + box.Right, 10 + box.Bottom};
    // The wrap width matches the measurement, so lines break at the same places. The bottom, 110,
    // lies below the measured box, so ink straying under it is not hidden by DrawText's own
    // clipping.
    WinRect r{10, 10, 10 + (c.max_width ? c.max_width : 280), 110};
    const Ink ink = Draw(font, c.text, r, c.format);
    EXPECT_GT(ink.Count(), 20) << c.text;
    const WinRect inked = ink.Box();
    EXPECT_GE(inked.Left, placed.Left) << c.text;
    EXPECT_GE(inked.Top, placed.Top) << c.text;
    EXPECT_LE(inked.Right, placed.Right) << c.text;
    EXPECT_LE(inked.Bottom, placed.Bottom) << c.text;
    // Drawing must return the same height as measuring did, or callers that size a box first would
    // lay it out wrongly.
    EXPECT_EQ(last_height_, box.Bottom) << c.text;
  }
}

TEST_F(TextTest, TextIsClippedToItsRectangle) {
  const Hfont font = Font("Segoe UI", -20);
  WinRect r{20, 20, 60, 30};  // narrower and lower than the line
  const Ink ink = Draw(font, "Bonjour le monde", r, kDtSingleLine);
  // A blank drawing would pass the four edge checks below, so some ink has to be proven first.
  EXPECT_GT(ink.Count(), 0);
  const WinRect inked = ink.Box();
  EXPECT_GE(inked.Left, 20);
  EXPECT_GE(inked.Top, 20);
  EXPECT_LE(inked.Right, 60);
  EXPECT_LE(inked.Bottom, 30);
}

TEST_F(TextTest, AmpersandsAndPrefixes) {
  const Hfont font = Font("Segoe UI", -20);
  WinRect r{0, 0, 200, 40};
  const Ink literal = Draw(font, "A & B", r, kDtSingleLine | kDtNoPrefix);
  // The second string has the same letters and spaces, so the extra ink can only be the ampersand.
  EXPECT_GT(literal.Count(), Draw(font, "A  B", r, kDtSingleLine | kDtNoPrefix).Count());
  // Without kDtNoPrefix a doubled ampersand draws as one, pixel for pixel the same as the literal.
  EXPECT_EQ(Draw(font, "A && B", r, kDtSingleLine).bits, literal.bits);
  // "&B" is B with a line under it: the same pixels above the underline.
  const Ink plain = Draw(font, "A B", r, kDtSingleLine | kDtNoPrefix);
  const Ink prefixed = Draw(font, "A &B", r, kDtSingleLine);
  EXPECT_GT(prefixed.Count(), plain.Count());
  // The baseline is 19 rows down, so rows 0 to 18 must match exactly, and the extra ink counted
  // above has to lie at or below it.
  const int baseline = Rounded(20 * kAscender / kUnitsPerEm);
  for (int y = 0; y < baseline; ++y) {
    for (int x = 0; x < 200; ++x) EXPECT_EQ(prefixed.At(x, y), plain.At(x, y)) << x << "," << y;
  }
}

TEST_F(TextTest, ACharacterTheFaceLacksComesFromAnotherFace) {
  // U+2312 (ARC) is in DejaVu Sans Mono, not in DejaVu Sans.
  const std::string arc = "\u2312";
  WinRect a{0, 0, 100, 40}, b{0, 0, 100, 40};
  const Ink from_sans = Draw(Font("DejaVu Sans", -20), arc, a, kDtSingleLine);
  const Ink from_mono = Draw(Font("DejaVu Sans Mono", -20), arc, b, kDtSingleLine);
  // Two blank drawings would compare equal below, so the glyph must be shown to exist first.
  ASSERT_GT(from_mono.Count(), 0);
  EXPECT_EQ(from_sans.Cropped(), from_mono.Cropped());
  // Measuring has to use the substitute face's advance too, otherwise text containing such a
  // character would be laid out at the wrong width.
  EXPECT_EQ(Measure(Font("DejaVu Sans", -20), arc, kDtSingleLine).Right,
            Measure(Font("DejaVu Sans Mono", -20), arc, kDtSingleLine).Right);
}

TEST_F(TextTest, OpaqueModeFillsTheLineWithTheBackgroundColour) {
  const Hfont font = Font("Segoe UI", -13);
  const WinRect box = Measure(font, "Terminer", kDtSingleLine);
  WinRect r{5, 5, 200, 40};
  const Ink ink = Draw(font, "Terminer", r, kDtSingleLine, 300, 120, kOpaque, 0x00FF00);
  // Green counts as ink, so the box shows the filled area: just the measured line, not the whole
  // rectangle passed, which runs to (200, 40).
  EXPECT_EQ(ink.Box(), (WinRect{5, 5, 5 + box.Right, 5 + box.Bottom}));
  // Where no glyph is, the background colour itself (B 0, G 0xFF, R 0).
  const std::uint8_t* corner = ink.bits.data() + (5 * 300 + 5) * 4;
  EXPECT_EQ(corner[0], 0x00);
  EXPECT_EQ(corner[1], 0xFF);
  EXPECT_EQ(corner[2], 0x00);
}

TEST_F(TextTest, ThreadsDrawTextWithFontsOfTheirOwn) {
  // Each thread makes its font, draws, and deletes it, as windows of several threads do; each
  // drawing is the one made alone.
  WinRect alone{0, 0, 200, 40};
  const std::vector<std::uint8_t> want =
      Draw(Font("Segoe UI", -13), "Accès autorisé", alone, kDtSingleLine).bits;
  std::vector<std::vector<std::uint8_t>> got(4);
  std::vector<std::thread> threads;
  // The vector has its final size before any thread starts, and each thread writes only its own
  // element, so no lock is needed.
  for (std::size_t t = 0; t < got.size(); ++t) {
    // t is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 10; ++i) {
        const Hfont font = Font("Segoe UI", -13);
        WinRect r{0, 0, 200, 40};
        got[t] = Draw(font, "Accès autorisé", r, kDtSingleLine).bits;
        gdi_->DeleteFont(font);
        // Stopping at the first mismatch keeps the wrong drawing in got[t], so the check after the
        // join sees it instead of a later correct one.
        if (got[t] != want) return;
      }
    });
  }
  // All threads must finish before got is read.
  for (std::thread& t : threads) t.join();
  for (const auto& bits : got) EXPECT_TRUE(bits == want);
}

TEST_F(TextTest, TheStockFontDrawsWhenNoneIsSelected) {
  WinRect r{0, 0, 200, 40};
  // A null font makes Draw skip SelectFont, so the DC keeps the font it was created with.
  EXPECT_GT(Draw(Hfont{}, "Terminer", r, kDtSingleLine).Count(), 0);
  EXPECT_GT(last_height_, 0);
}

}  // namespace
}  // namespace vls::platform
