/*
 * Decides what Enter does in a dialog before IsDialogMessageW sees it. The order counts: a focused
 * control that wants all keys comes first, then a focused push button, and only then the state of
 * the IDOK control.
 */
#include "agent/internal/platform/windows/dialog_keys_windows.hpp"

#include <cwchar>

#include "agent/internal/platform/windows/ui_functions_windows.hpp"

namespace vls::platform {
namespace {

// IsChild covers descendants at any depth but not the window itself, hence the separate
// comparison.
bool InTree(const UiFunctions& ui, HWND main, HWND hwnd) {
  return hwnd != nullptr && (hwnd == main || ui.IsChild(main, hwnd));
}

bool IsPushButton(const UiFunctions& ui, HWND hwnd) {
  wchar_t name[16] = {};
  if (ui.GetClassNameW(hwnd, name, 16) == 0 || _wcsicmp(name, L"Button") != 0) return false;
  // The mask drops the other style bits: WS_VISIBLE | BS_DEFPUSHBUTTON leaves 1, a push button,
  // while BS_AUTOCHECKBOX leaves 3 and is refused.
  const LONG_PTR type = ui.GetWindowLongPtrW(hwnd, GWL_STYLE) & BS_TYPEMASK;
  return type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON || type == BS_OWNERDRAW;
}

}  // namespace

bool HandleEnterKey(HWND main, const MSG& msg) {
  const UiFunctions& ui = Ui();
  if (msg.message != WM_KEYDOWN || msg.wParam != VK_RETURN || !InTree(ui, main, msg.hwnd)) {
    return false;
  }
  const HWND focus = ui.GetFocus();
  if (!InTree(ui, main, focus)) return false;
  const LRESULT wants =
      ui.SendMessageW(focus, WM_GETDLGCODE, msg.wParam, reinterpret_cast<LPARAM>(&msg));
  if ((wants & DLGC_WANTALLKEYS) != 0) return false;  // a multi-line edit taking Enter
  if (focus != main && IsPushButton(ui, focus)) {
    ui.SendMessageW(ui.GetParent(focus), WM_COMMAND, MAKEWPARAM(ui.GetDlgCtrlID(focus), BN_CLICKED),
                    reinterpret_cast<LPARAM>(focus));
    return true;
  }
  const HWND ok = ui.GetDlgItem(main, IDOK);
  // Without an IDOK control this is false and the key goes on.
  return ok != nullptr && !ui.IsWindowEnabled(ok);
}

}  // namespace vls::platform
