/*
 * Answers questions about the windows of one X display: what lies under a point, what has the
 * focus, which process made a window, and which window has a given class or control id. Each
 * window query takes the connection from connection_ first and gives an empty answer (0, false or
 * nullopt) when there is none. Window handles are plain X window ids. The listing sends its
 * requests in batches through the Ask and Read helpers at the end of the class. Integrity levels
 * come from label files under root_ and need no display.
 */
#include "agent/internal/platform/linux/desktop/window_processes_x11.hpp"

#include <unistd.h>
#include <xcb/res.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"
#include "base/unicode.hpp"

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
      // The source window is the root at each level, so the same point is sent each time and no
      // offsets have to be added up on the way down.
      xcb_translate_coordinates_reply_t* reply = xcb_translate_coordinates_reply(
          c,
          xcb_translate_coordinates(c, root, window, static_cast<int16_t>(point.x),
                                    static_cast<int16_t>(point.y)),
          nullptr);
      const xcb_window_t child = reply ? reply->child : XCB_NONE;
      std::free(reply);
      // A failed request also reads as no child: if a window vanishes during the descent, the last
      // window reached is the answer.
      if (child == XCB_NONE) return window;
      window = child;
    }
  }

  // Climbs parent by parent to the window directly below the root, which under a framing window
  // manager is the frame and not the program's own window. Returns 0 when a window on the way no
  // longer exists.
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
      // The server reports no parent for a root window, so this test also ends the climb at the
      // root of another screen.
      if (parent == root || parent == XCB_NONE) return current;
      current = parent;
    }
    // Reached only when the window passed in is the root itself, because the loop returns before
    // it would step onto the root.
    return root;
  }

  WindowHandle ForegroundWindow() override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return 0;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : XCB_NONE;
    std::free(reply);
    // None and PointerRoot are special focus values and not windows, and focus on the bare root
    // belongs to no program; the three give 0.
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
    // An empty optional keeps a failed query apart from a pointer that really is at (0, 0).
    if (!reply) return std::nullopt;
    const ScreenPoint point{reply->root_x, reply->root_y};
    std::free(reply);
    return point;
  }

  // Asks the server, through the X-Resource extension, for the process behind the connection that
  // made the window. This does not depend on a property that the program would have to set.
  // Returns 0 when the server knows no local process for it.
  uint32_t WindowProcessId(WindowHandle window) override {
    xcb_connection_t* c = connection_->Get();
    // The root is the server's own window: no program's.
    if (!c || window == 0 || window == connection_->Screen()->root) return 0;
    // X-Resource accepts the id of any resource in place of a client id, so the window itself
    // names its client.
    const xcb_res_client_id_spec_t spec = {static_cast<uint32_t>(window),
                                           XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    xcb_res_query_client_ids_reply_t* reply =
        xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr);
    if (!reply) return 0;
    uint32_t pid = 0;
    for (auto it = xcb_res_query_client_ids_ids_iterator(reply); it.rem > 0;
         xcb_res_client_id_value_next(&it)) {
      // The length is counted in 32-bit units, so 1 is enough for a pid; the test keeps an empty
      // value from being read.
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

  // Keeps no state between calls: each call lists the windows afresh, finds `after` and returns
  // the next match behind it. With root children A, F, B from the top and F holding y above x, the
  // order is A, F, y, x, B.
  WindowHandle NextTopLevelWindow(WindowHandle after, std::string_view class_name) override {
    xcb_connection_t* c = connection_->Get();
    if (!c) return 0;
    // Top first, as Windows lists them: the root's children (and, under a window manager that
    // frames them, the frames' children), from the top of the stack down.
    std::vector<xcb_window_t> tops = ChildWindows(c, connection_->Screen()->root);
    // X lists children from the bottom of the stack to the top, so the order is turned round here
    // and again for the inner windows below.
    std::reverse(tops.begin(), tops.end());
    // The tops' trees and classes in one wait; an inner window's class only when one comes
    // before the match, so a desktop without frames is listed in two waits.
    const std::vector<xcb_query_tree_cookie_t> trees = AskTrees(c, tops);
    const std::vector<xcb_get_property_cookie_t> top_classes = AskClasses(c, tops);
    // Both batches were sent before this first read, which is what lets one wait cover them.
    const std::vector<std::vector<xcb_window_t>> inner = ReadTrees(c, trees);
    const std::vector<std::string> top_class = ReadClasses(c, top_classes);
    struct Candidate {
      xcb_window_t window;
      std::optional<std::string> class_name;  // asked when needed for an inner window
    };
    std::vector<Candidate> candidates;
    for (size_t i = 0; i < tops.size(); ++i) {
      candidates.push_back({tops[i], top_class[i]});
      for (auto it = inner[i].rbegin(); it != inner[i].rend(); ++it) {
        candidates.push_back({*it, std::nullopt});
      }
    }
    auto start = candidates.begin();
    if (after != 0) {
      start = std::find_if(candidates.begin(), candidates.end(), [after](const Candidate& k) {
        return k.window == static_cast<xcb_window_t>(after);
      });
      // An `after` that has closed or moved elsewhere ends the listing; starting over could make a
      // caller's loop run forever.
      if (start == candidates.end()) return 0;
      ++start;
    }
    // The first match among the classes known so far. Inner windows behind it cannot win, so only
    // those before it need asking.
    auto top_match = std::find_if(start, candidates.end(), [class_name](const Candidate& k) {
      return k.class_name && base::EqualFold(*k.class_name, class_name);
    });
    std::vector<xcb_window_t> unknown;
    for (auto it = start; it != top_match; ++it) {
      if (!it->class_name) unknown.push_back(it->window);
    }
    if (!unknown.empty()) {
      const std::vector<std::string> classes = ReadClasses(c, AskClasses(c, unknown));
      size_t next = 0;
      // Walks the same range in the same order as the loop that filled `unknown`, so classes[next]
      // belongs to the window at hand.
      for (auto it = start; it != top_match; ++it) {
        if (!it->class_name) it->class_name = classes[next++];
      }
    }
    // Entries past top_match may still lack a class, but the scan returns at top_match at the
    // latest.
    for (auto it = start; it != candidates.end(); ++it) {
      if (it->class_name && base::EqualFold(*it->class_name, class_name)) return it->window;
    }
    return 0;
  }

  // Viewable means that the window and all its ancestors are mapped, so a mapped child of an
  // unmapped frame counts as hidden.
  bool IsWindowVisible(WindowHandle window) override {
    xcb_connection_t* c = connection_->Get();
    if (!c || window == 0) return false;
    xcb_get_window_attributes_reply_t* reply = xcb_get_window_attributes_reply(
        c, xcb_get_window_attributes(c, static_cast<xcb_window_t>(window)), nullptr);
    const bool viewable = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return viewable;
  }

  WindowHandle DialogItem(WindowHandle parent, int32_t id) override {
    xcb_connection_t* c = connection_->Get();
    if (!c || parent == 0) return 0;
    const std::vector<xcb_window_t> children = ChildWindows(c, static_cast<xcb_window_t>(parent));
    // Every child's id asked at once, the answers then read in order.
    std::vector<xcb_get_property_cookie_t> asked;
    asked.reserve(children.size());
    for (xcb_window_t child : children) {
      asked.push_back(
          xcb_get_property(c, 0, child, connection_->Atoms().control_id, XCB_ATOM_CARDINAL, 0, 1));
    }
    WindowHandle found = 0;
    // Runs on after a match, so that the reply to each request is collected and freed. The first
    // match in the server's child order wins.
    for (size_t i = 0; i < children.size(); ++i) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(c, asked[i], nullptr);
      // A child without the property answers with format 0. The id is compared by its bits, so -1
      // matches a stored 0xFFFFFFFF.
      const bool match =
          reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4 &&
          *static_cast<const uint32_t*>(xcb_get_property_value(reply)) == static_cast<uint32_t>(id);
      std::free(reply);
      if (match && found == 0) found = children[i];
    }
    return found;
  }

 private:
  // The children of each of `parents`, asked all at once and then read in order: one wait for
  // the server, not one per window.
  static std::vector<xcb_query_tree_cookie_t> AskTrees(xcb_connection_t* c,
                                                       const std::vector<xcb_window_t>& parents) {
    std::vector<xcb_query_tree_cookie_t> asked;
    asked.reserve(parents.size());
    for (xcb_window_t parent : parents) asked.push_back(xcb_query_tree(c, parent));
    return asked;
  }

  static std::vector<std::vector<xcb_window_t>> ReadTrees(
      xcb_connection_t* c, const std::vector<xcb_query_tree_cookie_t>& asked) {
    std::vector<std::vector<xcb_window_t>> out(asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, asked[i], nullptr);
      // A window that has gone leaves an empty list in its place, so that out[i] still belongs to
      // the i-th parent.
      if (!tree) continue;
      const xcb_window_t* list = xcb_query_tree_children(tree);
      out[i].assign(list, list + xcb_query_tree_children_length(tree));
      std::free(tree);
    }
    return out;
  }

  // The class part of each window's WM_CLASS (instance, NUL, class, NUL), "" without one.
  static std::vector<xcb_get_property_cookie_t> AskClasses(
      xcb_connection_t* c, const std::vector<xcb_window_t>& windows) {
    std::vector<xcb_get_property_cookie_t> asked;
    asked.reserve(windows.size());
    for (xcb_window_t window : windows) {
      // The length is in 32-bit units, so at most 1024 bytes come back. A property of another type
      // comes back without a value and ends up as "".
      asked.push_back(xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256));
    }
    return asked;
  }

  static std::vector<std::string> ReadClasses(xcb_connection_t* c,
                                              const std::vector<xcb_get_property_cookie_t>& asked) {
    std::vector<std::string> out(asked.size());
    for (size_t i = 0; i < asked.size(); ++i) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(c, asked[i], nullptr);
      if (!reply) continue;
      const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                              static_cast<size_t>(xcb_get_property_value_length(reply)));
      std::free(reply);
      const size_t nul = value.find('\0');
      if (nul == std::string::npos) continue;
      // For "xterm\0XTerm\0" the first NUL is at 5, the rest is "XTerm\0", and dropping the last
      // NUL leaves "XTerm". A value without the closing NUL is kept whole.
      out[i] = value.substr(nul + 1);
      if (!out[i].empty() && out[i].back() == '\0') out[i].pop_back();
    }
    return out;
  }

  std::shared_ptr<X11Connection> connection_;
  const std::filesystem::path root_;
};

}  // namespace

std::shared_ptr<WindowProcesses> NewX11WindowProcesses(std::string display_name,
                                                       std::filesystem::path platform_root) {
  return std::make_shared<X11WindowProcesses>(std::move(display_name), std::move(platform_root));
}

}  // namespace vls::platform
