// The help form's opening, creation, controls and window messages.
#include "agent/internal/helpdesk/help_form.hpp"

#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/winui/window_recipe.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

constexpr double kClientW = 560, kClientH = 646;
constexpr std::uint32_t kFormStyle = platform::kWsCaption | platform::kWsSysMenu |
                                     platform::kWsMinimizeBox | platform::kWsClipChildren;
constexpr std::uint32_t kOneLineStyle = platform::kWsTabStop | platform::kEsAutoHScroll;
constexpr std::uint32_t kDescriptionStyle = platform::kWsTabStop | platform::kEsMultiline |
                                            platform::kEsAutoVScroll | platform::kEsWantReturn;
constexpr std::uint32_t kEcLeftAndRightMargins = 0x1 | 0x2;

struct CardSpec {
  const char* text;
  winui::Color dot;
  const char* urgency;
  winui::Rect face;
};
constexpr std::array<CardSpec, 3> kCards = {{
    {"Je suis bloqué(e)", winui::DotRed, "BLOCKED", {32, 350, 158, 40}},
    {"Ça me gêne", winui::DotAmber, "HINDERED", {201, 350, 158, 40}},
    {"Simple question", winui::DotBlue, "QUESTION", {370, 350, 158, 40}},
}};

}  // namespace

HelpForm::HelpForm(Desk& desk, int dpi_, SubmitFn submit, std::function<void()> closed,
                   std::optional<TabNav> nav, Info info_)
    : dpi(dpi_),
      s(dpi_ / 96.0),
      info(std::move(info_)),
      desk_(desk),
      submit_(std::move(submit)),
      closed_(std::move(closed)),
      nav_(std::move(nav)) {
  fields = {{
      {.label = "Prénom", .frame = {32, 219, 240, 36}, .limit = 60},
      {.label = "Nom", .frame = {288, 219, 240, 36}, .limit = 60},
      {.label = "Téléphone", .frame = {32, 284, 240, 36}, .limit = 30},
      {.label = "E-mail", .frame = {288, 284, 240, 36}, .limit = 160},
      {.label = "Décrivez le problème",
       .frame = {32, 422, 496, 88},
       .limit = 2000,
       .multiline = true},
  }};
  for (std::size_t i = 0; i < choices.size(); ++i) {
    choices[i].Kind = winui::ButtonKind::kChoice;
    choices[i].Text = kCards[i].text;
    choices[i].Dot = kCards[i].dot;
  }
  send.Kind = winui::ButtonKind::kPrimary;
  send.Text = kSendLabel;
  cancel.Kind = winui::ButtonKind::kSecondary;
  cancel.Text = kCancelLabel;
}

std::shared_ptr<HelpForm> HelpForm::openForm(Desk& desk, int dpi, SubmitFn submit,
                                             std::function<void()> closed,
                                             std::optional<TabNav> nav, Info info) {
  platform::UserInterface& ui = desk.ui();
  if (desk.hasLive(WindowKind::kHelpForm)) {
    auto form = std::static_pointer_cast<HelpForm>(desk.live(WindowKind::kHelpForm));
    placeLikeTab(desk, form->hwnd);
    ui.ShowWindow(form->hwnd, platform::kSwRestore);
    ui.SetForegroundWindow(form->hwnd);
    return form;
  }
  auto form = std::make_shared<HelpForm>(desk, dpi, std::move(submit), std::move(closed),
                                         std::move(nav), std::move(info));
  desk.live(WindowKind::kHelpForm) = form;
  if (base::Error err = form->create()) {
    if (desk.live(WindowKind::kHelpForm) == form) desk.live(WindowKind::kHelpForm) = nullptr;
    messageBox(ui, Hwnd{}, kFormTitle, kFormCannotOpen, platform::kMbIconInformation);
    return nullptr;
  }
  form->fill();
  placeLikeTab(desk, form->hwnd);
  ui.ShowWindow(form->hwnd, platform::kSwShow);
  ui.UpdateWindow(form->hwnd);
  ui.SetForegroundWindow(form->hwnd);
  const bool named =
      !getText(ui, form->fields[0].edit).empty() && !getText(ui, form->fields[1].edit).empty();
  ui.SetFocus(named ? form->fields[4].edit : form->fields[0].edit);
  return form;
}

base::Error HelpForm::create() {
  winui::Kit& kit = desk_.kit();
  fTitle = kit.NewFont(dpi, kit.DisplayFace(), 600, 15);
  fBig = kit.NewFont(dpi, kit.DisplayFace(), 600, 17);
  fLabel = kit.NewFont(dpi, kit.TextFace(), 600, 9);
  fText = kit.NewFont(dpi, kit.TextFace(), 400, 10);
  fSmall = kit.NewFont(dpi, kit.TextFace(), 400, 9);
  fButton = kit.NewFont(dpi, kit.TextFace(), 600, 10);
  fChoice = kit.NewFont(dpi, kit.TextFace(), 600, 9.5);
  fMono = kit.NewFont(dpi, kit.MonoFace(), 600, 17);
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
      .ReadOnlyBackground = winui::Surface,
      .ReadOnlyText = winui::Muted,
      .Clickable = [this](platform::WinPoint p) { return onTab(tabs()[kChatsTab], p.X, p.Y); },
      .Fonts = {&fTitle, &fBig, &fLabel, &fText, &fSmall, &fButton, &fChoice, &fMono},
  };
  return createDeskWindowWith(desk_, *this,
                              {.Kind = WindowKind::kHelpForm,
                               .Title = std::string(kFormTitle),
                               .Style = kFormStyle,
                               .ExStyle = platform::kWsExControlParent,
                               .ClientW = kClientW,
                               .ClientH = kClientH,
                               .Scale = s},
                              common_, [this] { return build(); });
}

base::Result<Hwnd> HelpForm::control(const std::string& class_name, std::uint32_t style,
                                     const winui::Font& font) {
  platform::UserInterface& ui = desk_.ui();
  auto made = ui.CreateWindowEx({.ClassName = class_name,
                                 .Style = platform::kWsChild | platform::kWsVisible | style,
                                 .Parent = hwnd,
                                 .Instance = ui.GetModuleHandle()});
  if (!made) return base::Fail(base::Errorf("CreateWindowEx: {}", made.error()));
  ui.SendMessage(*made, platform::kWmSetFont, platform::AsWParam(font.H), 0);
  return *made;
}

base::Error HelpForm::newField(Field& f, std::uint32_t style) {
  base::Result<Hwnd> edit = control("EDIT", style, fText);
  if (!edit) return edit.error();
  f.edit = *edit;
  platform::UserInterface& ui = desk_.ui();
  ui.SendMessage(f.edit, platform::kEmLimitText, f.limit, 0);
  ui.SendMessage(f.edit, platform::kEmSetMargins, kEcLeftAndRightMargins,
                 platform::MakeLParam(0, 0));
  const winui::Rect& r = f.frame;
  desk_.kit().PlaceEdit(f.edit, fText, f.multiline, {r.X * s, r.Y * s, r.W * s, r.H * s}, s);
  return {};
}

base::Error HelpForm::build() {
  winui::Kit& kit = desk_.kit();
  for (int i = 0; i < 4; ++i) {
    if (base::Error err = newField(fields[i], kOneLineStyle)) return err;
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    choices[i].Font = fChoice;
    if (base::Error err = winui::AddButton(
            kit, hwnd, buttons_, choices[i],
            {.Id = kFirstCardId + i, .Face = kCards[i].face, .Group = i == 0}, fButton, s)) {
      return err;
    }
  }
  if (base::Error err = newField(fields[4], kDescriptionStyle)) return err;
  if (base::Error err = winui::AddButton(
          kit, hwnd, buttons_, send, {.Id = kSendId, .Face = {348, 596, 196, 40}, .Group = true},
          fButton, s)) {
    return err;
  }
  return winui::AddButton(kit, hwnd, buttons_, cancel,
                          {.Id = kCancelId, .Face = {226, 596, 110, 40}}, fButton, s);
}

void HelpForm::fill() {
  const Prefs prefs = LoadPrefs(desk_.env());
  platform::UserInterface& ui = desk_.ui();
  setText(ui, fields[0].edit, prefs.FirstName);
  setText(ui, fields[1].edit, prefs.LastName);
  setText(ui, fields[2].edit, prefs.Phone);
  setText(ui, fields[3].edit, prefs.Email);
}

void HelpForm::close() {
  if (hwnd != Hwnd{}) (void)desk_.ui().DestroyWindow(hwnd);
}

std::string HelpForm::urgency() const {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].Selected) return kCards[i].urgency;
  }
  return {};
}

int HelpForm::unread() const { return nav_ && nav_->unread ? nav_->unread() : 0; }

TabRects HelpForm::tabs() { return tabRects(desk_.kit(), fButton, unread(), s); }

HelpForm::Field* HelpForm::fieldOf(Hwnd edit) {
  if (edit == Hwnd{}) return nullptr;
  for (Field& f : fields) {
    if (f.edit == edit) return &f;
  }
  return nullptr;
}

void HelpForm::onEditNotice(Field& f, std::uint16_t code) {
  if (code == platform::kEnSetFocus) {
    focused = f.edit;
  } else if (code == platform::kEnKillFocus) {
    if (focused == f.edit) focused = {};
  } else if (code == platform::kEnChange && f.invalid) {
    f.invalid = false;
  } else {
    return;
  }
  const winui::Rect grown = f.frame.Inset(-5);
  desk_.kit().InvalidateArea(hwnd, {grown.X * s, grown.Y * s, grown.W * s, grown.H * s});
}

void HelpForm::onClick(int x, int y) {
  if (nav_ && onTab(tabs()[kChatsTab], x, y)) {
    switchTab(desk_, hwnd, nav_->chats, finished);
    return;
  }
  if (finished) return;
  for (const Field& f : fields) {
    const winui::Rect& r = f.frame;
    if (winui::Rect{r.X * s, r.Y * s, r.W * s, r.H * s}.Contains(x, y)) {
      desk_.ui().SetFocus(f.edit);
      return;
    }
  }
}

void HelpForm::closeRequested() {
  if (!pendingID.empty() && !finished) return;
  close();
}

LResult HelpForm::wndProc(Hwnd window, std::uint32_t message, WParam w, LParam l) {
  platform::UserInterface& ui = desk_.ui();
  switch (message) {
    case platform::kWmDestroy:
      ui.KillTimer(window, kResultTimer);
      return 0;
    case platform::kWmClose:
      closeRequested();
      return 0;
    case platform::kWmNcDestroy:
      endDeskWindow(desk_, WindowKind::kHelpForm, *this, common_);
      if (closed_) closed_();
      return 0;
    case platform::kWmCommand: {
      const Hwnd from = platform::HandleOfLParam<Hwnd>(l);
      if (Field* f = fieldOf(from)) {
        onEditNotice(*f, platform::HiWord(w));
        return 0;
      }
      const std::uintptr_t id = platform::LoWord(w);
      if (id == kSendId) {
        if (finished) {
          close();
        } else {
          onSend();
        }
        return 0;
      }
      if (id == kCancelId) {
        closeRequested();
        return 0;
      }
      if (id >= kFirstCardId && id < kFirstCardId + choices.size()) {
        choose(id);
        return 0;
      }
      return ui.DefWindowProc(window, message, w, l);
    }
    case platform::kWmTimer:
      if (w == kResultTimer) onTimeout();
      return 0;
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
