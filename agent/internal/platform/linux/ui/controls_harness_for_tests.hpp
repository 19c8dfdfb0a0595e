// The built-in controls over the in-memory window system, with a main window recording what
// its controls tell it (WM_COMMAND, WM_DRAWITEM) and answering their colour questions.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "agent/internal/platform/linux/ui/built_in_controls.hpp"
#include "agent/internal/platform/linux/ui/controls_fakes_for_tests.hpp"

namespace vls::platform {

// The main window's procedure captures this, so a harness has to stay at the address where it was
// constructed. Members initialise in declaration order: controls needs ws and gdi, and both
// brushes need gdi, so those two come first.
struct ControlsHarness {
  // A COLORREF is laid out 0x00BBGGRR, so 0x00FFEEDD is red DD, green EE, blue FF. The four values
  // differ, which lets a test tell from a painted colour which answer was used.
  static constexpr std::uint32_t kEditBack = 0x00FFEEDD;    // COLORREFs of the main window's
  static constexpr std::uint32_t kStaticBack = 0x00CCBBAA;  // answers, and its text colours
  static constexpr std::uint32_t kEditText = 0x00112233;
  static constexpr std::uint32_t kStaticText = 0x00445566;

  struct Command {
    std::uint16_t id;
    std::uint16_t code;
    Hwnd from;
    friend bool operator==(const Command&, const Command&) = default;
  };

  FakeWindowSystem ws;
  CellGdi gdi;
  std::unique_ptr<BuiltInControls> controls = NewBuiltInControls(ws, gdi, ws);
  std::vector<Command> commands;
  std::vector<DrawItemStruct> drawn;
  std::vector<std::uint32_t> colour_questions;
  Hbrush edit_brush = gdi.CreateSolidBrush(kEditBack);
  Hbrush static_brush = gdi.CreateSolidBrush(kStaticBack);
  Hwnd main{};

  ControlsHarness() {
    // A falsy result counts as success here. The BUTTON and EDIT classes have to exist before
    // Child can create either.
    EXPECT_FALSE(controls->RegisterClasses());
    WindowClass c;
    c.Name = "Main";
    c.Proc = [this](Hwnd h, std::uint32_t m, WParam w, LParam l) -> LResult {
      switch (m) {
        case kWmCommand:
          commands.push_back({LoWord(w), HiWord(w), HandleOfLParam<Hwnd>(l)});
          return 0;
        case kWmDrawItem:
          // Copied, because the pointer in lParam is good only while the message is being handled.
          drawn.push_back(*reinterpret_cast<const DrawItemStruct*>(l));
          return 1;
        case kWmCtlColorEdit:
        case kWmCtlColorStatic: {
          colour_questions.push_back(m);
          const bool edit = m == kWmCtlColorEdit;
          // The answer has two parts: the text colour is set on the DC from wParam, and the
          // background brush is the return value.
          gdi.SetTextColor(HandleOf<Hdc>(w), edit ? kEditText : kStaticText);
          return AsLResult(edit ? edit_brush : static_brush);
        }
        default:
          return ws.DefWindowProc(h, m, w, l);
      }
    };
    EXPECT_TRUE(ws.RegisterClassEx(c));
    // A message sent during creation runs before main is assigned, so the procedure works with h
    // instead.
    main =
        Create({.ClassName = "Main", .Style = kWsPopup | kWsVisible, .Width = 400, .Height = 300});
  }

  // A failed creation records a test failure and returns a null handle, and the test goes on.
  Hwnd Create(const WindowCreation& c) {
    const base::Result<Hwnd> h = ws.CreateWindowEx(c);
    EXPECT_TRUE(h);
    return h ? *h : Hwnd{};
  }
  Hwnd Child(const char* class_name, std::uint32_t style, int id, std::int32_t width = 120,
             std::int32_t height = 20) {
    // No position is given, so children share the default one.
    return Create({.ClassName = class_name,
                   .Style = kWsChild | kWsVisible | style,
                   .Width = width,
                   .Height = height,
                   .Parent = main,
                   .MenuOrId = static_cast<std::uintptr_t>(id)});
  }
  // A style passed in replaces the default: Button(5, kWsGroup) is no tab stop.
  Hwnd Button(int id, std::uint32_t style = kWsTabStop) {
    return Child("BUTTON", kBsOwnerDraw | style, id, 80, 24);
  }
  // The id is 0 for each edit, so tell several apart by Command::from.
  Hwnd Edit(std::uint32_t style = kWsTabStop | kEsAutoHScroll) {
    return Child("EDIT", style, 0, 200, 20);
  }

  // The notices of one control, in order.
  std::vector<std::uint16_t> CodesFrom(Hwnd control) const {
    std::vector<std::uint16_t> codes;
    for (const Command& c : commands) {
      if (c.from == control) codes.push_back(c.code);
    }
    return codes;
  }

  // Reads the queue until it is empty, as the program's loop does with IsDialogMessage.
  void Pump() {
    Msg msg;
    // Zero and negative results both end the loop. IsDialogMessage has dispatched what it returns
    // true for, so dispatching that again would deliver it twice.
    while (ws.GetMessage(msg, Hwnd{}) > 0) {
      if (!controls->IsDialogMessage(main, msg)) {
        ws.TranslateMessage(msg);
        ws.DispatchMessage(msg);
      }
    }
  }

  void Type(Hwnd edit, std::u16string_view units) {
    // Sent straight to the edit, past the queue and the dialog keys. A surrogate pair arrives as
    // two messages.
    for (char16_t u : units) ws.SendMessage(edit, kWmChar, u, 0);
  }
  void Key(Hwnd target, std::uint32_t vk) { ws.SendMessage(target, kWmKeyDown, vk, 0); }
  void CtrlKey(Hwnd target, std::uint32_t vk) {
    // Control is up afterwards even if the test was already holding it.
    ws.held_keys.insert(kVkControl);
    Key(target, vk);
    ws.held_keys.erase(kVkControl);
  }
};

// Negative coordinates wrap: -1 becomes 0xFFFF, which reads back as -1 through a signed 16-bit
// cast.
inline LParam At(int x, int y) {
  return MakeLParam(static_cast<std::uint16_t>(x), static_cast<std::uint16_t>(y));
}

// The result points into s, which has to outlive the handling of the message.
inline LParam Utf16Param(const std::u16string& s) {
  return static_cast<LParam>(reinterpret_cast<std::intptr_t>(s.c_str()));
}

}  // namespace vls::platform
