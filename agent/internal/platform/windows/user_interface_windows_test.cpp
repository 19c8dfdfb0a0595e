// The Win32 user-interface backend where no window is needed: optional functions, classes, the
// thread's queue, and the answers without a display (the headless runs).
// windows.h first: the facility's headers take back the names it makes macros.
#include <windows.h>
//
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/windows/system_library.hpp"
#include "agent/internal/platform/windows/ui_for_tests_windows.hpp"
#include "agent/internal/platform/windows/user_interface_windows.hpp"

namespace vls::platform {
namespace {

// An error that carries no system code reads as 0, so a test comparing it with an expected code
// fails with a readable mismatch.
std::uint32_t CodeOrZero(const base::Error& err) { return CodeOf(err).value_or(0); }

// One row pairs the value the interface is asked about with the DLL and the export name that
// decide the expected answer.
struct OptionalCase {
  OptionalFunction function;
  const wchar_t* library;
  const char* name;
};

TEST(WindowsUserInterface, OptionalFunctionsAreThoseTheSystemHas) {
  auto ui = NewWindowsUserInterface();
  for (const OptionalCase& c : {
           OptionalCase{OptionalFunction::kDwmSetWindowAttribute, L"dwmapi.dll",
                        "DwmSetWindowAttribute"},
           OptionalCase{OptionalFunction::kSetProcessDpiAwarenessContext, L"user32.dll",
                        "SetProcessDpiAwarenessContext"},
           OptionalCase{OptionalFunction::kSetProcessDPIAware, L"user32.dll", "SetProcessDPIAware"},
           OptionalCase{OptionalFunction::kGetDpiForSystem, L"user32.dll", "GetDpiForSystem"},
       }) {
    // Declared inside the loop, so each row starts from null and cannot inherit the address found
    // for the row before.
    void (*found)() = nullptr;
    Bind(SystemLibrary(c.library), c.name, found);
    EXPECT_EQ(ui->IsAvailable(c.function), found != nullptr) << c.name;
  }
}

TEST(WindowsUserInterface, OptionalFunctionsAnswerAsTheirAvailabilitySays) {
  auto ui = NewWindowsUserInterface();
  if (ui->IsAvailable(OptionalFunction::kGetDpiForSystem)) {
    EXPECT_GT(ui->GetDpiForSystem(), 0u);
  } else {
    // 0 is the answer for a missing function; no real DPI has that value, so a caller can tell the
    // two apart.
    EXPECT_EQ(ui->GetDpiForSystem(), 0u);
  }
  // A present DwmSetWindowAttribute answers for the window (wine's accepts any), a missing one
  // fails with 127.
  const base::Error dwm =
      ui->DwmSetWindowAttribute(Hwnd{}, kDwmwaWindowCornerPreference, kDwmwcpRound);
  // The empty handle names no window, so the call may succeed or fail here. Only code 127 is ruled
  // out, and success passes as well because CodeOrZero turns it into 0.
  if (ui->IsAvailable(OptionalFunction::kDwmSetWindowAttribute)) {
    EXPECT_NE(CodeOrZero(dwm), kErrorProcNotFound);
  } else {
    ASSERT_TRUE(dwm);
    EXPECT_EQ(CodeOrZero(dwm), kErrorProcNotFound);
  }
  // Only the missing case is called for these two: DPI awareness belongs to the whole process, so
  // a call that succeeded would carry over into the tests that run later.
  if (!ui->IsAvailable(OptionalFunction::kSetProcessDPIAware)) {
    EXPECT_FALSE(ui->SetProcessDPIAware());
  }
  if (!ui->IsAvailable(OptionalFunction::kSetProcessDpiAwarenessContext)) {
    EXPECT_FALSE(ui->SetProcessDpiAwarenessContext(kDpiAwarenessContextSystemAware));
  }
}

TEST(WindowsUserInterface, AClassRegistersOnceAndUnregisters) {
  auto ui = NewWindowsUserInterface();
  WindowClass c;
  c.Instance = ui->GetModuleHandle();
  // The accented letter makes the name depend on the UTF-8 to UTF-16 conversion, which registering
  // and unregistering must do alike to meet the same class.
  c.Name = "VlsAgentTestsClasseé";
  base::Result<std::uint16_t> atom = ui->RegisterClassEx(c);
  ASSERT_TRUE(atom) << atom.error().message();
  EXPECT_NE(*atom, 0);

  // The refused second registration must leave the first one intact, which the successful
  // unregistration below confirms.
  base::Result<std::uint16_t> again = ui->RegisterClassEx(c);
  ASSERT_FALSE(again);
  EXPECT_EQ(CodeOrZero(again.error()), kErrorClassAlreadyExists);

  // An empty error means success, so EXPECT_FALSE here expects the class to go.
  EXPECT_FALSE(ui->UnregisterClass(c.Name, c.Instance));
  const base::Error gone = ui->UnregisterClass(c.Name, c.Instance);
  ASSERT_TRUE(gone);
  EXPECT_EQ(CodeOrZero(gone), 1411u);  // ERROR_CLASS_DOES_NOT_EXIST
  // Once gone, the name is free again.
  atom = ui->RegisterClassEx(c);
  ASSERT_TRUE(atom) << atom.error().message();
  EXPECT_FALSE(ui->UnregisterClass(c.Name, c.Instance));
}

TEST(WindowsUserInterface, AnUnknownClassMakesNoWindow) {
  auto ui = NewWindowsUserInterface();
  WindowCreation w;
  w.ClassName = "VlsAgentTestsNoSuchClass";
  base::Result<Hwnd> hwnd = ui->CreateWindowEx(w);
  // Nothing skips this test without a display, so the unknown class has to be reported ahead of
  // the lack of a display.
  ASSERT_FALSE(hwnd);
  EXPECT_EQ(CodeOrZero(hwnd.error()), kErrorCannotFindWndClass);
}

TEST(WindowsUserInterface, AWindowItsProcedureRefusesIsNotForWantOfADisplay) {
  auto ui = NewWindowsUserInterface();
  // Creation can be refused at two points with different answers: kWmNcCreate refuses with 0,
  // kWmCreate with -1. Each pass refuses at one of them and leaves the other messages to
  // DefWindowProc.
  for (const std::uint32_t refused_at : {kWmNcCreate, kWmCreate}) {
    WindowClass c;
    c.Instance = ui->GetModuleHandle();
    c.Name = "VlsAgentTestsRefuses";
    // The procedure captures `refused_at` and `ui` by reference, so the class must be unregistered
    // before the pass ends. That also frees the name for the second pass.
    c.Proc = [&](Hwnd hwnd, std::uint32_t message, WParam w, LParam l) -> LResult {
      if (message == refused_at) return message == kWmCreate ? -1 : 0;
      return ui->DefWindowProc(hwnd, message, w, l);
    };
    ASSERT_TRUE(ui->RegisterClassEx(c));
    WindowCreation w;
    w.ClassName = c.Name;
    w.Style = kWsPopup;
    base::Result<Hwnd> hwnd = ui->CreateWindowEx(w);
    ASSERT_FALSE(hwnd) << refused_at;
    // Windows gives no error code for a refusal, just as when no window driver runs, so the
    // backend must tell them apart by what the procedure answered. Only the device code is
    // excluded; which other code comes is left open.
    EXPECT_NE(CodeOrZero(hwnd.error()), kErrorDeviceNotAvailable) << hwnd.error().message();
    EXPECT_FALSE(ui->UnregisterClass(c.Name, c.Instance));
  }
}

TEST(WindowsUserInterface, WithoutADisplayWindowsFailAsNoDevice) {
  auto ui = NewWindowsUserInterface();
  if (DisplayAvailableForTests(*ui)) GTEST_SKIP() << "windows can be made here (a display)";
  WindowClass c;
  c.Instance = ui->GetModuleHandle();
  c.Name = "VlsAgentTestsHeadless";
  ASSERT_TRUE(ui->RegisterClassEx(c));  // a class needs no display
  // The program's own class runs through the common window procedure, while EDIT and BUTTON keep
  // Windows' own. Both kinds must end in the same code.
  for (const std::string& class_name : {c.Name, std::string("EDIT"), std::string("BUTTON")}) {
    WindowCreation w;
    w.ClassName = class_name;
    w.Style = kWsPopup;
    base::Result<Hwnd> hwnd = ui->CreateWindowEx(w);
    ASSERT_FALSE(hwnd) << class_name;
    EXPECT_EQ(CodeOrZero(hwnd.error()), kErrorDeviceNotAvailable) << class_name;
  }
  EXPECT_FALSE(ui->UnregisterClass(c.Name, c.Instance));
}

TEST(WindowsUserInterface, WithoutADisplayAMessageBoxGoesToStandardError) {
  auto ui = NewWindowsUserInterface();
  // With a display the box would wait for a click.
  if (DisplayAvailableForTests(*ui)) GTEST_SKIP() << "a box would be shown (a display)";
  // Each row gives the flags and the answer returned without a click: an OK box answers kIdOk,
  // while a Yes/No question that nobody can see answers kIdNo.
  for (const auto& [flags, answer] : std::vector<std::tuple<std::uint32_t, int>>{
           {kMbOk | kMbIconError, kIdOk},
           {kMbOk | kMbIconInformation | kMbSetForeground, kIdOk},
           {kMbYesNo | kMbIconWarning, kIdNo},
       }) {
    ::testing::internal::CaptureStderr();
    const int got =
        ui->MessageBox(Hwnd{}, "Le service est arrêté.\r\nRéessayez.", "Vélisto", flags);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, answer) << flags;
    // The title comes first although it is the later argument. The UTF-8 bytes and the inner CR LF
    // pass unchanged, and a single LF is added at the end.
    EXPECT_EQ(err, "Vélisto : Le service est arrêté.\r\nRéessayez.\n") << flags;
  }
}

TEST(WindowsUserInterface, StandardResourcesAndTheScreenAnswerWithoutAWindow) {
  auto ui = NewWindowsUserInterface();
  EXPECT_NE(ui->LoadStandardIcon(kIdiApplication), Hicon{});
  for (const std::uint16_t cursor : {kIdcArrow, kIdcHand, kIdcIBeam}) {
    EXPECT_NE(ui->LoadCursor(cursor), Hcursor{}) << cursor;
  }
  // The test program has no "APP" icon; the executable's is tested with it.
  EXPECT_EQ(ui->LoadIcon(ui->GetModuleHandle(), "APP"), Hicon{});
  EXPECT_GT(ui->GetSystemMetrics(kSmCxScreen), 0);
  EXPECT_GT(ui->GetSystemMetrics(kSmCySmIcon), 0);
  // A caption and its frame surround the client area; a popup without a border is its client
  // area.
  const WinRect client{100, 100, 400, 300};
  const WinRect outer = ui->AdjustWindowRectEx(client, kWsCaption | kWsSysMenu, 0);
  // Only the top must move strictly, since a caption has height: it must fall below 100. Left at
  // 100 and Right at 400 would still pass, which allows for a frame of no width.
  EXPECT_LT(outer.Top, client.Top);
  EXPECT_LE(outer.Left, client.Left);
  EXPECT_GE(outer.Right, client.Right);
  EXPECT_EQ(ui->AdjustWindowRectEx(client, kWsPopup, 0), client);
}

TEST(WindowsUserInterface, PostingAPointerCarryingMessageFails) {
  auto ui = NewWindowsUserInterface();
  // The lParam of these messages points into the sender's memory, which may be gone by the time a
  // posted message is read. The empty window addresses the thread's own queue, and the refusal
  // must hold there too, or such a message would wait for the next test that reads this queue.
  for (const std::uint32_t message : {kWmSetText, kWmGetText, kWmNcCreate, kWmCreate, kWmDrawItem,
                                      kWmWindowPosChanging, kWmWindowPosChanged, kWmCopyData}) {
    const base::Error err = ui->PostMessage(Hwnd{}, message, 0, 0);
    ASSERT_TRUE(err) << message;
    EXPECT_EQ(CodeOrZero(err), kErrorMessageSyncOnly) << message;
  }
}

TEST(WindowsUserInterface, TheThreadsQueueGivesPostsInOrderThenQuit) {
  auto ui = NewWindowsUserInterface();
  ASSERT_FALSE(ui->PostMessage(Hwnd{}, kWmApp + 1, 7, -9));
  // The quit is kept as a mark on the queue rather than as a message in line, and GetMessage
  // reports it once no posted message is left. Posting kWmApp + 1, quit 3, kWmUser + 5 therefore
  // reads back as kWmApp + 1, kWmUser + 5, quit 3.
  ui->PostQuitMessage(3);
  ASSERT_FALSE(ui->PostMessage(Hwnd{}, kWmUser + 5, 0, 0));

  Msg msg;
  ASSERT_GT(ui->GetMessage(msg, Hwnd{}), 0);
  EXPECT_EQ(msg.Message, kWmApp + 1);
  EXPECT_EQ(msg.WParam, 7u);
  EXPECT_EQ(msg.LParam, -9);
  ASSERT_GT(ui->GetMessage(msg, Hwnd{}), 0);
  EXPECT_EQ(msg.Message, kWmUser + 5);  // posted after the quit, read before it
  // GetMessage answers 0 for the quit alone, which is what ends a message loop; the exit code 3
  // arrives in WParam.
  ASSERT_EQ(ui->GetMessage(msg, Hwnd{}), 0);
  EXPECT_EQ(msg.Message, kWmQuit);
  EXPECT_EQ(msg.WParam, 3u);
  // The quit is delivered once, so the queue is empty again for later tests on this thread.
  EXPECT_FALSE(ui->PeekMessage(msg, Hwnd{}, true));
}

}  // namespace
}  // namespace vls::platform
