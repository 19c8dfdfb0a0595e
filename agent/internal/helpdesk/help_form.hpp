// The help form: the window in which the logged-on user asks the support company for help
// (name, telephone and/or e-mail, how much the problem hinders the work, a description). It
// checks the text with the shared help-text rules, remembers the identity in "aide.json", hands
// the request to the tray's submit callback, waits at most 45 s for its result and then shows
// the confirmation page, or why the request did not go with every typed value kept.
//
// One live form per process (the Desk's kHelpForm variable), on the tray's UI thread: openForm,
// onResult and every window message run there. The submit callback must not block (the tray
// only queues a frame).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/helpdesk/help_form_texts.hpp"
#include "agent/internal/helpdesk/painted_window.hpp"
#include "agent/internal/helpdesk/tab_strip.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/widgets.hpp"
#include "base/errors.hpp"

namespace vls::helpdesk {

// Hands one request to the service; an error when it could not be queued.
using SubmitFn = std::function<base::Error(const Submission&)>;

// Control ids.
inline constexpr std::uintptr_t kSendId = 1;
inline constexpr std::uintptr_t kCancelId = 2;
inline constexpr std::uintptr_t kFirstCardId = 200;
// The result timer's id and time.
inline constexpr std::uintptr_t kResultTimer = 1;
inline constexpr std::uint32_t kResultWaitMs = 45'000;

class HelpForm final : public PaintedWindow {
 public:
  // Opens the form, or brings the live one forward unchanged (placed like the tab it comes
  // from, restored, in the foreground). None when it could not be made: the user has been told
  // in a box.
  static std::shared_ptr<HelpForm> openForm(Desk& desk, int dpi, SubmitFn submit,
                                            std::function<void()> closed, std::optional<TabNav> nav,
                                            Info info);

  // A result from the service: taken (true) only when `id` is the pending request's.
  bool onResult(std::string_view id, std::string_view status, std::string_view reference,
                std::string_view message);

  // The request's urgency: the value of the selected card, "" when none is.
  std::string urgency() const;
  // The unread count of the navigation, 0 without one.
  int unread() const;
  // The tab strip's rectangles (device pixels).
  TabRects tabs();

  platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                            platform::LParam l) override;

  struct Field {
    std::string label;
    winui::Rect frame;      // 96-DPI units: the painted frame
    std::size_t limit = 0;  // UTF-16 units
    bool multiline = false;
    platform::Hwnd edit{};
    bool invalid = false;
  };

  // The state, read by the paint and by the tests.
  Info info;
  std::array<Field, kFieldCount> fields;  // first, last, phone, email, desc
  std::array<winui::Button, 3> choices;   // the urgency cards, ids 200 to 202
  winui::Button send;
  winui::Button cancel;
  platform::Hwnd focused{};  // the edit that has the focus
  std::string statusText;    // empty: no alert
  winui::AlertKind statusKind = winui::AlertKind::kInfo;
  std::string doneTitle, doneText, doneRef;
  bool doneOK = false;
  std::string pendingID;  // the request waiting for its result
  Submission pending;
  bool finished = false;  // the confirmation page is shown

  HelpForm(Desk& desk, int dpi, SubmitFn submit, std::function<void()> closed,
           std::optional<TabNav> nav, Info info);

 private:
  base::Error create() override;
  base::Error build();
  base::Result<platform::Hwnd> control(const std::string& class_name, std::uint32_t style,
                                       const winui::Font& font);
  base::Error newField(Field& f, std::uint32_t style);
  void fill();
  void setEnabled(bool on);
  void status(std::string text, winui::AlertKind kind);
  void choose(std::uintptr_t id);
  void markInvalid(std::string_view message);
  void onSend();
  void onTimeout();
  void showDone(bool ok, std::string title, std::string reference, std::string text);
  void onEditNotice(Field& f, std::uint16_t code);
  bool onClick(int x, int y) override;
  void closeRequested();
  void paintShapes(winui::Canvas& c) override;
  void paintTexts(platform::Hdc dc) override;
  Field* fieldOf(platform::Hwnd edit);

  SubmitFn submit_;
  std::function<void()> closed_;
  std::optional<TabNav> nav_;
  winui::Font fTitle, fBig, fLabel, fText, fSmall, fButton, fChoice, fMono;
};

}  // namespace vls::helpdesk
