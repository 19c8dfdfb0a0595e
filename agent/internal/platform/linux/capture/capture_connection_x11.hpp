// The display connection that the capture facilities of X11 share: an X11Connection of their
// own (never the windows' one, so that damage events never reach the window system's reader),
// the versions of RandR, XFixes and DAMAGE announced once (the server answers their requests
// only after that), and the damage events, read for every duplication on the connection.
//
// Thread safety: any thread.
#pragma once

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "agent/internal/platform/linux/ui/x11_connection.hpp"

namespace vls::platform {

class CaptureConnectionX11 {
 public:
  // `display_name` empty: $DISPLAY, opened at the first call that needs it.
  explicit CaptureConnectionX11(std::string display_name);

  // The connection; null without a display or once it broke.
  xcb_connection_t* Get();
  xcb_window_t Root();
  bool HasShm();
  bool HasDamage();
  bool HasXFixes();

  // Whether `damage` reported a change since the last call for it (events read meanwhile are
  // kept for the other damage objects of the connection).
  bool TakeDamage(xcb_damage_damage_t damage);
  // Forgets what was kept for a destroyed damage object.
  void Forget(xcb_damage_damage_t damage);

 private:
  void AnnounceVersions();

  X11Connection connection_;
  std::once_flag announced_;
  bool has_damage_ = false;
  bool has_xfixes_ = false;
  std::uint8_t damage_event_ = 0;
  std::mutex mu_;
  std::set<xcb_damage_damage_t> damaged_;  // guarded by mu_
};

std::shared_ptr<CaptureConnectionX11> NewCaptureConnectionX11(std::string display_name);

}  // namespace vls::platform
