#include "agent/internal/platform/windows/window_procedures_windows.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "agent/internal/platform/windows/ui_functions_windows.hpp"
#include "agent/internal/platform/windows/ui_records_windows.hpp"
#include "agent/internal/platform/windows/wide.hpp"
#include "agent/internal/platform/windows/win32_error.hpp"

namespace vls::platform {
namespace {

// The window's extra bytes at this offset hold its class's WindowProc once the window has been
// seen: later messages reach the procedure without the table's lock.
constexpr int kProcSlot = 0;

// The procedures of the registered classes, by atom. An entry lives until its class is
// unregistered, which Windows allows only once no window of the class remains, so a pointer kept
// in a window never outlives its procedure.
class ClassTable {
 public:
  void Add(ATOM atom, WindowProc proc) {
    std::lock_guard lock(mutex_);
    procs_[atom] = std::make_unique<WindowProc>(std::move(proc));
  }
  void Remove(ATOM atom) {
    std::lock_guard lock(mutex_);
    procs_.erase(atom);
  }
  const WindowProc* Find(ATOM atom) {
    std::lock_guard lock(mutex_);
    auto it = procs_.find(atom);
    return it == procs_.end() ? nullptr : it->second.get();
  }

 private:
  std::mutex mutex_;
  std::map<ATOM, std::unique_ptr<WindowProc>> procs_;
};

ClassTable& Classes() {
  static ClassTable table;
  return table;
}

thread_local bool creation_refused = false;

const WindowProc* ProcOf(HWND hwnd) {
  const UiFunctions& ui = Ui();
  auto* proc = reinterpret_cast<const WindowProc*>(ui.GetWindowLongPtrW(hwnd, kProcSlot));
  if (proc != nullptr) return proc;
  proc = Classes().Find(static_cast<ATOM>(ui.GetClassWord(hwnd, GCW_ATOM)));
  if (proc != nullptr) {
    ui.SetWindowLongPtrW(hwnd, kProcSlot, reinterpret_cast<LONG_PTR>(proc));
  }
  return proc;
}

LRESULT CALLBACK CommonWindowProc(HWND hwnd, UINT message, WPARAM w, LPARAM l) {
  const WindowProc* proc = ProcOf(hwnd);
  if (proc == nullptr || !*proc) return Ui().DefWindowProcW(hwnd, message, w, l);
  const LResult result = (*proc)(FromNative<Hwnd>(hwnd), message, w, l);
  if ((message == WM_NCCREATE && result == FALSE) || (message == WM_CREATE && result == -1)) {
    creation_refused = true;
  }
  return result;
}

}  // namespace

base::Result<std::uint16_t> RegisterWindowClass(const WindowClass& c) {
  const std::wstring name = Wide(c.Name);
  WNDCLASSEXW native{};
  native.cbSize = sizeof native;
  native.style = c.Style;
  native.lpfnWndProc = CommonWindowProc;
  native.cbWndExtra = sizeof(LONG_PTR);
  native.hInstance = ToNative<HINSTANCE>(c.Instance);
  native.hIcon = ToNative<HICON>(c.Icon);
  native.hCursor = ToNative<HCURSOR>(c.Cursor);
  native.hbrBackground = ToNative<HBRUSH>(c.Background);
  native.lpszClassName = name.c_str();
  // The procedure joins the table once the class exists: no window of the class can be created
  // before this call returns.
  const ATOM atom = Ui().RegisterClassExW(&native);
  if (atom == 0) return base::Fail(FromLastError("RegisterClassExW"));
  Classes().Add(atom, c.Proc);
  return std::uint16_t{atom};
}

base::Error UnregisterWindowClass(std::string_view name, Hinstance instance) {
  const UiFunctions& ui = Ui();
  const std::wstring wide = Wide(name);
  WNDCLASSEXW info{};
  info.cbSize = sizeof info;
  // GetClassInfoExW answers the class atom.
  const ATOM atom =
      static_cast<ATOM>(ui.GetClassInfoExW(ToNative<HINSTANCE>(instance), wide.c_str(), &info));
  if (!ui.UnregisterClassW(wide.c_str(), ToNative<HINSTANCE>(instance))) {
    return FromLastError("UnregisterClassW");
  }
  if (atom != 0) Classes().Remove(atom);
  return {};
}

bool TakeCreationRefused() { return std::exchange(creation_refused, false); }

}  // namespace vls::platform
