// The window system's connection to its X display, opened at the first call that needs it (a
// service never opens one): the display named in the options, else $DISPLAY; when neither
// answers, Get() stays null and the facility follows its no-display rules.
//
// What is read once at the opening: the atoms the window system uses, the first screen, whether
// the server has MIT-SHM, the system DPI (dpi_x11.hpp) and the primary screen's size (the RandR
// primary output, else the root window). Windows fixes the system DPI for a session; so does
// this backend.
//
// Thread-safe: xcb itself is, and the opening happens once.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace vls::platform {

struct X11Atoms {
  xcb_atom_t wm_protocols = 0;
  xcb_atom_t wm_delete_window = 0;
  xcb_atom_t wm_normal_hints_type = 0;  // WM_SIZE_HINTS
  xcb_atom_t utf8_string = 0;
  xcb_atom_t net_wm_name = 0;
  xcb_atom_t net_wm_pid = 0;
  xcb_atom_t net_wm_icon = 0;
  xcb_atom_t net_wm_state = 0;
  xcb_atom_t net_wm_state_above = 0;
  xcb_atom_t net_wm_state_skip_taskbar = 0;
  xcb_atom_t net_wm_window_type = 0;
  xcb_atom_t net_wm_window_type_normal = 0;
  xcb_atom_t net_wm_window_type_dialog = 0;
  xcb_atom_t net_wm_window_type_utility = 0;
  xcb_atom_t net_active_window = 0;
  xcb_atom_t motif_wm_hints = 0;
  xcb_atom_t clipboard = 0;
  xcb_atom_t targets = 0;
  xcb_atom_t incr = 0;
  // The program's own: a message posted to a window of another process, the stop of the event
  // reader, the property a pasted selection is delivered in.
  xcb_atom_t posted_message = 0;
  xcb_atom_t stop_reader = 0;
  xcb_atom_t selection_property = 0;
  // A child window's control id (CARDINAL), for the window listings of other processes.
  xcb_atom_t control_id = 0;
};

class X11Connection {
 public:
  // `display_name` empty: $DISPLAY.
  explicit X11Connection(std::string display_name);
  ~X11Connection();
  X11Connection(const X11Connection&) = delete;
  X11Connection& operator=(const X11Connection&) = delete;

  // The connection, opened at the first call; null without a display (tried once).
  xcb_connection_t* Get();

  // The following are valid once Get() has answered a connection.
  const X11Atoms& Atoms() const { return atoms_; }
  xcb_screen_t* Screen() const { return screen_; }
  bool HasShm() const { return has_shm_; }
  // The system DPI; 96 without a display.
  int Dpi();
  // The primary screen's size in pixels; 0 x 0 without a display.
  int ScreenWidth();
  int ScreenHeight();

 private:
  void Open();

  const std::string display_name_;
  std::once_flag opened_;
  xcb_connection_t* connection_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  X11Atoms atoms_;
  bool has_shm_ = false;
  int dpi_ = 96;
  int screen_width_ = 0;
  int screen_height_ = 0;
};

std::shared_ptr<X11Connection> NewX11Connection(std::string display_name);

// The children of `parent`, bottom of the stack first; none when the query fails.
std::vector<xcb_window_t> ChildWindows(xcb_connection_t* c, xcb_window_t parent);

}  // namespace vls::platform
