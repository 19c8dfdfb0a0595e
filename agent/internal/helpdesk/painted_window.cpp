/*
 * Takes a painted window from registration to its end. makeLive enters it in the desk and calls
 * the subclass's create, which makes its fonts and then calls createWindow. That call fills
 * common_, the one record of callbacks, fonts, buttons and scale that paint and answerCommon read
 * afterwards. addButton takes its font from the same record, so it needs createWindow to have set
 * it, as is the case inside the build callback.
 */
#include "agent/internal/helpdesk/painted_window.hpp"

#include "agent/internal/winui/palette.hpp"

namespace vls::helpdesk {

PaintedWindow::PaintedWindow(Desk& desk, WindowKind kind, int dpi_)
    : dpi(dpi_), s(dpi_ / 96.0), desk_(desk), kind_(kind) {}

base::Error PaintedWindow::makeLive(const std::shared_ptr<PaintedWindow>& window) {
  // A reference to the desk's own slot, not a copy, so the comparison after create sees a change
  // made while the window was being created.
  std::shared_ptr<DeskWindow>& live = window->desk_.live(window->kind_);
  live = window;
  base::Error err = window->create();
  // Only while it still names this window: a window destroyed for want of its controls has
  // cleared it at its end already.
  if (err && live == window) live = nullptr;
  return err;
}

void PaintedWindow::present() {
  platform::UserInterface& ui = desk_.ui();
  ui.ShowWindow(hwnd, platform::kSwShow);
  ui.UpdateWindow(hwnd);
  ui.SetForegroundWindow(hwnd);
}

void PaintedWindow::bringBack() {
  platform::UserInterface& ui = desk_.ui();
  ui.ShowWindow(hwnd, platform::kSwRestore);
  ui.SetForegroundWindow(hwnd);
}

void PaintedWindow::close() {
  if (hwnd != platform::Hwnd{}) (void)desk_.ui().DestroyWindow(hwnd);
}

void PaintedWindow::paint() {
  desk_.kit().Paint(hwnd, common_.Background, common_.Shapes, common_.Texts);
}

void PaintedWindow::makeFont(winui::Font& font, std::string_view face, int weight, double points) {
  font = desk_.kit().NewFont(dpi, face, weight, points);
  // Only the address is kept, so the font must not move or go away before the window's end.
  common_.Fonts.push_back(&font);
}

base::Error PaintedWindow::createWindow(DeskWindowSpec frame, const winui::Font& button_font,
                                        std::function<bool(platform::WinPoint)> clickable,
                                        const std::function<base::Error()>& build) {
  // Both callbacks hold a bare this and are valid only as long as this object.
  common_.Shapes = [this](winui::Canvas& c) { paintShapes(c); };
  common_.Texts = [this](platform::Hdc dc) { paintTexts(dc); };
  common_.OwnButtons = &buttons_;
  common_.ButtonFont = &button_font;
  common_.Scale = s;
  common_.ReadOnlyText = winui::Muted;
  common_.Clickable = std::move(clickable);
  frame.Kind = kind_;
  frame.Scale = s;
  return createDeskWindowWith(desk_, *this, frame, common_, build);
}

base::Error PaintedWindow::addButton(winui::Button& b, const winui::ButtonSpec& where) {
  return winui::AddButton(desk_.kit(), hwnd, buttons_, b, where, *common_.ButtonFont, s);
}

bool PaintedWindow::onClick(int, int) { return false; }

platform::LResult PaintedWindow::answerCommon(platform::Hwnd window, std::uint32_t message,
                                              platform::WParam w, platform::LParam l) {
  if (message == platform::kWmLButtonDown &&
      onClick(platform::XOfLParam(l), platform::YOfLParam(l))) {
    return 0;
  }
  // What counts is that there is an answer, not its value: an answer of 0 also keeps the message
  // from DefWindowProc.
  if (auto answer = winui::HandleCommonMessage(desk_.kit(), common_, window, message, w, l)) {
    return *answer;
  }
  return desk_.ui().DefWindowProc(window, message, w, l);
}

void PaintedWindow::end() { endDeskWindow(desk_, kind_, *this, common_); }

}  // namespace vls::helpdesk
