// The control connection of one assistance run, once opened: its reader and its one writer.
//
// The reader reads messages until a read fails. It answers each "ping" itself, at once, with
// a "ping" written through the connection's writer, so that pings keep their answers while the
// run waits for the person's consent (which may take 300 s); it queues only what the run acts
// on ("offer" and "close", in their order) in a queue of 4 places, waiting while it is full;
// binary, undecodable and other messages are dropped. When a read fails it leaves the error in
// a queue of one place and ends.
//
// Threads: `write` from any thread (each message whole, one at a time: the WebSocket
// serialises its writes); the queues are read by the run. The destructor closes the connection
// at once (no closing handshake) and joins the reader.
#pragma once

#include "agent/internal/netpath/websocket.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "shared/protocol/bodies.hpp"

namespace vls::assist {

inline constexpr std::size_t kControlReadLimit = 16384;
inline constexpr std::size_t kControlQueue = 4;
inline constexpr base::Duration kControlWriteTimeout = std::chrono::seconds(10);

class controlLink {
 public:
  // Starts the reader on `ws` (open), bounded by `ctx`; `clock` times the writes and must
  // outlive the link.
  controlLink(const base::Context& ctx, netpath::WebSocket ws, const base::Clock& clock);
  controlLink(const controlLink&) = delete;
  controlLink& operator=(const controlLink&) = delete;
  ~controlLink();

  // Writes `message` as one text message under 10 s; a failure is ignored (the server's own
  // time limits then apply).
  void write(const base::Context& ctx, const protocol::AssistedMessage& message);

  base::Queue<protocol::AssistedMessage>& messages() { return messages_; }
  base::Queue<base::Error>& errors() { return errors_; }

 private:
  void read(const base::Context& ctx);

  netpath::WebSocket ws_;
  const base::Clock& clock_;
  base::Queue<protocol::AssistedMessage> messages_{kControlQueue};
  base::Queue<base::Error> errors_{1};
  base::TaskGroup tasks_;  // last: its tasks use everything above
};

}  // namespace vls::assist
