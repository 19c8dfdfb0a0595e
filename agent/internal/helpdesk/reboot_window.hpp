// The reboot window: the service announces a restart of the PC with its deadline; the user
// restarts now or postpones by one of the notice's delays.
//
// One live window per process (the Desk's kReboot variable), on the tray's UI thread: the tray
// calls showReboot and closeReboot from its frame handling; the timer, the menu and the buttons
// run in its message loop. The choice callback only queues a frame and never waits.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/helpdesk/painted_window.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/font.hpp"

namespace vls::helpdesk {

// The user's choice for the notice `id`: minutes 0 restarts now, more postpones by that much.
// True when the "reboot_choice" frame was queued; false when it was dropped (a full queue).
using RebootChoiceFn = std::function<bool(const std::string& id, int minutes)>;

// Opens the window for the notice, or refreshes the live one with it.
void showReboot(Desk& desk, int dpi, RebootChoiceFn send, RebootNotice notice);
// Closes the live window when `id` is empty or equals its notice's id.
void closeReboot(Desk& desk, std::string_view id);

inline constexpr std::string_view kRebootTitle = "ORVANE — Redémarrage du PC";
inline constexpr std::uintptr_t kRebootNowId = 300;
inline constexpr std::uintptr_t kRebootLaterId = 301;
inline constexpr std::uintptr_t kFirstDelayId = 400;  // a menu item is 400 + its minutes
inline constexpr std::uintptr_t kCountdownTimer = 1;
inline constexpr winui::Rect kCountdownCard{20, 196, 430, 66};

// The window's record (read by its paint and by the tests).
class RebootWindow final : public PaintedWindow {
 public:
  RebootWindow(Desk& desk, int dpi, RebootChoiceFn send, RebootNotice notice);

  platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                            platform::LParam l) override;

  base::Error create() override;
  // The buttons follow the notice and the choice made.
  void layoutButtons();
  base::Duration remaining() const;
  // Shows the postponement menu under the later button and takes its choice.
  void laterMenu();
  // Sends the choice: a postponement closes the window once queued, "now" shows the restart.
  void choose(int minutes);
  // A new notice for the live window.
  void renew(RebootChoiceFn send, RebootNotice notice);

  RebootNotice n;
  bool sent = false;
  winui::Button now, later;

 private:
  base::Error build();
  void paintShapes(winui::Canvas& c) override;
  void paintTexts(platform::Hdc dc) override;

  RebootChoiceFn send_;
  winui::Font fTitle, fText, fSmall, fButton, fBig;
};

}  // namespace vls::helpdesk
