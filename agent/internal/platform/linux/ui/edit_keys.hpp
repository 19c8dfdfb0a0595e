// What the keys do to an EDIT control: the commands of WM_KEYDOWN (moves, deletion, the
// clipboard), the text a WM_CHAR types, and the control's WM_GETDLGCODE answer, which tells
// IsDialogMessage the keys it keeps. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

enum class EditCommand {
  kNone,
  kLeft,
  kRight,
  kUp,
  kDown,
  kHome,
  kEnd,
  kDelete,
  kSelectAll,
  kCopy,
  kCut,
  kPaste,
};

struct EditKey {
  EditCommand command = EditCommand::kNone;
  bool extend = false;  // Shift held: the move extends the selection
  friend bool operator==(const EditKey&, const EditKey&) = default;
};

// The command of a WM_KEYDOWN with Ctrl and Shift as held.
EditKey EditKeyOf(std::uint32_t virtual_key, bool ctrl, bool shift);

// The characters of WM_CHAR one UTF-16 unit at a time: a surrogate pair comes in two messages
// and types as one character.
class EditCharInput {
 public:
  // The text `unit` types: none for a control character or the first half of a pair; a line
  // break (Enter, Ctrl+Enter) in a multi-line edit only. In a dialog, Enter reaches a
  // multi-line edit only with ES_WANTRETURN: IsDialogMessage takes it otherwise.
  std::optional<std::u16string> Take(char16_t unit, bool multiline);

 private:
  char16_t pending_high_ = 0;
};

// WM_GETDLGCODE: an edit wants characters, arrows and the select-all of tabbing in; a
// multi-line one every key too, except Tab and Escape, and Enter without ES_WANTRETURN unless
// Ctrl is held (Ctrl+Enter breaks the line in any multi-line edit, as on Windows). `msg` is
// the key message IsDialogMessage asks about (null when asked without one).
std::uint32_t EditDlgCode(std::uint32_t style, const Msg* msg, bool ctrl_held);

}  // namespace vls::platform
