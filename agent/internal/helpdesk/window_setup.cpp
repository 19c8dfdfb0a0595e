/*
 * Prepares the process's DPI setting, then makes and ends desk windows. createDeskWindow registers
 * the class, turns the scaled client size into an outer size, centres it and stores the new handle
 * in the caller's record; createDeskWindowWith adds the child controls and cleans up when a step
 * fails. endDeskWindow undoes the record's part: its fonts, its handle and its place in the desk's
 * live slot.
 */
#include "agent/internal/helpdesk/window_setup.hpp"

#include "agent/internal/winui/device_pixels.hpp"
#include "agent/internal/winui/window_recipe.hpp"

namespace vls::helpdesk {

int initDPI(platform::UserInterface& ui, platform::Gdi& gdi) {
  using platform::OptionalFunction;
  // Awareness is set before the DPI is read, because the system tells an unaware process 96
  // whatever the real setting is.
  if (ui.IsAvailable(OptionalFunction::kSetProcessDpiAwarenessContext)) {
    ui.SetProcessDpiAwarenessContext(platform::kDpiAwarenessContextSystemAware);
  } else if (ui.IsAvailable(OptionalFunction::kSetProcessDPIAware)) {
    ui.SetProcessDPIAware();
  }
  if (ui.IsAvailable(OptionalFunction::kGetDpiForSystem)) {
    if (const std::uint32_t dpi = ui.GetDpiForSystem(); dpi != 0) return static_cast<int>(dpi);
  }
  // The DC of the whole screen is borrowed, so it is released before its value is judged, on
  // either outcome.
  if (const platform::Hdc dc = ui.GetDC(platform::Hwnd{}); dc != platform::Hdc{}) {
    const int dpi = gdi.GetDeviceCaps(dc, platform::kLogPixelsY);
    ui.ReleaseDC(platform::Hwnd{}, dc);
    if (dpi > 0) return dpi;
  }
  return 96;
}

base::Error registerDeskClass(Desk& desk, WindowKind kind) {
  const std::string name(ClassName(kind));
  if (kind != WindowKind::kTray)
    return winui::RegisterWindowClass(desk.kit(), name, desk.callback(kind));
  return desk.kit().RegisterClassOnce(name, [&]() -> base::Error {
    auto atom = desk.ui().RegisterClassEx(
        {.Proc = desk.callback(kind), .Instance = desk.ui().GetModuleHandle(), .Name = name});
    if (!atom) return base::Errorf("RegisterClassEx: {}", atom.error());
    return {};
  });
}

platform::WinPoint centredOrigin(WindowKind kind, int screen_w, int screen_h, int outer_w,
                                 int outer_h) {
  platform::WinPoint p{(screen_w - outer_w) / 2, (screen_h - outer_h) / 2};
  if (p.Y < 0) p.Y = 0;
  if (kind == WindowKind::kChats && p.X < 0) p.X = 0;
  return p;
}

base::Result<platform::Hwnd> createDeskWindow(Desk& desk, DeskWindow& record,
                                              const DeskWindowSpec& spec) {
  if (base::Error err = registerDeskClass(desk, spec.Kind)) return base::Fail(err);
  platform::UserInterface& ui = desk.ui();
  // Truncation comes before the frame is added, so the client area itself is in whole pixels: 481
  // × 1.5 = 721.5 gives 721.
  const platform::WinRect client{0, 0, winui::TruncPixel(spec.ClientW * spec.Scale),
                                 winui::TruncPixel(spec.ClientH * spec.Scale)};
  const platform::WinRect outer = ui.AdjustWindowRectEx(client, spec.Style, spec.ExStyle);
  const platform::WinPoint at =
      centredOrigin(spec.Kind, ui.GetSystemMetrics(platform::kSmCxScreen),
                    ui.GetSystemMetrics(platform::kSmCyScreen), outer.Width(), outer.Height());
  auto hwnd = ui.CreateWindowEx({.ExStyle = spec.ExStyle,
                                 .ClassName = std::string(ClassName(spec.Kind)),
                                 .Title = spec.Title,
                                 .Style = spec.Style,
                                 .X = at.X,
                                 .Y = at.Y,
                                 .Width = outer.Width(),
                                 .Height = outer.Height(),
                                 .Instance = ui.GetModuleHandle()});
  if (!hwnd) return base::Fail(base::Errorf("CreateWindowEx: {}", hwnd.error()));
  // CreateWindowEx already sends messages while the record's handle is still 0; from here on the
  // desk can tell this window from an older one of its kind.
  record.hwnd = *hwnd;
  desk.kit().StyleCaption(*hwnd);
  return *hwnd;
}

base::Error createDeskWindowWith(Desk& desk, DeskWindow& record, const DeskWindowSpec& spec,
                                 winui::CommonMessages& common,
                                 const std::function<base::Error()>& build) {
  base::Result<platform::Hwnd> made = createDeskWindow(desk, record, spec);
  if (!made) {
    // Without a window no WM_NCDESTROY will come to close the fonts, so they are closed here.
    for (winui::Font* f : common.Fonts) f->Close();
    return made.error();
  }
  // Runs once record.hwnd is set, so the child controls have a parent to be created in.
  if (base::Error err = build()) {
    (void)desk.ui().DestroyWindow(*made);
    return err;
  }
  return {};
}

void endDeskWindow(Desk& desk, WindowKind kind, DeskWindow& record, winui::CommonMessages& common) {
  for (winui::Font* f : common.Fonts) f->Close();
  record.hwnd = {};
  std::shared_ptr<DeskWindow>& live = desk.live(kind);
  // A newer window of the kind may hold the slot by now and must keep it. Clearing the slot can
  // drop the last shared reference to the record, so nothing touches the record afterwards.
  if (live.get() == &record) live = nullptr;
}

}  // namespace vls::helpdesk
