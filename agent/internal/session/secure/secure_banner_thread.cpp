// The banner on the Winlogon desktop: its thread, which also counts the desktop switches, and
// the serving thread's check that the worker's own banner is what the person at the PC sees.
#include <thread>

#include "agent/internal/session/secure/secure_backend.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"

namespace vls::session {
namespace {

// Waits for `event` at most `wait`: whether it closed.
bool WaitClosed(const base::Event& event, base::Duration wait) {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), wait, base::SystemClock());
  const bool closed = !event.Wait(ctx);
  cancel();
  return closed;
}

}  // namespace

std::shared_ptr<uiHandle> windowsSecureBackend::startUI() {
  auto handle = std::make_shared<uiHandle>();
  auto ready = std::make_shared<base::Event>();
  const uiRequest request{.technicianName = cfg_.technician_name,
                          .consentRequired = false,
                          .consentTimeout = base::Duration(0),
                          .deviceName = cfg_.device_name,
                          .control = cfg_.control};
  const uiPlatform facilities{system_.user_interface, system_.gdi};
  // The thread holds what it uses, so it may outlive the backend after a close that stopped
  // waiting for it.
  std::thread([handle, ready, request, facilities, desktops = system_.desktops,
               generation = generation_] {
    base::Result<platform::DesktopHandle> desk =
        attachNamedDesktop(*desktops, platform::kWinlogonDesktop);
    if (!desk) {
      (void)handle->decision.TrySend(Decision::kFailed);
      ready->Close();
      handle->done.Close();
      return;
    }
    base::Result<platform::WinEventHook> hook =
        desktops->WatchDesktopSwitches([generation] { generation->fetch_add(1); });
    if (!hook) {
      (void)handle->decision.TrySend(Decision::kFailed);
      ready->Close();
      handle->done.Close();
      (void)desktops->CloseDesktop(*desk);
      return;
    }
    run(*handle, request, *ready, facilities);
    desktops->UnhookWinEvent(*hook);
    (void)desktops->CloseDesktop(*desk);
  }).detach();
  if (!WaitClosed(*ready, waits_.ready)) handle->stop();
  return handle;
}

std::optional<Decision> windowsSecureBackend::waitDecision() {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), waits_.decision, base::SystemClock());
  base::Result<Decision> decision = ui_->decision.Receive(ctx);
  cancel();
  if (!decision) return std::nullopt;
  return *decision;
}

bool windowsSecureBackend::bannerVisible() {
  platform::WindowProcesses& windows = *system_.window_processes;
  const uint32_t own = windows.OwnProcessId();
  platform::WindowHandle window = 0;
  for (int i = 0; i < kBannerWindowsLooked; ++i) {
    window = windows.NextTopLevelWindow(window, kBannerClass);
    if (window == 0) return false;
    // Another program may make a window of the same class: only ours counts.
    if (windows.WindowProcessId(window) != own) continue;
    const platform::WindowHandle stop = windows.DialogItem(window, static_cast<int32_t>(kIdStop));
    return windows.IsWindowVisible(window) && stop != 0 && windows.IsWindowVisible(stop);
  }
  return false;
}

// Waits for the banner thread at close.
bool waitBannerDone(const uiHandle& ui, base::Duration wait) { return WaitClosed(ui.done, wait); }

}  // namespace vls::session
