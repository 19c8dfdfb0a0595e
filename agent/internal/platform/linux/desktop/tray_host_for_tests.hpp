// A tray host for tests, on an X display of the test's: it owns _NET_SYSTEM_TRAY_S0, announces
// itself with MANAGER on the root window, and docks the icons that ask (reparented into a strip
// of its own at the top right of the screen, 24 pixels apart, mapped). Destroying it gives the
// selection up; a new one is a restarted host. Also reads what the tests check on the display:
// a window's name and text properties, the balloons shown. Header-only (Linux only).
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/ui/x11_authority.hpp"

namespace vls::platform {

class TrayHostForTests {
 public:
  static constexpr int kStripW = 240, kStripH = 24;

  explicit TrayHostForTests(const std::string& display) {
    c_ = XcbConnect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_) != 0) return;
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    selection_ = Atom(c_, "_NET_SYSTEM_TRAY_S0");
    opcode_ = Atom(c_, "_NET_SYSTEM_TRAY_OPCODE");
    const xcb_atom_t manager = Atom(c_, "MANAGER");
    strip_ = xcb_generate_id(c_);
    const std::uint32_t values[] = {
        0x334155, 1, XCB_EVENT_MASK_STRUCTURE_NOTIFY | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, strip_, screen_->root,
                      static_cast<std::int16_t>(screen_->width_in_pixels - kStripW), 0, kStripW,
                      kStripH, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(c_, strip_);
    xcb_set_selection_owner(c_, strip_, selection_, XCB_CURRENT_TIME);
    xcb_client_message_event_t announce{};
    announce.response_type = XCB_CLIENT_MESSAGE;
    announce.format = 32;
    announce.window = screen_->root;
    announce.type = manager;
    announce.data.data32[0] = XCB_CURRENT_TIME;
    announce.data.data32[1] = selection_;
    announce.data.data32[2] = strip_;
    xcb_send_event(c_, 0, screen_->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&announce));
    // A round trip: the server has made this host the owner once the constructor returns.
    std::free(xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, selection_), nullptr));
    reader_ = std::thread([this] { Read(); });
  }

  ~TrayHostForTests() {
    if (reader_.joinable()) {
      stopping_ = true;
      xcb_destroy_window(c_, strip_);  // wakes the reader with its DestroyNotify
      xcb_flush(c_);
      reader_.join();
    }
    xcb_disconnect(c_);
  }

  bool Started() const { return reader_.joinable(); }

  // The icons docked so far, in order.
  std::vector<xcb_window_t> Docked() {
    std::lock_guard<std::mutex> lock(mu_);
    return docked_;
  }
  // Waits (at most 20 s, a safety net) until `n` icons were docked.
  bool WaitDocked(std::size_t n) {
    return WaitFor([&] { return Docked().size() >= n; });
  }

  // Where an icon's centre is on the screen.
  std::pair<int, int> CentreOf(xcb_window_t w) {
    auto* at = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, w, screen_->root, 0, 0), nullptr);
    std::pair<int, int> centre{-1, -1};
    if (at != nullptr) centre = {at->dst_x + 11, at->dst_y + 11};
    std::free(at);
    return centre;
  }

  // A UTF-8 property of a window ("WM_NAME", "_VELISTO_BALLOON_TEXT"); none when it has none.
  std::optional<std::string> Text(xcb_window_t w, const char* property) {
    const xcb_atom_t atom = Atom(c_, property);
    auto* reply = xcb_get_property_reply(
        c_, xcb_get_property(c_, 0, w, atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096), nullptr);
    std::optional<std::string> text;
    if (reply != nullptr && reply->type != XCB_ATOM_NONE) {
      text.emplace(static_cast<const char*>(xcb_get_property_value(reply)),
                   xcb_get_property_value_length(reply));
    }
    std::free(reply);
    return text;
  }

  // The balloons shown now: mapped top-level windows with a balloon text.
  std::vector<xcb_window_t> Balloons() {
    std::vector<xcb_window_t> out;
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
    if (tree == nullptr) return out;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
      const bool viewable =
          attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      if (viewable && Text(children[i], "_VELISTO_BALLOON_TEXT")) out.push_back(children[i]);
    }
    std::free(tree);
    return out;
  }

  // The top-left corner on the screen of the mapped top-level window of that name; none when no
  // such window shows.
  std::optional<std::pair<int, int>> OriginOf(const std::string& name) {
    std::optional<std::pair<int, int>> found;
    auto* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
    if (tree == nullptr) return found;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
      if (Text(children[i], "_NET_WM_NAME") != name) continue;
      const auto centre = CentreOf(children[i]);
      found = std::make_pair(centre.first - 11, centre.second - 11);
    }
    std::free(tree);
    return found;
  }

  static bool WaitFor(const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }

 private:
  static xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c,
        xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)),
                        name),
        nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  void Read() {
    while (xcb_generic_event_t* event = xcb_wait_for_event(c_)) {
      const std::uint8_t type = event->response_type & 0x7F;
      if (type == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (m->type == opcode_ && m->data.data32[1] == 0) Dock(m->data.data32[2]);
      }
      const bool strip_gone =
          type == XCB_DESTROY_NOTIFY &&
          reinterpret_cast<xcb_destroy_notify_event_t*>(event)->window == strip_;
      std::free(event);
      if (strip_gone && stopping_) return;
    }
  }

  void Dock(xcb_window_t icon) {
    std::lock_guard<std::mutex> lock(mu_);
    const auto x = static_cast<std::int16_t>(24 * docked_.size() + 1);
    xcb_reparent_window(c_, icon, strip_, x, 1);
    const std::uint32_t size[] = {22, 22};
    xcb_configure_window(c_, icon, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
    xcb_map_window(c_, icon);
    xcb_flush(c_);
    docked_.push_back(icon);
  }

  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_atom_t selection_ = 0, opcode_ = 0;
  xcb_window_t strip_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread reader_;
  std::mutex mu_;
  std::vector<xcb_window_t> docked_;
};

}  // namespace vls::platform
