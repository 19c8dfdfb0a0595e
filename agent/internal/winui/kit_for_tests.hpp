// A Kit over the recording fakes of the user-interface facility, for the kit's tests.
#pragma once

#include <string>
#include <vector>

#include "agent/internal/platform/fake/fake_gdi.hpp"
#include "agent/internal/platform/fake/fake_user_interface.hpp"
#include "agent/internal/winui/kit.hpp"

namespace vls::winui {

struct FakeKit {
  platform::FakeGdi gdi;
  platform::FakeUserInterface ui{gdi};
  Kit kit{ui, gdi};

  std::vector<std::string> Calls() { return gdi.Log().Calls(); }
  int Count(std::string_view name) { return gdi.Log().Count(name); }
  std::vector<std::string> CallsOf(std::string_view name) { return gdi.Log().CallsOf(name); }

  // A top-level window of a registered class, w x h at (x, y).
  platform::Hwnd Window(int w, int h, int x = 0, int y = 0) {
    if (!ui.ClassOf("TestWindow")) (void)ui.RegisterClassEx({.Name = "TestWindow"});
    auto hwnd =
        ui.CreateWindowEx({.ClassName = "TestWindow", .X = x, .Y = y, .Width = w, .Height = h});
    return hwnd ? *hwnd : platform::Hwnd{};
  }
  // A child "BUTTON" of parent.
  platform::Hwnd Child(platform::Hwnd parent, int w, int h, std::uint32_t style = 0) {
    auto hwnd = ui.CreateWindowEx(
        {.ClassName = "BUTTON", .Style = style, .Width = w, .Height = h, .Parent = parent});
    return hwnd ? *hwnd : platform::Hwnd{};
  }
};

template <typename Handle>
std::string H(Handle h) {
  return platform::HandleText(h);
}

}  // namespace vls::winui
