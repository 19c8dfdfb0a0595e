/*
 * Routes the wizard window's messages to its handlers. The completion messages and the poll timer
 * each lead to one handler, while a command is matched first against the edit fields and then by
 * control id. What no case answers goes to the common winui handling, and to the system's default
 * only if that gives no answer.
 */
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/setupui/wizard.hpp"

namespace vls::setupui {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

LResult wizard::wndProc(Hwnd h, std::uint32_t message, WParam w, LParam l) {
  switch (message) {
    case platform::kWmDestroy:
      ui.PostQuitMessage(0);
      return 0;
    case platform::kWmPaint:
      paint(h);
      return 0;
    case platform::kWmClose:
      // While busy the close request is still answered with 0, because DefWindowProc would destroy
      // the window on it.
      if (!busy) (void)ui.DestroyWindow(h);
      return 0;
    case platform::kWmTimer:
      if (w == kPollTimer) {
        poll();
        return 0;
      }
      break;
    case kMsgInstalled:
      onInstallDone();
      return 0;
    case kMsgUninstalled:
      onUninstalled();
      return 0;
    case kMsgResolved:
      onResolved();
      return 0;
    case kMsgMaintained:
      onMaintained();
      return 0;
    case kMsgUnattendedDone:
      onUnattendedDone();
      return 0;
    case platform::kWmCommand: {
      const Hwnd from = platform::HandleOfLParam<Hwnd>(l);
      for (field* f : fields) {
        // An empty sender is skipped first: it would otherwise match a field whose hEdit is empty
        // too.
        if (from == Hwnd{} || from != f->hEdit) continue;
        const std::uint16_t notice = platform::HiWord(w);
        if (notice != platform::kEnSetFocus && notice != platform::kEnKillFocus) return 0;
        if (notice == platform::kEnSetFocus) {
          focused = from;
        } else if (focused == from) {
          // Cleared only if this field still holds the focus, so a newer field's mark survives.
          focused = Hwnd{};
        }
        const winui::Rect& r = f->frame;
        // The margin is added before scaling: X 20 and W 100 at s 1.5 give 22.5 and 165.
        kit.InvalidateArea(hwnd, {(r.X - 5) * s, (r.Y - 5) * s, (r.W + 10) * s, (r.H + 10) * s});
        return 0;
      }
      switch (platform::LoWord(w)) {
        case kIdOK:
          if (busy) return 0;
          // Maintenance outranks confirming, which outranks the form.
          if (maintenanceMode) {
            onMaintain(true);
          } else if (confirming) {
            onInstall();
          } else if (formShown) {
            onResolve();
          }
          return 0;
        case kIdCancel:
          (void)ui.PostMessage(hwnd, platform::kWmClose, 0, 0);
          return 0;
        case kIdUninstall:
          onUninstall();
          return 0;
        case kIdRepair:
          if (!busy && maintenanceMode) onMaintain(false);
          return 0;
        case kIdBack:
          if (!busy) {
            showForm();
            status("", winui::AlertKind::kInfo);
          }
          return 0;
        case kIdUnattended:
          if (!busy && maintenanceMode) onUnattended();
          return 0;
        default:
          return 0;
      }
    }
    default:
      break;
  }
  if (auto answer = winui::HandleCommonMessage(kit, common, h, message, w, l)) return *answer;
  return ui.DefWindowProc(h, message, w, l);
}

}  // namespace vls::setupui
