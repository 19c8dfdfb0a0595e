// The edit's measuring, layout and painting.
#include <algorithm>

#include "agent/internal/platform/linux/ui/edit_control.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

constexpr std::uint32_t kHighlight = 0x0078D7;  // the selection's background
constexpr std::uint32_t kHighlightText = 0xFFFFFF;
constexpr std::uint32_t kWindow = 0xFFFFFF;  // the fill when the parent gives no brush
constexpr std::uint32_t kFace = 0xF0F0F0;

// No prefix handling, so an ampersand is drawn and measured as typed rather than underlining the
// next letter.
constexpr std::uint32_t kRunFormat = kDtSingleLine | kDtNoPrefix | kDtLeft;

}  // namespace

// Given a paint DC, the font argument is not used: the caller must have selected the font already,
// or the widths will not match what is drawn.
EditControl::Measurer::Measurer(ControlServices& s, Hfont font, Hdc paint_dc)
    : s_(s), dc_(paint_dc), own_dc_(paint_dc == Hdc{}) {
  // Off screen, a memory DC: a window DC would put what it holds on the window when released.
  if (own_dc_) dc_ = s_.gdi.CreateCompatibleDC(Hdc{});
  if (own_dc_ && dc_ != Hdc{} && font != Hfont{}) s_.gdi.SelectFont(dc_, font);
}

EditControl::Measurer::~Measurer() {
  // A paint DC belongs to BeginPaint and EndPaint, so only a DC created here is deleted.
  if (own_dc_ && dc_ != Hdc{}) s_.gdi.DeleteDC(dc_);
}

std::int32_t EditControl::Measurer::Width(std::u16string_view text) {
  if (text.empty() || dc_ == Hdc{}) return 0;
  WinRect r;
  // With kDtCalcRect the call draws nothing and sizes r to the text.
  s_.gdi.DrawText(dc_, base::DecodeUTF16(text), r, kRunFormat | kDtCalcRect);
  return r.Width();
}

std::int32_t EditControl::Measurer::LineHeight() {
  TextMetric tm;
  // The fallback also keeps the height above zero, which matters because VisibleLines and
  // PositionAt divide by it.
  if (dc_ == Hdc{} || !s_.gdi.GetTextMetrics(dc_, tm) || tm.Height <= 0) return 16;
  return tm.Height;
}

// Counts whole lines only, 50 pixels at 16 each giving 3, but at least one, so scrolling has a
// line to show even in a very low window.
std::size_t EditControl::VisibleLines(Hwnd hwnd, const State& st) {
  return static_cast<std::size_t>(std::max(1, s_.ui.GetClientRect(hwnd).Height() / st.line_height));
}

void EditControl::Layout(Hwnd hwnd, State& st) {
  Measurer m(s_, st.font);
  Layout(hwnd, st, m);
}

// Refreshes line_height, lines and, for a single line, centre_x. Callers run it before they index
// st.lines, since the text, font or size may have changed since the last time.
void EditControl::Layout(Hwnd hwnd, State& st, Measurer& m) {
  st.line_height = m.LineHeight();
  const std::u16string& text = st.model.Text();
  const WinRect client = s_.ui.GetClientRect(hwnd);
  if (!Multiline(st)) {
    // A single line is one entry spanning the whole text, so the position lookups work the same in
    // both modes.
    st.lines = {EditLine{0, text.size()}};
    // Centred text moves to the left edge once it no longer fits, as it then scrolls.
    const std::int32_t room = client.Width() - st.left_margin - st.right_margin - m.Width(text);
    // With 200 pixels of client, margins of 1 and a text 100 wide, room is 98 and the shift 49.
    st.centre_x = (st.style & kEsCenter) != 0 && room > 0 ? room / 2 : 0;
    return;
  }
  st.lines = WrapLines(text, client.Width() - st.left_margin - st.right_margin, m.Function());
}

// Lays out first, then scrolls, because the scroll is worked out from the new lines and widths.
// Several lines scroll by whole lines, a single one by pixels.
void EditControl::Reflow(Hwnd hwnd, State& st) {
  Measurer m(s_, st.font);
  Layout(hwnd, st, m);
  const std::u16string_view text = st.model.Text();
  const std::size_t caret = st.model.Caret();
  if (Multiline(st)) {
    st.first_line = ScrollToShowLine(st.first_line, LineOfPosition(st.lines, caret),
                                     VisibleLines(hwnd, st), st.lines.size());
    return;
  }
  const WinRect client = s_.ui.GetClientRect(hwnd);
  // The caret's x is the width of the text before it, counted from the start of the text and not
  // from the view.
  st.scroll_x = ScrollToShowX(st.scroll_x, m.Width(text.substr(0, caret)),
                              client.Width() - st.left_margin - st.right_margin, m.Width(text));
}

WinPoint EditControl::CaretPoint(const State& st, Measurer& m) {
  const std::u16string& text = st.model.Text();
  const std::size_t line = LineOfPosition(st.lines, st.model.Caret());
  const std::int32_t x = XOfPosition(text, st.lines[line], st.model.Caret(), m.Function());
  if (!Multiline(st)) return {LineX(st) + x, 0};
  const auto row = static_cast<std::int32_t>(line) - static_cast<std::int32_t>(st.first_line);
  return {st.left_margin + x, row * st.line_height};
}

std::size_t EditControl::PositionAt(Hwnd hwnd, State& st, std::int32_t x, std::int32_t y) {
  Measurer m(s_, st.font);
  Layout(hwnd, st, m);
  std::size_t line = 0;
  if (Multiline(st)) {
    // Division rounds toward zero, so y = -5 would count as row 0. Using -1 lets a drag above the
    // top reach the previous line, and Moved then scrolls to it.
    const std::int32_t row = y < 0 ? -1 : y / st.line_height;
    const auto wanted = static_cast<std::int64_t>(st.first_line) + row;
    // Points above the first line or below the last one fall on those lines, which keeps the index
    // valid.
    line = static_cast<std::size_t>(
        std::clamp<std::int64_t>(wanted, 0, static_cast<std::int64_t>(st.lines.size()) - 1));
  }
  const std::int32_t from_start = x - (Multiline(st) ? st.left_margin : LineX(st));
  return PositionAtX(st.model.Text(), st.lines[line], from_start, m.Function());
}

void EditControl::DrawRun(Hdc dc, std::u16string_view text, WinPoint at, std::int32_t bottom) {
  if (text.empty()) return;
  // The right edge is set far away so the rectangle never limits the text; the clip set in Paint
  // does that.
  WinRect r{at.X, at.Y, at.X + 0x3FFFFFFF, bottom};
  s_.gdi.DrawText(dc, base::DecodeUTF16(text), r, kRunFormat);
}

// Draws the line in up to three runs: before, inside and after the selection. For a line from 0 to
// 10 with 3 to 6 selected these are 0 to 3, 3 to 6 and 6 to 10.
void EditControl::DrawLine(Hdc dc, const State& st, const EditLine& line, WinPoint at,
                           Measurer& m) {
  const std::u16string_view text = st.model.Text();
  const std::int32_t bottom = at.Y + st.line_height;
  // Both ends start at the line's start, so with no selection to show the last run draws the whole
  // line.
  std::size_t sel_start = line.start;
  std::size_t sel_end = line.start;
  if (st.focused && st.model.HasSelection()) {
    // Clamping cuts a selection over several lines to this one; if it lies wholly elsewhere, both
    // ends meet and nothing is highlighted.
    sel_start = std::clamp(st.model.SelectionStart(), line.start, line.end);
    sel_end = std::clamp(st.model.SelectionEnd(), line.start, line.end);
  }
  const auto x_of = [&](std::size_t p) { return at.X + XOfPosition(text, line, p, m.Function()); };
  DrawRun(dc, text.substr(line.start, sel_start - line.start), at, bottom);
  if (sel_end > sel_start) {
    const WinPoint sel_at{x_of(sel_start), at.Y};
    FillSolid(s_.gdi, dc, {sel_at.X, at.Y, x_of(sel_end), bottom}, Rgb(kHighlight));
    const std::uint32_t colour = s_.gdi.SetTextColor(dc, Rgb(kHighlightText));
    DrawRun(dc, text.substr(sel_start, sel_end - sel_start), sel_at, bottom);
    s_.gdi.SetTextColor(dc, colour);
  }
  DrawRun(dc, text.substr(sel_end, line.end - sel_end), {x_of(sel_end), at.Y}, bottom);
}

void EditControl::Paint(Hwnd hwnd, State& st) {
  PaintStruct ps;
  const Hdc dc = s_.ui.BeginPaint(hwnd, ps);
  if (dc == Hdc{}) {
    // BeginPaint is paired with EndPaint even when it gave no DC.
    s_.ui.EndPaint(hwnd, ps);
    return;
  }
  const WinRect client = s_.ui.GetClientRect(hwnd);
  const bool inactive = !s_.ui.IsWindowEnabled(hwnd) || ReadOnly(st);
  const Hwnd parent = s_.ui.GetParent(hwnd);
  // The parent may set colours on the DC while it answers, so this comes before the text colour is
  // read and before the DC is saved.
  const Hbrush brush = parent == Hwnd{}
                           ? Hbrush{}
                           : HandleOfLParam<Hbrush>(s_.ui.SendMessage(
                                 parent, inactive ? kWmCtlColorStatic : kWmCtlColorEdit,
                                 AsWParam(dc), AsLParam(hwnd)));
  if (brush != Hbrush{}) {
    s_.gdi.FillRect(dc, client, brush);
  } else {
    FillSolid(s_.gdi, dc, client, Rgb(inactive ? kFace : kWindow));
  }

  // The font, background mode, colours and clip set from here on are undone by RestoreDC at the
  // end.
  const int saved = s_.gdi.SaveDC(dc);
  if (st.font != Hfont{}) s_.gdi.SelectFont(dc, st.font);
  s_.gdi.SetBkMode(dc, kTransparent);
  // The text colour the parent's answer set (SetTextColor hands back the one replaced).
  const std::uint32_t text_colour = s_.gdi.SetTextColor(dc, 0);
  s_.gdi.SetTextColor(dc, text_colour);
  // Scrolled or overlong text is cut at the margins; the background was filled before this, so it
  // still covers them.
  s_.gdi.IntersectClipRect(dc, st.left_margin, 0, client.Right - st.right_margin, client.Bottom);

  Measurer m(s_, st.font, dc);
  Layout(hwnd, st, m);
  // The cue shows only while the text is empty, and a focused edit shows it only if the cue was
  // set with a nonzero wParam.
  if (st.model.Text().empty() && !st.cue.empty() && (!st.focused || st.cue_while_focused)) {
    s_.gdi.SetTextColor(dc, Rgb(kCueColor));
    DrawRun(dc, st.cue, {st.left_margin, 0}, st.line_height);
    s_.gdi.SetTextColor(dc, text_colour);
  } else {
    // One line more than fits whole, so a line cut off at the bottom edge is drawn too.
    const std::size_t last = std::min(st.lines.size(), st.first_line + VisibleLines(hwnd, st) + 1);
    for (std::size_t i = st.first_line; i < last; ++i) {
      const auto row = static_cast<std::int32_t>(i - st.first_line);
      const std::int32_t x = Multiline(st) ? st.left_margin : LineX(st);
      DrawLine(dc, st, st.lines[i], {x, row * st.line_height}, m);
    }
  }
  const WinPoint caret = CaretPoint(st, m);
  // Stored even when the caret is not drawn, because Blink repaints this rectangle to bring it
  // back.
  st.caret_rect = {caret.X, caret.Y, caret.X + 1, caret.Y + st.line_height};
  // A selection hides the caret. It takes the text colour, so it stands out wherever the text
  // does.
  if (st.focused && st.caret_shown && !st.model.HasSelection()) {
    FillSolid(s_.gdi, dc, st.caret_rect, text_colour);
  }
  s_.gdi.RestoreDC(dc, saved);
  s_.ui.EndPaint(hwnd, ps);
}

}  // namespace vls::platform
