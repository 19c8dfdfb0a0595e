/*
 * Draws the wizard's window, either the form or the result page, from the state the wizard holds
 * at that moment. paint turns the layout's units into pixels with the factor s, then hands
 * kit.Paint two callbacks, one for shapes and one for texts. Both test the same formShown and
 * statusText and share the same rectangles, so a change to one usually needs its match in the
 * other. The result page's text goes through splitDetails, which separates label and value rows
 * from the free text below them.
 */
#include "agent/internal/setupui/wizard.hpp"
#include "agent/internal/winui/palette.hpp"
#include "base/unicode.hpp"

namespace vls::setupui {

using namespace winui;

namespace {

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kRowSeparator = " : ";

// The views point into `text`, which must outlive them. There is at least one line, even for an
// empty text, and a final "\r\n" adds an empty last one. A lone "\n" does not split.
std::vector<std::string_view> linesOf(std::string_view text) {
  std::vector<std::string_view> lines;
  for (;;) {
    const size_t at = text.find(kLineBreak);
    lines.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return lines;
    text.remove_prefix(at + kLineBreak.size());
  }
}

Rect scaled(const Rect& r, double s) { return {r.X * s, r.Y * s, r.W * s, r.H * s}; }

}  // namespace

// Rows are taken from the top until a line is empty or lacks " : "; from there on everything is
// free text, even lines that look like rows. "Site : Lyon\r\n\r\nNote : ok" gives one row, Site
// and Lyon, and the rest "Note : ok".
details splitDetails(std::string_view text) {
  details out;
  const std::vector<std::string_view> lines = linesOf(text);
  size_t i = 0;
  for (; i < lines.size(); ++i) {
    // The first separator counts: "A : B : C" is the label "A" with the value "B : C".
    const size_t at = lines[i].find(kRowSeparator);
    if (lines[i].empty() || at == std::string_view::npos) break;
    out.rows.push_back({std::string(lines[i].substr(0, at)),
                        std::string(lines[i].substr(at + kRowSeparator.size()))});
  }
  std::string rest;
  for (size_t j = i; j < lines.size(); ++j) {
    if (j > i) rest += kLineBreak;
    rest += lines[j];
  }
  // Trimming drops the blank line that ended the rows, and leaves an empty rest when there is
  // nothing else, so paintDetails draws no block for it.
  out.rest = std::string(base::TrimSpace(rest));
  return out;
}

// `card` is already in pixels, so only the offsets are multiplied by s.
void wizard::paintDetails(platform::Hdc dc, const Rect& card) {
  const double x = card.X, y = card.Y, w = card.W, h = card.H;
  kit.Text(dc, fBig, doneTitle, Ink, kTextSingleLine | kTextEndEllipsis,
           {x + 72 * s, y + 26 * s, w - 96 * s, 32 * s});
  const details d = splitDetails(doneText);
  double r = y + 82 * s;
  for (const detailRow& row : d.rows) {
    kit.Text(dc, fSmall, row.label, Muted, kTextSingleLine | kTextVCenter,
             {x + 24 * s, r, 96 * s, 22 * s});
    // Labels end at 24 + 96 = 120 units and values start at 124; the width w - 148 keeps a margin
    // of 24 on the right.
    kit.Text(dc, fLabel, row.value, Ink, kTextSingleLine | kTextVCenter | kTextEndEllipsis,
             {x + 124 * s, r, w - 148 * s, 22 * s});
    r += 26 * s;
  }
  if (!d.rest.empty()) {
    kit.Text(dc, fSmall, d.rest, InkSoft, kTextWordBreak,
             {x + 24 * s, r + 8 * s, w - 48 * s, y + h - (r + 8 * s) - 12 * s});
  }
}

void wizard::paint(platform::Hwnd target) {
  const double W = kClientUnits * s;
  const pageLayout page = layout();
  const Rect card = scaled(page.card, s);
  const Rect alert = scaled(page.status, s);
  const std::string pill_text = "Version " + ops.programVersion;
  const double t = kit.TextSize(fSmall, pill_text, 0).W;
  // The width follows the measured text, and the right edge stays 24 units from the window's: (W -
  // 48s - t) + (t + 24s) = W - 24s.
  const Rect pill{W - 48 * s - t, 22 * s, t + 24 * s, 28 * s};

  auto shapes = [&](Canvas& c) {
    PaintHeader(c, static_cast<int>(72 * s), s);
    Pill(c, pill);
    Card(c, card, s);
    if (formShown) {
      for (field* f : fields) {
        if (!f->visible) continue;
        // Without the null test, a field whose hEdit is still null would be drawn as focused when
        // nothing has the focus.
        Field(c, focused != platform::Hwnd{} && focused == f->hEdit, false, !kit.Enabled(f->hEdit),
              scaled(f->frame, s), s);
      }
    } else if (doneOK) {
      SuccessBadge(c, card.X + 40 * s, card.Y + 42 * s, 17 * s);
    } else {
      InfoBadge(c, card.X + 40 * s, card.Y + 42 * s, 17 * s);
    }
    if (!statusText.empty()) Alert(c, statusKind, alert, s);
    c.FillRectFn({0, 496 * s, W, 64 * s}, solid(White));
    // One pixel high at any scale, and drawn after the white strip, which would otherwise cover
    // it.
    c.FillRectFn({0, 496 * s, W, 1}, solid(Line));
  };

  auto texts = [&](platform::Hdc dc) {
    kit.Text(dc, fSmall, "Installation de l’assistance ORVANE", HeaderText, kTextSingleLine,
             {24 * s, 44 * s, 300 * s, 18 * s});
    kit.Text(dc, fSmall, pill_text, White, kTextSingleLine | kTextCenter | kTextVCenter, pill);
    if (formShown) {
      kit.Text(dc, fTitle, intro, Ink, kTextSingleLine | kTextEndEllipsis,
               {24 * s, 84 * s, 512 * s, 26 * s});
      for (field* f : fields) {
        if (!f->visible) continue;
        kit.Text(dc, fLabel, f->label, InkSoft, kTextSingleLine,
                 {f->frame.X * s, (f->frame.Y - 21) * s, f->frame.W * s, 18 * s});
      }
      if (!fCompany.visible) {
        kit.Text(dc, fSmall, "12 caractères, par exemple H4ZN-8CVE-3GBA", Muted,
                 kTextSingleLine | kTextRight, {32 * s, 131 * s, 496 * s, 18 * s});
      }
      if (page.notice) {
        kit.Text(dc, fSmall, notice, Muted, kTextWordBreak, scaled(*page.notice, s));
      }
    } else {
      paintDetails(dc, card);
    }
    if (!statusText.empty()) {
      const Color colour = statusKind == AlertKind::kError     ? Danger
                           : statusKind == AlertKind::kSuccess ? Success
                                                               : AccentDark;
      const double tx = alert.X + 36 * s, tw = alert.W - 48 * s;
      const double th = kit.TextSize(fLabel, statusText, static_cast<int>(tw)).H;
      // A text shorter than the alert is centred: with a height of 60 and a text of 20 it starts
      // 20 below the top. A taller one starts at the top and is held to the alert's height.
      const Rect r = th < alert.H ? Rect{tx, alert.Y + (alert.H - th) / 2, tw, th + 2}
                                  : Rect{tx, alert.Y, tw, alert.H};
      kit.Text(dc, fLabel, statusText, colour, kTextWordBreak, r);
    }
  };
  kit.Paint(target, Background, shapes, texts);
}

}  // namespace vls::setupui
