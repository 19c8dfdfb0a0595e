// The running part of a relay connection: its shared state and its tasks, once the stream is
// open and authenticated (relay.cpp opens it, starts the tasks, waits for the end and runs the
// finaliser).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/relay_input_rate.hpp"
#include "agent/internal/session/transport/relay_session.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

class relayRun {
 public:
  relayRun(const base::Context& ctx, std::shared_ptr<RelaySocket> socket, RelaySession& session,
           Link* link, const base::Clock& clock);
  // Cancels the relay context, closes the connection at once and joins every task.
  ~relayRun();
  relayRun(const relayRun&) = delete;
  relayRun& operator=(const relayRun&) = delete;

  // Starts the tasks in their order: frames writer, service writer, reader, with a link the
  // watchdog and the link pump, last the keepalive.
  void start();
  // Waits for the first end cause and returns its reason; USER_TERMINATED wins over any other
  // cause present at that moment.
  std::string awaitEnd();
  // Sets the stopped flag; for USER_TERMINATED ends input and writes the end notice (1 s,
  // attempted even after the caller's context ended).
  void finalise(std::string_view reason);

 private:
  void framesWriter(const base::Context& ctx);
  void serviceWriter(const base::Context& ctx);
  void reader(const base::Context& ctx);
  void watchdog(const base::Context& ctx);
  void linkPump(const base::Context& ctx);
  void keepalive(const base::Context& ctx);

  // One whole message, refused once stopped; 60 s for binary, 10 s for text.
  bool sendBinary(protocol::ByteView data);
  bool sendText(std::string_view data);
  // An input that did not parse is dropped, as is one over the rate.
  void inputStep(const base::Result<protocol::InputMessage>& input, bool viaLink);
  void handleText(std::string_view text);
  // Takes frames back from a direct link that fell behind: the session hears of it at once.
  void demote();
  void end(std::string_view reason);

  const base::Context caller_;
  std::shared_ptr<RelaySocket> socket_;
  RelaySession& session_;
  Link* link_;
  const base::Clock& clock_;
  std::atomic<bool> stopped_{false};
  std::atomic<bool> demoted_{false};
  base::Queue<std::string> ends_{8};
  inputRate rate_;
  // Last: its context is the relay context, and it joins the tasks before the rest goes.
  base::TaskGroup tasks_;
};

}  // namespace vls::session
