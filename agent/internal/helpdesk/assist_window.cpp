// The assistance window's start, controls, join task and window messages.
#include "agent/internal/helpdesk/assist_window.hpp"

#include "agent/internal/helpdesk/desk_loop.hpp"
#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/winui/window_recipe.hpp"
#include "base/unicode.hpp"
#include "shared/protocol/codes.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

// Sizes here are in 96-DPI units and are multiplied by the window's scale. The paint code repeats
// 470 and the code frame's numbers as literals, so a change here has to be made there too.
constexpr double kClientW = 470, kClientH = 360;
constexpr std::uint32_t kCodeStyle = platform::kWsTabStop | platform::kEsCenter;
constexpr winui::Rect kCodeFrame{115, 160, 240, 52};
// Before the join the close button spans 158 to 250 and the connect button 262 to 450. Once
// joined, the close button takes over kWide, which the hidden connect button leaves free.
constexpr winui::Rect kCloseAlone{158, 308, 92, 40};
constexpr winui::Rect kWide{262, 308, 188, 40};

}  // namespace

AssistView assistView(int state, const std::string& text, const std::string& technician) {
  std::string name(base::TrimSpace(technician));
  // "  Luc  " becomes "Luc", while "   " trims to nothing and takes the generic wording.
  if (name.empty()) name = "Votre technicien";
  switch (state) {
    case kAssistConnecting:
      return {"Connexion…", "Connexion sécurisée au serveur ORVANE.", false};
    case kAssistConnected:
      return {"Connecté à ORVANE",
              name +
                  " va vous demander l'autorisation de voir votre écran. Une fenêtre s'ouvrira : "
                  "cliquez sur « Autoriser ».",
              false};
    case kAssistRequest:
      return {"Demande d'accès",
              name + " demande à voir votre écran. Répondez dans la fenêtre qui vient de s'ouvrir.",
              false};
    case kAssistActive:
      return {"Assistance en cours",
              name +
                  " voit votre écran. Pour arrêter : bouton « Terminer » du bandeau, ou « Tout "
                  "arrêter » ci-dessous.",
              true};
    case kAssistEnded:
      return {"Assistance terminée", text, true};
    default:
      return {"Connexion interrompue", text, false};
  }
}

// Both hooks get this one context, so a single cancel reaches whichever of them is running. The
// native window does not exist yet; create() makes it later.
AssistWindow::AssistWindow(Desk& desk, int dpi_, AssistHooks hooks)
    : PaintedWindow(desk, WindowKind::kAssistance, dpi_), hooks_(std::move(hooks)) {
  std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
  connect.Kind = winui::ButtonKind::kPrimary;
  connect.Text = "Se connecter";
  closer.Kind = winui::ButtonKind::kSecondary;
  closer.Text = "Fermer";
}

// The task uses a raw `this`, so it has to end before the members go. Cancelling first lets a
// waiting hook return; destroying a joinable std::thread would terminate the process.
AssistWindow::~AssistWindow() {
  cancel();
  waitTasks();
}

base::Result<std::shared_ptr<AssistWindow>> AssistWindow::open(Desk& desk, int dpi,
                                                               AssistHooks hooks) {
  auto win = std::make_shared<AssistWindow>(desk, dpi, std::move(hooks));
  if (base::Error err = makeLive(win)) {
    win->cancel();
    return base::Fail(err);
  }
  win->present();
  desk.ui().SetFocus(win->code);
  return win;
}

// The fonts come first because the callback given to createWindow runs build(), which already
// needs fCode for the field.
base::Error AssistWindow::create() {
  winui::Kit& kit = desk_.kit();
  makeFont(fTitle, kit.DisplayFace(), 600, 15);
  makeFont(fText, kit.TextFace(), 400, 10);
  makeFont(fSmall, kit.TextFace(), 400, 9);
  makeFont(fLabel, kit.TextFace(), 600, 9.5);
  makeFont(fButton, kit.TextFace(), 600, 10);
  makeFont(fCode, kit.MonoFace(), 600, 22);
  return createWindow({.Title = "ORVANE — Assistance à distance",
                       .Style = kClosableWindowStyle,
                       .ExStyle = platform::kWsExControlParent,
                       .ClientW = kClientW,
                       .ClientH = kClientH},
                      fButton, {}, [this]() -> base::Error {
                        {
                          // Tasks read postTo_ under the mutex, while hwnd itself stays with the
                          // UI thread.
                          std::lock_guard lock(mu_);
                          postTo_ = hwnd;
                        }
                        return build();
                      });
}

base::Error AssistWindow::build() {
  platform::UserInterface& ui = desk_.ui();
  winui::Kit& kit = desk_.kit();
  // The 1 by 1 size is provisional: PlaceEdit sets the real place below, from the font and the
  // scaled frame.
  auto edit = ui.CreateWindowEx({.ClassName = "EDIT",
                                 .Style = platform::kWsChild | platform::kWsVisible | kCodeStyle,
                                 .Width = 1,
                                 .Height = 1,
                                 .Parent = hwnd,
                                 .Instance = ui.GetModuleHandle()});
  if (!edit) return base::Errorf("CreateWindowEx: {}", edit.error());
  code = *edit;
  ui.SendMessage(code, platform::kWmSetFont, platform::AsWParam(fCode.H), 0);
  // Nine characters leave room for separators: "315-640 " takes eight. The digits themselves are
  // checked in onConnect().
  ui.SendMessage(code, platform::kEmLimitText, kAssistCodeLimit, 0);
  kit.PlaceEdit(code, fCode, false, scaled(kCodeFrame), s);
  if (base::Error err =
          addButton(closer, {.Id = kAssistCloseId, .Face = kCloseAlone, .Group = true})) {
    return err;
  }
  return addButton(connect, {.Id = kAssistConnectId, .Face = kWide});
}

void AssistWindow::setState(int state, const std::string& text) {
  {
    std::lock_guard lock(mu_);
    shared_.State = state;
    shared_.Text = text;
    // In these two states the text carries a technician's name. An empty text keeps the name that
    // the join returned.
    if ((state == kAssistRequest || state == kAssistActive) && !text.empty()) {
      shared_.Technician = text;
    }
  }
  // This stays outside the locked block because post() takes the same non-recursive mutex.
  post();
}

void AssistWindow::cancel() { cancel_(); }

// Does nothing before the first join or after an earlier wait. The caller must not hold mu_, since
// the task needs it to finish.
void AssistWindow::waitTasks() {
  if (task_.joinable()) task_.join();
}

// Returns a copy, so callers work on one consistent snapshot and make their window calls without
// holding the mutex.
AssistWindow::Shared AssistWindow::shared() const {
  std::lock_guard lock(mu_);
  return shared_;
}

// With no window to post to, the message is dropped, but the state stays in shared_. The handle is
// copied first so that the lock is not held during the post.
void AssistWindow::post() {
  Hwnd to;
  {
    std::lock_guard lock(mu_);
    to = postTo_;
  }
  if (to != Hwnd{}) (void)desk_.ui().PostMessage(to, kAssistRefresh, 0, 0);
}

void AssistWindow::onConnect() {
  {
    std::lock_guard lock(mu_);
    // A connect command can arrive by message even when the button is disabled, so the guard tests
    // the state and not the control.
    if (shared_.Busy || shared_.Joined) return;
  }
  platform::UserInterface& ui = desk_.ui();
  std::string typed = getText(ui, code);
  // The normalized form serves only as a test; Join receives the text as typed.
  if (!protocol::NormalizeAssistedCode(typed)) {
    {
      std::lock_guard lock(mu_);
      shared_.ErrText = std::string(kAssistCodeRefused);
    }
    refresh();
    ui.SetFocus(code);
    return;
  }
  {
    std::lock_guard lock(mu_);
    shared_.Busy = true;
    shared_.ErrText.clear();
  }
  // refresh() restores the usual caption only when Busy is false, so this one lasts until the join
  // has answered.
  connect.Text = "Connexion…";
  refresh();
  // The task of an earlier, failed join has set busy back: it is at its very end.
  waitTasks();
  // Assigning to a std::thread that is still joinable terminates the process, hence the wait just
  // before.
  task_ = std::thread([this, typed = std::move(typed)]() mutable { joinTask(std::move(typed)); });
}

// Join and Run follow each other on the same thread, so waiting for task_ covers both. No lock is
// held while a hook runs, as either may block for long.
void AssistWindow::joinTask(std::string typed) {
  base::Result<std::string> joined = hooks_.Join(ctx_, typed);
  {
    std::lock_guard lock(mu_);
    // Busy falls in the same locked step that raises Joined, so onConnect() cannot slip in between
    // and start a second join.
    shared_.Busy = false;
    if (!joined) {
      shared_.ErrText = joined.error().message();
    } else {
      shared_.Joined = true;
      shared_.Technician = *joined;
      shared_.State = kAssistConnecting;
    }
  }
  // Posted before Run starts, because Run may last as long as the session and the window must
  // leave the code view now.
  post();
  if (!joined) return;
  if (base::Error err =
          hooks_.Run(ctx_, [this](int state, const std::string& text) { setState(state, text); })) {
    // A failed Run becomes a state that the window shows, with the error as its text. After a
    // success the last state reported by Run stays.
    setState(kAssistFailed, err.message());
  }
}

// Derives every control from one snapshot, so it can run any number of times and in any state. UI
// thread only.
void AssistWindow::refresh() {
  const Shared now = shared();
  platform::UserInterface& ui = desk_.ui();
  winui::Kit& kit = desk_.kit();
  const int show = now.Joined ? platform::kSwHide : platform::kSwShow;
  ui.ShowWindow(code, show);
  (void)ui.EnableWindow(code, !now.Busy);
  ui.ShowWindow(connect.Hwnd, show);
  (void)ui.EnableWindow(connect.Hwnd, !now.Busy);
  if (!now.Busy) connect.Text = "Se connecter";
  kit.Move(closer.Hwnd, winui::ButtonBounds(now.Joined ? kWide : kCloseAlone, s));
  // States 0 to 3 after a join give "Tout arrêter"; before the join, and in states 4 and 5, the
  // caption is "Fermer". The click closes the window in both cases.
  const bool running = now.Joined && now.State != kAssistEnded && now.State != kAssistFailed;
  closer.Text = running ? "Tout arrêter" : "Fermer";
  (void)ui.InvalidateRect(hwnd, nullptr, false);
  buttons_.InvalidateAll(kit);
}

void AssistWindow::onCodeNotice(std::uint16_t notice) {
  platform::UserInterface& ui = desk_.ui();
  if (notice == platform::kEnSetFocus || notice == platform::kEnKillFocus) {
    focused = notice == platform::kEnSetFocus;
    (void)ui.InvalidateRect(hwnd, nullptr, false);
  } else if (notice == platform::kEnChange) {
    // Repaints only if an error was showing, so ordinary typing does not redraw the window.
    bool had = false;
    {
      std::lock_guard lock(mu_);
      had = !shared_.ErrText.empty();
      shared_.ErrText.clear();
    }
    if (had) (void)ui.InvalidateRect(hwnd, nullptr, false);
  }
}

bool AssistWindow::onClick(int x, int y) {
  // The painted frame belongs to the window, so a click on it beside the edit control arrives here
  // and is passed on as focus.
  if (scaled(kCodeFrame).Contains(x, y)) desk_.ui().SetFocus(code);
  return true;
}

platform::LResult AssistWindow::wndProc(Hwnd window, std::uint32_t message, platform::WParam w,
                                        platform::LParam l) {
  platform::UserInterface& ui = desk_.ui();
  switch (message) {
    case platform::kWmCommand: {
      // The test for an empty handle matters: a command without a control has a zero lParam, which
      // would otherwise match `code` before the field exists.
      if (platform::HandleOfLParam<Hwnd>(l) == code && code != Hwnd{}) {
        onCodeNotice(platform::HiWord(w));
        return 0;
      }
      const std::uintptr_t id = platform::LoWord(w);
      if (id == kAssistConnectId) {
        onConnect();
        return 0;
      }
      if (id == kAssistCloseId) {
        close();
        return 0;
      }
      return ui.DefWindowProc(window, message, w, l);
    }
    case platform::kWmClose:
      close();
      return 0;
    case platform::kWmDestroy:
      // Cancelled here so that every way of destroying the window stops the hooks. The task is not
      // waited for at this point; RunAssistWindow does that after the loop.
      cancel();
      ui.PostQuitMessage(0);
      return 0;
    case kAssistRefresh:
      refresh();
      return 0;
    case platform::kWmNcDestroy: {
      {
        std::lock_guard lock(mu_);
        // Cleared before end(), so that tasks still reporting stop posting to a handle that is
        // going away.
        postTo_ = {};
      }
      end();
      return 0;
    }
    default:
      break;
  }
  return answerCommon(window, message, w, l);
}

base::Error RunAssistWindow(winui::Kit& kit, const platform::Environment& env, AssistHooks hooks) {
  // Declared before the window, and so destroyed after it, because the window keeps using the
  // desk.
  Desk desk(kit, env);
  const int dpi = initDPI(kit.ui(), kit.gdi());
  base::Result<std::shared_ptr<AssistWindow>> win = AssistWindow::open(desk, dpi, std::move(hooks));
  if (!win) return win.error();
  (void)runDeskLoop(desk, {WindowKind::kAssistance});
  // The loop may also end by the display's loss: nothing outlives this call.
  (*win)->cancel();
  (*win)->waitTasks();
  (*win)->close();
  return {};
}

}  // namespace vls::helpdesk
