// A program's top-level window on the X server of an end-to-end test (Linux): found by its class,
// its place on the screen, whether it holds the input focus, and its picture once it has settled
// against a reference of testdata/. Header-only, for this folder's tests.
#pragma once
#if defined(__linux__)

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/winui/reference_images_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::testing {

// The mapped top-level window of class `name` (the instance and the class both), none before it
// shows.
inline xcb_window_t MappedWindowOfClass(const platform::XvfbForTests& x, std::string_view name) {
  xcb_connection_t* c = x.Connection();
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(c, xcb_query_tree(c, x.Screen()->root), nullptr);
  if (!tree) return XCB_NONE;
  std::string wanted = std::string(name) + '\0' + std::string(name) + '\0';
  const xcb_window_t* children = xcb_query_tree_children(tree);
  xcb_window_t found = XCB_NONE;
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found == XCB_NONE; ++i) {
    xcb_get_property_reply_t* cls = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 64), nullptr);
    xcb_get_window_attributes_reply_t* attributes =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
    if (cls && attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
      const std::string value(static_cast<const char*>(xcb_get_property_value(cls)),
                              static_cast<size_t>(xcb_get_property_value_length(cls)));
      if (value == wanted) found = children[i];
    }
    std::free(cls);
    std::free(attributes);
  }
  std::free(tree);
  return found;
}

// Where the top-left corner of `window`'s client area is on the screen; none for a window gone.
inline std::optional<std::pair<int, int>> ScreenOriginOf(const platform::XvfbForTests& x,
                                                         xcb_window_t window) {
  xcb_connection_t* c = x.Connection();
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
      c, xcb_translate_coordinates(c, window, x.Screen()->root, 0, 0), nullptr);
  if (!at) return std::nullopt;
  std::pair<int, int> origin{at->dst_x, at->dst_y};
  std::free(at);
  return origin;
}

// Whether `window` holds the X input focus.
inline bool HasInputFocus(const platform::XvfbForTests& x, xcb_window_t window) {
  xcb_get_input_focus_reply_t* reply =
      xcb_get_input_focus_reply(x.Connection(), xcb_get_input_focus(x.Connection()), nullptr);
  const bool focused = reply && reply->focus == window;
  std::free(reply);
  return focused;
}

// The w x h top-left part of `window`, once it has stopped changing, against the picture
// `reference`; text may differ by a few levels inside `text_areas` (grown by 2 pixels).
inline void ExpectSettledWindow(const platform::XvfbForTests& x, xcb_window_t window, int w, int h,
                                const std::string& reference,
                                const std::vector<winui::Rect>& text_areas) {
  std::vector<winui::Rect> areas;
  for (const winui::Rect& r : text_areas) areas.push_back(r.Inset(-2));
  std::vector<std::uint32_t> before;
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        std::vector<std::uint32_t> now = x.ReadPixels(window, 0, 0, w, h);
        const bool same = now == before;
        before = std::move(now);
        return same;
      },
      {std::chrono::seconds(30), std::chrono::milliseconds(200)}));
  ::testing::AssertionResult last = ::testing::AssertionFailure();
  EXPECT_TRUE(base::testing::Eventually(
      [&] {
        last = winui::MatchesReference({w, h, x.ReadPixels(window, 0, 0, w, h)}, reference, areas);
        return bool(last);
      },
      {std::chrono::seconds(10), std::chrono::milliseconds(100)}))
      << last.message();
}

}  // namespace vls::testing

#endif  // __linux__
