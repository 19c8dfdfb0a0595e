/*
 * Builds a window in steps that depend on each other: its class is registered, a top-level window
 * of that class is created and styled, and owner-drawn buttons are added as its children. The Kit
 * gives access to the system calls and remembers which class names are registered. A failed
 * registration or creation ends its step at once, with the error wrapped under the call's name.
 */
#include "agent/internal/winui/window_recipe.hpp"

namespace vls::winui {

// classes_mu_ stays held while register_fn runs, so two threads cannot both register a name, and
// register_fn must not call this method on the same Kit. The name is recorded only after success,
// so the next call retries a failure.
base::Error Kit::RegisterClassOnce(const std::string& name,
                                   const std::function<base::Error()>& register_fn) {
  std::lock_guard<std::mutex> lock(classes_mu_);
  if (classes_.contains(name)) return {};
  if (base::Error err = register_fn()) return err;
  classes_.insert(name);
  return {};
}

base::Error RegisterWindowClass(Kit& kit, const std::string& name, platform::WindowProc proc) {
  // Capturing by reference works because the callback runs before this call returns. For a known
  // name it does not run and proc is dropped: the class keeps its first procedure.
  return kit.RegisterClassOnce(name, [&]() -> base::Error {
    platform::UserInterface& ui = kit.ui();
    const platform::Hinstance instance = ui.GetModuleHandle();
    platform::Hicon icon = ui.LoadIcon(instance, "APP");
    if (icon == platform::Hicon{}) icon = ui.LoadStandardIcon(platform::kIdiApplication);
    const platform::WindowClass c{
        .Style = 0,
        .Proc = std::move(proc),
        .Instance = instance,
        .Icon = icon,
        .Cursor = ui.LoadCursor(platform::kIdcArrow),
        .Background = platform::Hbrush{},
        .Name = name,
    };
    auto atom = ui.RegisterClassEx(c);
    if (!atom) return base::Errorf("RegisterClassEx: {}", atom.error());
    return {};
  });
}

base::Result<platform::Hwnd> CreateCentredWindow(Kit& kit, const WindowSpec& spec) {
  platform::UserInterface& ui = kit.ui();
  const int screen_w = ui.GetSystemMetrics(platform::kSmCxScreen);
  const int screen_h = ui.GetSystemMetrics(platform::kSmCyScreen);
  auto hwnd = ui.CreateWindowEx(platform::WindowCreation{
      .ExStyle = spec.ExStyle,
      .ClassName = spec.ClassName,
      .Title = spec.Title,
      .Style = spec.Style,
      .X = (screen_w - spec.Width) / 2,
      .Y = (screen_h - spec.Height) / 2,
      .Width = spec.Width,
      .Height = spec.Height,
      .Instance = ui.GetModuleHandle(),
      .Param = spec.Param,
  });
  if (!hwnd) return base::Fail(base::Errorf("CreateWindowEx: {}", hwnd.error()));
  // kWsCaption is two bits, one of them the border's, so both must be set. A window with kWsBorder
  // alone takes neither branch.
  if ((spec.Style & platform::kWsCaption) == platform::kWsCaption) {
    kit.StyleCaption(*hwnd);
  } else if ((spec.Style & platform::kWsCaption) == 0) {
    kit.RoundCorners(*hwnd);
  }
  return *hwnd;
}

Rect ButtonBounds(const Rect& face, double s) {
  return {(face.X - 3) * s, (face.Y - 3) * s, (face.W + 6) * s, (face.H + 6) * s};
}

base::Error AddButton(Kit& kit, platform::Hwnd parent, Buttons& buttons, Button& b,
                      const ButtonSpec& spec, const Font& font, double s) {
  platform::UserInterface& ui = kit.ui();
  std::uint32_t style =
      platform::kWsChild | platform::kWsVisible | platform::kWsTabStop | platform::kBsOwnerDraw;
  if (spec.Group) style |= platform::kWsGroup;
  auto hwnd = ui.CreateWindowEx(platform::WindowCreation{
      .ClassName = "BUTTON",
      .Style = style,
      .Parent = parent,
      .MenuOrId = spec.Id,
      .Instance = ui.GetModuleHandle(),
  });
  if (!hwnd) return base::Errorf("CreateWindowEx: {}", hwnd.error());
  ui.SendMessage(*hwnd, platform::kWmSetFont, platform::AsWParam(font.H), 0);
  kit.Move(*hwnd, ButtonBounds(spec.Face, s));
  // The registry hands back b's own address, so b must stay in place while it is registered.
  b.Hwnd = *hwnd;
  buttons.Add(b);
  return {};
}

}  // namespace vls::winui
