/*
 * Opens the setup window, runs its message loop on the calling thread and tears everything down
 * once the loop ends. Run looks up the kit for the system's facilities and passes it with the real
 * operations to RunWith, which checks the profile, sets the DPI awareness, builds the wizard and
 * lets the inner run choose the first page. Teardown has a fixed order: join the tasks, destroy
 * the window, unregister the class, close the fonts. A creation error goes through that same
 * teardown before it is returned.
 */
#include <map>
#include <memory>

#include "agent/internal/config/load.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/setupui/setupui.hpp"
#include "agent/internal/setupui/wizard.hpp"
#include "agent/internal/winui/message_loop.hpp"

namespace vls::setupui {

namespace {

// The process's one Kit over a pair of facilities (its caches live as long as the process).
winui::Kit& kitFor(platform::UserInterface& ui, platform::Gdi& gdi) {
  static std::mutex mu;
  // The map is never freed, and each kit sits behind its own pointer, so a returned reference
  // stays valid when other pairs are added. The lock covers the lookup only, not the use of the
  // kit.
  static auto* kits = new std::map<std::pair<platform::UserInterface*, platform::Gdi*>,
                                   std::unique_ptr<winui::Kit>>;
  std::lock_guard lock(mu);
  std::unique_ptr<winui::Kit>& kit = (*kits)[{&ui, &gdi}];
  if (!kit) kit = std::make_unique<winui::Kit>(ui, gdi);
  return *kit;
}

base::Error run(wizard& w) {
  if (base::Error err = w.create()) return err;
  // No saved state means the PC is not enrolled, so the form opens. A service that is already
  // installed at that point means an earlier run stopped between installation and enrolment.
  if (!config::LoadState(w.ops.paths)) {
    w.showForm();
    if (w.ops.installed())
      w.info("Installation interrompue : saisissez votre code pour reprendre.");
  } else {
    w.showInstalled();
  }
  w.ui.ShowWindow(w.hwnd, platform::kSwShowNormal);
  w.ui.UpdateWindow(w.hwnd);
  w.ui.SetForegroundWindow(w.hwnd);
  const std::vector<winui::LoopWindow> windows = {{.Main = w.hwnd, .OwnButtons = &w.buttons}};
  winui::RunMessageLoop(w.kit, windows);
  return {};
}

}  // namespace

void setSystemDPIAware(platform::UserInterface& ui) {
  if (ui.IsAvailable(platform::OptionalFunction::kSetProcessDpiAwarenessContext)) {
    ui.SetProcessDpiAwarenessContext(platform::kDpiAwarenessContextSystemAware);
  } else if (ui.IsAvailable(platform::OptionalFunction::kSetProcessDPIAware)) {
    ui.SetProcessDPIAware();
  }
}

int systemDPI(platform::UserInterface& ui, platform::Gdi& gdi) {
  if (ui.IsAvailable(platform::OptionalFunction::kGetDpiForSystem)) {
    if (const std::uint32_t dpi = ui.GetDpiForSystem(); dpi != 0) return static_cast<int>(dpi);
  }
  if (const platform::Hdc dc = ui.GetDC(platform::Hwnd{}); dc != platform::Hdc{}) {
    const int dpi = gdi.GetDeviceCaps(dc, platform::kLogPixelsY);
    ui.ReleaseDC(platform::Hwnd{}, dc);
    if (dpi != 0) return dpi;
  }
  return 96;
}

int MessageBox(platform::UserInterface& ui, platform::Hwnd owner, const std::string& title,
               const std::string& text, std::uint32_t flags) {
  return ui.MessageBox(owner, text, title, flags);
}

base::Error RunWith(winui::Kit& kit, const Operations& ops) {
  base::Result<config::Config> profile = ops.profile();
  if (!profile) return base::Errorf("profil intégré invalide: {}", profile.error());
  // Must come before the DPI is read and the window is made: Windows reports 96 to a process that
  // is not DPI-aware.
  setSystemDPIAware(kit.ui());
  const int dpi = systemDPI(kit.ui(), kit.gdi());
  wizard w(kit, ops, *profile, dpi);
  base::Error err = run(w);
  // The tasks write into w and post to its window, so they are joined while both still exist.
  w.waitTasks();
  // Windows left (a failed creation half-way, a loop ended by the display's loss) would keep
  // the class, which is this run's.
  if (w.hwnd != platform::Hwnd{} && w.ui.IsWindow(w.hwnd)) (void)w.ui.DestroyWindow(w.hwnd);
  if (w.classRegistered) (void)w.ui.UnregisterClass(kClassName, w.inst);
  // Closed after the window, because the edits keep using the font handles they were given.
  w.closeFonts();
  return err;
}

base::Error Run(const platform::System& system) {
  winui::Kit& kit = kitFor(*system.user_interface, *system.gdi);
  return RunWith(kit, RealOperations(system));
}

}  // namespace vls::setupui
