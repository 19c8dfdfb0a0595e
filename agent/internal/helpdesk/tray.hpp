// The tray process: the help icon of one user session, its tip, menu, balloons, hot key and
// information box, and the relay of the tray link's frames between the service and the help
// form, the requests window and the reboot window.
//
// One UI thread owns the tray window, the icon and every window of the process, and all of the
// Tray's fields but the inbox. The reader task only appends to the inbox (under its mutex) and
// posts kFramesWaiting or kLinkLost; the writer task only drains the out queue and posts
// kLinkLost. Windows queue frames from the UI thread and never wait.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/helpdesk/desk.hpp"
#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/helpdesk/tab_strip.hpp"
#include "agent/internal/platform/known_folders.hpp"
#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/platform/notification_area.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/this_process.hpp"
#include "base/errors.hpp"
#include "base/sync.hpp"

namespace vls::helpdesk {

// The tray window's private messages.
inline constexpr std::uint32_t kTrayIconMessage = 0x8000 + 1;  // the icon's callback
inline constexpr std::uint32_t kFramesWaiting = 0x8000 + 2;    // the inbox has frames
inline constexpr std::uint32_t kLinkLost = 0x8000 + 3;         // the service's link is gone
inline constexpr std::uint32_t kOpenFormMessage = 0x8000 + 4;  // from the `help` command

// The menu's commands, the hot key's id, the promotion timer.
inline constexpr std::uintptr_t kMenuHelp = 10;
inline constexpr std::uintptr_t kMenuInfo = 11;
inline constexpr std::uintptr_t kMenuChats = 12;
inline constexpr int kHotKeyId = 1;
inline constexpr std::uintptr_t kPromotionTimer = 2;
inline constexpr std::uint32_t kPromotionMs = 4000;
inline constexpr int kPromotionTries = 5;
inline constexpr std::uint32_t kIconId = 1;
inline constexpr std::size_t kOutQueueSize = 16;

// The out queue is full.
inline const base::Error ErrServiceLinkFull = base::New("canal du service saturé");

// What the tray takes from the system.
struct TrayFacilities {
  platform::UserInterface& ui;
  platform::Gdi& gdi;
  platform::NotificationArea& shell;
  platform::Registry& registry;
  const platform::KnownFolders& folders;
  const platform::Environment& env;
  const platform::ThisProcess& process;
};

class Tray final : public DeskWindow {
 public:
  Tray(Desk& desk, const TrayFacilities& f, int dpi);

  // The tray window (registration and creation); its errors are "RegisterClassEx: %w" and
  // "CreateWindowEx: %w". The Tray must already be the Desk's kTray window.
  base::Error create();
  // The icon, the hot key and, for the installed program only, the promotion timer.
  void start();

  // From the reader task: a frame to handle on the UI thread, or the link's end.
  void deliver(Frame frame);
  void linkLost();

  platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                            platform::LParam l) override;

  // The callbacks handed to the windows: each only queues a frame.
  base::Error submit(const Submission& s);
  base::Error send(const Frame& frame);
  bool rebootChoice(const std::string& id, int minutes);  // false: dropped (queue full)

  // What the windows' tab strips switch with.
  TabNav nav();

  // The state, read by the tests.
  int dpi = 96;
  platform::Hicon icon{};
  platform::Hicon bigIcon{};
  std::uint32_t taskbarCreated = 0;
  base::Queue<Frame> out{kOutQueueSize};
  Info info;
  bool added = false;
  bool welcomed = false;
  bool hotkey = false;
  int promoteLeft = 0;
  std::vector<Chat> chats;
  std::string noticeReq;

  // Handles every frame of the inbox in arrival order.
  void handleFrames();
  void handle(const Frame& frame);
  void openForm();
  void openChats(std::string_view select);
  void showInfoBox();
  void contextMenu();
  void promotionTick();
  void updateIcon();
  void balloon(std::string_view title, std::string_view text);

 private:
  platform::NotifyIconData iconData() const;
  void addIcon();
  void removeIcon();
  void onIconEvent(platform::LParam event);
  void onLinkLost();
  void onInfo(const Info& next);
  void onChats(std::vector<Chat> next);
  void onResult(const Result& result);

  Desk& desk_;
  TrayFacilities f_;
  // The window the tasks post to: set once it is made, never cleared (a post to a window that
  // is gone fails harmlessly).
  std::atomic<platform::Hwnd> posts_to_{};
  std::mutex inbox_mu_;
  std::vector<Frame> inbox_;
};

// The whole tray process over the service's pipe: returns when the link is lost and every window
// is gone (no error), or at once with the tray window's creation error. The pipe is closed on
// every return, and the reader and writer tasks are joined before it.
base::Error RunTray(const TrayFacilities& f, platform::PipeEnd& pipe);

// The `help` command's request, in the caller's session: posts kOpenFormMessage to the session's
// tray window, letting its process take the foreground. False when there is no tray window or
// the post failed.
bool OpenFormInSession(platform::UserInterface& ui);

}  // namespace vls::helpdesk
