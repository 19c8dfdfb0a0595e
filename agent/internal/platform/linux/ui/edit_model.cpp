/*
 * Keeps a text with an anchor and a caret, and carries out typing, deletion and caret moves on it.
 * New text goes through Normalise first, so lengths are measured on what will be stored; deletions
 * choose a range and end in Erase. Positions given by a caller pass through Snap before they are
 * kept. Both ends of the selection must stay within text_, since substr, replace and erase work
 * from them.
 */
#include "agent/internal/platform/linux/ui/edit_model.hpp"

#include <algorithm>

#include "base/unicode.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char16_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

}  // namespace

std::u16string EditModel::SelectedText() const {
  return text_.substr(SelectionStart(), SelectionEnd() - SelectionStart());
}

void EditModel::SetLimit(std::size_t limit) { limit_ = limit == 0 ? kLargestLimit : limit; }

std::u16string EditModel::Normalise(std::u16string_view text) const {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    if (c != u'\r' && c != u'\n') {
      out.push_back(c);
      continue;
    }
    if (!multiline_) break;  // a single line ends at the first break, of whichever form
    out += u"\r\n";
    // Skips the LF of a CR LF already written as one break; a lone CR or LF grows from one unit to
    // two.
    if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n') ++i;
  }
  // Upper-casing comes before ReplaceSelection measures the text, so a change of length counts
  // towards the limit.
  if (uppercase_) out = base::EncodeUTF16(base::ToUpper(base::DecodeUTF16(out)));
  return out;
}

std::size_t EditModel::PreviousBoundary(std::size_t position) const {
  position = Snap(position);
  if (position == 0) return 0;
  std::size_t p = position - 1;
  // One unit back may land on the second half of a pair or break: in "a\r\nb", 3 gives 2, the LF,
  // and then 1. The p > 0 test guards the read of text_[p - 1].
  if (p > 0 && ((IsLowSurrogate(text_[p]) && IsHighSurrogate(text_[p - 1])) ||
                (text_[p] == u'\n' && text_[p - 1] == u'\r'))) {
    --p;
  }
  return p;
}

std::size_t EditModel::NextBoundary(std::size_t position) const {
  position = Snap(position);
  if (position >= text_.size()) return text_.size();
  std::size_t p = position + 1;
  // The mirror of the step back: in "a\r\nb", 1 gives 2 and then 3. A high surrogate ending the
  // text has no unit after it to read.
  if (p < text_.size() && ((IsHighSurrogate(text_[position]) && IsLowSurrogate(text_[p])) ||
                           (text_[position] == u'\r' && text_[p] == u'\n'))) {
    ++p;
  }
  return p;
}

std::size_t EditModel::Snap(std::size_t position) const {
  position = std::min(position, text_.size());
  // The text's end is left as it is, since no unit follows that could be split from the one
  // before.
  if (position > 0 && position < text_.size() &&
      ((IsLowSurrogate(text_[position]) && IsHighSurrogate(text_[position - 1])) ||
       (text_[position] == u'\n' && text_[position - 1] == u'\r'))) {
    --position;
  }
  return position;
}

EditChange EditModel::SetText(std::u16string_view text) {
  std::u16string next = Normalise(text);
  // Compared before next is moved from. Setting the same text reports no change, but the caret
  // still goes to 0.
  EditChange change{.changed = next != text_};
  text_ = std::move(next);
  anchor_ = caret_ = 0;
  return change;
}

EditChange EditModel::ReplaceSelection(std::u16string_view text) {
  std::u16string insert = Normalise(text);
  const std::size_t start = SelectionStart();
  const std::size_t end = SelectionEnd();
  const std::size_t kept = text_.size() - (end - start);
  // SetText and a lowered limit can leave more text than limit_ allows; the unsigned subtraction
  // would then wrap to a huge room.
  const std::size_t room = kept >= limit_ ? 0 : limit_ - kept;
  EditChange change;
  if (insert.size() > room) {
    change.hit_limit = true;
    std::size_t cut = room;
    // Never half a surrogate pair or half a line break.
    if (cut > 0 && (IsHighSurrogate(insert[cut - 1]) || insert[cut - 1] == u'\r')) --cut;
    insert.resize(cut);
    // Nothing fits: the selection stays, as Windows refuses the whole keystroke.
    if (insert.empty()) return change;
  }
  // An empty insertion over a selection still deletes it, so it counts as a change.
  change.changed = !insert.empty() || start != end;
  text_.replace(start, end - start, insert);
  anchor_ = caret_ = start + insert.size();
  return change;
}

// Expects start <= end, both on character boundaries. An empty range is how Backspace at the start
// and Delete at the end report that nothing happened.
EditChange EditModel::Erase(std::size_t start, std::size_t end) {
  if (start == end) return {};
  text_.erase(start, end - start);
  anchor_ = caret_ = start;
  return {.changed = true};
}

EditChange EditModel::Backspace() {
  if (HasSelection()) return Erase(SelectionStart(), SelectionEnd());
  return Erase(PreviousBoundary(caret_), caret_);
}

EditChange EditModel::Delete() {
  if (HasSelection()) return Erase(SelectionStart(), SelectionEnd());
  return Erase(caret_, NextBoundary(caret_));
}

void EditModel::SetSelection(long long start, long long end) {
  const auto clamp = [this](long long v) {
    // The sign is tested before the cast, as a negative value would become a huge offset. Snap
    // brings values past the end back to it.
    return v < 0 ? text_.size() : Snap(static_cast<std::size_t>(v));
  };
  if (start < 0) {
    anchor_ = caret_;
    return;
  }
  anchor_ = clamp(start);
  caret_ = clamp(end);
}

void EditModel::MoveCaret(std::size_t position, bool extend) {
  // Snapped first, so that without extend the anchor copies the corrected position.
  caret_ = Snap(position);
  if (!extend) anchor_ = caret_;
}

void EditModel::Left(bool extend) {
  // Collapsing takes the place of the step: with 1 to 5 selected, Left goes to 1, not to the
  // boundary before it.
  if (HasSelection() && !extend) return MoveCaret(SelectionStart(), false);
  MoveCaret(PreviousBoundary(caret_), extend);
}

void EditModel::Right(bool extend) {
  if (HasSelection() && !extend) return MoveCaret(SelectionEnd(), false);
  MoveCaret(NextBoundary(caret_), extend);
}

}  // namespace vls::platform
