/*
 * Gives tray icons, balloons, global hot keys and registered window messages in Windows terms on
 * an X display. Callers change the state and send X requests under one mutex. A reader thread
 * turns button, key and tray-host events into messages for the owning windows, and closes balloons
 * whose time is up. The display is opened at the first call that needs it, and an eventfd wakes
 * the reader whenever a caller may have changed what it waits for. Messages are collected under
 * the mutex and posted after it is released.
 */
#include "agent/internal/platform/linux/desktop/notification_area_x11.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/desktop/key_codes_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kIconSize = 22;
constexpr std::uint16_t kBalloonW = 320;
constexpr std::uint16_t kBalloonH = 80;
constexpr auto kBalloonLife = std::chrono::seconds(10);
constexpr auto kDoubleClick = std::chrono::milliseconds(500);
constexpr std::uint32_t kSystemTrayRequestDock = 0;
constexpr std::uint8_t kBadAccess = 10;
constexpr std::uint32_t kIconColour = 0x2563EB;
constexpr std::uint32_t kBalloonColour = 0xF8FAFC;

// Set-1 scan codes of the letters and digits, by their virtual keys.
std::uint16_t ScanOfVirtualKey(std::uint32_t vk) {
  // Each row holds keys that sit side by side, so their scan codes are consecutive: W is at index
  // 1 of the second row, giving 16 + 1 = 17, and 0 is at index 9 of the first, giving 2 + 9 = 11.
  static constexpr std::string_view kRows[] = {"1234567890", "QWERTYUIOP", "ASDFGHJKL", "ZXCVBNM"};
  static constexpr std::uint16_t kFirst[] = {2, 16, 30, 44};
  for (std::size_t r = 0; r < 4; ++r) {
    const std::size_t at = kRows[r].find(static_cast<char>(vk));
    // The cast to char drops high bits, so without the range test 0x141 would pass for A (0x41).
    if (vk < 0x80 && at != std::string_view::npos) {
      return static_cast<std::uint16_t>(kFirst[r] + at);
    }
  }
  return 0;
}

// Flags without an X counterpart here, such as kModNoRepeat, are dropped. Two combinations that
// differ only in them come out equal.
std::uint16_t XModifiers(std::uint32_t modifiers) {
  std::uint16_t m = 0;
  if (modifiers & kModAlt) m |= XCB_MOD_MASK_1;
  if (modifiers & kModControl) m |= XCB_MOD_MASK_CONTROL;
  if (modifiers & kModShift) m |= XCB_MOD_MASK_SHIFT;
  if (modifiers & 0x0008) m |= XCB_MOD_MASK_4;  // MOD_WIN
  return m;
}

// The grabs of one combination: as it is, with Lock, with NumLock (Mod2), with both.
constexpr std::array<std::uint16_t, 4> kIgnoredLocks = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                                        XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
// Key events are reduced to these bits before the comparison, so a press with NumLock or Caps Lock
// on still matches its hot key.
constexpr std::uint16_t kSignificantModifiers =
    XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;

struct Icon {
  xcb_window_t xid = 0;
  xcb_window_t host = 0;  // the tray host's window it was docked to; 0 once undocked
  std::uint32_t callback = 0;
  xcb_window_t balloon = 0;
  // Has a meaning only while `balloon` is not 0.
  Clock::time_point balloon_until;
  // Empty before the first press and after a double click.
  std::optional<Clock::time_point> last_left_press;
};

// `code` and `mods` are the X form used for grabbing and matching; `modifiers` and `vk` are the
// caller's own values, kept to be reported in the hot key message.
struct HotKey {
  xcb_keycode_t code = 0;
  std::uint16_t mods = 0;
  std::uint32_t modifiers = 0;
  std::uint32_t vk = 0;
};

class X11NotificationArea final : public NotificationArea {
 public:
  X11NotificationArea(std::string display_name, std::shared_ptr<UserInterface> ui)
      : connection_(NewX11Connection(std::move(display_name))), ui_(std::move(ui)) {}

  ~X11NotificationArea() override {
    if (reader_.joinable()) {
      // The flag is set before the wake, so the reader finds it when it leaves poll. The eventfd
      // is closed only after the join, as the reader polls it until then.
      stopping_ = true;
      Wake();
      reader_.join();
    }
    if (wake_ >= 0) ::close(wake_);
  }

  // Adding an icon that exists, or changing or deleting one that doesn't, returns false. An add
  // also fails while no tray host runs.
  bool ShellNotifyIcon(std::uint32_t operation, const NotifyIconData& data) override {
    xcb_connection_t* c = Display();
    if (c == nullptr) return false;
    std::lock_guard<std::mutex> lock(mu_);
    const auto key = std::make_pair(data.Window, data.Id);
    auto it = icons_.find(key);
    bool ok = false;
    if (operation == kNimAdd) {
      // A window that asked for an icon while no tray host ran hears of the first one, as the
      // shell's "TaskbarCreated" reaches every window on Windows.
      ever_[key.first] = true;
      ok = it == icons_.end() && AddLocked(c, key, data);
    } else if (operation == kNimModify && it != icons_.end()) {
      ModifyLocked(c, it->second, data);
      ok = true;
    } else if (operation == kNimDelete && it != icons_.end()) {
      DestroyIconLocked(c, it->second);
      icons_.erase(it);
      ok = true;
    }
    xcb_flush(c);
    // The reader may be asleep without a time limit. It has to wake to take a new balloon's end
    // into account.
    Wake();
    return ok;
  }

  base::Error RegisterHotKey(Hwnd hwnd, int id, std::uint32_t modifiers,
                             std::uint32_t virtual_key) override {
    xcb_connection_t* c = Display();
    if (c == nullptr) return FromCode(kErrorDeviceNotAvailable);
    const std::uint16_t scan = ScanOfVirtualKey(virtual_key);
    const xcb_keycode_t code = scan == 0 ? 0 : KeyCodeOfScanCode(scan, false);
    // Covers both a virtual key outside the letters and digits and a scan code without an X key
    // code.
    if (code == 0) return FromCode(kErrorInvalidParameter);
    std::lock_guard<std::mutex> lock(mu_);
    const HotKey wanted{code, XModifiers(modifiers), modifiers, virtual_key};
    for (const auto& [owner, held] : hot_keys_) {
      // Refuses a second hot key under the same window and id, and also the same combination under
      // any other owner. The latter lets OnKey match one entry at most.
      if (owner == std::make_pair(hwnd, id) || (held.code == code && held.mods == wanted.mods)) {
        return FromCode(kErrorHotkeyAlreadyRegistered);
      }
    }
    std::vector<std::uint16_t> grabbed;
    // X activates a grab only on the exact modifier state, so each combination is grabbed once per
    // state of the two locks.
    for (std::uint16_t locks : kIgnoredLocks) {
      xcb_void_cookie_t cookie =
          xcb_grab_key_checked(c, 1, root_, static_cast<std::uint16_t>(wanted.mods | locks), code,
                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
      // Waits for the server's answer, which is how a refused grab is noticed here and not later
      // as an event in the reader.
      xcb_generic_error_t* error = xcb_request_check(c, cookie);
      if (error != nullptr) {
        // BadAccess means that another client already holds this grab.
        const bool taken = error->error_code == kBadAccess;
        std::free(error);
        // All four grabs or none: those already made are released, or the key would stay taken
        // without an entry in hot_keys_.
        for (std::uint16_t done : grabbed) {
          xcb_ungrab_key(c, code, root_, static_cast<std::uint16_t>(wanted.mods | done));
        }
        xcb_flush(c);
        Wake();
        return FromCode(taken ? kErrorHotkeyAlreadyRegistered : kErrorInvalidParameter);
      }
      grabbed.push_back(locks);
    }
    hot_keys_[{hwnd, id}] = wanted;
    Wake();
    return {};
  }

  base::Error UnregisterHotKey(Hwnd hwnd, int id) override {
    xcb_connection_t* c = Display();
    std::lock_guard<std::mutex> lock(mu_);
    auto it = hot_keys_.find({hwnd, id});
    if (c == nullptr || it == hot_keys_.end()) return FromCode(kErrorHotkeyNotRegistered);
    for (std::uint16_t locks : kIgnoredLocks) {
      xcb_ungrab_key(c, it->second.code, root_,
                     static_cast<std::uint16_t>(it->second.mods | locks));
    }
    hot_keys_.erase(it);
    xcb_flush(c);
    Wake();
    return {};
  }

  std::uint32_t RegisterWindowMessage(std::string_view name) override {
    if (name.empty()) return 0;
    std::string key(name);
    // Names are compared without regard to ASCII case, so they are stored in lower case.
    for (char& ch : key) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::lock_guard<std::mutex> lock(mu_);
    // A known name keeps its number, as emplace leaves an existing entry alone. New ones count up
    // from the map's size: the first gets 0xC000, the second 0xC001.
    auto [it, added] =
        messages_.emplace(key, 0xC000 + static_cast<std::uint32_t>(messages_.size()));
    return it->second;
  }

 private:
  // The connection, its atoms, the root's events and the reader, at the first call.
  xcb_connection_t* Display() {
    // One attempt only: if there is no display, display_ stays null and later calls fail too.
    std::call_once(opened_, [this] {
      xcb_connection_t* c = connection_->Get();
      if (c == nullptr) return;
      xcb_screen_t* screen = connection_->Screen();
      root_ = screen->root;
      screen_width_ = screen->width_in_pixels;
      screen_height_ = screen->height_in_pixels;
      tray_selection_ = Intern(c, "_NET_SYSTEM_TRAY_S0");
      tray_opcode_ = Intern(c, "_NET_SYSTEM_TRAY_OPCODE");
      manager_ = Intern(c, "MANAGER");
      xembed_info_ = Intern(c, "_XEMBED_INFO");
      net_wm_name_ = Intern(c, "_NET_WM_NAME");
      utf8_string_ = Intern(c, "UTF8_STRING");
      balloon_text_ = Intern(c, "_VELISTO_BALLOON_TEXT");
      // MANAGER comes to the root with the structure-notify mask.
      const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
      xcb_change_window_attributes(c, root_, XCB_CW_EVENT_MASK, &mask);
      xcb_flush(c);
      // Non-blocking, because the reader reads it after each poll, including those ended by an X
      // event or a timeout with no wake pending.
      wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
      // Set before the thread starts, since Read takes its connection from here.
      display_ = c;
      reader_ = std::thread([this] { Read(); });
    });
    return display_;
  }

  static xcb_atom_t Intern(xcb_connection_t* c, std::string_view name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.data()), nullptr);
    // A failed request gives the none atom instead of an error.
    const xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
  }

  // A caller's request may have read events into xcb's queue: the reader looks again.
  void Wake() {
    if (wake_ < 0) return;
    const std::uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

  void SetText(xcb_connection_t* c, xcb_window_t w, xcb_atom_t property, std::string_view text) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, property, utf8_string_, 8,
                        static_cast<std::uint32_t>(text.size()), text.data());
  }
  void SetName(xcb_connection_t* c, xcb_window_t w, std::string_view text) {
    SetText(c, w, XCB_ATOM_WM_NAME, text);
    SetText(c, w, net_wm_name_, text);
  }

  // The tray host is whoever owns the tray selection; 0 means that none is running.
  xcb_window_t TrayOwner(xcb_connection_t* c) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, tray_selection_), nullptr);
    const xcb_window_t owner = reply != nullptr ? reply->owner : 0;
    std::free(reply);
    return owner;
  }

  // Creates the icon's window and asks the host to dock it. True means that the request was sent,
  // not that the host has accepted it. The window is not mapped here: the XEMBED property asks the
  // host to do that.
  bool AddLocked(xcb_connection_t* c, std::pair<Hwnd, std::uint32_t> key,
                 const NotifyIconData& data) {
    const xcb_window_t owner = TrayOwner(c);
    if (owner == 0) return false;
    Icon icon;
    icon.xid = xcb_generate_id(c);
    icon.host = owner;
    icon.callback = (data.Flags & kNifMessage) != 0 ? data.CallbackMessage : 0;
    // X reads the values in the order of the mask's bits, so the pixel must come before the
    // events.
    const std::uint32_t values[] = {kIconColour, XCB_EVENT_MASK_BUTTON_PRESS |
                                                     XCB_EVENT_MASK_BUTTON_RELEASE |
                                                     XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, icon.xid, root_, 0, 0, kIconSize, kIconSize, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
    const std::uint32_t xembed[] = {0, 1};  // version 0, mapped
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, icon.xid, xembed_info_, xembed_info_, 32, 2,
                        xembed);
    // WM_CLASS is two strings, each ended by a NUL. sizeof includes the last one.
    static constexpr char kClass[] = "vls-agent\0VelistoTrayIcon";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, icon.xid, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof kClass, kClass);
    SetName(c, icon.xid, (data.Flags & kNifTip) != 0 ? CutToUTF16Units(data.Tip, 127) : "");
    xcb_client_message_event_t dock{};
    dock.response_type = XCB_CLIENT_MESSAGE;
    dock.format = 32;
    dock.window = owner;
    dock.type = tray_opcode_;
    dock.data.data32[0] = XCB_CURRENT_TIME;
    dock.data.data32[1] = kSystemTrayRequestDock;
    dock.data.data32[2] = icon.xid;
    // With an empty event mask the message goes to the client that created the owner window, which
    // is the tray host.
    xcb_send_event(c, 0, owner, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&dock));
    icons_[key] = icon;
    return true;
  }

  // Changes only the fields whose flags are set; the rest of the icon stays as it was.
  void ModifyLocked(xcb_connection_t* c, Icon& icon, const NotifyIconData& data) {
    if ((data.Flags & kNifMessage) != 0) icon.callback = data.CallbackMessage;
    if ((data.Flags & kNifTip) != 0) SetName(c, icon.xid, CutToUTF16Units(data.Tip, 127));
    if ((data.Flags & kNifInfo) == 0) return;
    // An icon has at most one balloon. New info replaces the old one, and empty text just takes it
    // away.
    if (icon.balloon != 0) {
      xcb_destroy_window(c, icon.balloon);
      icon.balloon = 0;
    }
    if (data.InfoText.empty()) return;
    // Below the icon's right edge, kept on the screen.
    int x = screen_width_ - kBalloonW, y = 0;
    xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, icon.xid, root_, 0, 0), nullptr);
    if (at != nullptr) {
      // For an icon at (1000, 0) this gives x = 1000 + 22 - 320 = 702 and y = 0 + 22 + 4 = 26. At
      // x = 100 the result is -198, which the clamp below raises to 0.
      x = at->dst_x + kIconSize - kBalloonW;
      y = at->dst_y + kIconSize + 4;
      std::free(at);
    }
    // The inner max keeps the upper bound from falling below 0 on a screen smaller than the
    // balloon; std::clamp is undefined when the bounds cross.
    x = std::clamp(x, 0, std::max(0, screen_width_ - kBalloonW));
    y = std::clamp(y, 0, std::max(0, screen_height_ - kBalloonH));
    icon.balloon = xcb_generate_id(c);
    // Again in mask order: pixel, override-redirect, events. Override-redirect keeps the window
    // manager from moving or framing the balloon.
    const std::uint32_t values[] = {kBalloonColour, 1, XCB_EVENT_MASK_BUTTON_RELEASE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, icon.balloon, root_, static_cast<std::int16_t>(x),
                      static_cast<std::int16_t>(y), kBalloonW, kBalloonH, 1,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    SetName(c, icon.balloon, CutToUTF16Units(data.InfoTitle, 63));
    SetText(c, icon.balloon, balloon_text_, CutToUTF16Units(data.InfoText, 255));
    xcb_map_window(c, icon.balloon);
    icon.balloon_until = Clock::now() + kBalloonLife;
  }

  // Destroys only the windows. The caller holds mu_ and removes the map entry itself.
  void DestroyIconLocked(xcb_connection_t* c, Icon& icon) {
    if (icon.balloon != 0) xcb_destroy_window(c, icon.balloon);
    xcb_destroy_window(c, icon.xid);
  }

  // The reader: X events, the balloons' ends, and the wakes of the callers.
  void Read() {
    xcb_connection_t* c = display_;
    const int fd = xcb_get_file_descriptor(c);
    while (!stopping_ && xcb_connection_has_error(c) == 0) {
      // Empties xcb's queue before polling: events already read from the socket no longer make it
      // readable, so poll would sleep on them.
      while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
        Handle(c, event);
        std::free(event);
      }
      ExpireBalloons(c);
      xcb_flush(c);
      pollfd fds[] = {{fd, POLLIN, 0}, {wake_, POLLIN, 0}};
      (void)::poll(fds, 2, NextTimeout());
      // Resets the counter, so that several wakes cost one round. Left unread, it would make every
      // later poll return at once.
      std::uint64_t count = 0;
      (void)!::read(wake_, &count, sizeof count);
    }
  }

  // Milliseconds until the earliest balloon ends, or -1 to sleep until an X event or a wake.
  int NextTimeout() {
    std::lock_guard<std::mutex> lock(mu_);
    std::optional<Clock::time_point> next;
    for (const auto& [key, icon] : icons_) {
      if (icon.balloon != 0 && (!next || icon.balloon_until < *next)) next = icon.balloon_until;
    }
    if (!next) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*next - Clock::now());
    // The cast rounds down, so one is added: 2.7 ms left gives 3, and 0.4 ms gives 1 where 0 would
    // make the loop spin until the end is reached.
    return static_cast<int>(std::max<std::int64_t>(0, left.count()) + 1);
  }

  struct Post {
    Hwnd hwnd;
    std::uint32_t message;
    WParam w;
    LParam l;
  };

  // Called without mu_, so the user interface's code doesn't run while the lock is held.
  void Send(const std::vector<Post>& posts) {
    for (const Post& p : posts) (void)ui_->PostMessage(p.hwnd, p.message, p.w, p.l);
  }

  void ExpireBalloons(xcb_connection_t* c) {
    std::vector<Post> posts;
    {
      std::lock_guard<std::mutex> lock(mu_);
      const auto now = Clock::now();
      for (auto& [key, icon] : icons_) {
        if (icon.balloon == 0 || icon.balloon_until > now) continue;
        xcb_destroy_window(c, icon.balloon);
        icon.balloon = 0;
        // An icon without a callback message loses its balloon silently.
        if (icon.callback != 0)
          posts.push_back({key.first, icon.callback, key.second, kNinBalloonTimeout});
      }
    }
    Send(posts);
  }

  void Handle(xcb_connection_t* c, const xcb_generic_event_t* event) {
    std::vector<Post> posts;
    {
      std::lock_guard<std::mutex> lock(mu_);
      switch (event->response_type & 0x7F) {
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE:
          // Press and release events share one layout in xcb, so one cast serves both.
          OnButton(c, reinterpret_cast<const xcb_button_press_event_t*>(event),
                   (event->response_type & 0x7F) == XCB_BUTTON_PRESS, posts);
          break;
        case XCB_KEY_PRESS:
          OnKey(reinterpret_cast<const xcb_key_press_event_t*>(event), posts);
          break;
        case XCB_DESTROY_NOTIFY:
          Undocked(reinterpret_cast<const xcb_destroy_notify_event_t*>(event)->window);
          break;
        case XCB_REPARENT_NOTIFY: {
          auto* r = reinterpret_cast<const xcb_reparent_notify_event_t*>(event);
          // A move to the root means that the icon has left its host. A move into another window
          // is the docking itself and changes nothing.
          if (r->parent == root_) Undocked(r->window);
          break;
        }
        case XCB_CLIENT_MESSAGE:
          OnClientMessage(c, reinterpret_cast<const xcb_client_message_event_t*>(event), posts);
          break;
        default:
          break;
      }
    }
    Send(posts);
  }

  void OnButton(xcb_connection_t* c, const xcb_button_press_event_t* e, bool press,
                std::vector<Post>& posts) {
    for (auto& [key, icon] : icons_) {
      // With no callback message there is nobody to tell, so clicks on the icon and its balloon
      // are passed over.
      if (icon.callback == 0) continue;
      if (e->event == icon.balloon && !press) {
        xcb_destroy_window(c, icon.balloon);
        icon.balloon = 0;
        posts.push_back({key.first, icon.callback, key.second, kNinBalloonUserClick});
        return;
      }
      if (e->event != icon.xid) continue;
      if (e->detail == 1) {
        std::uint32_t message = press ? kWmLButtonDown : kWmLButtonUp;
        if (press) {
          const auto now = Clock::now();
          // The second press within the limit becomes a double click and clears the time. Presses
          // at 0, 300 and 600 ms thus give down, double click, down, instead of two double clicks
          // in a row.
          if (icon.last_left_press && now - *icon.last_left_press < kDoubleClick) {
            message = kWmLButtonDblClk;
            icon.last_left_press.reset();
          } else {
            icon.last_left_press = now;
          }
        }
        // The window gets its own callback message, with the icon's id as the first parameter and
        // the mouse message as the second.
        posts.push_back({key.first, icon.callback, key.second, message});
      } else if (e->detail == 3) {
        posts.push_back(
            {key.first, icon.callback, key.second, press ? kWmRButtonDown : kWmRButtonUp});
      }
      return;
    }
  }

  void OnKey(const xcb_key_press_event_t* e, std::vector<Post>& posts) {
    const std::uint16_t mods = e->state & kSignificantModifiers;
    for (const auto& [owner, key] : hot_keys_) {
      if (key.code != e->detail || key.mods != mods) continue;
      const std::uint32_t modifiers = key.modifiers & ~kModNoRepeat;
      // The virtual key goes in the high word and the modifiers in the low one: Ctrl+Alt+K gives
      // 0x4B << 16 | 3 = 0x4B0003.
      posts.push_back({owner.first, kWmHotkey, static_cast<WParam>(owner.second),
                       static_cast<LParam>(key.vk << 16 | modifiers)});
    }
  }

  // The host destroyed the icon's window (it went away with it) or gave it back to the root.
  void Undocked(xcb_window_t w) {
    for (auto& [key, icon] : icons_) {
      // The entry stays, so the owner can still modify or delete the icon. With host 0 it can't
      // match a new host and is dropped when one announces itself.
      if (icon.xid == w) icon.host = 0;
    }
  }

  // A new tray host: the icons docked to another one are gone with it; the windows that had
  // icons are told. The announcement of the host an icon was just docked to changes nothing.
  void OnClientMessage(xcb_connection_t* c, const xcb_client_message_event_t* e,
                       std::vector<Post>& posts) {
    // MANAGER messages are sent for other selections as well; only the tray's counts.
    if (e->type != manager_ || e->data.data32[1] != tray_selection_) return;
    const xcb_window_t host = e->data.data32[2];
    for (auto it = icons_.begin(); it != icons_.end();) {
      if (host != 0 && it->second.host == host) {
        ++it;
        continue;
      }
      DestroyIconLocked(c, it->second);
      it = icons_.erase(it);
    }
    // Looked up in lower case, as RegisterWindowMessage stores it. If nobody has registered the
    // name, nobody is told.
    const auto taskbar = messages_.find("taskbarcreated");
    if (taskbar == messages_.end()) return;
    // Includes windows whose add failed and those that have since deleted their icons, as entries
    // are not removed from ever_.
    for (const auto& [hwnd, had] : ever_) posts.push_back({hwnd, taskbar->second, 0, 0});
  }

  std::shared_ptr<X11Connection> connection_;
  std::shared_ptr<UserInterface> ui_;
  std::once_flag opened_;
  // Null until the display is open. It, the root, the screen size and the atoms are written once
  // before the reader starts, so they are read without the mutex.
  xcb_connection_t* display_ = nullptr;
  xcb_window_t root_ = 0;
  int screen_width_ = 0, screen_height_ = 0;
  xcb_atom_t tray_selection_ = 0, tray_opcode_ = 0, manager_ = 0, xembed_info_ = 0,
             net_wm_name_ = 0, utf8_string_ = 0, balloon_text_ = 0;
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread reader_;

  // Guards the maps below, which callers and the reader both use.
  std::mutex mu_;
  std::map<std::pair<Hwnd, std::uint32_t>, Icon> icons_;
  std::map<Hwnd, bool> ever_;  // windows that asked for an icon
  std::map<std::pair<Hwnd, int>, HotKey> hot_keys_;
  std::map<std::string, std::uint32_t> messages_;
};

}  // namespace

std::shared_ptr<NotificationArea> NewX11NotificationArea(std::string display_name,
                                                         std::shared_ptr<UserInterface> ui) {
  return std::make_shared<X11NotificationArea>(std::move(display_name), std::move(ui));
}

}  // namespace vls::platform
