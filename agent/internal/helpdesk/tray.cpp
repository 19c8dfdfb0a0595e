/*
 * Runs the notification-area icon of one user session and turns shell events, menu picks and
 * service frames into windows, balloons and queued replies. A frame goes from deliver into the
 * inbox, a posted kFramesWaiting wakes wndProc, and handleFrames passes it to handle on the UI
 * thread; replies leave through the bounded out queue. The last info and chats are kept here, so
 * the tip, the menu and newly opened windows agree. create has to succeed before start, because
 * the icon, the hot key and the timer are all tied to hwnd.
 */
#include "agent/internal/helpdesk/tray.hpp"

#include <utility>

#include "agent/internal/helpdesk/help_form.hpp"
#include "agent/internal/helpdesk/prefs.hpp"
#include "agent/internal/helpdesk/reboot_window.hpp"
#include "agent/internal/helpdesk/requests_window.hpp"
#include "agent/internal/helpdesk/tray_promotion.hpp"
#include "agent/internal/helpdesk/tray_texts.hpp"
#include "agent/internal/helpdesk/window_setup.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "agent/internal/platform/ui_constants.hpp"

namespace vls::helpdesk {

using platform::Hwnd;
using platform::LParam;
using platform::LResult;
using platform::WParam;

namespace {

// Names the fields the shell reads from iconData. balloon adds kNifInfo to its own copy, so a
// plain tip update does not show a balloon.
constexpr std::uint32_t kIconFlags = platform::kNifMessage | platform::kNifIcon | platform::kNifTip;
// Right-button tracking, bottom alignment, the command returned.
constexpr std::uint32_t kMenuFlags =
    platform::kTpmRightButton | platform::kTpmBottomAlign | platform::kTpmReturnCmd;
// Ctrl+Alt, no auto-repeat; the key "A".
constexpr std::uint32_t kHotKeyModifiers =
    platform::kModControl | platform::kModAlt | platform::kModNoRepeat;
constexpr std::uint32_t kHotKeyKey = 'A';

// Null when no help form is open, so callers test the pointer. The cast is unchecked and relies on
// the kHelpForm slot holding a HelpForm.
std::shared_ptr<HelpForm> liveForm(Desk& desk) {
  if (!desk.hasLive(WindowKind::kHelpForm)) return nullptr;
  return std::static_pointer_cast<HelpForm>(desk.live(WindowKind::kHelpForm));
}
std::shared_ptr<RequestsWindow> liveChats(Desk& desk) {
  if (!desk.hasLive(WindowKind::kChats)) return nullptr;
  return std::static_pointer_cast<RequestsWindow>(desk.live(WindowKind::kChats));
}

}  // namespace

Tray::Tray(Desk& desk, const TrayFacilities& f, int dpi_) : dpi(dpi_), desk_(desk), f_(f) {}

// Stops at the first error and returns before hwnd and posts_to_ are assigned from the new window.
base::Error Tray::create() {
  platform::UserInterface& ui = f_.ui;
  const platform::Hinstance instance = ui.GetModuleHandle();
  icon = ui.LoadIconSized(instance, "APP", ui.GetSystemMetrics(platform::kSmCxSmIcon),
                          ui.GetSystemMetrics(platform::kSmCySmIcon));
  // A zero handle means the sized icon could not be loaded; the system's application icon then
  // stands in, so the notification area has something to draw.
  if (static_cast<std::uintptr_t>(icon) == 0) {
    icon = ui.LoadStandardIcon(platform::kIdiApplication);
  }
  // There is no fallback for this one: balloon tests it for zero and then uses the standard
  // information picture.
  bigIcon = ui.LoadIconSized(instance, "APP", 48, 48);
  // The shell broadcasts this message when it creates a taskbar. Its number is known at run time
  // only, which is why wndProc compares it outside the switch.
  taskbarCreated = f_.shell.RegisterWindowMessage("TaskbarCreated");
  if (base::Error err = registerDeskClass(desk_, WindowKind::kTray)) return err;
  base::Result<Hwnd> made =
      ui.CreateWindowEx({.ClassName = std::string(ClassName(WindowKind::kTray)),
                         .Title = "VELISTO",
                         .Instance = instance});
  if (!made) return base::Errorf("CreateWindowEx: {}", made.error());
  hwnd = *made;
  // The reader and writer tasks post through this atomic copy, because hwnd belongs to the UI
  // thread and is cleared at kWmNcDestroy.
  posts_to_ = hwnd;
  return {};
}

void Tray::start() {
  addIcon();
  // The call returns an error, true on failure, hence the negation. The flag records whether this
  // window owns the combination and so has to release it.
  hotkey = !f_.shell.RegisterHotKey(hwnd, kHotKeyId, kHotKeyModifiers, kHotKeyKey);
  base::Result<std::filesystem::path> exe = f_.process.ExecutablePath();
  base::Result<std::filesystem::path> program_files =
      f_.folders.Path(platform::KnownFolder::kProgramFiles);
  // If either path cannot be found, no timer is set and promotion is not attempted.
  if (exe && program_files && isInstalledCopy(*exe, *program_files)) {
    promoteLeft = kPromotionTries;
    (void)f_.ui.SetTimer(hwnd, kPromotionTimer, kPromotionMs);
  }
}

// The reader task's side: the inbox is the only state it touches.
void Tray::deliver(Frame frame) {
  {
    // The lock is released before the post, so the UI thread is not woken into a mutex still held
    // here.
    std::lock_guard<std::mutex> lock(inbox_mu_);
    inbox_.push_back(std::move(frame));
  }
  (void)f_.ui.PostMessage(posts_to_, kFramesWaiting, 0, 0);
}

// It touches no Tray state except the posting handle, so both tasks may report the same loss.
void Tray::linkLost() { (void)f_.ui.PostMessage(posts_to_, kLinkLost, 0, 0); }

// TrySend does not wait: with 16 frames already queued the next one gets ErrServiceLinkFull, and
// an empty Error means it was queued.
base::Error Tray::submit(const Submission& s) {
  Frame frame{.Type = std::string(kFrameSubmit), .Submit = s};
  return out.TrySend(std::move(frame)) ? base::Error() : ErrServiceLinkFull;
}

base::Error Tray::send(const Frame& frame) {
  return out.TrySend(frame) ? base::Error() : ErrServiceLinkFull;
}

bool Tray::rebootChoice(const std::string& id, int minutes) {
  Frame frame{.Type = std::string(kFrameRebootChoice),
              .Choice = RebootChoice{.ID = id, .Later = minutes}};
  return out.TrySend(std::move(frame));
}

// The callbacks capture this, so they may run only while the Tray lives. unread counts again at
// each call and therefore follows later chats frames.
TabNav Tray::nav() {
  return {.help = [this] { openForm(); },
          .chats = [this] { openChats(""); },
          .unread = [this] { return unreadSum(chats); }};
}

// Built anew from the current state for each shell call. Window and Id together identify the icon,
// so add, modify and delete must all use the same pair.
platform::NotifyIconData Tray::iconData() const {
  return {.Window = hwnd,
          .Id = kIconId,
          .Flags = kIconFlags,
          .CallbackMessage = kTrayIconMessage,
          .Icon = icon,
          .Tip = tipText(info, unreadSum(chats))};
}

void Tray::addIcon() { added = f_.shell.ShellNotifyIcon(platform::kNimAdd, iconData()); }

// An add that failed earlier is tried again here, so an icon refused at start appears with the
// next info or chats frame.
void Tray::updateIcon() {
  if (!added) {
    addIcon();
    return;
  }
  (void)f_.shell.ShellNotifyIcon(platform::kNimModify, iconData());
}

// Clearing added makes a second call do nothing and lets a later updateIcon add the icon again.
void Tray::removeIcon() {
  if (added) (void)f_.shell.ShellNotifyIcon(platform::kNimDelete, iconData());
  added = false;
}

void Tray::balloon(std::string_view title, std::string_view text) {
  platform::NotifyIconData data = iconData();
  data.Flags |= platform::kNifInfo;
  // The shell's title and text buffers hold 64 and 256 UTF-16 units with the closing zero, which
  // leaves 63 and 255 for the words.
  data.InfoTitle = platform::CutToUTF16Units(title, 63);
  data.InfoText = platform::CutToUTF16Units(text, 255);
  const bool big = static_cast<std::uintptr_t>(bigIcon) != 0;
  data.InfoFlags = big ? platform::kNiifUser | platform::kNiifLargeIcon : platform::kNiifInfo;
  if (big) data.BalloonIcon = bigIcon;
  (void)f_.shell.ShellNotifyIcon(platform::kNimModify, data);
}

void Tray::openForm() {
  HelpForm::openForm(
      desk_, dpi, [this](const Submission& s) { return submit(s); }, {}, nav(), info);
}

// Callers without a particular request pass an empty select; a balloon click passes noticeReq. The
// window gets the chats and info of this moment, and onChats and onInfo bring it later ones.
void Tray::openChats(std::string_view select) {
  RequestsWindow::openChats(
      desk_, dpi, chats, select, [this](const Frame& frame) { return send(frame); }, nav(), info);
}

void Tray::showInfoBox() {
  messageBox(f_.ui, Hwnd{}, "VELISTO", infoBoxText(info),
             platform::kMbIconInformation | platform::kMbSetForeground);
}

// kTpmReturnCmd makes TrackPopupMenu return the chosen id instead of sending a command message, so
// the choice is handled right here once the menu is destroyed.
void Tray::contextMenu() {
  platform::UserInterface& ui = f_.ui;
  base::Result<platform::Hmenu> menu = ui.CreatePopupMenu();
  if (!menu) return;
  ui.AppendMenu(*menu, platform::kMfString, kMenuHelp, "Demander de l'aide…");
  ui.AppendMenu(*menu, platform::kMfString, kMenuChats, requestsMenuLabel(unreadSum(chats)));
  ui.AppendMenu(*menu, platform::kMfSeparator, 0, "");
  ui.AppendMenu(*menu, platform::kMfString, kMenuInfo, "Informations sur ce poste");
  ui.SetMenuDefaultItem(*menu, kMenuHelp);
  const platform::WinPoint at = ui.GetCursorPos();
  // Without the foreground, a click elsewhere would not dismiss the menu.
  ui.SetForegroundWindow(hwnd);
  const int chosen = ui.TrackPopupMenu(*menu, kMenuFlags, at.X, at.Y, hwnd);
  // The menu of a notification icon closes properly only after a message reached its owner.
  (void)ui.PostMessage(hwnd, platform::kWmNull, 0, 0);
  ui.DestroyMenu(*menu);
  // A dismissed menu returns 0, which matches none of the ids 10, 11 and 12.
  if (chosen == static_cast<int>(kMenuHelp)) {
    openForm();
  } else if (chosen == static_cast<int>(kMenuInfo)) {
    showInfoBox();
  } else if (chosen == static_cast<int>(kMenuChats)) {
    openChats("");
  }
}

void Tray::promotionTick() {
  // Counted down before the test below: from 5, the fourth tick leaves 1 and may continue, the
  // fifth leaves 0 and stops the timer whatever it found.
  --promoteLeft;
  base::Result<std::filesystem::path> exe = f_.process.ExecutablePath();
  const PromotionTry tried = tryPromote(
      f_.registry, f_.folders, exe ? std::optional<std::filesystem::path>(*exe) : std::nullopt);
  if (!tried.done && promoteLeft > 0) return;
  f_.ui.KillTimer(hwnd, kPromotionTimer);
  if (tried.changed) {
    // The shell reads the setting when the icon is added.
    removeIcon();
    addIcon();
  }
}

void Tray::handleFrames() {
  std::vector<Frame> batch;
  {
    // Swapping the whole inbox out keeps the lock short, and the reader can go on delivering while
    // the handlers run. A later wake may find nothing left.
    std::lock_guard<std::mutex> lock(inbox_mu_);
    batch.swap(inbox_);
  }
  for (const Frame& frame : batch) handle(frame);
}

void Tray::handle(const Frame& frame) {
  // This has to come first: the branches below dereference Info, Notice, Reboot and Result without
  // testing them.
  if (!HasPayload(frame)) return;
  if (frame.Type == kFrameInfo) {
    onInfo(*frame.Info);
  } else if (frame.Type == kFrameChats) {
    onChats(frame.Chats);
  } else if (frame.Type == kFrameNotice) {
    // Kept for onIconEvent, which opens this request when the balloon is clicked. A newer notice
    // replaces it.
    noticeReq = frame.Notice->RequestID;
    balloon(frame.Notice->Title, frame.Notice->Text);
  } else if (frame.Type == kFrameReboot) {
    if (frame.Reboot->Show) {
      showReboot(
          desk_, dpi,
          [this](const std::string& id, int minutes) { return rebootChoice(id, minutes); },
          *frame.Reboot);
    } else {
      closeReboot(desk_, frame.Reboot->ID);
    }
  } else if (frame.Type == kFrameResult) {
    onResult(*frame.Result);
  }
}

void Tray::onInfo(const Info& next) {
  info = next;
  updateIcon();
  if (auto form = liveForm(desk_)) {
    form->info = info;
    desk_.kit().Invalidate(form->hwnd);
  }
  if (auto window = liveChats(desk_)) {
    window->info = info;
    desk_.kit().Invalidate(window->hwnd);
  }
  // While Device is empty the welcome waits, and a later info frame that brings a name triggers
  // it.
  if (welcomed || info.Device.empty()) return;
  // Set before the preferences are written, so this process does not welcome twice even if saving
  // fails.
  welcomed = true;
  // Read again: the form may have saved the identity since the start.
  Prefs prefs = LoadPrefs(f_.env);
  prefs.Welcomed = true;
  SavePrefs(f_.env, prefs);
  const Balloon welcome = welcomeBalloon();
  balloon(welcome.Title, welcome.Text);
}

void Tray::onChats(std::vector<Chat> next) {
  // Stored before updateIcon, because the tip is computed from chats.
  chats = std::move(next);
  updateIcon();
  if (auto window = liveChats(desk_)) window->setChats(chats);
  if (auto form = liveForm(desk_)) desk_.kit().Invalidate(form->hwnd);
}

// The requests window is asked first, then the form; the first to return true has taken the
// result. A balloon appears if neither did and resultBalloon has a text for the status.
void Tray::onResult(const Result& result) {
  if (auto window = liveChats(desk_);
      window && window->onResult(result.ID, result.Status, result.Reference, result.Message)) {
    return;
  }
  if (auto form = liveForm(desk_);
      form && form->onResult(result.ID, result.Status, result.Reference, result.Message)) {
    return;
  }
  if (std::optional<Balloon> b = resultBalloon(result)) balloon(b->Title, b->Text);
}

void Tray::onIconEvent(LParam event) {
  // The mouse or balloon code is in the low 16 bits of the parameter.
  const auto code = static_cast<std::uint32_t>(event & 0xFFFF);
  if (code == platform::kWmRButtonUp || code == platform::kWmContextMenu) {
    contextMenu();
  } else if (code == platform::kWmLButtonUp || code == platform::kWmLButtonDblClk) {
    // Unread messages take a left click to the requests window. A double click also brings
    // button-up events, so the same opening can run several times in a row.
    if (unreadSum(chats) > 0) {
      openChats("");
    } else {
      openForm();
    }
  } else if (code == platform::kNinBalloonUserClick) {
    openChats(noticeReq);
  }
}

// The other windows close before the tray window, whose destruction leads to kWmDestroy, where the
// icon is removed and the loop is told to quit.
void Tray::onLinkLost() {
  closeReboot(desk_, "");
  if (auto form = liveForm(desk_)) form->close();
  if (auto window = liveChats(desk_)) window->close();
  (void)f_.ui.DestroyWindow(hwnd);
}

LResult Tray::wndProc(Hwnd window, std::uint32_t message, WParam w, LParam l) {
  switch (message) {
    case kTrayIconMessage:
      onIconEvent(l);
      return 0;
    case kFramesWaiting:
      handleFrames();
      return 0;
    case platform::kWmHotkey:
      if (static_cast<int>(w) == kHotKeyId) openForm();
      return 0;
    case kOpenFormMessage:
      openForm();
      return 0;
    case platform::kWmTimer:
      if (w == kPromotionTimer) promotionTick();
      return 0;
    case kLinkLost:
      onLinkLost();
      return 0;
    case platform::kWmDestroy:
      // Done while the window still exists, since both the hot key and the icon are registered
      // under its handle.
      if (hotkey) (void)f_.shell.UnregisterHotKey(window, kHotKeyId);
      hotkey = false;
      removeIcon();
      f_.ui.PostQuitMessage(0);
      return 0;
    case platform::kWmNcDestroy:
      hwnd = {};
      return 0;
    default:
      break;
  }
  // A failed registration leaves 0, which is also the number of the kWmNull that contextMenu
  // posts; without the first test each menu would add the icon again.
  if (taskbarCreated != 0 && message == taskbarCreated) {
    // The shell restarted without the icon.
    added = false;
    addIcon();
    return 0;
  }
  return f_.ui.DefWindowProc(window, message, w, l);
}

}  // namespace vls::helpdesk
