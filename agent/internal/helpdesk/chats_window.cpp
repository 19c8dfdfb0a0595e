// The requests window's opening, creation, controls, hit tests and window messages.
#include "agent/internal/helpdesk/chats_window.hpp"

#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/winui/window_recipe.hpp"
#include "base/utf16.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

constexpr double kClientW = 820, kClientH = 684;
constexpr std::uint32_t kChatsStyle = platform::kWsCaption | platform::kWsSysMenu |
                                      platform::kWsMinimizeBox | platform::kWsClipChildren;
constexpr std::uint32_t kReplyStyle =
    platform::kEsMultiline | platform::kEsAutoVScroll | platform::kWsTabStop;
constexpr std::uint32_t kEcLeftAndRightMargins = 0x1 | 0x2;
constexpr std::size_t kReplyLimit = 2000;

// The conversation an opening selects: the one asked for when the list has it, else the newest,
// else none.
std::string openingSelection(const std::vector<Chat>& chats, std::string_view sel) {
  for (const Chat& c : chats) {
    if (c.RequestID == sel) return c.RequestID;
  }
  return chats.empty() ? std::string() : chats.front().RequestID;
}

}  // namespace

std::shared_ptr<RequestsWindow> RequestsWindow::openChats(Desk& desk, int dpi,
                                                          std::vector<Chat> chats,
                                                          std::string_view sel, SendFn send,
                                                          std::optional<TabNav> nav, Info info) {
  platform::UserInterface& ui = desk.ui();
  if (desk.hasLive(WindowKind::kChats)) {
    auto window = std::static_pointer_cast<ChatsWindow>(desk.live(WindowKind::kChats));
    if (!sel.empty()) window->selectChat(std::string(sel));
    placeLikeTab(desk, window->hwnd);
    ui.ShowWindow(window->hwnd, platform::kSwRestore);
    ui.SetForegroundWindow(window->hwnd);
    return window;
  }
  auto window =
      std::make_shared<ChatsWindow>(desk, dpi, std::move(send), std::move(nav), std::move(info));
  desk.live(WindowKind::kChats) = window;
  if (base::Error err = window->create()) {
    if (desk.live(WindowKind::kChats) == window) desk.live(WindowKind::kChats) = nullptr;
    messageBox(ui, Hwnd{}, kChatsTitle, kChatsCannotOpen, platform::kMbIconInformation);
    return nullptr;
  }
  const std::string chosen = openingSelection(chats, sel);
  window->chats = std::move(chats);
  window->sel = std::string(sel);
  window->selectChat(chosen);
  placeLikeTab(desk, window->hwnd);
  ui.ShowWindow(window->hwnd, platform::kSwShow);
  ui.UpdateWindow(window->hwnd);
  ui.SetForegroundWindow(window->hwnd);
  if (window->current()) ui.SetFocus(window->edit);
  return window;
}

ChatsWindow::ChatsWindow(Desk& desk, int dpi_, SendFn send, std::optional<TabNav> nav, Info info_)
    : dpi(dpi_), s(dpi_ / 96.0), desk_(desk), send_(std::move(send)), nav_(std::move(nav)) {
  info = std::move(info_);
  sendBtn = {.Kind = winui::ButtonKind::kPrimary, .Text = "Envoyer"};
  rateBtn = {.Kind = winui::ButtonKind::kPrimary, .Text = "Envoyer mon avis"};
  newBtn = {.Kind = winui::ButtonKind::kSecondary, .Text = "Nouvelle demande"};
  validBtn = {.Kind = winui::ButtonKind::kPrimary, .Text = "Valider l'intervention"};
}

base::Error ChatsWindow::create() {
  winui::Kit& kit = desk_.kit();
  fTitle = kit.NewFont(dpi, kit.DisplayFace(), 600, 15);
  fHead = kit.NewFont(dpi, kit.DisplayFace(), 600, 12);
  fText = kit.NewFont(dpi, kit.TextFace(), 400, 10);
  fSmall = kit.NewFont(dpi, kit.TextFace(), 400, 8.5);
  fLabel = kit.NewFont(dpi, kit.TextFace(), 600, 9.5);
  fButton = kit.NewFont(dpi, kit.TextFace(), 600, 10);
  fStar = kit.NewFont(dpi, kit.PickFace({"Segoe UI Symbol", "Segoe UI"}), 400, 19);
  common_ = {
      .Background = winui::Background,
      .Shapes = [this](winui::Canvas& c) { paintShapes(c); },
      .Texts = [this](platform::Hdc dc) { paintTexts(dc); },
      .OwnButtons = &buttons_,
      .ButtonFont = &fButton,
      .ButtonBackground = winui::White,
      .Scale = s,
      .EditBackground = winui::White,
      .EditText = winui::Ink,
      .Clickable =
          [this](platform::WinPoint p) {
            return hitList(p.X, p.Y) >= 0 || hitStar(p.X, p.Y) > 0 || hitTab(p.X, p.Y) == kHelpTab;
          },
      .Fonts = {&fTitle, &fHead, &fText, &fSmall, &fLabel, &fButton, &fStar},
  };
  return createDeskWindowWith(desk_, *this,
                              {.Kind = WindowKind::kChats,
                               .Title = std::string(kChatsTitle),
                               .Style = kChatsStyle,
                               .ExStyle = platform::kWsExControlParent,
                               .ClientW = kClientW,
                               .ClientH = kClientH,
                               .Scale = s},
                              common_, [this] { return build(); });
}

base::Error ChatsWindow::addButton(winui::Button& b, std::uintptr_t id, const winui::Rect& face) {
  return winui::AddButton(desk_.kit(), hwnd, buttons_, b, {.Id = id, .Face = face}, fButton, s);
}

base::Error ChatsWindow::build() {
  platform::UserInterface& ui = desk_.ui();
  auto made = ui.CreateWindowEx({.ClassName = "EDIT",
                                 .Style = platform::kWsChild | platform::kWsVisible | kReplyStyle,
                                 .Parent = hwnd,
                                 .Instance = ui.GetModuleHandle()});
  if (!made) return base::Errorf("CreateWindowEx: {}", made.error());
  edit = *made;
  ui.SendMessage(edit, platform::kWmSetFont, platform::AsWParam(fText.H), 0);
  ui.SendMessage(edit, platform::kEmLimitText, kReplyLimit, 0);
  ui.SendMessage(edit, platform::kEmSetMargins, kEcLeftAndRightMargins, platform::MakeLParam(0, 0));
  // The cue travels as a NUL-terminated UTF-16 text, as on Windows; the edit copies it.
  const std::u16string cue = base::EncodeUTF16(kReplyCue);
  ui.SendMessage(edit, platform::kEmSetCueBanner, 1, reinterpret_cast<LParam>(cue.c_str()));
  desk_.kit().PlaceEdit(edit, fText, true, scaled(kReplyField), s);
  if (base::Error err = addButton(sendBtn, kReplySendId, {692, 604, 100, 40})) return err;
  if (base::Error err = addButton(rateBtn, kRateId, {604, 537, 180, 34})) return err;
  if (base::Error err = addButton(newBtn, kNewRequestId, {28, 616, 208, 40})) return err;
  return addButton(validBtn, kValidateId, {592, 537, 192, 34});
}

void ChatsWindow::close() {
  if (hwnd != Hwnd{}) (void)desk_.ui().DestroyWindow(hwnd);
}

int ChatsWindow::hitList(double x, double y) const {
  if (!scaled(kListHitArea).Contains(x, y)) return -1;
  for (std::size_t i = 0; i < chats.size(); ++i) {
    const winui::Rect row{24, 196 + kRowPitch * static_cast<double>(i) - listScroll / s, 216, 50};
    if (scaled(row).Contains(x, y)) return static_cast<int>(i);
  }
  return -1;
}

int ChatsWindow::hitStar(double x, double y) const {
  if (!rating()) return 0;
  for (int j = 0; j < 5; ++j) {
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
  if (nav_) switchTab(desk_, hwnd, nav_->help, false);
}

void ChatsWindow::onClick(double x, double y) {
  if (hitTab(x, y) == kHelpTab) {
    toHelpForm();
    return;
  }
  if (const int row = hitList(x, y); row >= 0) {
    selectChat(chats[static_cast<std::size_t>(row)].RequestID);
    return;
  }
  if (const int star = hitStar(x, y); star > 0) {
    stars = star;
    if (ratingID.empty()) desk_.ui().EnableWindow(rateBtn.Hwnd, true);
    desk_.kit().Invalidate(hwnd);
    desk_.kit().Invalidate(rateBtn.Hwnd);
    return;
  }
  if (scaled(kReplyField.Inset(-4)).Contains(x, y)) desk_.ui().SetFocus(edit);
}

void ChatsWindow::onEditNotice(std::uint16_t code) {
  if (code == platform::kEnSetFocus || code == platform::kEnKillFocus) {
    editFocused = code == platform::kEnSetFocus;
    desk_.kit().InvalidateArea(hwnd, scaled(kReplyField.Inset(-5)));
  } else if (code == platform::kEnChange && !status.empty()) {
    setStatus("");
  }
}

bool ChatsWindow::preFilter(platform::Msg& msg) {
  if (hwnd == Hwnd{}) return false;
  platform::UserInterface& ui = desk_.ui();
  if (msg.Message == platform::kWmKeyDown && msg.Hwnd == edit &&
      msg.WParam == platform::kVkReturn && (ui.GetKeyState(platform::kVkShift) & 0x8000) == 0) {
    onSend();
    return true;
  }
  if (msg.Message == platform::kWmMouseWheel && ui.GetForegroundWindow() == hwnd) {
    return onWheel(msg.WParam);
  }
  return false;
}

LResult ChatsWindow::wndProc(Hwnd window, std::uint32_t message, WParam w, LParam l) {
  platform::UserInterface& ui = desk_.ui();
  switch (message) {
    case platform::kWmActivate:
      if (platform::LoWord(w) != 0) markRead();
      return ui.DefWindowProc(window, message, w, l);
    case platform::kWmPaint:
      paint();
      return 0;
    case platform::kWmClose:
      close();
      return 0;
    case platform::kWmNcDestroy:
      endDeskWindow(desk_, WindowKind::kChats, *this, common_);
      return 0;
    case platform::kWmCommand: {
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
      if (h != hoverStar) {
        hoverStar = h;
        desk_.kit().InvalidateArea(hwnd, scaled(kStarsArea));
      }
      return 0;
    }
    case platform::kWmLButtonDown:
      onClick(platform::XOfLParam(l), platform::YOfLParam(l));
      return 0;
    default:
      break;
  }
  if (auto answer = winui::HandleCommonMessage(desk_.kit(), common_, window, message, w, l)) {
    return *answer;
  }
  return ui.DefWindowProc(window, message, w, l);
}

}  // namespace vls::helpdesk
