// Stand-ins for the relay's tests: a scripted session stream, a session that records what the
// relay hands it, and a direct link the test drives. Each records into a shared journal, so a
// test can check the order of what happened across them.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/session/transport/link.hpp"
#include "agent/internal/session/transport/relay_session.hpp"
#include "agent/internal/session/transport/relay_socket.hpp"
#include "base/sync.hpp"

namespace vls::session::testing {

// What happened, in order, as short lines: "text <data>", "binary <size>", "ping",
// "endInput", "setDirect true", ...
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }
  // The lines that start with `prefix`.
  std::vector<std::string> With(std::string_view prefix) const {
    std::vector<std::string> out;
    for (std::string& line : Lines()) {
      if (line.starts_with(prefix)) out.push_back(std::move(line));
    }
    return out;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// A session stream whose reads the test feeds and whose writes it records. A write or a ping
// may be made to fail, or to hang until its context ends (journaled "hang <what>" as it starts).
class ScriptedRelaySocket final : public RelaySocket {
 public:
  enum class Behaviour { kSucceed, kFail, kHang };

  explicit ScriptedRelaySocket(Journal& journal) : journal_(journal) {}

  // The next message the relay reads; after Break, reads fail (the stream broke).
  void Feed(bool binary, std::string data) {
    (void)incoming_.TrySend(Message{binary, std::move(data)});
  }
  void Break() { broken_.Close(); }

  std::atomic<Behaviour> text{Behaviour::kSucceed};
  std::atomic<Behaviour> binary{Behaviour::kSucceed};
  std::atomic<Behaviour> pings{Behaviour::kSucceed};
  bool Aborted() const { return aborted_.IsClosed(); }

  base::Result<Message> read(const base::Context& ctx) override {
    base::Result<int> ready = base::Select(ctx, {&aborted_, &broken_, &incoming_});
    if (!ready) return base::Fail(ready.error());
    if (*ready != 2) return base::Fail(base::New("websocket: flux rompu"));
    return *incoming_.TryReceive();
  }
  base::Error writeText(const base::Context& ctx, std::string_view data) override {
    return Write(ctx, text, "text " + std::string(data));
  }
  base::Error writeBinary(const base::Context& ctx, protocol::ByteView data) override {
    return Write(ctx, binary,
                 "binary " + std::string(reinterpret_cast<const char*>(data.data()), data.size()));
  }
  base::Error ping(const base::Context& ctx) override { return Write(ctx, pings, "ping"); }
  void abort() override { aborted_.Close(); }

 private:
  base::Error Write(const base::Context& ctx, const std::atomic<Behaviour>& how, std::string line) {
    std::lock_guard lock(write_mu_);  // one message at a time, as the real socket
    if (aborted_.IsClosed()) return base::New("websocket: fermé");
    switch (how.load()) {
      case Behaviour::kSucceed:
        journal_.Add(std::move(line));
        return {};
      case Behaviour::kFail:
        return base::New("websocket: écriture impossible");
      case Behaviour::kHang: {
        journal_.Add("hang " + line);
        base::Result<int> ended = base::Select(ctx, {&aborted_});
        return ended ? base::New("websocket: fermé") : ended.error();
      }
    }
    return {};
  }

  Journal& journal_;
  std::mutex write_mu_;
  base::Queue<Message> incoming_{1024};
  base::Event broken_;
  base::Event aborted_;
};

// A session that records the relay's calls. Marks are {"t":"mark","n":<count>}.
class FakeRelaySession final : public RelaySession {
 public:
  explicit FakeRelaySession(Journal& journal) : journal_(journal) {}

  base::Queue<outFrame> frameQueue{1};
  base::Queue<OutMsg> outQueue{16};
  std::atomic<std::uint64_t> generation{0};
  std::atomic<bool> ended{false};
  std::atomic<bool> late{false};  // what overdue answers
  base::Event rebootSignal;
  base::Queue<bool> terminateSignal{1};
  std::atomic<int> inputs{0};      // inputFrom calls
  std::atomic<int> linkInputs{0};  // of which came over the direct path
  std::atomic<int> requests{0};    // Service calls

  base::Queue<outFrame>& frames() override { return frameQueue; }
  base::Queue<OutMsg>& out() override { return outQueue; }
  std::uint64_t desktopGeneration() const override { return generation; }
  bool inputEnded() const override { return ended; }
  const base::Event& reboot() const override { return rebootSignal; }
  const base::Queue<bool>& terminate() const override { return terminateSignal; }
  bool overdue(base::Duration) override { return late; }
  std::string frameSent(protocol::ByteView, int level, std::string_view cursor, std::int64_t,
                        std::uint64_t gen) override {
    int n = ++marks_;
    journal_.Add(fmt::format("frameSent {} {} {} {}", n, level, cursor, gen));
    return fmt::format(R"({{"t":"mark","n":{}}})", n);
  }
  void inputFrom(const protocol::InputMessage& input, Link*, bool direct) override {
    ++inputs;
    if (direct) ++linkInputs;
    journal_.Add(fmt::format("input {} {}", input.t, direct ? "direct" : "relay"));
  }
  void Service(const protocol::ServiceMessage& request) override {
    journal_.Add("service " + request.t);
    ++requests;
  }
  void chunk(std::string_view id, protocol::ByteView data) override {
    journal_.Add(fmt::format("chunk {} {}", id, data.size()));
  }
  void setDirect(bool direct) override { journal_.Add(fmt::format("setDirect {}", direct)); }
  void endInput() override {
    ended = true;
    journal_.Add("endInput");
  }

 private:
  Journal& journal_;
  std::atomic<int> marks_{0};
};

// A direct link the test drives: Direct until demoted, frames accepted as `accept` says.
class FakeLink final : public Link {
 public:
  explicit FakeLink(Journal& journal) : journal_(journal) {}

  std::atomic<bool> direct{true};
  std::atomic<bool> accept{true};
  std::atomic<int> demotes{0};
  base::Queue<LinkBytes> inputQueue{1024};
  base::Queue<LinkBytes> outboundQueue{64};
  base::Event done;

  static LinkBytes Bytes(std::string_view text) { return LinkBytes(text.begin(), text.end()); }

  void Close() override { done.Close(); }
  void Demote() override {
    ++demotes;
    direct = false;
  }
  bool Direct() const override { return direct; }
  const base::Event& Done() const override { return done; }
  base::Queue<LinkBytes>& Inputs() override { return inputQueue; }
  base::Queue<LinkBytes>& Outbound() override { return outboundQueue; }
  bool SendFrame(std::span<const std::uint8_t> frame) override {
    if (!direct || !accept) return false;
    journal_.Add(fmt::format("link frame {}", frame.size()));
    return true;
  }
  void SendMark(std::span<const std::uint8_t> mark) override {
    if (!direct) return;
    journal_.Add("link mark " + std::string(mark.begin(), mark.end()));
  }
  void Signal(std::span<const std::uint8_t> message) override {
    journal_.Add("link signal " + std::string(message.begin(), message.end()));
  }

 private:
  Journal& journal_;
};

}  // namespace vls::session::testing
