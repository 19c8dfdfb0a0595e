/*
 * Builds the wizard's window and controls and holds the small operations that the page flows use
 * to change them. The constructor only fills the record; create then makes the fonts, the class
 * and the window, and build adds the edits and buttons, which need the window handle and the
 * fonts. Positions are written in 96-DPI units and multiplied by s on the way to pixels. Changes
 * to fields and status update the record and invalidate the window, so the next paint shows them.
 * Background work runs on threads kept in a list, and its end reaches the UI thread as a posted
 * message.
 */
#include <algorithm>

#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/setupui/wizard.hpp"
#include "base/utf16.hpp"

namespace vls::setupui {

using platform::Hwnd;

namespace {

constexpr std::string_view kNotice =
    "En installant VELISTO, vous autorisez ORVANE à assister ce PC. Chaque prise en main est "
    "signalée à l’écran et vous pouvez y mettre fin. Le logiciel démarre avec Windows et reste "
    "désinstallable depuis les Paramètres.";

constexpr std::uint32_t kEditStyle = platform::kWsTabStop | platform::kEsAutoHScroll;
constexpr std::uint32_t kButtonStyle = platform::kWsTabStop | platform::kBsOwnerDraw;
constexpr std::uint32_t kChildStyle = platform::kWsChild | platform::kWsVisible;

}  // namespace

// s turns 96-DPI units into pixels: 144 DPI gives 1.5. The fields list points at this record's own
// members, which is one reason the record must not be copied.
wizard::wizard(winui::Kit& k, Operations o, config::Config c, int d)
    : kit(k), ui(k.ui()), ops(std::move(o)), cfg(std::move(c)), dpi(d), s(d / 96.0) {
  fCode = {"Code d’installation", "XXXX-XXXX-XXXX", 20, {32, 152, 496, 48}, true, true};
  fCompany = {"Société", "Nom de votre société", 200, {32, 236, 240, 38}, false, false};
  fSite = {"Site", "Site principal", 120, {288, 236, 240, 38}, false, false};
  fields = {&fCode, &fCompany, &fSite};
}

// Destroying a thread that is still joinable would end the process, and the tasks use this
// record's members.
wizard::~wizard() { waitTasks(); }

base::Error wizard::create() {
  const std::string display = kit.PickFace({"Segoe UI Variable Display", "Segoe UI"});
  const std::string text = kit.PickFace({"Segoe UI Variable Text", "Segoe UI"});
  const std::string mono = kit.PickFace({"Cascadia Mono", "Consolas"});
  fTitle = kit.NewFont(dpi, display, 600, 13);
  fBig = kit.NewFont(dpi, display, 600, 16);
  fLabel = kit.NewFont(dpi, text, 600, 9);
  fText = kit.NewFont(dpi, text, 400, 10);
  fSmall = kit.NewFont(dpi, text, 400, 9);
  fButton = kit.NewFont(dpi, text, 600, 10);
  fCodeFont = kit.NewFont(dpi, mono, 600, 15);

  inst = ui.GetModuleHandle();
  platform::Hicon icon = ui.LoadIcon(inst, "APP");
  if (icon == platform::Hicon{}) icon = ui.LoadStandardIcon(platform::kIdiApplication);
  // Registered for this run only (and unregistered at its end): the procedure is this record's.
  auto atom = ui.RegisterClassEx(platform::WindowClass{
      .Style = 0,
      .Proc = [this](Hwnd h, std::uint32_t m, platform::WParam w,
                     platform::LParam l) { return wndProc(h, m, w, l); },
      .Instance = inst,
      .Icon = icon,
      .Cursor = ui.LoadCursor(platform::kIdcArrow),
      .Background = platform::Hbrush{},
      .Name = std::string(kClassName),
  });
  if (!atom) return base::Errorf("RegisterClassEx: {}", atom.error());
  classRegistered = true;

  // side is the client area, 560 units or 840 pixels at 144 DPI. AdjustWindowRectEx adds the
  // caption and borders, and the outer size is what gets centred. Y is kept at 0 or more, so the
  // caption stays reachable on a screen lower than the window.
  const int side = static_cast<int>(kClientUnits * s);
  const platform::WinRect outer =
      ui.AdjustWindowRectEx({0, 0, side, side}, kWindowStyle, kWindowExStyle);
  const int screen_w = ui.GetSystemMetrics(platform::kSmCxScreen);
  const int screen_h = ui.GetSystemMetrics(platform::kSmCyScreen);
  auto made = ui.CreateWindowEx(platform::WindowCreation{
      .ExStyle = kWindowExStyle,
      .ClassName = std::string(kClassName),
      .Title = std::string(kWizardTitle),
      .Style = kWindowStyle,
      .X = (screen_w - outer.Width()) / 2,
      .Y = std::max(0, (screen_h - outer.Height()) / 2),
      .Width = outer.Width(),
      .Height = outer.Height(),
      .Instance = inst,
  });
  if (!made) return base::Errorf("CreateWindowEx: {}", made.error());
  // Set before build, since each control takes hwnd as its parent. It stays null when creation
  // fails, and the teardown tests for that.
  hwnd = *made;
  kit.StyleCaption(hwnd);
  build();
  common = winui::CommonMessages{
      .Background = winui::Background,
      .OwnButtons = &buttons,
      .ButtonFont = &fButton,
      .ButtonBackground = winui::White,
      .Scale = s,
      .EditBackground = winui::White,
      .EditText = winui::Ink,
      .ReadOnlyBackground = winui::Surface,
      .ReadOnlyText = winui::InkSoft,
      .Fonts = {&fTitle, &fBig, &fLabel, &fText, &fSmall, &fButton, &fCodeFont},
  };
  return {};
}

// The rectangle is in pixels, already scaled by the caller. The control starts at 1 by 1 and gets
// its place from Move after its font. A failure is not reported as an error: the caller receives a
// null handle.
Hwnd wizard::control(std::string_view class_name, std::uint32_t style, std::uintptr_t id,
                     const winui::Font& font, double x, double y, double w, double h) {
  auto made = ui.CreateWindowEx(platform::WindowCreation{
      .ClassName = std::string(class_name),
      .Style = style | kChildStyle,
      .Width = 1,
      .Height = 1,
      .Parent = hwnd,
      .MenuOrId = id,
      .Instance = inst,
  });
  if (!made) return Hwnd{};
  ui.SendMessage(*made, platform::kWmSetFont, platform::AsWParam(font.H), 1);
  kit.Move(*made, {x, y, w, h});
  return *made;
}

// The control is 3 units larger than the button's face on each side. "Continuer", with its face at
// (384, 508, 152, 40), gets (381, 505, 158, 46) at 96 DPI. Each record has its own heap block, so
// its address survives the growth of the vector. A button that could not be made is left out of
// the registry, and setKind and setButton then ignore it.
Hwnd wizard::button(winui::ButtonKind kind, std::string_view text, std::uintptr_t id, double x,
                    double y, double w, double h) {
  const Hwnd made = control("BUTTON", kButtonStyle, id, fButton, (x - 3) * s, (y - 3) * s,
                            (w + 6) * s, (h + 6) * s);
  auto& b = buttonRecords.emplace_back(std::make_unique<winui::Button>());
  b->Hwnd = made;
  b->Kind = kind;
  b->Text = std::string(text);
  if (made != Hwnd{}) buttons.Add(*b);
  return made;
}

void wizard::build() {
  for (field* f : fields) {
    std::uint32_t style = kEditStyle;
    if (f->upper) style |= platform::kEsUppercase;
    const winui::Font& font = f->mono ? fCodeFont : fText;
    // Every edit has id 0, so notifications tell them apart by handle. PlaceEdit gives the real
    // position below.
    f->hEdit = control("EDIT", style, 0, font, 0, 0, 1, 1);
    if (f->hEdit == Hwnd{}) continue;
    ui.SendMessage(f->hEdit, platform::kEmLimitText, static_cast<platform::WParam>(f->max), 0);
    ui.SendMessage(f->hEdit, platform::kEmSetMargins,
                   platform::kEcLeftMargin | platform::kEcRightMargin, 0);
    if (!f->cue.empty()) {
      // The cue travels as a NUL-terminated UTF-16 text, as on Windows; the edit copies it.
      const std::u16string cue = base::EncodeUTF16(f->cue);
      // SendMessage returns only after the edit has handled the message, so the local cue string
      // lives long enough.
      ui.SendMessage(f->hEdit, platform::kEmSetCueBanner, 1,
                     reinterpret_cast<platform::LParam>(cue.c_str()));
    }
    const winui::Rect& r = f->frame;
    kit.PlaceEdit(f->hEdit, font, false, {r.X * s, r.Y * s, r.W * s, r.H * s}, s);
  }
  using winui::ButtonKind;
  hUninstall = button(ButtonKind::kDanger, "Désinstaller", kIdUninstall, 24, 508, 118, 40);
  hRepair = button(ButtonKind::kSecondary, "Réparer", kIdRepair, 150, 508, 104, 40);
  // "Réparer" and "Retour" occupy the same rectangle, so a page may show only one of them.
  hBack = button(ButtonKind::kSecondary, "Retour", kIdBack, 150, 508, 104, 40);
  hCancel = button(ButtonKind::kSecondary, "Fermer", kIdCancel, 264, 508, 110, 40);
  hOK = button(ButtonKind::kPrimary, "Continuer", kIdOK, 384, 508, 152, 40);
  hUnattended = button(ButtonKind::kSecondary, "Autoriser…", kIdUnattended, 392, 297, 136, 30);
  ui.ShowWindow(hUnattended, platform::kSwHide);
  notice = std::string(kNotice);
}

void wizard::showField(field& f, bool on) {
  f.visible = on;
  ui.ShowWindow(f.hEdit, on ? platform::kSwShow : platform::kSwHide);
  kit.Invalidate(hwnd);
}

void wizard::setKind(Hwnd h, winui::ButtonKind kind) {
  winui::Button* b = buttons.Get(h);
  if (b == nullptr) return;
  b->Kind = kind;
  ui.InvalidateRect(h, nullptr, false);
}

void wizard::setButton(Hwnd h, std::string_view text) {
  winui::Button* b = buttons.Get(h);
  if (b == nullptr) return;
  b->Text = std::string(text);
  ui.InvalidateRect(h, nullptr, false);
}

// Hides every field, then shows the code field alone when on is true. Company and site stay hidden
// until a flow shows them with showField.
void wizard::setFormVisible(bool on) {
  formShown = on;
  for (field* f : fields) {
    f->visible = false;
    ui.ShowWindow(f->hEdit, platform::kSwHide);
  }
  showField(fCode, on);
}

std::string statusShown(std::string_view text) {
  static constexpr std::string_view kMark = "✓";
  std::string out;
  // Works on UTF-8 bytes: the mark takes three, so four are compared at each position, and a
  // shorter tail cannot match. For "✓✓ x" the first mark is copied, the second is dropped with its
  // space, and the leading mark left in "✓x" is erased below, giving "x".
  for (size_t i = 0; i < text.size();) {
    if (text.substr(i, kMark.size() + 1) == "✓ ") {
      i += kMark.size() + 1;
      continue;
    }
    out += text[i++];
  }
  if (out.starts_with(kMark)) out.erase(0, kMark.size());
  return out;
}

void wizard::status(std::string_view text, winui::AlertKind kind) {
  statusText = statusShown(text);
  statusKind = kind;
  kit.Invalidate(hwnd);
}

void wizard::closeFonts() {
  for (winui::Font* f : {&fTitle, &fBig, &fLabel, &fText, &fSmall, &fButton, &fCodeFont}) {
    f->Close();
  }
}

std::string wizard::getText(Hwnd h) {
  if (ui.GetWindowTextLength(h) == 0) return "";
  return ui.GetWindowText(h);
}

void wizard::setText(Hwnd h, std::string_view text) { ui.SetWindowText(h, text); }

void wizard::startTask(std::function<void()> work) {
  // The thread starts inside emplace_back, so work may already be running before this returns.
  std::lock_guard lock(tasksMu);
  tasks.emplace_back(std::move(work));
}

// The list is emptied under the lock but joined outside it, so a running task can still call
// startTask. A task added after the swap is left for the next call. A task must not call this
// itself, since it would join its own thread.
void wizard::waitTasks() {
  std::vector<std::thread> running;
  {
    std::lock_guard lock(tasksMu);
    running.swap(tasks);
  }
  for (std::thread& t : running) t.join();
}

// Posting does not wait for the UI thread. A synchronous send could deadlock while that thread is
// blocked in waitTasks.
void wizard::post(std::uint32_t message) { (void)ui.PostMessage(hwnd, message, 0, 0); }

}  // namespace vls::setupui
