// What the session UI thread keeps while it runs: its windows, GDI objects and fonts, the
// countdown and what was decided. Only the UI thread touches it (the quit watcher reads the
// banner's handle through its own atomic copy).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "agent/internal/platform/gdi.hpp"
#include "agent/internal/platform/user_interface.hpp"
#include "agent/internal/session/ui/session_ui.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/font.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::session {

inline constexpr const char* kConsentClass = "VelistoSessionUI";
inline constexpr const char* kBannerClass = "VelistoSessionBanner";
inline constexpr const char* kWindowTitle = "VELISTO";

// Control ids and timer ids.
inline constexpr std::uintptr_t kIdAllow = 1;
inline constexpr std::uintptr_t kIdRefuse = 2;
inline constexpr std::uintptr_t kIdStop = 10;
inline constexpr std::uintptr_t kBannerTimer = 1;     // re-raise, every 2 s
inline constexpr std::uintptr_t kCountdownTimer = 2;  // every second
inline constexpr std::uint32_t kBannerTimerMs = 2000;
inline constexpr std::uint32_t kCountdownTimerMs = 1000;

// The banner's colours (0xRRGGBB).
inline constexpr std::uint32_t kBannerBackground = 0x0B1120;
inline constexpr std::uint32_t kStripFrom = 0x2563EB;
inline constexpr std::uint32_t kStripTo = 0x4F46E5;
inline constexpr std::uint32_t kSecondLine = 0xCBD5E1;
inline constexpr std::uint32_t kBannerBorder = 0x334155;
inline constexpr std::uint32_t kLiveDot = 0xEF4444;
inline constexpr std::uint32_t kLiveHalo = 0x4F2025;
inline constexpr std::uint32_t kStopFace = 0xDC2626;
inline constexpr std::uint32_t kStopPressed = 0xB91C1C;

// HWND_TOPMOST as the handle SetWindowPos takes.
inline const platform::Hwnd kTopmost{static_cast<std::uintptr_t>(platform::kHwndTopmost)};

// A 0xRRGGBB colour as a COLORREF.
constexpr std::uint32_t Colorref(std::uint32_t rgb) {
  return (rgb >> 16 & 0xFF) | (rgb & 0xFF00) | (rgb & 0xFF) << 16;
}

// An integer number of device pixels: units × s, truncated.
constexpr int Px(double units, double s) { return static_cast<int>(units * s); }

struct uiState {
  uiState(uiHandle& handle, uiRequest request, winui::Kit& k)
      : h(handle), req(std::move(request)), ui(k.ui()), gdi(k.gdi()), kit(k) {}

  uiHandle& h;
  const uiRequest req;
  platform::UserInterface& ui;
  platform::Gdi& gdi;
  winui::Kit& kit;
  double s = 1;

  platform::Hinstance inst{};
  platform::Hwnd banner{};
  platform::Hwnd bannerStop{};
  std::atomic<std::uintptr_t> watchedBanner{0};  // the banner, for the quit watcher
  int bannerY = 0;
  std::string since;  // "14:05", from the banner's first showing
  platform::Hwnd consent{};

  platform::Hbrush brushBanner{}, brushDialog{}, brushLive{}, brushHalo{}, brushStop{},
      brushStopDn{};
  platform::Hfont fontTitle{}, fontSub{}, fontButton{};
  platform::Hicon logo{};
  platform::Hcursor arrow{};

  int remaining = 0;
  bool decided = false;
  bool quitPosted = false;
  bool consentRegistered = false;
  bool bannerRegistered = false;

  winui::Buttons buttons;
  winui::Button refuse, allow;
  winui::Font wName, wBody, wSmall, wButton;

  // Sends d unless a decision was sent already; never waits.
  void decide(Decision d) {
    if (decided) return;
    decided = true;
    h.decision.TrySend(d);
  }
};

}  // namespace vls::session
