#include "agent/internal/session/transport/webrtc/stack/event_loop.hpp"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "agent/internal/session/transport/webrtc/stack/datagram_batch.hpp"

namespace vls::session::webrtc {
namespace {

gboolean RunOnce(gpointer data) {
  (*static_cast<std::function<void()>*>(data))();
  return G_SOURCE_REMOVE;
}
void DeleteFunction(gpointer data) { delete static_cast<std::function<void()>*>(data); }

gboolean RunTick(gpointer data) {
  return (*static_cast<std::function<bool()>*>(data))() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}
void DeleteTick(gpointer data) { delete static_cast<std::function<bool()>*>(data); }

}  // namespace

EventLoop& EventLoop::Get() {
  // Never destroyed: the thread may still run while static objects are torn down at exit.
  static EventLoop* loop = new EventLoop();
  return *loop;
}

EventLoop::EventLoop() : context_(g_main_context_new()) {
  std::mutex mu;
  std::condition_variable cv;
  bool owned = false;
  std::thread([this, &mu, &cv, &owned] {
    g_main_context_push_thread_default(context_);
    g_main_context_acquire(context_);
    {
      // Notified under the lock: once the constructor sees `owned` it returns and `cv`, on its
      // stack, is gone, so this thread must be done with it before the lock is given back.
      std::lock_guard lock(mu);
      owned = true;
      cv.notify_one();
    }
    RunForever();
  }).detach();
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return owned; });
}

void EventLoop::RunForever() {
  for (;;) {
    {
      // What this iteration's handlers sent leaves together when it ends, before the next wait.
      DatagramBatch batch;
      g_main_context_iteration(context_, TRUE);
    }
    if (linger_) {
      linger_ = false;
      std::this_thread::sleep_for(kLinger);
    }
  }
}

void EventLoop::Linger() {
#ifndef _WIN32
  linger_ = true;
#endif
}

bool EventLoop::OnLoopThread() const { return g_main_context_is_owner(context_); }

void EventLoop::Post(std::function<void()> fn) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunOnce, new std::function<void()>(std::move(fn)), DeleteFunction);
  g_source_attach(source, context_);
  g_source_unref(source);
}

void EventLoop::Run(const std::function<void()>& fn) {
  if (OnLoopThread()) {
    fn();
    return;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  Post([&] {
    fn();
    std::lock_guard lock(mu);
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mu);
  cv.wait(lock, [&] { return done; });
}

guint EventLoop::AddTimer(std::chrono::milliseconds every, std::function<bool()> tick) {
  GSource* source = g_timeout_source_new(static_cast<guint>(every.count()));
  g_source_set_callback(source, RunTick, new std::function<bool()>(std::move(tick)), DeleteTick);
  guint id = g_source_attach(source, context_);
  g_source_unref(source);
  return id;
}

void EventLoop::RemoveTimer(guint id) {
  if (GSource* source = g_main_context_find_source_by_id(context_, id)) g_source_destroy(source);
}

}  // namespace vls::session::webrtc
