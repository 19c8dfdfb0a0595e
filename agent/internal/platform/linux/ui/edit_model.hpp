// The text of an EDIT control and its selection, as Windows keeps them: UTF-16 units, a limit
// counted in those units, a selection from an anchor to the caret (the end that moves). The
// caret never sits inside a surrogate pair nor between the CR and LF of a line break, so a
// pair or a "\r\n" is deleted and crossed as one.
//
// A single-line edit holds one line: inserted text stops at its first line break. A multi-line
// one stores its line breaks as "\r\n" whatever form they came in. No drawing here: the window
// procedure asks for lines and positions through edit_layout.hpp. Pure, one thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vls::platform {

// What a change of the text did, for the notices to the parent.
struct EditChange {
  bool changed = false;    // the text is not what it was: EN_UPDATE then EN_CHANGE
  bool hit_limit = false;  // some of the text offered did not fit: EN_MAXTEXT
};

class EditModel {
 public:
  // The limit of a new edit, and what EM_LIMITTEXT 0 sets.
  static constexpr std::size_t kDefaultLimit = 30000;
  static constexpr std::size_t kLargestLimit = 0x7FFFFFFE;

  EditModel(bool multiline, bool uppercase) : multiline_(multiline), uppercase_(uppercase) {}

  const std::u16string& Text() const { return text_; }
  std::size_t Caret() const { return caret_; }
  std::size_t Anchor() const { return anchor_; }
  std::size_t SelectionStart() const { return caret_ < anchor_ ? caret_ : anchor_; }
  std::size_t SelectionEnd() const { return caret_ < anchor_ ? anchor_ : caret_; }
  bool HasSelection() const { return caret_ != anchor_; }
  std::u16string SelectedText() const;
  bool Multiline() const { return multiline_; }

  // EM_LIMITTEXT: later insertions stop at `limit` units (0: the largest limit); the text
  // already there stays.
  void SetLimit(std::size_t limit);
  std::size_t Limit() const { return limit_; }

  // WM_SETTEXT: the whole text, which the limit does not apply to (as on Windows), normalised
  // like an insertion otherwise; the caret goes to the start.
  EditChange SetText(std::u16string_view text);

  // Typing and pasting: the selection replaced by `text` (upper-cased with ES_UPPERCASE, cut at
  // its first line break in a single-line edit), as much as the limit leaves room for.
  EditChange ReplaceSelection(std::u16string_view text);
  EditChange Backspace();  // the selection, else the character before the caret
  EditChange Delete();     // the selection, else the character after the caret

  // EM_SETSEL: start -1 removes the selection (the caret stays); end -1 or beyond the text is
  // its end. The caret goes to `end`. Positions inside a character move to its start.
  void SetSelection(long long start, long long end);
  void SelectAll() { SetSelection(0, -1); }
  // Moves the caret to `position`; with `extend` the anchor stays (Shift, a drag).
  void MoveCaret(std::size_t position, bool extend);

  // Left and Right: one character, or to that end of the selection when one exists and
  // `extend` is false.
  void Left(bool extend);
  void Right(bool extend);

  // The start of the character at or before / after `position`.
  std::size_t PreviousBoundary(std::size_t position) const;
  std::size_t NextBoundary(std::size_t position) const;

 private:
  std::u16string Normalise(std::u16string_view text) const;
  std::size_t Snap(std::size_t position) const;
  EditChange Erase(std::size_t start, std::size_t end);

  bool multiline_;
  bool uppercase_;
  std::size_t limit_ = kDefaultLimit;
  std::u16string text_;
  std::size_t anchor_ = 0;
  std::size_t caret_ = 0;
};

}  // namespace vls::platform
