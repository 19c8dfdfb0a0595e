/*
 * Routes the messages of a main window's tree, carrying out dialog keys on the windows and passing
 * the rest to translation and dispatch. A key down first asks the focused control, through
 * WM_GETDLGCODE, whether it wants the key. If not, the children are captured as a list of
 * DialogControl, and the navigation rules choose from that list a new focus or a command. A true
 * result means the message is finished and the caller must not dispatch it again.
 */
#include "agent/internal/platform/linux/ui/dialog_manager.hpp"

namespace vls::platform {
namespace {

// GetKeyState sets the high bit while a key is down, which makes the 16-bit result negative; the
// low bit is just the toggle state.
bool Held(UserInterface& ui, std::uint32_t key) { return ui.GetKeyState(key) < 0; }

// The result points at the caller's message, so it may be sent but not posted.
LParam MsgArgument(Msg& msg) { return static_cast<LParam>(reinterpret_cast<std::intptr_t>(&msg)); }

}  // namespace

// Climbs the parent chain from hwnd. The main window itself counts as inside, and a null hwnd
// gives false.
bool DialogManager::InTree(Hwnd main, Hwnd hwnd) {
  for (Hwnd w = hwnd; w != Hwnd{}; w = s_.ui.GetParent(w)) {
    if (w == main) return true;
  }
  return false;
}

// The list keeps the order of ChildrenOf. The focused control's code is handed in by the caller,
// and the others get 0 because they are not asked.
std::vector<DialogControl> DialogManager::ControlsOf(Hwnd main, Hwnd focus,
                                                     std::uint32_t focus_code) {
  std::vector<DialogControl> controls;
  for (const Hwnd child : s_.host.ChildrenOf(main)) {
    const std::uint32_t style = s_.host.StyleOf(child);
    controls.push_back({
        .hwnd = child,
        .id = s_.ui.GetDlgCtrlID(child),
        .visible = s_.ui.IsWindowVisible(child),
        .enabled = s_.ui.IsWindowEnabled(child),
        .tab_stop = (style & kWsTabStop) != 0,
        .group = (style & kWsGroup) != 0,
        .dlg_code = child == focus ? focus_code : 0,
    });
  }
  return controls;
}

void DialogManager::MoveFocus(Hwnd to) {
  s_.ui.SetFocus(to);
  // Asked with no message attached, as a general question about the control. The selection 0 to -1
  // covers the whole text.
  const auto code = static_cast<std::uint32_t>(s_.ui.SendMessage(to, kWmGetDlgCode, 0, 0));
  if (code & kDlgcHasSetSel) s_.ui.SendMessage(to, kEmSetSel, 0, -1);
}

void DialogManager::Command(Hwnd main, const std::vector<DialogControl>& controls,
                            std::uint16_t id) {
  s_.ui.SendMessage(main, kWmCommand, MakeWParam(id, kBnClicked),
                    AsLParam(ControlWithId(controls, id)));
}

bool DialogManager::DialogKey(Hwnd main, Msg& msg) {
  const auto key = static_cast<std::uint32_t>(msg.WParam);
  // The arrow codes are contiguous, in the order left, up, right, down, so one range test covers
  // them.
  const bool navigation = key == kVkTab || (key >= kVkLeft && key <= kVkDown);
  if (!navigation && key != kVkReturn && key != kVkEscape) return false;
  Hwnd focus = s_.ui.GetFocus();
  // A focus outside this tree is treated as none, so it is neither asked about the key nor
  // clicked.
  if (!InTree(main, focus)) focus = Hwnd{};
  const auto code = focus == Hwnd{} ? 0u
                                    : static_cast<std::uint32_t>(s_.ui.SendMessage(
                                          focus, kWmGetDlgCode, msg.WParam, MsgArgument(msg)));
  if (WantsKey(code, key)) return false;
  // Ctrl+Tab and Alt+Tab are no dialog navigation and go on to normal dispatch.
  if (key == kVkTab && (Held(s_.ui, kVkControl) || Held(s_.ui, kVkMenu))) return false;

  const std::vector<DialogControl> controls = ControlsOf(main, focus, code);
  if (navigation) s_.host.ShowFocusCues(s_.host.TopLevelOf(main));
  std::optional<Hwnd> next;
  switch (key) {
    case kVkTab:
      next = NextTabStop(controls, focus, Held(s_.ui, kVkShift));
      break;
    case kVkLeft:
    case kVkUp:
    case kVkRight:
    case kVkDown:
      next = NextInGroup(controls, focus, key == kVkLeft || key == kVkUp);
      break;
    case kVkReturn:
      switch (EnterActionOf(controls, focus)) {
        case EnterAction::kClickFocus:
          // The click is reported in the focused control's own name, while kCommandOk looks up the
          // control by id.
          NotifyParent(s_, focus, kBnClicked);
          break;
        case EnterAction::kCommandOk:
          Command(main, controls, kIdOk);
          break;
        case EnterAction::kNothing:
          // The key is still consumed, so no Enter character reaches the focus.
          break;
      }
      return true;
    case kVkEscape:
      Command(main, controls, kIdCancel);
      return true;
  }
  // With no target, or the focus itself as target, nothing moves but the key is used up. A lone
  // edit thus keeps its selection on Tab.
  if (next && *next != focus) MoveFocus(*next);
  return true;
}

bool DialogManager::IsDialogMessage(Hwnd main, Msg& msg) {
  if (main == Hwnd{} || !InTree(main, msg.Hwnd)) return false;
  switch (msg.Message) {
    case kWmKeyDown:
      if (DialogKey(main, msg)) return true;
      break;
    case kWmSysKeyDown:
      // The Alt key shows the cues and then still takes the normal path below.
      if (msg.WParam == kVkMenu) s_.host.ShowFocusCues(s_.host.TopLevelOf(main));
      break;
    case kWmChar:
      if (msg.WParam == u'\t' || msg.WParam == u'\r' || msg.WParam == 0x1B) {
        const Hwnd focus = s_.ui.GetFocus();
        const auto code = focus == Hwnd{}
                              ? 0u
                              : static_cast<std::uint32_t>(s_.ui.SendMessage(
                                    focus, kWmGetDlgCode, msg.WParam, MsgArgument(msg)));
        // A focus can ask for Tab by either flag, but for Enter and Escape just by
        // kDlgcWantAllKeys.
        const std::uint32_t wants =
            msg.WParam == u'\t' ? kDlgcWantTab | kDlgcWantAllKeys : kDlgcWantAllKeys;
        if (!(code & wants)) return true;
      }
      break;
    default:
      break;
  }
  s_.ui.TranslateMessage(msg);
  s_.ui.DispatchMessage(msg);
  return true;
}

}  // namespace vls::platform
