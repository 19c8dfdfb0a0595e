// The session UI thread: its start, its message loop and window procedure, its end.
#include "agent/internal/session/ui/session_ui.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "agent/internal/platform/system.hpp"
#include "agent/internal/session/ui/consent_dialog.hpp"
#include "agent/internal/session/ui/session_banner.hpp"
#include "agent/internal/session/ui/ui_dpi.hpp"
#include "agent/internal/session/ui/ui_fonts.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "agent/internal/winui/palette.hpp"

namespace vls::session {
namespace {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

enum class Window { kConsent, kBanner };

std::mutex platform_mu;
uiPlatform& platformSlot() {
  static uiPlatform* slot = new uiPlatform;
  return *slot;
}

// The process's one Kit over these facilities (its face and brush caches live as long as the
// process, as the kit wants).
winui::Kit& kitFor(const uiPlatform& facilities) {
  static std::mutex mu;
  static auto* kits = new std::map<std::pair<platform::UserInterface*, platform::Gdi*>,
                                   std::unique_ptr<winui::Kit>>;
  std::lock_guard lock(mu);
  std::unique_ptr<winui::Kit>& kit = (*kits)[{facilities.ui.get(), facilities.gdi.get()}];
  if (!kit) kit = std::make_unique<winui::Kit>(*facilities.ui, *facilities.gdi);
  return *kit;
}

// "Terminer", once per press: a token unless one is pending.
void pressStop(uiState& st) { st.h.terminate.TrySend(true); }

// The banner's WM_CLOSE. Closed by `stop`: the banner goes and the loop ends. Otherwise (another
// program closed it, or it was lost with the display) it counts as one press of "Terminer" and
// the banner stays until `stop`: one is shown again when this one no longer shows.
void closeBanner(uiState& st, Hwnd hwnd) {
  if (!st.h.quit.IsClosed()) {
    pressStop(st);
    if (st.ui.IsWindowVisible(hwnd)) return;
    const Hwnd lost = st.banner, lost_stop = st.bannerStop;
    if (showBanner(st)) {
      (void)st.ui.DestroyWindow(lost);
      return;
    }
    // Nothing can be shown now: the lost window stays the target of the quit watcher.
    st.banner = lost;
    st.bannerStop = lost_stop;
    return;
  }
  st.watchedBanner.store(0);
  (void)st.ui.DestroyWindow(hwnd);
  if (hwnd == st.banner) st.banner = st.bannerStop = {};
  st.quitPosted = true;
  st.ui.PostQuitMessage(0);
}

void command(uiState& st, std::uintptr_t id) {
  switch (id) {
    case kIdAllow:
      if (st.decided || st.consent == Hwnd{}) return;
      (void)st.ui.DestroyWindow(st.consent);
      st.consent = {};
      // The session learns of the acceptance only once the banner is on the screen.
      if (showBanner(st)) {
        st.decide(Decision::kAccepted);
      } else {
        st.decide(Decision::kFailed);
        st.ui.PostQuitMessage(0);
      }
      return;
    case kIdRefuse:
      if (st.consent == Hwnd{}) return;
      st.decide(Decision::kRefused);
      (void)st.ui.DestroyWindow(st.consent);
      st.consent = {};
      st.ui.PostQuitMessage(0);
      return;
    case kIdStop:
      pressStop(st);
      return;
    default:
      return;
  }
}

LResult windowProc(uiState& st, Window kind, Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  const bool banner = kind == Window::kBanner;
  switch (message) {
    case platform::kWmPaint:
      if (banner) {
        paintBanner(st, hwnd);
      } else {
        paintConsent(st, hwnd);
      }
      return 0;
    case platform::kWmClose:
      if (banner) {
        closeBanner(st, hwnd);
        return 0;
      }
      (void)st.ui.DestroyWindow(hwnd);
      if (hwnd == st.consent) st.consent = {};
      st.ui.PostQuitMessage(0);
      return 0;
    case platform::kWmDestroy:
      return 0;
    case platform::kWmSetCursor:
      if (!banner && st.buttons.SetCursor(st.kit, platform::HandleOf<Hwnd>(w))) return 1;
      if (banner && st.bannerStop != Hwnd{} && platform::HandleOf<Hwnd>(w) == st.bannerStop) {
        st.ui.SetCursor(st.ui.LoadCursor(platform::kIdcHand));
        return 1;
      }
      break;
    case platform::kWmEraseBkgnd:
      return 1;
    case platform::kWmDrawItem: {
      const auto* item = reinterpret_cast<const platform::DrawItemStruct*>(l);
      if (!item) break;
      if (banner) {
        paintStop(st, *item);
        return 1;
      }
      if (st.buttons.Draw(st.kit, *item, winui::White, st.wButton, st.s)) return 1;
      break;
    }
    case platform::kWmWindowPosChanging:
      if (banner && l != 0) {
        const platform::WinRect now = st.ui.GetWindowRect(hwnd);
        keepBannerPlace(*reinterpret_cast<platform::WindowPos*>(l), now.Right - now.Left,
                        st.ui.GetSystemMetrics(platform::kSmCxScreen), st.bannerY);
      }
      break;
    case platform::kWmNcHitTest:
      if (banner) {
        // Dragged by any point of its body; the stop button, a child, still gets its clicks.
        const LResult hit = st.ui.DefWindowProc(hwnd, message, w, l);
        return hit == platform::kHtClient ? platform::kHtCaption : hit;
      }
      break;
    case platform::kWmNcLButtonDblClk:
      if (banner) return 0;
      break;
    case platform::kWmCommand:
      if (const std::uintptr_t id = platform::LoWord(w);
          id == kIdAllow || id == kIdRefuse || id == kIdStop) {
        command(st, id);
        return 0;
      }
      break;
    case platform::kWmTimer:
      if (w == kCountdownTimer && hwnd == st.consent) {
        countdownTick(st);
      } else if (w == kBannerTimer) {
        // Other topmost windows do not cover it for long.
        st.ui.SetWindowPos(hwnd, kTopmost, 0, 0, 0, 0,
                           platform::kSwpNoMove | platform::kSwpNoSize | platform::kSwpNoActivate);
      }
      return 0;
    default:
      break;
  }
  return st.ui.DefWindowProc(hwnd, message, w, l);
}

base::Error registerClass(uiState& st, const char* name, Window kind, platform::Hbrush brush) {
  platform::WindowClass c;
  c.Style = 0;
  c.Proc = [&st, kind](Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
    return windowProc(st, kind, hwnd, message, w, l);
  };
  c.Instance = st.inst;
  c.Cursor = st.arrow;
  c.Background = brush;
  c.Name = name;
  base::Result<std::uint16_t> atom = st.ui.RegisterClassEx(c);
  return atom ? base::Error{} : atom.error();
}

void makeResources(uiState& st, int dpi) {
  st.inst = st.ui.GetModuleHandle();
  st.brushBanner = st.gdi.CreateSolidBrush(Colorref(kBannerBackground));
  st.brushDialog = st.gdi.CreateSolidBrush(0xFFFFFF);
  st.brushLive = st.gdi.CreateSolidBrush(Colorref(kLiveDot));
  st.brushHalo = st.gdi.CreateSolidBrush(Colorref(kLiveHalo));
  st.brushStop = st.gdi.CreateSolidBrush(Colorref(kStopFace));
  st.brushStopDn = st.gdi.CreateSolidBrush(Colorref(kStopPressed));
  makeFonts(st, dpi);
  st.logo = st.ui.LoadIconSized(st.inst, "APP", Px(28, st.s), Px(28, st.s));
  st.arrow = st.ui.LoadCursor(platform::kIdcArrow);
}

// Once, at the end, on the UI thread.
void cleanup(uiState& st) {
  st.decide(Decision::kRefused);
  // Windows left (the loop ended by the display's loss, say) would keep their class.
  for (Hwnd* w : {&st.consent, &st.banner}) {
    if (*w != Hwnd{}) (void)st.ui.DestroyWindow(*w);
    *w = {};
  }
  // Only the classes this thread registered: another UI thread of the process may hold them.
  if (st.consentRegistered) (void)st.ui.UnregisterClass(kConsentClass, st.inst);
  if (st.bannerRegistered) (void)st.ui.UnregisterClass(kBannerClass, st.inst);
  for (platform::Hbrush* b : {&st.brushBanner, &st.brushDialog, &st.brushLive, &st.brushHalo,
                              &st.brushStop, &st.brushStopDn}) {
    if (*b != platform::Hbrush{}) st.gdi.DeleteBrush(*b);
    *b = {};
  }
  freeFonts(st);
  if (st.logo != platform::Hicon{}) st.ui.DestroyIcon(st.logo);
  st.logo = {};
}

void messageLoop(uiState& st) {
  platform::Msg msg;
  while (st.ui.GetMessage(msg, Hwnd{}) > 0) {
    st.buttons.Filter(st.kit, msg);
    st.ui.TranslateMessage(msg);
    st.ui.DispatchMessage(msg);
    if (st.h.quit.IsClosed() && !st.quitPosted) {
      st.quitPosted = true;
      if (st.banner != Hwnd{}) {
        st.watchedBanner.store(0);
        (void)st.ui.DestroyWindow(st.banner);
        st.banner = st.bannerStop = {};
      }
      st.ui.PostQuitMessage(0);
    }
  }
}

// Everything between the start and the clean-up.
void runWindows(uiState& st, base::Event& ready) {
  setDPIAware(st.ui);
  const int dpi = systemDPI(st.ui, st.gdi);
  st.s = dpi / 96.0;
  setUIScale(st.s);
  st.remaining = static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(st.req.consentTimeout).count());
  makeResources(st, systemDPI(st.ui, st.gdi));

  st.consentRegistered = !registerClass(st, kConsentClass, Window::kConsent, st.brushDialog);
  st.bannerRegistered =
      st.consentRegistered && !registerClass(st, kBannerClass, Window::kBanner, platform::Hbrush{});
  if (!st.consentRegistered || !st.bannerRegistered) {
    st.decide(Decision::kFailed);
    ready.Close();
    return;
  }
  ready.Close();
  if (st.req.consentRequired) {
    showConsent(st);
  } else if (!showBanner(st)) {
    st.decide(Decision::kFailed);
    return;
  } else {
    st.decide(Decision::kAccepted);
  }

  // The quit watcher: once `quit` closes, WM_CLOSE to the banner when there is one. It ends
  // with the loop too.
  base::Event ended;
  std::thread watcher([&st, &ended] {
    enum class Woken { kQuit, kEnded };
    base::Select<Woken>({{Woken::kQuit, &st.h.quit}, {Woken::kEnded, &ended}});
    if (!st.h.quit.IsClosed()) return;
    if (const std::uintptr_t banner = st.watchedBanner.load(); banner != 0) {
      (void)st.ui.PostMessage(Hwnd{banner}, platform::kWmClose, 0, 0);
    }
  });
  messageLoop(st);
  ended.Close();
  watcher.join();
}

}  // namespace

void setUIPlatform(uiPlatform facilities) {
  std::lock_guard lock(platform_mu);
  platformSlot() = std::move(facilities);
}

uiPlatform currentUIPlatform() {
  std::lock_guard lock(platform_mu);
  uiPlatform& slot = platformSlot();
  if (!slot.ui || !slot.gdi) {
    if (base::Result<platform::System> system = platform::NewSystem()) {
      slot = {system->user_interface, system->gdi};
    }
  }
  return slot;
}

void run(uiHandle& handle, const uiRequest& request, base::Event& ready) {
  run(handle, request, ready, currentUIPlatform());
}

void run(uiHandle& handle, const uiRequest& request, base::Event& ready,
         const uiPlatform& facilities) {
  // A C++ thread is one operating-system thread for its whole life: the windows made here stay
  // on it, as the system requires.
  if (!facilities.ui || !facilities.gdi) {
    handle.decision.TrySend(Decision::kFailed);
    ready.Close();
    handle.done.Close();
    return;
  }
  {
    uiState st(handle, request, kitFor(facilities));
    runWindows(st, ready);
    cleanup(st);
  }
  handle.done.Close();
}

std::shared_ptr<uiHandle> startUI(const uiRequest& request) {
  auto handle = std::make_shared<uiHandle>();
  auto ready = std::make_shared<base::Event>();
  std::thread([handle, request, ready] { run(*handle, request, *ready); }).detach();
  ready->Wait();
  return handle;
}

}  // namespace vls::session
