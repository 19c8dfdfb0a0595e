// The stack's one event thread per process: a GLib main loop that libnice, the DTLS layer and
// usrsctp's timers run on, and that every handler of the stack is called from.
//
// The thread starts with the first use and lives as long as the process (its context and loop
// are never freed, so nothing it touches is ever destroyed under it).
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace vls::session::webrtc {

class EventLoop {
 public:
  static EventLoop& Get();

  GMainContext* context() const { return context_; }
  bool OnLoopThread() const;
  // Queues `fn` to run on the loop thread; never runs it before returning, even when called
  // from the loop thread itself.
  void Post(std::function<void()> fn);
  // Runs `fn` on the loop thread and returns once it has run (at once when called there).
  void Run(const std::function<void()>& fn);
  // A repeating timer on the loop thread; `tick` returns false to stop it. Returns the source
  // id (for RemoveTimer, from the loop thread).
  guint AddTimer(std::chrono::milliseconds every, std::function<bool()> tick);
  void RemoveTimer(guint id);
  // From the loop thread, while the viewer answers every packet the device sends (a bulk
  // transfer acknowledged packet by packet): the loop waits kLinger before it looks for events
  // again, so that the answers that came meanwhile are read, and the packets they release are
  // sent, in one go rather than one wake-up of this thread (and of the viewer's) each. Where the
  // wait cannot be that short (Windows' sleeps are of the system's timer tick) it does nothing.
  void Linger();

  static constexpr std::chrono::microseconds kLinger{1000};

 private:
  EventLoop();
  void RunForever();
  GMainContext* context_;
  bool linger_ = false;  // loop thread only
};

}  // namespace vls::session::webrtc
