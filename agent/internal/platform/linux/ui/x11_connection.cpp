/*
 * Opens the display once, on first use, and caches what the backend then asks of it: atoms, DPI,
 * screen size and whether shared memory is present. Get() is the gate: the other accessors go
 * through it, so Open() has finished before they read a field. A failed open leaves the connection
 * null and the accessors fall back to fixed values. ChildWindows stands apart and works on
 * whatever connection it is given.
 */
#include "agent/internal/platform/linux/ui/x11_connection.hpp"

#include <xcb/randr.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <string_view>
#include <utility>

#include "agent/internal/platform/linux/ui/dpi_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_authority.hpp"

namespace vls::platform {
namespace {

struct AtomName {
  xcb_atom_t X11Atoms::*atom;
  std::string_view name;
};

// Open() walks this table twice by the same index, so a new atom needs just its X11Atoms field and
// a row here.
constexpr AtomName kAtomNames[] = {
    {&X11Atoms::wm_protocols, "WM_PROTOCOLS"},
    {&X11Atoms::wm_delete_window, "WM_DELETE_WINDOW"},
    {&X11Atoms::wm_normal_hints_type, "WM_SIZE_HINTS"},
    {&X11Atoms::utf8_string, "UTF8_STRING"},
    {&X11Atoms::net_wm_name, "_NET_WM_NAME"},
    {&X11Atoms::net_wm_pid, "_NET_WM_PID"},
    {&X11Atoms::net_wm_icon, "_NET_WM_ICON"},
    {&X11Atoms::net_wm_state, "_NET_WM_STATE"},
    {&X11Atoms::net_wm_state_above, "_NET_WM_STATE_ABOVE"},
    {&X11Atoms::net_wm_state_skip_taskbar, "_NET_WM_STATE_SKIP_TASKBAR"},
    {&X11Atoms::net_wm_window_type, "_NET_WM_WINDOW_TYPE"},
    {&X11Atoms::net_wm_window_type_normal, "_NET_WM_WINDOW_TYPE_NORMAL"},
    {&X11Atoms::net_wm_window_type_dialog, "_NET_WM_WINDOW_TYPE_DIALOG"},
    {&X11Atoms::net_wm_window_type_utility, "_NET_WM_WINDOW_TYPE_UTILITY"},
    {&X11Atoms::net_active_window, "_NET_ACTIVE_WINDOW"},
    {&X11Atoms::motif_wm_hints, "_MOTIF_WM_HINTS"},
    {&X11Atoms::clipboard, "CLIPBOARD"},
    {&X11Atoms::targets, "TARGETS"},
    {&X11Atoms::incr, "INCR"},
    {&X11Atoms::posted_message, "_VLS_POSTED_MESSAGE"},
    {&X11Atoms::stop_reader, "_VLS_STOP_READER"},
    {&X11Atoms::selection_property, "_VLS_SELECTION"},
    {&X11Atoms::control_id, "_VLS_CONTROL_ID"},
};

// The length is counted in 4-byte units, so 1 << 20 reads up to 4 MiB. A failed request and an
// absent property both give an empty string.
std::string RootResources(xcb_connection_t* c, xcb_window_t root) {
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      c, xcb_get_property(c, 0, root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 0, 1 << 20),
      nullptr);
  if (!reply) return {};
  std::string text(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<size_t>(xcb_get_property_value_length(reply)));
  std::free(reply);
  return text;
}

// The size of the CRTC showing the RandR primary output; false when there is none.
bool PrimaryOutputSize(xcb_connection_t* c, xcb_window_t root, int* width, int* height) {
  // Asked first because xcb shuts the connection down when a request is sent for an extension the
  // server lacks. The reply belongs to xcb and must not be freed.
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(c, &xcb_randr_id);
  if (!randr || !randr->present) return false;
  xcb_randr_get_output_primary_reply_t* primary =
      xcb_randr_get_output_primary_reply(c, xcb_randr_get_output_primary(c, root), nullptr);
  if (!primary) return false;
  const xcb_randr_output_t output = primary->output;
  std::free(primary);
  if (output == XCB_NONE) return false;
  xcb_randr_get_output_info_reply_t* info = xcb_randr_get_output_info_reply(
      c, xcb_randr_get_output_info(c, output, XCB_CURRENT_TIME), nullptr);
  if (!info) return false;
  const xcb_randr_crtc_t crtc = info->crtc;
  std::free(info);
  // An output that is switched off has no CRTC, hence no size.
  if (crtc == XCB_NONE) return false;
  xcb_randr_get_crtc_info_reply_t* crtc_info =
      xcb_randr_get_crtc_info_reply(c, xcb_randr_get_crtc_info(c, crtc, XCB_CURRENT_TIME), nullptr);
  if (!crtc_info) return false;
  *width = crtc_info->width;
  *height = crtc_info->height;
  std::free(crtc_info);
  return *width > 0 && *height > 0;
}

}  // namespace

X11Connection::X11Connection(std::string display_name) : display_name_(std::move(display_name)) {}

X11Connection::~X11Connection() {
  if (connection_) xcb_disconnect(connection_);
}

xcb_connection_t* X11Connection::Get() {
  // Concurrent first callers wait here for the one open. Open() returns normally on failure too,
  // so a failed display is never retried.
  std::call_once(opened_, [this] { Open(); });
  return connection_;
}

int X11Connection::Dpi() { return Get() ? dpi_ : 96; }
int X11Connection::ScreenWidth() { return Get() ? screen_width_ : 0; }
int X11Connection::ScreenHeight() { return Get() ? screen_height_ : 0; }

void X11Connection::Open() {
  // Without a name and without $DISPLAY there is nothing to try (a service, a test).
  const char* env = std::getenv("DISPLAY");
  if (display_name_.empty() && (!env || !*env)) return;
  int screen_number = 0;
  xcb_connection_t* c = ConnectX11(display_name_, &screen_number);
  if (xcb_connection_has_error(c)) {
    // xcb_connect returns an object even on failure, and that object still has to be released.
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t roots = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Stops at the last root if the number is too large: with 2 roots and screen_number 5, one step
  // leaves rem at 1 and the second screen is used.
  for (int i = 0; i < screen_number && roots.rem > 1; ++i) xcb_screen_next(&roots);
  screen_ = roots.data;

  xcb_intern_atom_cookie_t cookies[std::size(kAtomNames)];
  // All requests go out before any reply is awaited, which costs about one round trip instead of
  // one per atom.
  for (size_t i = 0; i < std::size(kAtomNames); ++i) {
    cookies[i] = xcb_intern_atom(c, 0, static_cast<uint16_t>(kAtomNames[i].name.size()),
                                 kAtomNames[i].name.data());
  }
  for (size_t i = 0; i < std::size(kAtomNames); ++i) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
    if (reply) atoms_.*kAtomNames[i].atom = reply->atom;
    std::free(reply);
  }

  const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
  has_shm_ = shm && shm->present;
  dpi_ = DisplayDpi(RootResources(c, screen_->root), screen_->height_in_pixels,
                    screen_->height_in_millimeters);
  // A failed call may already have written a size, so the fallback sets both fields.
  if (!PrimaryOutputSize(c, screen_->root, &screen_width_, &screen_height_)) {
    screen_width_ = screen_->width_in_pixels;
    screen_height_ = screen_->height_in_pixels;
  }
  // Set last: a non-null connection_ means the other fields are filled.
  connection_ = c;
}

std::shared_ptr<X11Connection> NewX11Connection(std::string display_name) {
  return std::make_shared<X11Connection>(std::move(display_name));
}

std::vector<xcb_window_t> ChildWindows(xcb_connection_t* c, xcb_window_t parent) {
  std::vector<xcb_window_t> out;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, parent), nullptr);
  if (!tree) return out;
  const xcb_window_t* list = xcb_query_tree_children(tree);
  // The list points into the reply, so it is copied before the free. Direct children only,
  // bottommost first.
  out.assign(list, list + xcb_query_tree_children_length(tree));
  std::free(tree);
  return out;
}

}  // namespace vls::platform
