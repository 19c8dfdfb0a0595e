// A gateway WebSocket played by the test: the test queues what the gateway sends (envelopes,
// text frames, a close, a failure), chooses how it answers (pongs, heartbeat acknowledgements,
// stalled or failing writes) and reads back what the agent wrote, pinged and closed.
// Header-only; tests only.
//
// Threads: the GatewaySocket methods are called by the connection's tasks, the test methods by
// the test's thread, all at once. Every Wait* method is bounded by real time (a safety net: a
// broken test fails instead of hanging) and returns false when its condition did not come.
//
// Synchronising with a connection on a FakeClock: every context the agent gives to writeBinary,
// ping or close carries a deadline on the clock, which counts among the clock's pending timers
// until the call's context ends. WaitSettled waits until each of those contexts has ended and
// its deadline slot has been given back, so that FakeClock::WaitForTimers then counts only the
// connection's own timers.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/core/gateway/close_error.hpp"
#include "agent/internal/core/gateway/gateway_socket.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core::testing {

class ScriptedSocket final : public GatewaySocket {
 public:
  using Body = agentv1::Envelope::BodyCase;
  static constexpr std::chrono::seconds kWaitLimit{5};

  enum class Pongs {
    kAnswered,  // every ping gets its pong at once
    kNever,     // no pong comes: the ping waits for the end of its context
    kHeld,      // each ping waits until ReleasePong (or the end of its context)
  };

  // --- What the gateway sends, read in the order queued ----------------------------------------

  void Push(const agentv1::Envelope& envelope) {
    base::Result<std::string> bytes = agentv1::Encode(envelope);
    if (bytes) PushBinary(*bytes);
  }
  void PushBinary(std::string bytes) { Queue(Item{Message{true, std::move(bytes)}, {}, {}}); }
  void PushText(std::string text) { Queue(Item{Message{false, std::move(text)}, {}, {}}); }
  // A close from the gateway: this read and every later one fail with its CloseError.
  void PushClose(uint16_t code, std::string reason) {
    Queue(Item{{}, NewCloseError(code, std::move(reason)), true});
  }
  // An I/O failure of the link: this read and every later one fail with `err`.
  void PushFailure(base::Error err) { Queue(Item{{}, std::move(err), true}); }

  // --- How the gateway answers ------------------------------------------------------------------

  void SetPongs(Pongs mode) {
    std::lock_guard lock(s_->mu);
    s_->pongs = mode;
  }
  void ReleasePong() { s_->pong.Raise(); }
  // Each Heartbeat written is answered by a HeartbeatAck of the same seq.
  void AckHeartbeats(bool on) {
    std::lock_guard lock(s_->mu);
    s_->ack_heartbeats = on;
  }
  // Writes wait for the end of their context instead of completing.
  void StallWrites(bool on) {
    std::lock_guard lock(s_->mu);
    s_->stall_writes = on;
  }
  // Writes fail with `err` (no error: they succeed again).
  void FailWrites(base::Error err) {
    std::lock_guard lock(s_->mu);
    s_->write_error = std::move(err);
  }

  // --- What the agent did -----------------------------------------------------------------------

  // Every message written, decoded (an undecodable one is an empty envelope and a test failure
  // of its own, see Undecodable).
  std::vector<agentv1::Envelope> Written() const {
    std::lock_guard lock(s_->mu);
    return s_->written;
  }
  std::vector<agentv1::Envelope> Written(Body body) const {
    std::vector<agentv1::Envelope> out;
    for (agentv1::Envelope& e : Written()) {
      if (e.body_case() == body) out.push_back(std::move(e));
    }
    return out;
  }
  size_t Count(Body body) const { return Written(body).size(); }
  size_t Undecodable() const {
    std::lock_guard lock(s_->mu);
    return s_->undecodable;
  }
  size_t Pings() const {
    std::lock_guard lock(s_->mu);
    return s_->pings;
  }
  std::vector<std::pair<uint16_t, std::string>> Closes() const {
    std::lock_guard lock(s_->mu);
    return s_->closes;
  }
  bool Aborted() const { return s_->aborted.IsClosed(); }

  // --- Synchronisation --------------------------------------------------------------------------

  bool WaitUntil(const std::function<bool()>& condition) const {
    std::unique_lock lock(s_->mu);
    return s_->changed.wait_for(lock, kWaitLimit, [&] {
      lock.unlock();
      bool met = condition();
      lock.lock();
      return met;
    });
  }
  bool WaitWritten(Body body, size_t n) const {
    return WaitUntil([&] { return Count(body) >= n; });
  }
  bool WaitPings(size_t n) const {
    return WaitUntil([&] { return Pings() >= n; });
  }
  // Every call given a context with a deadline has seen that context end.
  bool WaitSettled() const {
    std::unique_lock lock(s_->mu);
    return s_->changed.wait_for(lock, kWaitLimit, [&] { return s_->settled == s_->bounded; });
  }
  // Nothing is queued and the read task waits in read: everything queued has been dispatched.
  bool WaitReaderIdle() const {
    std::unique_lock lock(s_->mu);
    return s_->changed.wait_for(lock, kWaitLimit,
                                [&] { return s_->incoming.empty() && s_->readers_waiting > 0; });
  }

  // --- GatewaySocket ----------------------------------------------------------------------------

  base::Result<Message> read(const base::Context& ctx) override {
    std::unique_lock lock(s_->mu);
    for (;;) {
      if (s_->broken) return base::Fail(s_->broken);
      if (!s_->incoming.empty()) {
        Item item = std::move(s_->incoming.front());
        s_->incoming.pop_front();
        if (item.sticky) s_->broken = item.err;
        s_->changed.notify_all();
        if (item.err) return base::Fail(item.err);
        return item.message;
      }
      if (s_->aborted.IsClosed()) return base::Fail(base::New("websocket: connexion coupée"));
      ++s_->readers_waiting;
      s_->changed.notify_all();
      lock.unlock();
      base::Result<int> woke = base::Select(ctx, {&s_->arrived, &s_->aborted});
      s_->arrived.TryTake();
      lock.lock();
      --s_->readers_waiting;
      s_->changed.notify_all();
      if (!woke) return base::Fail(woke.error());
    }
  }

  base::Error writeBinary(const base::Context& ctx, std::string_view data) override {
    Track(ctx);
    bool stall;
    {
      std::lock_guard lock(s_->mu);
      if (s_->write_error) return s_->write_error;
      stall = s_->stall_writes;
    }
    if (stall) return WaitForEnd(ctx);
    std::lock_guard lock(s_->mu);
    if (s_->aborted.IsClosed() || s_->closed_by_agent) {
      return base::New("websocket: écriture après fermeture");
    }
    agentv1::Envelope envelope;
    if (agentv1::Decode(data, envelope)) ++s_->undecodable;
    s_->written.push_back(envelope);
    if (s_->ack_heartbeats && envelope.has_heartbeat()) {
      agentv1::Envelope ack;
      ack.mutable_heartbeat_ack()->set_seq(envelope.heartbeat().seq());
      if (base::Result<std::string> bytes = agentv1::Encode(ack)) {
        s_->incoming.push_back(Item{Message{true, *bytes}, {}, {}});
        s_->arrived.Raise();
      }
    }
    s_->changed.notify_all();
    return {};
  }

  base::Error ping(const base::Context& ctx) override {
    Track(ctx);
    Pongs mode;
    {
      std::lock_guard lock(s_->mu);
      ++s_->pings;
      s_->changed.notify_all();
      mode = s_->pongs;
    }
    if (mode == Pongs::kAnswered) return {};
    if (mode == Pongs::kHeld) {
      base::Result<int> got = base::Select(ctx, {&s_->pong, &s_->aborted});
      if (!got) return got.error();
      if (*got == 0) {
        s_->pong.TryTake();
        return {};
      }
      return base::New("websocket: connexion coupée");
    }
    return WaitForEnd(ctx);
  }

  // The gateway answers the close at once: reads then fail with the same close.
  base::Error close(const base::Context& ctx, uint16_t code, std::string_view reason) override {
    Track(ctx);
    std::lock_guard lock(s_->mu);
    s_->closes.emplace_back(code, std::string(reason));
    s_->closed_by_agent = true;
    if (!s_->broken) s_->broken = NewCloseError(code, std::string(reason));
    s_->arrived.Raise();
    s_->changed.notify_all();
    return {};
  }

  void abort() override {
    s_->aborted.Close();
    std::lock_guard lock(s_->mu);
    s_->changed.notify_all();
  }

 private:
  struct Item {
    Message message;
    base::Error err;
    bool sticky = false;
  };
  // Shared with the hooks of the calls' contexts, which may run after the socket is gone.
  struct State {
    mutable std::mutex mu;
    mutable std::condition_variable changed;
    std::deque<Item> incoming;
    base::WakeSignal arrived;
    base::Event aborted;
    base::WakeSignal pong;
    base::Error broken;  // once set, every read fails with it
    bool closed_by_agent = false;
    int readers_waiting = 0;
    Pongs pongs = Pongs::kAnswered;
    bool ack_heartbeats = false;
    bool stall_writes = false;
    base::Error write_error;
    std::vector<agentv1::Envelope> written;
    size_t undecodable = 0;
    size_t pings = 0;
    std::vector<std::pair<uint16_t, std::string>> closes;
    size_t bounded = 0;  // calls given a context with a deadline
    size_t settled = 0;  // of those, the ones whose context has ended
  };

  void Queue(Item item) {
    std::lock_guard lock(s_->mu);
    s_->incoming.push_back(std::move(item));
    s_->arrived.Raise();
    s_->changed.notify_all();
  }

  // Counts a call whose context carries a deadline, until that context ends. The context's
  // hooks run after its deadline's slot on the clock has been given back.
  void Track(const base::Context& ctx) {
    if (!ctx.Deadline()) return;
    {
      std::lock_guard lock(s_->mu);
      ++s_->bounded;
    }
    base::AfterFunc(ctx, [s = s_] {
      std::lock_guard lock(s->mu);
      ++s->settled;
      s->changed.notify_all();
    });
  }

  base::Error WaitForEnd(const base::Context& ctx) {
    base::Result<int> got = base::Select(ctx, {&s_->aborted});
    if (!got) return got.error();
    return base::New("websocket: connexion coupée");
  }

  std::shared_ptr<State> s_ = std::make_shared<State>();
};

}  // namespace vls::core::testing
