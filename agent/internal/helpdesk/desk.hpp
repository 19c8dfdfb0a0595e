// The help-desk windows' common ground: the five kinds of window, each with one live window per
// process, the window-procedure callbacks that route the system's messages to the live window
// of their kind, and the package colours the windows share.
//
// The tray process (and the assistance mode) makes one Desk over its Kit when it starts, before
// any window exists, and hands it to every opener. Everything here runs on the one UI thread
// that owns the windows: other tasks never touch a window or a live-window variable, they post
// private messages to the tray window.
#pragma once

#include <array>
#include <memory>
#include <string_view>

#include "agent/internal/platform/environment.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/palette.hpp"
#include "base/clock.hpp"

namespace vls::helpdesk {

enum class WindowKind : int { kTray = 0, kHelpForm, kChats, kReboot, kAssistance };
inline constexpr int kWindowKinds = 5;

// "VelistoTray", "VelistoHelpForm", "VelistoChats", "VelistoReboot", "VelistoAssistance".
std::string_view ClassName(WindowKind kind);

// What a live-window variable points to: one window of a kind. The opener makes the record live
// before it creates the window, so that the messages of the creation reach it.
class DeskWindow {
 public:
  virtual ~DeskWindow() = default;

  // 0 while CreateWindowEx runs, the window once it returned, 0 again after WM_NCDESTROY.
  platform::Hwnd hwnd{};

  // The window's own procedure (called through the routing callback of its kind).
  virtual platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                                    platform::LParam l) = 0;
  // The owner-drawn buttons whose hover the message loop tracks; none by default.
  virtual winui::Buttons* buttons() { return nullptr; }
  // A window's own look at each message of the loop before the dialog keys (the requests
  // window's); true when it took the message.
  virtual bool preFilter(platform::Msg&) { return false; }
};

// The colours the package adds to the kit's palette (the requests window's entries).
inline constexpr winui::Color kOwnBubble = winui::Accent;
inline constexpr winui::Color kTechnicianBubble = winui::Hex(0xF1F5F9);
inline constexpr winui::Color kEventEntry = winui::Hex(0xF8FAFC);
inline constexpr winui::Color kStarLit = winui::Hex(0xF59E0B);
inline constexpr winui::Color kStarUnlit = winui::Hex(0xCBD5E1);

class Desk {
 public:
  // The package's start: the five callbacks made once. `env` gives the user's folders (the
  // preferences file); both outlive the Desk.
  Desk(winui::Kit& kit, const platform::Environment& env);
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  winui::Kit& kit() { return kit_; }
  platform::UserInterface& ui() { return kit_.ui(); }
  const platform::Environment& env() const { return env_; }

  // The live-window variable of a kind: set by the opener, cleared by the window's end.
  std::shared_ptr<DeskWindow>& live(WindowKind kind) { return live_[index(kind)]; }
  // Whether the kind has a live window: the variable is set and its handle is not 0.
  bool hasLive(WindowKind kind) const;

  // The system-callable procedure of a kind, given to its class registration. A message goes to
  // the live window's procedure when the variable is set and its handle is the message's window
  // or still 0 (the window is being created); otherwise to DefWindowProc. The tray's callback
  // gives every message to the tray while there is one (a process has one tray window).
  const platform::WindowProc& callback(WindowKind kind) const { return callbacks_[index(kind)]; }

  // The window a tab switch is being made from, set only for the duration of that switch.
  platform::Hwnd tabOrigin{};

  // What the windows read the time from (entry times, the reboot countdown); a test sets its
  // own. It outlives the Desk.
  const base::Clock* clock = &base::SystemClock();

 private:
  static std::size_t index(WindowKind kind) { return static_cast<std::size_t>(kind); }
  platform::LResult route(WindowKind kind, platform::Hwnd hwnd, std::uint32_t message,
                          platform::WParam w, platform::LParam l);

  winui::Kit& kit_;
  const platform::Environment& env_;
  std::array<std::shared_ptr<DeskWindow>, kWindowKinds> live_;
  std::array<platform::WindowProc, kWindowKinds> callbacks_;
};

}  // namespace vls::helpdesk
