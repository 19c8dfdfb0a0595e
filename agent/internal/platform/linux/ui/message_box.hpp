// MessageBox on a display: a modal top-level window of a private class laid out by
// message_box_layout.hpp, its buttons owner-drawn "BUTTON" controls, its keys those of
// IsDialogMessage (Tab between the buttons, Enter the focused one; Escape and the close box
// answer an OK box only). The owner is disabled while it is up; a nested loop serves the
// thread's other windows meanwhile. WM_QUIT ends it, answering as Escape would (IDNO for
// Yes/No), and is posted again for the outer loop.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/linux/ui/control_windows.hpp"
#include "agent/internal/platform/linux/ui/dialog_manager.hpp"
#include "agent/internal/platform/linux/ui/message_box_layout.hpp"

namespace vls::platform {

class MessageBoxes {
 public:
  static constexpr const char* kClassName = "VlsMessageBox";

  MessageBoxes(ControlServices services, DialogManager& dialogs)
      : s_(services), dialogs_(dialogs) {}

  int Show(Hwnd owner, std::string_view text, std::string_view title, std::uint32_t flags);

  LResult Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l);

 private:
  struct Session {
    MessageBoxLayout layout;
    std::string text;
    Hfont font{};
    std::vector<Hwnd> buttons;
    std::optional<int> answer;
  };
  struct SessionRef {
    Session* session = nullptr;
  };

  MessageBoxLayout Measure(Session& session, std::uint32_t flags);
  WinPoint Centre(Hwnd owner, WinRect outer);
  void Paint(Hwnd hwnd, Session& session);
  void DrawButton(const Session& session, const DrawItemStruct& item);
  void Commanded(Session& session, std::uint16_t id);

  ControlServices s_;
  DialogManager& dialogs_;
  WindowStates<SessionRef> sessions_;
};

}  // namespace vls::platform
