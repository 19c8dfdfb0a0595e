// The requests window's costs on an X server the benchmark starts: a `refresh` of a
// conversation of 80 long entries (layout and the whole repaint) and one wheel notch over the
// entries (scroll and repaint), each against the same repaint without any layout. Wall time
// (UseRealTime): the server's part of the copy happens outside this process.
#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <string>

#include "agent/internal/helpdesk/chats_window.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"

namespace vls::helpdesk {
namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;

// One X server, backend and requests window for the whole run.
struct Session {
  platform::XvfbForTests xvfb{{.width = kScreenW, .height = kScreenH, .dpi = 96}};
  platform::X11Backend backend;
  platform::FakeEnvironment env;
  std::optional<winui::Kit> kit;
  std::optional<Desk> desk;
  std::shared_ptr<ChatsWindow> window;

  static Session* Get() {
    static Session session;
    return session.window ? &session : nullptr;
  }

  // Waits until the server carried out every request sent before (a round trip).
  void WaitForServer() { (void)backend.user_interface->GetCursorPos(); }

 private:
  Session() {
    if (!xvfb.Started()) return;
    backend = platform::NewX11Backend(xvfb.Display());
    kit.emplace(*backend.user_interface, *backend.gdi);
    desk.emplace(*kit, env);
    std::vector<Chat> chats;
    for (int i = 0; i < 10; ++i) {
      chats.push_back({.RequestID = std::to_string(i),
                       .Reference = "DEM-" + std::to_string(i),
                       .Title = "Demande " + std::to_string(i)});
    }
    const std::string sentence =
        "Le poste redémarre tout seul depuis la mise à jour de mardi, surtout quand Outlook et "
        "le logiciel de comptabilité sont ouverts en même temps. ";
    for (int i = 0; i < 80; ++i) {
      chats[0].Messages.push_back({.Kind = i % 3 == 0 ? "status" : (i % 2 ? "message" : "reply"),
                                   .Text = sentence + sentence + std::to_string(i)});
    }
    auto opened =
        RequestsWindow::openChats(*desk, 96, std::move(chats), "0",
                                  [](const Frame&) { return base::Error(); }, std::nullopt, {});
    window = std::static_pointer_cast<ChatsWindow>(opened);
    if (!window) return;
    // The pointer over the entries, for the wheel.
    const platform::WinPoint at = backend.user_interface->ClientToScreen(window->hwnd, {500, 400});
    const platform::InputRecord move{.dx = static_cast<std::int32_t>(at.X * 65535 / (kScreenW - 1)),
                                     .dy = static_cast<std::int32_t>(at.Y * 65535 / (kScreenH - 1)),
                                     .flags = platform::kMouseMove | platform::kMouseAbsolute};
    platform::NewX11SyntheticInput(xvfb.Display())->SendInput({&move, 1});
    WaitForServer();
  }
};

void PaintOnly(benchmark::State& state) {
  Session* x = Session::Get();
  if (!x) return state.SkipWithError("no X server or no window");
  for (auto _ : state) {
    x->kit->Invalidate(x->window->hwnd);
    x->window->paint();
    x->WaitForServer();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(PaintOnly)->Name("helpdesk/chats/PaintOnly")->UseRealTime();

void Refresh(benchmark::State& state) {
  Session* x = Session::Get();
  if (!x) return state.SkipWithError("no X server or no window");
  for (auto _ : state) {
    x->window->refresh();
    x->window->paint();
    x->WaitForServer();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("baseline=helpdesk/chats/PaintOnly");
}
BENCHMARK(Refresh)->Name("helpdesk/chats/Refresh80")->UseRealTime();

void WheelNotch(benchmark::State& state) {
  Session* x = Session::Get();
  if (!x) return state.SkipWithError("no X server or no window");
  bool up = true;
  for (auto _ : state) {
    const std::int16_t delta = up ? 120 : -120;
    up = !up;
    if (!x->window->onWheel(static_cast<platform::WParam>(static_cast<std::uint16_t>(delta))
                            << 16)) {
      return state.SkipWithError("the pointer is not over the entries");
    }
    x->window->paint();
    x->WaitForServer();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("baseline=helpdesk/chats/PaintOnly");
}
BENCHMARK(WheelNotch)->Name("helpdesk/chats/WheelNotch")->UseRealTime();

}  // namespace
}  // namespace vls::helpdesk

BENCHMARK_MAIN();
