/*
 * Decides what key input means for an edit without touching its text: a key-down becomes a
 * command, UTF-16 units become text to insert, and a dialog's query becomes a mask of wanted keys.
 * The caller carries the result out. Ctrl+V is a command on the key-down path, and Take drops the
 * control character that follows it, so it acts once. EditCharInput alone keeps state, half a pair
 * between calls, so it has to see one control's units in order.
 */
#include "agent/internal/platform/linux/ui/edit_keys.hpp"

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {

EditKey EditKeyOf(std::uint32_t virtual_key, bool ctrl, bool shift) {
  switch (virtual_key) {
    // Ctrl has no part in the moves: Ctrl+Left goes one step, as Left does.
    case kVkLeft:
      return {EditCommand::kLeft, shift};
    case kVkRight:
      return {EditCommand::kRight, shift};
    case kVkUp:
      return {EditCommand::kUp, shift};
    case kVkDown:
      return {EditCommand::kDown, shift};
    case kVkHome:
      return {EditCommand::kHome, shift};
    case kVkEnd:
      return {EditCommand::kEnd, shift};
    case kVkDelete:
      return {shift ? EditCommand::kCut : EditCommand::kDelete};
    case kVkInsert:
      // Shift is tested first, so Ctrl+Shift+Insert pastes.
      if (shift) return {EditCommand::kPaste};
      if (ctrl) return {EditCommand::kCopy};
      return {};
    case 'A':
      return {ctrl ? EditCommand::kSelectAll : EditCommand::kNone};
    case 'C':
      return {ctrl ? EditCommand::kCopy : EditCommand::kNone};
    case 'X':
      return {ctrl ? EditCommand::kCut : EditCommand::kNone};
    case 'V':
      return {ctrl ? EditCommand::kPaste : EditCommand::kNone};
    default:
      return {};
  }
}

std::optional<std::u16string> EditCharInput::Take(char16_t unit, bool multiline) {
  const char16_t high = pending_high_;
  // Cleared whatever comes next, so a high half waits for one unit at most. 0xD800 followed by "x"
  // types "x" alone.
  pending_high_ = 0;
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    pending_high_ = unit;
    return std::nullopt;
  }
  if (unit >= 0xDC00 && unit <= 0xDFFF) {
    if (high == 0) return std::nullopt;  // a low half alone is no character
    return std::u16string{high, unit};
  }
  if (unit == u'\r' || unit == u'\n') {
    if (!multiline) return std::nullopt;
    return std::u16string(u"\r\n");
  }
  if (unit < 0x20 || unit == 0x7F) return std::nullopt;  // Ctrl+letters, Backspace, Tab, Esc
  return std::u16string(1, unit);
}

std::uint32_t EditDlgCode(std::uint32_t style, const Msg* msg, bool ctrl_held) {
  std::uint32_t code = kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows;
  if (!(style & kEsMultiline)) return code;
  if (msg != nullptr && (msg->Message == kWmKeyDown || msg->Message == kWmChar)) {
    const WParam key = msg->WParam;
    // A key-down carries a virtual key and a WM_CHAR a character, so the same number can mean
    // different things in the two.
    const bool is_return = msg->Message == kWmKeyDown ? key == kVkReturn : key == u'\r';
    const bool is_tab = msg->Message == kWmKeyDown ? key == kVkTab : key == u'\t';
    const bool is_escape = msg->Message == kWmKeyDown ? key == kVkEscape : key == 0x1B;
    if (is_tab || is_escape || (is_return && !(style & kEsWantReturn) && !ctrl_held)) return code;
  }
  return code | kDlgcWantAllKeys;
}

}  // namespace vls::platform
