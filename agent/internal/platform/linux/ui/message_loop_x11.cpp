// The queues: what GetMessage and PeekMessage take in Windows' order (work sent by the system,
// posted messages, WM_QUIT, input, WM_PAINT, WM_TIMER), posts and sends, and the timers on the
// injected clock.
#include <algorithm>

#include "agent/internal/platform/linux/ui/window_system_x11.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// USER_TIMER_MINIMUM: shorter periods are raised to it.
constexpr std::uint32_t kTimerMinimumMs = 10;
// TranslateMessage is given the message GetMessage returned just before: a few texts suffice.
constexpr size_t kKeptKeyTexts = 64;

}  // namespace

// Returns -1 for a filter that names no window, 0 for WM_QUIT and 1 for other messages, so a loop
// has to test for a result above zero: -1 counts as true.
int WindowSystemX11::GetMessage(Msg& msg, Hwnd filter) {
  if (IsSet(filter) && !IsWindow(filter)) return -1;
  NextMessage(msg, filter, /*remove=*/true, /*wait=*/true);
  return msg.Message == kWmQuit ? 0 : 1;
}

bool WindowSystemX11::PeekMessage(Msg& msg, Hwnd filter, bool remove) {
  return NextMessage(msg, filter, remove, /*wait=*/false);
}

// Each pass picks one thing under mu_, in a fixed order, and releases the lock before calling
// anything back. Tasks, control timers and caption drags are used up here and the search starts
// over, so the caller sees only messages. Tasks and control timers run even for a peek with remove
// false.
bool WindowSystemX11::NextMessage(Msg& msg, Hwnd filter, bool remove, bool wait) {
  const pid_t self = CurrentThread();
  for (;;) {
    std::function<void()> run;
    Hwnd set_cursor{};
    bool dragging = false;
    {
      std::unique_lock lock(mu_);
      ThreadQueue& q = QueueOf(self);
      // Taking the next message ends the handling of the last one, so its pointer time and press
      // window are forgotten; they are set again below if input is taken. A peek without removal
      // leaves them alone.
      if (remove) {
        q.handled_pointer_time = 0;
        q.handled_press_xid = 0;
      }
      // With a filter set, a message that has no window does not match and stays queued.
      auto matches = [&](Hwnd h) {
        return !IsSet(filter) || (IsSet(h) && IsInTreeLocked(filter, h));
      };
      // Moved out and run once the lock is gone: mu_ is not recursive, and a task may call methods
      // that take it.
      if (!q.tasks.empty()) {
        run = std::move(q.tasks.front());
        q.tasks.pop_front();
      } else if (auto posted = std::find_if(q.posted.begin(), q.posted.end(),
                                            [&](const Msg& m) { return matches(m.Hwnd); });
                 posted != q.posted.end()) {
        msg = *posted;
        if (remove) q.posted.erase(posted);
        return true;
      } else if (q.quit) {
        // The quit request ignores the filter and is kept apart from the posted messages, so those
        // posted after PostQuitMessage still come first.
        msg = Msg{};
        msg.Message = kWmQuit;
        msg.WParam = static_cast<WParam>(*q.quit);
        Stamp(msg);
        if (remove) q.quit.reset();
        return true;
      } else if (InputEvent taken; TakeInput(q, filter, remove, msg, &taken)) {
        if (remove) {
          q.handled_pointer_time = taken.server_time;
          q.handled_press_xid = taken.press_xid;
        }
        if (remove && taken.kind == InputKind::kMouse && IsSet(q.drag.hwnd)) {
          dragging = true;
        } else if (!remove || taken.kind != InputKind::kMouse || IsSet(capture_) ||
                   msg.Message == kWmMouseWheel) {
          return true;
        } else {
          // A mouse message taken without capture needs WM_SETCURSOR first, which has to be sent
          // with mu_ released.
          set_cursor = msg.Hwnd;
        }
      } else {
        // WM_PAINT is made from the update region, not queued. Taking it leaves the region as it
        // is, so it comes back on later calls, ahead of the timers, until BeginPaint clears the
        // region. A hidden window keeps its region but gets no message.
        for (auto& [hwnd, w] : windows_) {
          if (w.thread == self && !w.update.Empty() && VisibleLocked(w) && matches(hwnd)) {
            msg = Msg{hwnd, kWmPaint};
            Stamp(msg);
            return true;
          }
        }
        // Among pending timers the one that fired first wins: of orders 7 and 4, 4 is served.
        // Control timers pass whatever the filter, since they run a function and produce no
        // message.
        TimerRecord* due = nullptr;
        for (auto& [key, t] : timers_) {
          if (t.thread == self && t.pending && (t.control_fire || matches(t.hwnd)) &&
              (!due || t.pending_order < due->pending_order)) {
            due = &t;
          }
        }
        if (due && due->control_fire) {
          due->pending = false;
          // Copied, not moved: the timer repeats and needs its function again, and the copy
          // outlives the record if the function stops its own timer.
          run = due->control_fire;
        } else if (due) {
          msg = Msg{due->hwnd, kWmTimer, due->id, 0};
          Stamp(msg);
          if (remove) due->pending = false;
          return true;
        } else if (!wait) {
          return false;
        } else {
          // Any wake-up, even a spurious one, repeats the whole selection, so the wait needs no
          // predicate.
          q.wake.wait(lock);
          continue;
        }
      }
    }
    if (dragging) {
      ContinueDrag(msg);
      continue;
    }
    if (IsSet(set_cursor)) {
      // Kept because msg may become a non-client message below, while WM_SETCURSOR still reports
      // the client one.
      const std::uint32_t mouse_message = msg.Message;
      // Only a left press is hit-tested; moves, releases and other buttons report the client area.
      std::uint16_t hit = kHtClient;
      if (mouse_message == kWmLButtonDown || mouse_message == kWmLButtonDblClk) {
        hit = HitTest(msg);
        if (hit == kHtCaption) {
          msg.Message = mouse_message == kWmLButtonDown ? kWmNcLButtonDown : kWmNcLButtonDblClk;
          msg.WParam = kHtCaption;
          msg.LParam =
              MakeLParam(static_cast<std::uint16_t>(msg.PtX), static_cast<std::uint16_t>(msg.PtY));
        }
      }
      // Sent as Windows sends it, while the mouse message is taken.
      CallProc(set_cursor, kWmSetCursor, AsWParam(set_cursor), MakeLParam(hit, mouse_message));
      return true;
    }
    // Reached only with a task or a control timer, since a drag or a cursor message has already
    // left this pass.
    run();
  }
}

// Scans from the oldest event and gives the first one that passes the filter. Events whose window
// is gone are dropped on the way, even by a peek; filtered ones keep their place. The caller holds
// mu_.
bool WindowSystemX11::TakeInput(ThreadQueue& q, Hwnd filter, bool remove, Msg& msg,
                                InputEvent* taken) {
  for (auto it = q.input.begin(); it != q.input.end();) {
    Hwnd target = it->msg.Hwnd;
    const bool to_focus = it->kind == InputKind::kKey || it->msg.Message == kWmMouseWheel;
    // Keys and the wheel follow the focus only inside the same top-level window. This is decided
    // when the event is taken, so a focus change made by an earlier message redirects input
    // already queued.
    if (to_focus && IsSet(q.focus) && TopLevelLocked(q.focus) == TopLevelLocked(target)) {
      target = q.focus;
    }
    if (!Find(target)) {
      it = q.input.erase(it);
      continue;
    }
    if (IsSet(filter) && !IsInTreeLocked(filter, target)) {
      ++it;
      continue;
    }
    msg = it->msg;
    msg.Hwnd = target;
    *taken = *it;
    if (remove) {
      // Key state moves only when the message is removed, so a peek does not change it. Codes of
      // 256 and above have no bit and are skipped.
      if (it->kind == InputKind::kKey && msg.WParam < q.keys_down.size()) {
        q.keys_down[msg.WParam] = msg.Message == kWmKeyDown || msg.Message == kWmSysKeyDown;
      }
      if (!it->text.empty()) {
        // Past 64 texts the entry with the lowest Private is dropped, which bounds the map when
        // key presses are never translated.
        q.key_texts[msg.Private] = it->text;
        if (q.key_texts.size() > kKeptKeyTexts) q.key_texts.erase(q.key_texts.begin());
      }
      q.input.erase(it);
    }
    return true;
  }
  return false;
}

// Posts one character message per UTF-16 unit, so a character beyond U+FFFF gives two. The text is
// removed when found, so translating the same message again returns false. The characters go
// behind what is already posted but ahead of further input, as NextMessage serves posted messages
// first.
bool WindowSystemX11::TranslateMessage(const Msg& msg) {
  if (msg.Message != kWmKeyDown && msg.Message != kWmSysKeyDown) return false;
  std::string text;
  {
    std::lock_guard lock(mu_);
    ThreadQueue& q = QueueOf(CurrentThread());
    auto it = q.key_texts.find(msg.Private);
    if (msg.Private == 0 || it == q.key_texts.end()) return false;
    text = std::move(it->second);
    q.key_texts.erase(it);
  }
  // Delete types DEL on X; Windows types nothing for it.
  std::erase(text, '\x7f');
  if (text.empty()) return false;
  const std::uint32_t char_message = msg.Message == kWmKeyDown ? kWmChar : kWmSysChar;
  std::lock_guard lock(mu_);
  ThreadQueue& q = QueueOf(CurrentThread());
  for (char16_t unit : base::EncodeUTF16(text)) {
    Msg m{msg.Hwnd, char_message, unit, msg.LParam};
    // Time and position come from the key press instead of a fresh stamp.
    m.Time = msg.Time;
    m.PtX = msg.PtX;
    m.PtY = msg.PtY;
    q.posted.push_back(m);
  }
  return true;
}

LResult WindowSystemX11::DispatchMessage(const Msg& msg) {
  if (!IsSet(msg.Hwnd) || !OnOwnThread(msg.Hwnd)) return 0;
  return CallProc(msg.Hwnd, msg.Message, msg.WParam, msg.LParam);
}

base::Error WindowSystemX11::PostMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  // Refused before the target is looked up: a post returns before the message is handled, when the
  // caller's pointer may no longer be valid.
  if (IsPointerCarryingMessage(message)) return FromCode(kErrorMessageSyncOnly);
  const auto value = static_cast<std::uintptr_t>(hwnd);
  if (value & kForeignWindowTag) {
    return PostToForeign(static_cast<xcb_window_t>(value & ~kForeignWindowTag), message, w, l);
  }
  std::lock_guard lock(mu_);
  // Without a window the message goes to the calling thread's own queue.
  pid_t thread = CurrentThread();
  if (IsSet(hwnd)) {
    const WindowRecord* rec = Find(hwnd);
    if (!rec) return FromCode(kErrorInvalidWindowHandle);
    thread = rec->thread;
  }
  Msg m{hwnd, message, w, l};
  Stamp(m);
  ThreadQueue& q = QueueOf(thread);
  q.posted.push_back(m);
  q.wake.notify_all();
  return {};
}

// Runs the procedure directly, past the queue. A window of another thread gets no call and the
// result is 0.
LResult WindowSystemX11::SendMessage(Hwnd hwnd, std::uint32_t message, WParam w, LParam l) {
  if (!OnOwnThread(hwnd)) return 0;
  return CallProc(hwnd, message, w, l);
}

void WindowSystemX11::PostQuitMessage(int exit_code) {
  std::lock_guard lock(mu_);
  ThreadQueue& q = QueueOf(CurrentThread());
  // A single slot: a second request before WM_QUIT is taken replaces the exit code.
  q.quit = exit_code;
  q.wake.notify_all();
}

// Setting a known window and id again reuses the record: a WM_TIMER not yet taken is withdrawn,
// and the raised generation makes a late firing of the old period return without effect. The old
// clock timer is stopped after mu_ is released, because stopping may wait for FireTimer, which
// takes mu_.
base::Result<std::uintptr_t> WindowSystemX11::SetTimer(Hwnd hwnd, std::uintptr_t id,
                                                       std::uint32_t ms) {
  std::vector<base::StopFunc> stopped;
  std::uint64_t key = 0;
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(hwnd);
    if (!w) return base::Fail(FromCode(kErrorInvalidWindowHandle));
    auto same = std::find_if(timers_.begin(), timers_.end(), [&](const auto& entry) {
      return entry.second.hwnd == hwnd && entry.second.id == id && !entry.second.control_fire;
    });
    if (same == timers_.end()) {
      key = next_timer_++;
      TimerRecord& t = timers_[key];
      t.hwnd = hwnd;
      t.id = id;
      t.thread = w->thread;
    } else {
      key = same->first;
      stopped.push_back(std::move(same->second.stop));
      same->second.pending = false;
    }
    TimerRecord& t = timers_[key];
    t.ms = std::max(ms, kTimerMinimumMs);
    generation = ++t.generation;
  }
  for (const base::StopFunc& stop : stopped) stop();
  ArmTimer(key, generation);
  return id;
}

// The pending flag lives in the record, so erasing it also withdraws a WM_TIMER not yet taken.
bool WindowSystemX11::KillTimer(Hwnd hwnd, std::uintptr_t id) {
  base::StopFunc stop;
  {
    std::lock_guard lock(mu_);
    auto it = std::find_if(timers_.begin(), timers_.end(), [&](const auto& entry) {
      return entry.second.hwnd == hwnd && entry.second.id == id && !entry.second.control_fire;
    });
    if (it == timers_.end()) return false;
    stop = std::move(it->second.stop);
    timers_.erase(it);
  }
  stop();
  return true;
}

// The function runs from NextMessage on the window's thread, not on the clock's. The result is the
// key for StopControlTimer, or 0 for an unknown window or an empty function.
std::uint64_t WindowSystemX11::StartControlTimer(Hwnd hwnd, std::uint32_t ms,
                                                 std::function<void()> fire) {
  std::uint64_t key = 0;
  {
    std::lock_guard lock(mu_);
    const WindowRecord* w = Find(hwnd);
    if (!w || !fire) return 0;
    key = next_timer_++;
    TimerRecord& t = timers_[key];
    t.hwnd = hwnd;
    t.id = key;
    t.control_fire = std::move(fire);
    t.thread = w->thread;
    t.ms = std::max(ms, kTimerMinimumMs);
    t.generation = 1;
  }
  ArmTimer(key, 1);
  return key;
}

void WindowSystemX11::StopControlTimer(std::uint64_t id) {
  base::StopFunc stop;
  std::function<void()> fire;  // released outside the lock: it may own anything
  {
    std::lock_guard lock(mu_);
    auto it = timers_.find(id);
    // The key of a timer made by SetTimer is ignored here.
    if (it == timers_.end() || !it->second.control_fire) return;
    stop = std::move(it->second.stop);
    fire = std::move(it->second.control_fire);
    timers_.erase(it);
  }
  stop();
}

// Takes both kinds of timer. Their functions are moved into a vector so that they are destroyed
// after the lock is released.
void WindowSystemX11::StopTimersOf(Hwnd hwnd) {
  std::vector<base::StopFunc> stops;
  std::vector<std::function<void()>> fires;
  {
    std::lock_guard lock(mu_);
    for (auto it = timers_.begin(); it != timers_.end();) {
      if (it->second.hwnd != hwnd) {
        ++it;
        continue;
      }
      stops.push_back(std::move(it->second.stop));
      fires.push_back(std::move(it->second.control_fire));
      it = timers_.erase(it);
    }
  }
  for (const base::StopFunc& stop : stops) stop();
}

// Arms the next period of the timer, unless it was set again or killed since `generation`. Its
// StopFunc is kept, and the previous one released, outside the lock: releasing one may wait for
// the thread that fired it.
void WindowSystemX11::ArmTimer(std::uint64_t key, std::uint64_t generation) {
  std::uint32_t ms = 0;
  {
    std::lock_guard lock(mu_);
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.generation != generation) return;
    ms = it->second.ms;
  }
  base::StopFunc next = clock_.AfterFunc(std::chrono::milliseconds(ms),
                                         [this, key, generation] { FireTimer(key, generation); });
  base::StopFunc released;
  {
    std::lock_guard lock(mu_);
    // Looked up again because the timer may have been killed or set anew while mu_ was free for
    // the call to the clock.
    auto it = timers_.find(key);
    if (it != timers_.end() && it->second.generation == generation) {
      released = std::exchange(it->second.stop, std::move(next));
    } else {
      released = std::move(next);
      released();
    }
  }
}

void WindowSystemX11::FireTimer(std::uint64_t key, std::uint64_t generation) {
  {
    std::lock_guard lock(mu_);
    auto it = timers_.find(key);
    if (it == timers_.end() || it->second.generation != generation) return;
    TimerRecord& t = it->second;
    // A timer still pending keeps its place in the order, so several periods missed by a slow loop
    // give one WM_TIMER.
    if (!t.pending) {
      t.pending = true;
      t.pending_order = next_pending_order_++;
    }
    WakeLocked(t.thread);
  }
  ArmTimer(key, generation);
}

}  // namespace vls::platform
