// The gallery: one window of the kit's recipe showing every widget, every button kind in every
// state and every text format the kit uses, drawn on the X11 backend at 96 and 144 DPI, read
// back from the X server and compared with the reference images of testdata/. Away from text
// the comparison is exact: that is our own rasteriser. Text pixels may differ by a few levels
// between FreeType builds, so inside the text areas a tolerance applies (kTextTolerance of
// reference_images_for_tests.hpp, which also says how to rewrite the references).
#ifndef _WIN32

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/text_format.hpp"
#include "agent/internal/winui/widgets.hpp"
#include "agent/internal/winui/x11_kit_for_tests.hpp"

namespace vls::winui {
namespace {

// The gallery's size and layout in 96-DPI units.
constexpr double kWidth = 760, kHeight = 900;
constexpr double kCellW = 146, kCellH = 50;  // a button control: its face grown by 3
constexpr double kGridX = 20, kGridY = 390;
constexpr std::size_t kRealRow = 5;  // the grid row of the real child buttons, y 640

// A short text with the accents, the French quotes and punctuation, and an ampersand.
constexpr const char* kSample = "Été à ç É «»…’ & Cie";
constexpr const char* kLong = "Accès à distance demandé par l’équipe « Assistance » & Cie…";
constexpr const char* kWrapped =
    "Le technicien voit votre écran, déplace la souris et tape au clavier ; vous gardez la "
    "main & pouvez l’arrêter à tout moment.";

// The button states of the grid's columns, as the draw-item notice gives them.
struct StateCase {
  const char* name;
  std::uint32_t item_state;
  bool hovered;
};
constexpr StateCase kStates[] = {
    {"normal", 0, false},
    {"hovered", 0, true},
    {"pressed", platform::kOdsSelected, false},
    {"disabled", platform::kOdsDisabled, false},
    {"focus ring", platform::kOdsFocus, false},
};

// A text sample: its box in 96-DPI units and its format.
struct TextCase {
  Rect box;
  TextFormat format;
  const char* text;
};
const std::vector<TextCase> kTexts = {
    {{20, 724, 232, 36}, kTextLeft, kSample},
    {{264, 724, 232, 36}, kTextCenter, kSample},
    {{508, 724, 232, 36}, kTextRight, kSample},
    {{20, 768, 232, 36}, kTextVCenter | kTextSingleLine, kSample},
    {{264, 768, 232, 36}, kTextSingleLine, kLong},
    {{508, 768, 232, 36}, kTextSingleLine | kTextVCenter | kTextEndEllipsis, kLong},
    {{20, 812, 360, 72}, kTextWordBreak, kWrapped},
    {{392, 812, 348, 72}, kTextWordBreak | kTextCenter, kWrapped},
};

Rect Scaled(const Rect& r, double s) { return {r.X * s, r.Y * s, r.W * s, r.H * s}; }

platform::WinRect DeviceRect(const Rect& r, double s) {
  const Rect d = Scaled(r, s);
  return {static_cast<int>(std::lround(d.X)), static_cast<int>(std::lround(d.Y)),
          static_cast<int>(std::lround(d.X + d.W)), static_cast<int>(std::lround(d.Y + d.H))};
}

class Gallery {
 public:
  explicit Gallery(X11KitForTests& x)
      : x_(x),
        s_(x.Scale()),
        window_(x, static_cast<int>(std::lround(kWidth * s_)),
                static_cast<int>(std::lround(kHeight * s_))) {
    Kit& kit = x.kit();
    body_ = kit.NewFont(x.Dpi(), kit.TextFace(), 400, 10);
    bold_ = kit.NewFont(x.Dpi(), kit.TextFace(), 600, 10);
    CommonMessages& common = window_.common;
    common.Shapes = [this](Canvas& c) { Shapes(c); };
    common.Texts = [this](platform::Hdc dc) { Texts(dc); };
    common.OwnButtons = &window_.buttons;
    common.ButtonFont = &bold_;
    common.ButtonBackground = Background;
    common.Fonts = {&body_, &bold_};
  }

  ::testing::AssertionResult Open() {
    base::Error failed;
    const bool opened = window_.Open(
        [&] {
          for (std::size_t i = 0; i < records_.size(); ++i) {
            const Rect face = Cell(i, kRealRow).Inset(3);
            base::Error e = AddButton(x_.kit(), window_.hwnd, window_.buttons, records_[i],
                                      {.Id = 100 + i, .Face = face}, bold_, s_);
            if (e && !failed) failed = e;
          }
        },
        static_cast<int>(records_.size()));
    if (failed) return ::testing::AssertionFailure() << failed.message();
    if (!opened) return ::testing::AssertionFailure() << "the gallery was not painted";
    return ::testing::AssertionSuccess();
  }

  PixelImage Picture() { return window_.Picture(); }

  // Where text is drawn, in device pixels, grown by 2 pixels for the glyphs' edges.
  std::vector<Rect> TextAreas() const {
    std::vector<Rect> areas;
    auto add = [&](const Rect& r) { areas.push_back(Scaled(r, s_).Inset(-2)); };
    add(kPill);
    for (int i = 0; i < 4; ++i) add(AlertText(i));
    // The buttons' captions where PaintButton puts them in each cell.
    auto add_captions = [&](const Button& b, const Rect& cell, const StateCase& state) {
      const platform::WinRect d = DeviceRect(cell, s_);
      Canvas scratch(d.Width(), d.Height());
      const ButtonCaption caption =
          PaintButton(scratch, b, ButtonState::FromItemState(state.item_state, state.hovered), s_);
      areas.push_back(caption.TextRect.Offset(d.Left, d.Top).Inset(-2));
    };
    for (std::size_t row = 0; row < records_.size(); ++row) {
      for (std::size_t col = 0; col < std::size(kStates); ++col) {
        add_captions(records_[row], Cell(col, row), kStates[col]);
      }
      add_captions(records_[row], Cell(row, kRealRow), kStates[0]);
    }
    for (const TextCase& t : kTexts) add(t.box);
    return areas;
  }

 private:
  static constexpr Rect kPill{600, 22, 136, 28};
  static constexpr AlertKind kAlertKinds[] = {AlertKind::kInfo, AlertKind::kError,
                                              AlertKind::kSuccess, static_cast<AlertKind>(7)};

  // The control rectangle of the grid's cell (col, row); row kRealRow holds the real buttons.
  static Rect Cell(std::size_t col, std::size_t row) {
    return {kGridX + kCellW * static_cast<double>(col), kGridY + kCellH * static_cast<double>(row),
            kCellW, kCellH};
  }
  static Rect Alert(int i) { return {380, 92 + 56.0 * i, 360, 46}; }
  static Rect AlertText(int i) { return {416, 92 + 56.0 * i, 316, 46}; }

  void Shapes(Canvas& c) {
    const double s = s_;
    PaintHeader(c, static_cast<int>(std::lround(72 * s)), s);
    Pill(c, Scaled(kPill, s));
    Card(c, Scaled({20, 92, 340, 236}, s), s);
    // Every combination of focused (1), invalid (2) and disabled (4).
    for (int i = 0; i < 8; ++i) {
      const Rect r{36 + 162.0 * (i % 2), 108 + 54.0 * (i / 2), 146, 38};
      Field(c, (i & 1) != 0, (i & 2) != 0, (i & 4) != 0, Scaled(r, s), s);
    }
    for (int i = 0; i < 4; ++i) winui::Alert(c, kAlertKinds[i], Scaled(Alert(i), s), s);
    SuccessBadge(c, 420 * s, 352 * s, 18 * s);
    InfoBadge(c, 490 * s, 352 * s, 18 * s);
    for (const TextCase& t : kTexts) c.FillRoundRect(White, Scaled(t.box, s), 0);
  }

  void Texts(platform::Hdc dc) {
    Kit& kit = x_.kit();
    const double s = s_;
    const TextFormat one_line = kTextCenter | kTextVCenter | kTextSingleLine;
    kit.Text(dc, body_, "En ligne & prêt", White, one_line, Scaled(kPill, s));
    const char* alerts[] = {"Information : é à ç", "Erreur : « refusé »…", "Succès & fin",
                            "Autre sorte : É ’"};
    for (int i = 0; i < 4; ++i) {
      kit.Text(dc, body_, alerts[i], AlertColors(kAlertKinds[i]).Icon,
               kTextLeft | kTextVCenter | kTextSingleLine, Scaled(AlertText(i), s));
    }
    // Each record in each state, through the window's draw-item answer on this paint's DC.
    for (std::size_t row = 0; row < records_.size(); ++row) {
      for (std::size_t col = 0; col < std::size(kStates); ++col) {
        Button& b = records_[row];
        const Rect cell = Cell(col, row);
        platform::DrawItemStruct item{.CtlType = platform::kOdtButton,
                                      .ItemState = kStates[col].item_state,
                                      .HwndItem = b.Hwnd,
                                      .Hdc = dc,
                                      .RcItem = DeviceRect(cell, s)};
        b.hover = kStates[col].hovered;
        (void)window_.buttons.Draw(kit, item, Background, bold_, s);
        b.hover = false;
      }
    }
    for (const TextCase& t : kTexts) kit.Text(dc, body_, t.text, Ink, t.format, Scaled(t.box, s));
  }

  X11KitForTests& x_;
  double s_;
  // Before the window, which closes the fonts and drops its buttons when it is destroyed.
  Font body_, bold_;
  std::vector<Button> records_ = {
      {.Kind = ButtonKind::kPrimary, .Text = "Accepter & continuer"},
      {.Kind = ButtonKind::kSecondary, .Text = "Refuser"},
      {.Kind = ButtonKind::kChoice, .Text = "Urgent : é à ç", .Dot = DotRed},
      {.Kind = ButtonKind::kDanger, .Text = "Arrêter l’accès"},
      {.Kind = ButtonKind::kChoice, .Text = "Normal « É »", .Dot = DotBlue, .Selected = true},
  };
  TestWindow window_;
};

void CheckGallery(int dpi) {
  X11KitForTests x(dpi);
  ASSERT_TRUE(x.Started()) << x.Errors();
  ASSERT_EQ(x.Dpi(), dpi);
  Gallery gallery(x);
  ASSERT_TRUE(gallery.Open());
  EXPECT_TRUE(
      MatchesReference(gallery.Picture(), "gallery-" + std::to_string(dpi), gallery.TextAreas()));
}

TEST(GalleryX11Test, At96DpiTheGalleryMatchesItsReference) { CheckGallery(96); }

TEST(GalleryX11Test, At144DpiTheGalleryMatchesItsReference) { CheckGallery(144); }

}  // namespace
}  // namespace vls::winui

#endif  // _WIN32
