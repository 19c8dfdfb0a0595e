// The requests window's opening, creation, controls, hit tests and window messages.
#include "agent/internal/helpdesk/chats_window.hpp"

#include "agent/internal/helpdesk/window_text.hpp"
#include "base/utf16.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

constexpr double kClientW = 820, kClientH = 684;
// Without a horizontal auto-scroll style, a multiline edit wraps long lines at its width.
constexpr std::uint32_t kReplyStyle =
    platform::kEsMultiline | platform::kEsAutoVScroll | platform::kWsTabStop;
// Counted in UTF-16 units. EM_LIMITTEXT restrains what the user types or pastes, not text set by
// the program.
constexpr std::size_t kReplyLimit = 2000;

// The conversation an opening selects: the one asked for when the list has it, else the newest,
// else none.
std::string openingSelection(const std::vector<Chat>& chats, std::string_view sel) {
  // An ID that is no longer in the list falls through to the first conversation, so a stale
  // request still opens on something.
  for (const Chat& c : chats) {
    if (c.RequestID == sel) return c.RequestID;
  }
  return chats.empty() ? std::string() : chats.front().RequestID;
}

}  // namespace

// Keeps one requests window per desk. When one is live, just sel is used: the chats, send, nav and
// info passed in are dropped and the window is brought back. Otherwise a new window is made,
// filled and shown. Returns null, after telling the user, when the window cannot be made.
std::shared_ptr<RequestsWindow> RequestsWindow::openChats(Desk& desk, int dpi,
                                                          std::vector<Chat> chats,
                                                          std::string_view sel, SendFn send,
                                                          std::optional<TabNav> nav, Info info) {
  platform::UserInterface& ui = desk.ui();
  if (desk.hasLive(WindowKind::kChats)) {
    // The cast is unchecked: it relies on nothing but a ChatsWindow being live under kChats.
    auto window = std::static_pointer_cast<ChatsWindow>(desk.live(WindowKind::kChats));
    // An empty sel leaves the user's current conversation selected.
    if (!sel.empty()) window->selectChat(std::string(sel));
    placeLikeTab(desk, window->hwnd);
    window->bringBack();
    return window;
  }
  auto window =
      std::make_shared<ChatsWindow>(desk, dpi, std::move(send), std::move(nav), std::move(info));
  // A true result means failure. The message box then gets a null owner, as there is no window to
  // own it.
  if (makeLive(window)) {
    messageBox(ui, Hwnd{}, kChatsTitle, kChatsCannotOpen, platform::kMbIconInformation);
    return nullptr;
  }
  // Must come before the move below, which takes the list away from chats.
  const std::string chosen = openingSelection(chats, sel);
  window->chats = std::move(chats);
  window->sel = std::string(sel);
  window->selectChat(chosen);
  placeLikeTab(desk, window->hwnd);
  window->present();
  // The reply field takes the focus just when a conversation is selected; an empty list leaves
  // nothing to answer.
  if (window->current()) ui.SetFocus(window->edit);
  return window;
}

// Here dpi_ and info_ are parameters, whereas send_ and nav_ are members. The buttons get their
// look and label now; build() adds them to the window.
ChatsWindow::ChatsWindow(Desk& desk, int dpi_, SendFn send, std::optional<TabNav> nav, Info info_)
    : RequestsWindow(desk, dpi_), send_(std::move(send)), nav_(std::move(nav)) {
  info = std::move(info_);
  sendBtn = {.Kind = winui::ButtonKind::kPrimary, .Text = "Envoyer"};
  rateBtn = {.Kind = winui::ButtonKind::kPrimary, .Text = "Envoyer mon avis"};
  newBtn = {.Kind = winui::ButtonKind::kSecondary, .Text = "Nouvelle demande"};
  validBtn = {.Kind = winui::ButtonKind::kPrimary, .Text = "Valider l'intervention"};
}

// The fonts come first because createWindow takes fButton and build() hands fText to the reply
// edit.
base::Error ChatsWindow::create() {
  winui::Kit& kit = desk_.kit();
  makeFont(fTitle, kit.DisplayFace(), 600, 15);
  makeFont(fHead, kit.DisplayFace(), 600, 12);
  makeFont(fText, kit.TextFace(), 400, 10);
  makeFont(fSmall, kit.TextFace(), 400, 8.5);
  makeFont(fLabel, kit.TextFace(), 600, 9.5);
  makeFont(fButton, kit.TextFace(), 600, 10);
  makeFont(fStar, kit.PickFace({"Segoe UI Symbol", "Segoe UI"}), 400, 19);
  return createWindow(
      {.Title = std::string(kChatsTitle),
       .Style = kClosableWindowStyle,
       .ExStyle = platform::kWsExControlParent,
       .ClientW = kClientW,
       .ClientH = kClientH},
      fButton,
      [this](platform::WinPoint p) {
        // The tests differ because the results do: row 0 is a valid row and -1 means none, while
        // stars count from 1 and 0 means none.
        return hitList(p.X, p.Y) >= 0 || hitStar(p.X, p.Y) > 0 || hitTab(p.X, p.Y) == kHelpTab;
      },
      [this] { return build(); });
}

// Creates the reply edit, then the four buttons, and returns the first error, so later controls
// are not attempted. All positions are in unscaled units.
base::Error ChatsWindow::build() {
  platform::UserInterface& ui = desk_.ui();
  auto made = ui.CreateWindowEx({.ClassName = "EDIT",
                                 .Style = platform::kWsChild | platform::kWsVisible | kReplyStyle,
                                 .Parent = hwnd,
                                 .Instance = ui.GetModuleHandle()});
  if (!made) return base::Errorf("CreateWindowEx: {}", made.error());
  edit = *made;
  // The edit does not take ownership of the font, so fText must outlive it. The last 0 asks for no
  // immediate redraw.
  ui.SendMessage(edit, platform::kWmSetFont, platform::AsWParam(fText.H), 0);
  ui.SendMessage(edit, platform::kEmLimitText, kReplyLimit, 0);
  ui.SendMessage(edit, platform::kEmSetMargins, platform::kEcLeftMargin | platform::kEcRightMargin,
                 platform::MakeLParam(0, 0));
  // The cue travels as a NUL-terminated UTF-16 text, as on Windows; the edit copies it.
  const std::u16string cue = base::EncodeUTF16(kReplyCue);
  ui.SendMessage(edit, platform::kEmSetCueBanner, 1,
                 reinterpret_cast<platform::LParam>(cue.c_str()));
  desk_.kit().PlaceEdit(edit, fText, true, scaled(kReplyField), s);
  if (base::Error err = addButton(sendBtn, {.Id = kReplySendId, .Face = {692, 604, 100, 40}})) {
    return err;
  }
  // This button and validBtn share one place on the window: both start at y 537 and end at x 784
  // (604 + 180 and 592 + 192).
  if (base::Error err = addButton(rateBtn, {.Id = kRateId, .Face = {604, 537, 180, 34}})) {
    return err;
  }
  if (base::Error err = addButton(newBtn, {.Id = kNewRequestId, .Face = {28, 616, 208, 40}})) {
    return err;
  }
  return addButton(validBtn, {.Id = kValidateId, .Face = {592, 537, 192, 34}});
}

int ChatsWindow::hitList(double x, double y) const {
  // Checked first, so a row scrolled out of the list's area cannot be hit where it is no longer
  // visible.
  if (!scaled(kListHitArea).Contains(x, y)) return -1;
  for (std::size_t i = 0; i < chats.size(); ++i) {
    // listScroll is in pixels and the row in unscaled units, hence the division: at s = 1.5, a
    // scroll of 30 pixels moves the rows up by 20 units.
    const winui::Rect row{24, 196 + kRowPitch * static_cast<double>(i) - listScroll / s, 216, 50};
    if (scaled(row).Contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

int ChatsWindow::hitStar(double x, double y) const {
  if (!rating()) return 0;
  for (int j = 0; j < 5; ++j) {
    // The stars touch, each 32 units wide: at scale 1, x = 410 falls in the second one, 408 to
    // 440, and gives 2.
    if (scaled({376.0 + 32 * j, 535, 32, 38}).Contains(x, y)) return j + 1;
  }
  return 0;
}

int ChatsWindow::hitTab(double x, double y) {
  const TabRects rects = tabs();
  for (int i = 0; i < static_cast<int>(rects.size()); ++i) {
    if (onTab(rects[i], x, y)) return i;
  }
  return -1;
}

void ChatsWindow::toHelpForm() {
  // Both the help tab and the new request button end here; without nav_ they do nothing.
  if (nav_) switchTab(desk_, hwnd, nav_->help, false);
}

// Tries the tab, the list, the stars and then the reply field, and stops at the first hit. Returns
// true even when the click lands on nothing.
bool ChatsWindow::onClick(int x, int y) {
  if (hitTab(x, y) == kHelpTab) {
    toHelpForm();
    return true;
  }
  if (const int row = hitList(x, y); row >= 0) {
    selectChat(chats[static_cast<std::size_t>(row)].RequestID);
    return true;
  }
  if (const int star = hitStar(x, y); star > 0) {
    // Choosing a star sends nothing; it just makes the rate button usable, and the choice can
    // change until that button is pressed. While ratingID is set, the button's state is left
    // alone.
    stars = star;
    if (ratingID.empty()) desk_.ui().EnableWindow(rateBtn.Hwnd, true);
    desk_.kit().Invalidate(hwnd);
    desk_.kit().Invalidate(rateBtn.Hwnd);
    return true;
  }
  // The negative inset widens the target by 4 units, so a click on the border around the edit also
  // puts the caret in it.
  if (scaled(kReplyField.Inset(-4)).Contains(x, y)) desk_.ui().SetFocus(edit);
  return true;
}

void ChatsWindow::onEditNotice(std::uint16_t code) {
  if (code == platform::kEnSetFocus || code == platform::kEnKillFocus) {
    editFocused = code == platform::kEnSetFocus;
    // The area repainted reaches 5 units beyond the field, so what is drawn around it follows the
    // focus.
    desk_.kit().InvalidateArea(hwnd, scaled(kReplyField.Inset(-5)));
  } else if (code == platform::kEnChange && !status.empty()) {
    setStatus("");
  }
}

// True means the message is consumed and must not be dispatched. Enter in the reply edit sends,
// while Shift+Enter passes through and lets the edit break the line.
bool ChatsWindow::preFilter(platform::Msg& msg) {
  if (hwnd == Hwnd{}) return false;
  platform::UserInterface& ui = desk_.ui();
  // The high bit of GetKeyState tells that the key is down; the low bit is just the toggle state.
  if (msg.Message == platform::kWmKeyDown && msg.Hwnd == edit &&
      msg.WParam == platform::kVkReturn && (ui.GetKeyState(platform::kVkShift) & 0x8000) == 0) {
    onSend();
    return true;
  }
  // Windows posts the wheel to the control with the focus, often the reply edit, so it is caught
  // here for the whole window.
  if (msg.Message == platform::kWmMouseWheel && ui.GetForegroundWindow() == hwnd) {
    return onWheel(msg.WParam);
  }
  return false;
}

platform::LResult ChatsWindow::wndProc(Hwnd window, std::uint32_t message, platform::WParam w,
                                       platform::LParam l) {
  platform::UserInterface& ui = desk_.ui();
  switch (message) {
    case platform::kWmActivate:
      // A zero low word means deactivation, so messages are marked read when the window comes to
      // the front, not when it leaves. The default procedure still runs because it sets the
      // keyboard focus.
      if (platform::LoWord(w) != 0) markRead();
      return ui.DefWindowProc(window, message, w, l);
    case platform::kWmClose:
      // Not passed on, since the default procedure would destroy the window by itself.
      close();
      return 0;
    case platform::kWmNcDestroy:
      // The last message a window receives, so nothing may use the handle after end().
      end();
      return 0;
    case platform::kWmCommand: {
      // Menu and accelerator commands carry a zero LParam, which would equal edit before build()
      // has created it; hence the null check.
      if (edit != Hwnd{} && platform::HandleOfLParam<Hwnd>(l) == edit) {
        onEditNotice(platform::HiWord(w));
        return 0;
      }
      switch (platform::LoWord(w)) {
        case kReplySendId:
          onSend();
          return 0;
        case kRateId:
          onRate();
          return 0;
        case kNewRequestId:
          toHelpForm();
          return 0;
        case kValidateId:
          onValidate();
          return 0;
        default:
          return ui.DefWindowProc(window, message, w, l);
      }
    }
    case platform::kWmCtlColorStatic:
      // The reply edit is never disabled nor read-only.
      return ui.DefWindowProc(window, message, w, l);
    case platform::kWmMouseMove: {
      const int h = hitStar(platform::XOfLParam(l), platform::YOfLParam(l));
      // Repaints when the star under the pointer changes, not on each move; leaving the stars
      // gives 0 and clears the highlight.
      if (h != hoverStar) {
        hoverStar = h;
        desk_.kit().InvalidateArea(hwnd, scaled(kStarsArea));
      }
      return 0;
    }
    default:
      break;
  }
  return answerCommon(window, message, w, l);
}

}  // namespace vls::helpdesk
