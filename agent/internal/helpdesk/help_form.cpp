// The help form's opening, creation, controls and window messages.
#include "agent/internal/helpdesk/help_form.hpp"

#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/window_text.hpp"

namespace vls::helpdesk {
namespace {

using platform::Hwnd;

// Layout units before scaling. The field frames use them too and pass through scaled() before they
// meet window coordinates. The content keeps a margin of 32: the right-hand fields end at 288 +
// 240 = 528, which is 560 - 32.
constexpr double kClientW = 560, kClientH = 646;
constexpr std::uint32_t kOneLineStyle = platform::kWsTabStop | platform::kEsAutoHScroll;
// Return starts a new line in the description instead of pressing a default button. Without
// horizontal scrolling, long lines wrap.
constexpr std::uint32_t kDescriptionStyle = platform::kWsTabStop | platform::kEsMultiline |
                                            platform::kEsAutoVScroll | platform::kEsWantReturn;

// One urgency card. Its index in kCards is also its index in `choices` and its offset from
// kFirstCardId, so the order must stay the same in all three.
struct CardSpec {
  const char* text;
  winui::Color dot;
  const char* urgency;
  winui::Rect face;
};
// Three cards of 158 with gaps of 11 fill the width from 32 to 528.
constexpr std::array<CardSpec, 3> kCards = {{
    {"Je suis bloqué(e)", winui::DotRed, "BLOCKED", {32, 350, 158, 40}},
    {"Ça me gêne", winui::DotAmber, "HINDERED", {201, 350, 158, 40}},
    {"Simple question", winui::DotBlue, "QUESTION", {370, 350, 158, 40}},
}};

}  // namespace

// Prepares data only: the edits and buttons get their windows later, in build(). Without `nav`
// there is no switching to the chats.
HelpForm::HelpForm(Desk& desk, int dpi_, SubmitFn submit, std::function<void()> closed,
                   std::optional<TabNav> nav, Info info_)
    : PaintedWindow(desk, WindowKind::kHelpForm, dpi_),
      info(std::move(info_)),
      submit_(std::move(submit)),
      closed_(std::move(closed)),
      nav_(std::move(nav)) {
  // The positions matter: build() makes the first four one-line edits and the fifth the
  // description, fill() writes the first four, and openForm() picks the focus by index.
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

// Keeps to one live form. When one exists it is brought back and returned as it is, and the
// `submit`, `closed`, `nav` and `info` of this call are dropped. Returns null, after telling the
// user, when the window cannot be made.
std::shared_ptr<HelpForm> HelpForm::openForm(Desk& desk, int dpi, SubmitFn submit,
                                             std::function<void()> closed,
                                             std::optional<TabNav> nav, Info info) {
  platform::UserInterface& ui = desk.ui();
  if (desk.hasLive(WindowKind::kHelpForm)) {
    // The unchecked cast relies on nothing but a HelpForm being registered under this kind.
    auto form = std::static_pointer_cast<HelpForm>(desk.live(WindowKind::kHelpForm));
    placeLikeTab(desk, form->hwnd);
    form->bringBack();
    return form;
  }
  auto form = std::make_shared<HelpForm>(desk, dpi, std::move(submit), std::move(closed),
                                         std::move(nav), std::move(info));
  if (makeLive(form)) {
    messageBox(ui, Hwnd{}, kFormTitle, kFormCannotOpen, platform::kMbIconInformation);
    return nullptr;
  }
  // Needs the edits, so it follows makeLive; it precedes present() so that the form appears
  // already filled in.
  form->fill();
  placeLikeTab(desk, form->hwnd);
  form->present();
  // With both names known the user starts at the description. If either is empty the focus goes to
  // the first name, even when only the last name is missing.
  const bool named =
      !getText(ui, form->fields[0].edit).empty() && !getText(ui, form->fields[1].edit).empty();
  ui.SetFocus(named ? form->fields[4].edit : form->fields[0].edit);
  return form;
}

// The fonts come first because build(), handed to createWindow as a callback, gives them to the
// controls.
base::Error HelpForm::create() {
  winui::Kit& kit = desk_.kit();
  makeFont(fTitle, kit.DisplayFace(), 600, 15);
  makeFont(fBig, kit.DisplayFace(), 600, 17);
  makeFont(fLabel, kit.TextFace(), 600, 9);
  makeFont(fText, kit.TextFace(), 400, 10);
  makeFont(fSmall, kit.TextFace(), 400, 9);
  makeFont(fButton, kit.TextFace(), 600, 10);
  makeFont(fChoice, kit.TextFace(), 600, 9.5);
  makeFont(fMono, kit.MonoFace(), 600, 17);
  return createWindow(
      {.Title = std::string(kFormTitle),
       .Style = kClosableWindowStyle,
       .ExStyle = platform::kWsExControlParent,
       .ClientW = kClientW,
       .ClientH = kClientH},
      fButton, [this](platform::WinPoint p) { return onTab(tabs()[kChatsTab], p.X, p.Y); },
      [this] { return build(); });
}

// Makes a child of `hwnd`, so the form's window must exist already. The control uses the font
// without owning it: the font has to outlive the control.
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
  // Bounds what the user types or pastes; an edit does not apply this limit to text set by the
  // program.
  ui.SendMessage(f.edit, platform::kEmLimitText, f.limit, 0);
  ui.SendMessage(f.edit, platform::kEmSetMargins,
                 platform::kEcLeftMargin | platform::kEcRightMargin, platform::MakeLParam(0, 0));
  desk_.kit().PlaceEdit(f.edit, fText, f.multiline, scaled(f.frame), s);
  return {};
}

// Creation order is the order the Tab key follows, which is why the description is made after the
// cards and not in the first loop with the other fields. The first failure stops the rest.
base::Error HelpForm::build() {
  for (int i = 0; i < 4; ++i) {
    if (base::Error err = newField(fields[i], kOneLineStyle)) return err;
  }
  for (std::size_t i = 0; i < choices.size(); ++i) {
    choices[i].Font = fChoice;
    // The id carries the index, so wndProc can recognise a card by range: kFirstCardId + 2 is
    // "Simple question". Only the first card opens a group.
    if (base::Error err = addButton(
            choices[i], {.Id = kFirstCardId + i, .Face = kCards[i].face, .Group = i == 0})) {
      return err;
    }
  }
  if (base::Error err = newField(fields[4], kDescriptionStyle)) return err;
  if (base::Error err =
          addButton(send, {.Id = kSendId, .Face = {348, 596, 196, 40}, .Group = true})) {
    return err;
  }
  return addButton(cancel, {.Id = kCancelId, .Face = {226, 596, 110, 40}});
}

// Runs for a new form only, so bringing back a live one keeps what the user has typed. The
// description stays empty.
void HelpForm::fill() {
  const Prefs prefs = LoadPrefs(desk_.env());
  platform::UserInterface& ui = desk_.ui();
  setText(ui, fields[0].edit, prefs.FirstName);
  setText(ui, fields[1].edit, prefs.LastName);
  setText(ui, fields[2].edit, prefs.Phone);
  setText(ui, fields[3].edit, prefs.Email);
}

// Gives the code of the first selected card, or an empty string while none is chosen.
std::string HelpForm::urgency() const {
  for (std::size_t i = 0; i < choices.size(); ++i) {
    if (choices[i].Selected) return kCards[i].urgency;
  }
  return {};
}

// Counts as 0 both without navigation and when its `unread` function is empty.
int HelpForm::unread() const { return nav_ && nav_->unread ? nav_->unread() : 0; }

// Computed anew at each call because the unread count is one of its inputs, so a click is tested
// against the current layout.
TabRects HelpForm::tabs() { return tabRects(desk_.kit(), fButton, unread(), s); }

// The null test matters: a command that comes from no control carries a null handle, which would
// match a field whose edit is not made yet.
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
    // Cleared only if this field still holds the mark, so a late loss of focus cannot erase that
    // of the field now focused.
    if (focused == f.edit) focused = {};
  } else if (code == platform::kEnChange && f.invalid) {
    // The first change after a refusal lifts the error mark. Later changes find it down and return
    // without repainting.
    f.invalid = false;
  } else {
    return;
  }
  // The negative inset widens the area beyond the frame, so what is drawn just around it is
  // refreshed too.
  desk_.kit().InvalidateArea(hwnd, scaled(f.frame.Inset(-5)));
}

// The chats tab is tested before `finished`, so it still works once the request is done, whereas
// the fields no longer take the focus. A click on a field's frame outside its edit focuses that
// edit.
bool HelpForm::onClick(int x, int y) {
  if (nav_ && onTab(tabs()[kChatsTab], x, y)) {
    switchTab(desk_, hwnd, nav_->chats, finished);
    return true;
  }
  if (finished) return true;
  for (const Field& f : fields) {
    if (scaled(f.frame).Contains(x, y)) {
      desk_.ui().SetFocus(f.edit);
      return true;
    }
  }
  return true;
}

// Ignored while a request is pending without a result. Both the window's close command and the
// Cancel button come through here.
void HelpForm::closeRequested() {
  if (!pendingID.empty() && !finished) return;
  close();
}

platform::LResult HelpForm::wndProc(Hwnd window, std::uint32_t message, platform::WParam w,
                                    platform::LParam l) {
  platform::UserInterface& ui = desk_.ui();
  switch (message) {
    case platform::kWmDestroy:
      ui.KillTimer(window, kResultTimer);
      return 0;
    case platform::kWmClose:
      closeRequested();
      return 0;
    // The last message a window receives. Calling `closed_` here rather than on the close request
    // covers every way the window can be destroyed, and end() has run by then.
    case platform::kWmNcDestroy:
      end();
      if (closed_) closed_();
      return 0;
    case platform::kWmCommand: {
      const Hwnd from = platform::HandleOfLParam<Hwnd>(l);
      // Edits are recognised by handle, as control() gives them no id; buttons are told apart by
      // id below.
      if (Field* f = fieldOf(from)) {
        onEditNotice(*f, platform::HiWord(w));
        return 0;
      }
      const std::uintptr_t id = platform::LoWord(w);
      if (id == kSendId) {
        // After the result the same button closes the form instead of sending again.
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
    default:
      break;
  }
  return answerCommon(window, message, w, l);
}

}  // namespace vls::helpdesk
