// The "BUTTON" class, owner drawn (BS_OWNERDRAW): the parent draws it on WM_DRAWITEM with the
// state of button_state.hpp, and hears BN_CLICKED.
#pragma once

#include "agent/internal/platform/linux/ui/button_state.hpp"
#include "agent/internal/platform/linux/ui/control_windows.hpp"

namespace vls::platform {

class ButtonControl {
 public:
  static constexpr const char* kClassName = "BUTTON";

  explicit ButtonControl(ControlServices services) : s_(services) {}

  LResult Proc(Hwnd hwnd, std::uint32_t message, WParam w, LParam l);

 private:
  struct State {
    ButtonState press;
    Hfont font{};
  };

  void Apply(Hwnd hwnd, State& state, const ButtonReaction& r);
  // WM_DRAWITEM to the parent on `dc`, or on a DC of the button's own when none is given.
  void Draw(Hwnd hwnd, const State& state, std::uint32_t action, Hdc dc = Hdc{});
  bool Inside(Hwnd hwnd, LParam l);

  ControlServices s_;
  WindowStates<State> states_;
};

}  // namespace vls::platform
