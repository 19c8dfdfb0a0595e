// What a thread's queue holds between the event reader, the other threads and the thread's own
// loop: posted messages, the quit request, input, the work to run on the thread (messages that
// Windows sends from the system, as activation), and the update region of a window. Guarded by
// the window system's mutex.
#pragma once

#include <bitset>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/platform/ui_types.hpp"

namespace vls::platform {

// A window's invalid area, as rectangles of its client area.
class UpdateRegion {
 public:
  // Adds r clipped to the client area of width x height; an empty result adds nothing. Past a
  // few rectangles the region becomes their bounds (painting a little more is harmless).
  void Add(const WinRect& r, std::int32_t width, std::int32_t height, bool erase);
  bool Empty() const { return rects_.empty(); }
  const std::vector<WinRect>& Rects() const { return rects_; }
  WinRect Bounds() const;
  bool Erase() const { return erase_; }
  void Clear();

 private:
  std::vector<WinRect> rects_;
  bool erase_ = false;
};

enum class InputKind {
  kMouse,  // WM_SETCURSOR is sent before it, unless the mouse is captured
  kKey,    // goes to the focus, when the focus is in msg.Hwnd's window
  kOther,  // WM_MOUSELEAVE
};

struct InputEvent {
  Msg msg;
  InputKind kind = InputKind::kOther;
  std::string text;  // a key's: what TranslateMessage makes of it
  // The X server's time of a pointer event, 0 for other input.
  std::uint32_t server_time = 0;
  // A button press's X window, which holds the pointer (the server's implicit grab) until
  // the button is released; 0 for other input.
  std::uint32_t press_xid = 0;
};

struct ThreadQueue {
  std::condition_variable wake;
  std::deque<Msg> posted;
  std::optional<int> quit;  // WM_QUIT's exit code
  std::deque<InputEvent> input;
  std::deque<std::function<void()>> tasks;
  Hwnd focus{};
  // The keys down as of the last key message taken from the queue (GetKeyState's view, which
  // follows the messages the thread handles, not the keyboard of the moment).
  std::bitset<256> keys_down;
  // The text of recent key presses, by the Msg::Private TranslateMessage is given back.
  std::map<std::uint32_t, std::string> key_texts;
  // A window dragged by its caption (WM_NCLBUTTONDOWN with HTCAPTION): where the pointer was
  // taken (screen) and the window then stood. None while no drag runs.
  struct Drag {
    Hwnd hwnd{};
    WinPoint grab;
    WinPoint origin;
  };
  Drag drag;
  // The X server's time of the pointer message the thread is handling (the last one taken);
  // 0 once it takes any other message.
  std::uint32_t handled_pointer_time = 0;
  // The X window of the press the thread is handling (InputEvent::press_xid); 0 otherwise.
  std::uint32_t handled_press_xid = 0;
};

}  // namespace vls::platform
