// A running Session as the relay connection sees it.
#pragma once

#include "agent/internal/session/session.hpp"
#include "agent/internal/session/transport/relay_session.hpp"

namespace vls::session {

// Hands each call of the relay connection straight on to one Session: queues and events go out by
// reference, flags are read from its atomics, and frames, input and service messages reach the
// session's own methods. It holds nothing but the reference, so locking and turning input away
// stay with the session.
class SessionForRelay final : public RelaySession {
 public:
  // `session` must outlive the adapter.
  explicit SessionForRelay(Session& session) : s_(session) {}

  base::Queue<outFrame>& frames() override { return s_.frames; }
  base::Queue<OutMsg>& out() override { return s_.svc->Out(); }
  std::uint64_t desktopGeneration() const override { return s_.desktopGeneration.load(); }
  bool inputEnded() const override { return s_.inputEnded.load(); }
  const base::Event& reboot() const override { return s_.reboot; }
  const base::Queue<bool>& terminate() const override { return s_.UserEnded(); }

  bool overdue(base::Duration extra) override { return s_.flow->overdue(extra); }
  std::string frameSent(protocol::ByteView data, int level, std::string_view cursor,
                        std::int64_t probe, std::uint64_t generation) override {
    return s_.frameSent(data, level, cursor, probe, generation);
  }
  void inputFrom(const protocol::InputMessage& input, Link* link, bool direct) override {
    s_.inputFrom(input, link, direct);
  }
  void Service(const protocol::ServiceMessage& request) override { s_.Service(request); }
  // Goes to the services directly, past Session::Service and its test of inputEnded, so the caller
  // has to look at inputEnded() before handing over a chunk.
  void chunk(std::string_view id, protocol::ByteView data) override { s_.svc->Chunk(id, data); }
  void setDirect(bool direct) override { s_.setDirect(direct); }
  void endInput() override { s_.endInput(); }

 private:
  Session& s_;
};

}  // namespace vls::session
