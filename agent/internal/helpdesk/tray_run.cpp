// RunTray: the tray process from its start to the end of its link, and the `help` command's way
// to its session's tray.
#include <memory>

#include "agent/internal/helpdesk/desk_loop.hpp"
#include "agent/internal/helpdesk/framing.hpp"
#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/tray.hpp"
#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/winui/kit.hpp"
#include "base/task.hpp"

namespace vls::helpdesk {

namespace {

// Reads frames until the first error (the service closed the pipe, a malformed frame, the
// pipe closed at the end of the run), then tells the UI thread the link is lost.
void readFrames(Tray& tray, platform::PipeEnd& pipe) {
  const ByteReader read = [&pipe](std::span<char> buffer) { return pipe.Read(buffer); };
  for (;;) {
    base::Result<Frame> frame = ReadFrame(read);
    if (!frame) break;
    tray.deliver(std::move(*frame));
  }
  tray.linkLost();
}

// Writes the queued frames in order until the first write error, or until the run ends.
void writeFrames(const base::Context& ctx, Tray& tray, platform::PipeEnd& pipe) {
  const ByteWriter write = [&pipe](std::string_view bytes) { return pipe.Write(bytes); };
  for (;;) {
    base::Result<Frame> frame = tray.out.Receive(ctx);
    if (!frame) return;
    if (WriteFrame(write, *frame)) {
      tray.linkLost();
      return;
    }
  }
}

}  // namespace

base::Error RunTray(const TrayFacilities& f, platform::PipeEnd& pipe) {
  // Every window of the process is made, and served, on this thread.
  winui::Kit kit(f.ui, f.gdi);
  Desk desk(kit, f.env);
  const int dpi = initDPI(f.ui, f.gdi);
  auto tray = std::make_shared<Tray>(desk, f, dpi);
  tray->welcomed = LoadPrefs(f.env).Welcomed;
  desk.live(WindowKind::kTray) = tray;
  if (base::Error err = tray->create()) {
    desk.live(WindowKind::kTray) = nullptr;
    pipe.Close();
    return err;
  }
  {
    base::TaskGroup tasks;
    tasks.Go("lecture du service", [&](const base::Context&) { readFrames(*tray, pipe); });
    tasks.Go("écriture au service",
             [&](const base::Context& ctx) { writeFrames(ctx, *tray, pipe); });
    tray->start();
    (void)runDeskLoop(desk, kTrayLoopOrder);
    // The reader's read under way ends with the pipe; the writer's wait with the group.
    pipe.Close();
    tray->out.Close();
  }
  desk.live(WindowKind::kTray) = nullptr;
  return {};
}

bool OpenFormInSession(platform::UserInterface& ui) {
  const platform::Hwnd tray = ui.FindWindow(ClassName(WindowKind::kTray));
  if (static_cast<std::uintptr_t>(tray) == 0) return false;
  std::uint32_t process_id = 0;
  ui.GetWindowThreadProcessId(tray, &process_id);
  if (process_id != 0) ui.AllowSetForegroundWindow(process_id);
  return !ui.PostMessage(tray, kOpenFormMessage, 0, 0);
}

}  // namespace vls::helpdesk
