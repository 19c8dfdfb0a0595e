// The built-in controls gathered behind the window system's seam.
#include "agent/internal/platform/linux/ui/built_in_controls.hpp"

#include "agent/internal/platform/linux/ui/button_control.hpp"
#include "agent/internal/platform/linux/ui/dialog_manager.hpp"
#include "agent/internal/platform/linux/ui/edit_control.hpp"
#include "agent/internal/platform/linux/ui/message_box.hpp"
#include "agent/internal/platform/linux/ui/popup_menu.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// Joins five parts that share one ControlServices: window messages reach four of them through the
// procedures registered in RegisterClasses, while direct calls are forwarded to the part that owns
// the matter.
class X11BuiltInControls final : public BuiltInControls {
 public:
  X11BuiltInControls(UserInterface& ui, Gdi& gdi, ControlHost& host)
      : services_{ui, gdi, host},
        button_(services_),
        edit_(services_),
        dialogs_(services_),
        menus_(services_),
        boxes_(services_, dialogs_) {}

  // The procedures capture this, so the object must stay alive while windows of these classes can
  // still receive messages. The dialog manager has no entry, since it works on messages handed to
  // IsDialogMessage instead of owning a window class.
  base::Error RegisterClasses() override {
    const struct {
      const char* name;
      WindowProc proc;
    } classes[] = {
        {ButtonControl::kClassName,
         [this](Hwnd h, std::uint32_t m, WParam w, LParam l) { return button_.Proc(h, m, w, l); }},
        {EditControl::kClassName,
         [this](Hwnd h, std::uint32_t m, WParam w, LParam l) { return edit_.Proc(h, m, w, l); }},
        {PopupMenus::kClassName,
         [this](Hwnd h, std::uint32_t m, WParam w, LParam l) { return menus_.Proc(h, m, w, l); }},
        {MessageBoxes::kClassName,
         [this](Hwnd h, std::uint32_t m, WParam w, LParam l) { return boxes_.Proc(h, m, w, l); }},
    };
    for (const auto& c : classes) {
      WindowClass wc;
      wc.Proc = c.proc;
      wc.Instance = services_.ui.GetModuleHandle();
      wc.Name = c.name;
      const base::Result<std::uint16_t> atom = services_.ui.RegisterClassEx(wc);
      // Stops at the first failure and names the class; those registered before it stay
      // registered.
      if (!atom) return base::Errorf("RegisterClassEx({}): {}", c.name, atom.error());
    }
    return {};
  }

  bool IsDialogMessage(Hwnd main, Msg& msg) override { return dialogs_.IsDialogMessage(main, msg); }

  // The edit keeps UTF-16, converted here for the caller. The test is for presence, not length: an
  // edit whose text is empty still yields a string, whereas nullopt sends the caller elsewhere for
  // the text.
  std::optional<std::string> OwnText(Hwnd hwnd) override {
    const std::optional<std::u16string> text = edit_.TextOf(hwnd);
    if (!text) return std::nullopt;
    return base::DecodeUTF16(*text);
  }

  base::Result<Hmenu> CreatePopupMenu() override { return menus_.Create(); }
  bool AppendMenu(Hmenu menu, std::uint32_t flags, std::uintptr_t id,
                  std::string_view text) override {
    return menus_.Append(menu, flags, id, text);
  }
  bool SetMenuDefaultItem(Hmenu menu, std::uint32_t id) override {
    return menus_.SetDefault(menu, id);
  }
  // With kTpmReturnCmd the result is the chosen item's id, such as 101, or 0 when a click outside
  // ends the menu.
  int TrackPopupMenu(Hmenu menu, std::uint32_t flags, std::int32_t x, std::int32_t y,
                     Hwnd owner) override {
    return menus_.Track(menu, flags, x, y, owner);
  }
  bool DestroyMenu(Hmenu menu) override { return menus_.Destroy(menu); }

  int MessageBox(Hwnd owner, std::string_view text, std::string_view title,
                 std::uint32_t flags) override {
    return boxes_.Show(owner, text, title, flags);
  }

 private:
  // Members are built in this order, whatever the constructor's list says: services_ must precede
  // the parts made from it, and dialogs_ must precede boxes_, which receives it.
  ControlServices services_;
  ButtonControl button_;
  EditControl edit_;
  DialogManager dialogs_;
  PopupMenus menus_;
  MessageBoxes boxes_;
};

}  // namespace

// Only builds the object; RegisterClasses must succeed before windows of these classes can be
// created.
std::unique_ptr<BuiltInControls> NewBuiltInControls(UserInterface& ui, Gdi& gdi,
                                                    ControlHost& host) {
  return std::make_unique<X11BuiltInControls>(ui, gdi, host);
}

}  // namespace vls::platform
