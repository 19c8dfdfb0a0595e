// The client WebSocket of the network path (Beast's, over a netpath connection), with blocking
// operations that take a context: the gateway connection's socket and the fallback tunnel are
// both made of it.
//
// - Handshake offers one sub-protocol and returns the one the server chose.
// - Read gives whole messages up to the read limit; a close from the peer fails it with
//   ErrPeerClosed, and PeerClose then gives the peer's code and reason.
// - WriteBinary, WriteText, WriteBinaryInFragments, Ping and Close are the writes: all of them
//   (pings and closes too) are made under one lock, so frames of two writes never interleave;
//   only a ping may go between the frames of a message written in fragments.
// - Abort ends the connection at once. Every way the socket ends (Abort, a failed handshake,
//   the end of a close, a context that ends a close) closes the stream under it; no TLS
//   close_notify is waited for.
// - One error mapping for every operation: the context's error when its end stopped the
//   operation, ErrEOF at the end of the stream, else "websocket: <reason>".
//
// WebSocket is a cheap handle: copies share the socket, which lives until the last copy and
// every pending operation are gone. The blocking calls may be made from any thread except the
// network I/O thread: Read by one caller at a time; the writes from any number of threads at
// once; Abort and PeerClose from any thread, at any time.
//
// AsByteStream is the other face, for a socket that carries a byte stream (the tunnel): once
// taken, that view is the socket's only user.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/internal/netpath/stream.hpp"
#include "base/context.hpp"
#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::netpath {

// The read that got the peer's close frame ("websocket: close received"); see PeerClose.
extern const base::Error ErrPeerClosed;

// An upgrade the server answered with another status than 101: the status (0 when the answer
// had none) and "websocket: <reason>".
class DeclinedUpgradeError final : public base::ErrorValue {
 public:
  DeclinedUpgradeError(int status, std::string text) : status_(status), text_(std::move(text)) {}
  std::string text() const override { return text_; }
  int status() const { return status_; }

 private:
  int status_;
  std::string text_;
};

class WebSocket {
 public:
  struct Message {
    bool binary = true;
    std::string data;
  };
  struct CloseReason {
    uint16_t code = 0;
    std::string reason;
  };

  // A socket over `conn`, not yet upgraded, refusing messages over `read_limit` bytes.
  WebSocket(Conn conn, size_t read_limit);

  // Request headers added to the upgrade (an "Authorization" header), in order.
  using Headers = std::vector<std::pair<std::string, std::string>>;

  // The upgrade: a GET of `target` ("/" when empty) with the Host header `host`, offering
  // `subprotocol` (none when it is empty), with `headers` added. Returns the sub-protocol the
  // server chose ("" when it chose none). On a failure the socket is closed and the error is
  // the context's when it ended, a DeclinedUpgradeError when the server answered something else
  // than the upgrade, else the stream's.
  base::Result<std::string> Handshake(const base::Context& ctx, std::string_view host,
                                      std::string_view target, std::string_view subprotocol,
                                      const Headers& headers = {});

  // The next message. A close from the peer gives ErrPeerClosed; a message over the read limit
  // and I/O failures give their errors, after which the socket is unusable. The end of `ctx`
  // ends only the wait (its error is returned): the read of the stream goes on, so that a close
  // can still be sent and answered, and the next call takes its outcome.
  base::Result<Message> Read(const base::Context& ctx);
  // Writes `data` as one binary (text) message. The end of `ctx` cancels the stream's pending
  // operations.
  base::Error WriteBinary(const base::Context& ctx, std::string_view data);
  base::Error WriteText(const base::Context& ctx, std::string_view data);
  // Writes `data` as one binary message sent as frames of at most `fragment` bytes. Other
  // messages wait for the whole of it, but a Ping goes between two of its frames: a long
  // message on a slow path does not hold the keepalive back.
  base::Error WriteBinaryInFragments(const base::Context& ctx, std::string_view data,
                                     size_t fragment);
  // Sends a ping and waits for a pong, which a running Read observes.
  base::Error Ping(const base::Context& ctx);
  // Sends a close frame with `code` and `reason` and waits for the peer's; the wait is bounded
  // by `ctx`, whose end closes the stream.
  base::Error Close(const base::Context& ctx, uint16_t code, std::string_view reason);
  // Closes the stream at once, without a close handshake; pending calls fail. Idempotent.
  void Abort() const;

  // The code and reason of the peer's close frame, once a read got it (code 0 before).
  CloseReason PeerClose() const;

  // The socket as a byte stream: reads give the payloads of the messages in order (empty ones
  // carry nothing and are skipped), the peer's close reads as the end of the stream (eof);
  // writes send binary messages. Its users serialise their writes, as a TLS layer above does.
  std::shared_ptr<AsyncStream> AsByteStream() const;

  struct State;  // the socket's state, shared with its pending operations (websocket.cpp)

 private:
  base::Error Write(const base::Context& ctx, std::string_view data, bool binary);

  std::shared_ptr<State> s_;
};

}  // namespace vls::netpath
