// The assistance window: the whole user interface of the assistance mode. The user types the
// 6-digit code a technician gives by telephone; the window shows the join and the session's
// progress, and closing it stops everything. It knows nothing of the network: the caller's
// hooks join and run the assistance on a task of the window's, which reports its states back.
//
// The window and its controls belong to the UI thread that runs RunAssistWindow. The join task
// and whatever `Run` reports through change the shared state only under the window's mutex and
// then post kAssistRefresh; the UI thread reads it under the same mutex. Cancelling the
// context is the only way the window stops the other tasks, and RunAssistWindow returns only
// once the join task (and with it `Run`) has ended.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/painted_window.hpp"
#include "agent/internal/platform/environment.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/kit.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::helpdesk {

// The assistance's states, numbered as the assistance client numbers them.
inline constexpr int kAssistConnecting = 0;
inline constexpr int kAssistConnected = 1;
inline constexpr int kAssistRequest = 2;
inline constexpr int kAssistActive = 3;
inline constexpr int kAssistEnded = 4;
inline constexpr int kAssistFailed = 5;

// Reports a state and its text; callable from any task.
using AssistStateFn = std::function<void(int state, const std::string& text)>;

struct AssistHooks {
  // Exchanges the code as typed for a join: the technician's name, or an error whose text is a
  // sentence for the user.
  std::function<base::Result<std::string>(const base::Context&, const std::string& code)> Join;
  // Runs the assistance after a join until it ends or the context is cancelled.
  std::function<base::Error(const base::Context&, AssistStateFn)> Run;
};

// Refresh the controls from the shared state (posted by any task).
inline constexpr std::uint32_t kAssistRefresh = platform::kWmApp + 20;

// Control ids: the dialog manager's OK and Cancel, so Enter connects and Escape closes.
inline constexpr std::uintptr_t kAssistConnectId = 1;
inline constexpr std::uintptr_t kAssistCloseId = 2;
inline constexpr std::size_t kAssistCodeLimit = 9;

inline constexpr std::string_view kAssistCodeRefused =
    "Le code comporte 6 chiffres, par exemple 315 640.";

// What the window shows of a state once joined.
struct AssistView {
  std::string Title;
  std::string Text;
  bool Success = false;  // the success badge, else the information badge
};
// The view of `state` (states outside 0 to 5 as 5), `text` being the state's text and
// `technician` the name to use ("Votre technicien" when it is only spaces).
AssistView assistView(int state, const std::string& text, const std::string& technician);

class AssistWindow final : public PaintedWindow {
 public:
  // What the tasks share with the UI thread.
  struct Shared {
    int State = kAssistConnecting;
    std::string Text;
    std::string Technician;
    bool Joined = false;
    bool Busy = false;
    std::string ErrText;
  };

  AssistWindow(Desk& desk, int dpi, AssistHooks hooks);
  ~AssistWindow() override;

  // Steps 1 to 4 of the start: the window made, shown, in the foreground with the focus in the
  // code field. The error of the class or the window's creation ("RegisterClassEx: ...",
  // "CreateWindowEx: ...") with the context cancelled.
  static base::Result<std::shared_ptr<AssistWindow>> open(Desk& desk, int dpi, AssistHooks hooks);

  // The state callback handed to `Run`; any task.
  void setState(int state, const std::string& text);
  // Cancels the context shared by `Join` and `Run`; any task.
  void cancel();
  // Waits for the join task (and `Run`) to end; UI thread, after cancel.
  void waitTasks();
  Shared shared() const;

  platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                            platform::LParam l) override;

  platform::Hwnd code{};  // the code field
  winui::Button connect;
  winui::Button closer;
  bool focused = false;  // the code field has the focus (UI thread only)

 private:
  base::Error create() override;
  base::Error build();
  void onConnect();
  void joinTask(std::string code);
  void refresh();
  void post();
  void onCodeNotice(std::uint16_t notice);
  bool onClick(int x, int y) override;
  void paintShapes(winui::Canvas& c) override;
  void paintTexts(platform::Hdc dc) override;

  AssistHooks hooks_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  winui::Font fTitle, fText, fSmall, fLabel, fButton, fCode;
  std::thread task_;

  mutable std::mutex mu_;
  Shared shared_;
  platform::Hwnd postTo_{};  // where tasks post the refresh; none once the window is gone
};

// Runs the window on the calling thread until it is gone: success, or the creation error.
// The hooks' context is cancelled on every way out, and the join task has ended on return.
base::Error RunAssistWindow(winui::Kit& kit, const platform::Environment& env, AssistHooks hooks);

}  // namespace vls::helpdesk
