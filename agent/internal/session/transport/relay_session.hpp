// What the relay connection uses of a running session: its outgoing queues, its input and
// service entry points, the signals that end it, and the path switch of a direct link.
//
// The session owns everything here; the relay only takes from the queues and calls the
// operations, from several of its tasks at once (each operation is safe for that). The relay
// never closes a queue of the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "agent/internal/session/services/services.hpp"
#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/out_frame.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"
#include "shared/protocol/service_message.hpp"
#include "shared/protocol/stream_bytes.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

class RelaySession {
 public:
  virtual ~RelaySession() = default;

  // Frames to send, one place; never closed by the session.
  virtual base::Queue<outFrame>& frames() = 0;
  // Messages of the session's services for the viewer; never closed by the session.
  virtual base::Queue<OutMsg>& out() = 0;
  // The current desktop generation: a frame stamped with another one is stale.
  virtual std::uint64_t desktopGeneration() const = 0;
  // Input has ended (endInput was called): uploads stop taking chunks.
  virtual bool inputEnded() const = 0;
  // Closed once when the technician asked for a reboot.
  virtual const base::Event& reboot() const = 0;
  // Holds a token while the user's press of the banner's stop button is pending.
  virtual const base::Queue<bool>& terminate() const = 0;

  // The flow controller's verdict on the frames in flight: the oldest has waited longer than
  // `extra` beyond what the path's round trip and bandwidth explain.
  virtual bool overdue(base::Duration extra) = 0;
  // Records a frame as in flight and returns the text of its mark.
  virtual std::string frameSent(protocol::ByteView data, int level, std::string_view cursor,
                                std::int64_t probe, std::uint64_t generation) = 0;
  // Applies one technician input; `link` is the session's direct path (or null), `direct`
  // whether the input came over it.
  virtual void inputFrom(const protocol::InputMessage& input, Link* link, bool direct) = 0;
  // Serves one service request of the viewer.
  virtual void Service(const protocol::ServiceMessage& request) = 0;
  // Appends one received file chunk to its upload.
  virtual void chunk(std::string_view id, protocol::ByteView data) = 0;
  // Frames now go over the direct path (true) or the relay (false): forces a key frame and
  // resets flow control.
  virtual void setDirect(bool direct) = 0;
  // Stops accepting input and releases every key and button the technician holds.
  virtual void endInput() = 0;
};

}  // namespace vls::session
