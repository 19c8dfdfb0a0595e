#include "agent/internal/platform/linux/desktop/window_processes_x11.hpp"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <cstdlib>

#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"

namespace vls::platform {
namespace {

// GetInputFocus's answer when the focus follows the pointer.
constexpr xcb_window_t kPointerRoot = 1;

class X11WindowProcesses final : public WindowProcesses {
 public:
  X11WindowProcesses(std::string display_name, std::filesystem::path root)
      : connection_(NewX11Connection(std::move(display_name))), root_(std::move(root)) {}

  WindowHandle WindowFromPoint(ScreenPoint point) override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return 0;
    const xcb_window_t root = connection_->Screen()->root;
    // Down from the root through the mapped child holding the point, to the deepest one.
    xcb_window_t window = root;
    for (;;) {
      xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
          c,
          xcb_translate_coordinates(c, root, window, static_cast<int16_t>(point.x),
                                    static_cast<int16_t>(point.y)),
          nullptr);
      const xcb_window_t child = reply ? reply->child : XCB_NONE;
      std::free(reply);
      if (child == XCB_NONE) return window;
      window = child;
    }
  }

  WindowHandle RootAncestor(WindowHandle window) override {
    xcb_connection_t* c = connection_->Get();
    if (!c || window == 0) return 0;
    const xcb_window_t root = connection_->Screen()->root;
    xcb_window_t current = static_cast<xcb_window_t>(window);
    while (current != root) {
      xcb_query_tree_reply_t* reply = xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr);
      if (!reply) return 0;
      const xcb_window_t parent = reply->parent;
      std::free(reply);
      if (parent == root || parent == XCB_NONE) return current;
      current = parent;
    }
    return root;
  }

  WindowHandle ForegroundWindow() override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return 0;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    if (focus == XCB_NONE || focus == kPointerRoot || focus == connection_->Screen()->root) {
      return 0;
    }
    return focus;
  }

  std::optional<ScreenPoint> CursorPos() override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return std::nullopt;
    xcb_query_pointer_reply_t* reply =
        xcb_query_pointer_reply(c, xcb_query_pointer(c, connection_->Screen()->root), nullptr);
    if (!reply) return std::nullopt;
    const ScreenPoint point{reply->root_x, reply->root_y};
    std::free(reply);
    return point;
  }

  uint32_t WindowProcessId(WindowHandle window) override {
    xcb_connection_t* c = connection_->Get();
    // The root is the server's own window: no program's.
    if (!c || window == 0 || window == connection_->Screen()->root) return 0;
    const xcb_res_client_id_spec_t spec = {static_cast<uint32_t>(window),
                                           XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    if (!reply) return 0;
    uint32_t pid = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
      if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
          xcb_res_client_id_value_value_length(it.data) >= 1) {
        pid = *xcb_res_client_id_value_value(it.data);
        break;
      }
    }
    std::free(reply);
    return pid;
  }

  base::Result<uint32_t> ProcessIntegrity(uint32_t pid) override {
    return ReadIntegrityLabel(root_, pid);
  }

  base::Result<uint32_t> OwnIntegrity() override {
    return ReadIntegrityLabel(root_, OwnProcessId());
  }

  uint32_t OwnProcessId() override { return static_cast<uint32_t>(::getpid()); }

 private:
  std::shared_ptr<X11Connection> connection_;
  const std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<WindowProcesses> NewX11WindowProcesses(std::string display_name,
                                                       std::filesystem::path platform_root) {
  return std::make_shared<X11WindowProcesses>(std::move(display_name), std::move(platform_root));
}

}  // namespace vls::platform
