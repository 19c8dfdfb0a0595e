// A recording stand-in of the WebRTC stack for the tests of what sits on it: calls are
// recorded, failures injected, and the test plays the event thread by calling the handlers
// itself (Emit*), from whichever thread it likes. Header-only.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "agent/internal/session/transport/webrtc/stack.hpp"

namespace vls::session::webrtc {

class FakeDataChannel final : public DataChannel {
 public:
  explicit FakeDataChannel(std::string label) : label_(std::move(label)) {}

  const std::string& Label() const override { return label_; }
  ChannelState ReadyState() const override {
    std::lock_guard lock(mu_);
    ++ready_state_queries_;
    return state_;
  }
  void SetHandlers(ChannelHandlers handlers) override {
    std::lock_guard lock(mu_);
    handlers_ = std::move(handlers);
  }
  void SetBufferedAmountLowThreshold(std::uint64_t bytes) override {
    std::lock_guard lock(mu_);
    threshold_ = bytes;
  }
  std::uint64_t BufferedAmount() const override {
    std::lock_guard lock(mu_);
    return buffered_;
  }
  base::Error Send(std::span<const std::uint8_t> message) override {
    return Record(std::string(message.begin(), message.end()), false);
  }
  base::Error SendText(std::string_view message) override {
    return Record(std::string(message), true);
  }
  void Close() override {
    std::lock_guard lock(mu_);
    closed_by_device_ = true;
    state_ = ChannelState::kClosed;
  }

  struct Sent {
    std::string data;
    bool text;
  };
  std::vector<Sent> sent() const {
    std::lock_guard lock(mu_);
    return sent_;
  }
  bool closed_by_device() const {
    std::lock_guard lock(mu_);
    return closed_by_device_;
  }
  std::uint64_t threshold() const {
    std::lock_guard lock(mu_);
    return threshold_;
  }
  void set_buffered(std::uint64_t bytes) {
    std::lock_guard lock(mu_);
    buffered_ = bytes;
  }
  // Every message sent from now on stays in the buffered amount (nothing drains it).
  void keep_sent_buffered() {
    std::lock_guard lock(mu_);
    keep_buffered_ = true;
  }
  // ReadyState calls so far: how a test knows that the channel's state was looked at.
  int ready_state_queries() const {
    std::lock_guard lock(mu_);
    return ready_state_queries_;
  }
  void set_state(ChannelState state) {
    std::lock_guard lock(mu_);
    state_ = state;
  }
  // The next sends fail with this error (none: they succeed again).
  void fail_sends(base::Error err) {
    std::lock_guard lock(mu_);
    send_error_ = std::move(err);
  }
  ChannelHandlers handlers() const {
    std::lock_guard lock(mu_);
    return handlers_;
  }

 private:
  base::Error Record(std::string data, bool text) {
    std::lock_guard lock(mu_);
    if (send_error_) return send_error_;
    if (keep_buffered_) buffered_ += data.size();
    sent_.push_back({std::move(data), text});
    return {};
  }

  const std::string label_;
  mutable std::mutex mu_;
  ChannelState state_ = ChannelState::kOpen;
  ChannelHandlers handlers_;
  std::uint64_t threshold_ = 0;
  std::uint64_t buffered_ = 0;
  std::vector<Sent> sent_;
  base::Error send_error_;
  bool closed_by_device_ = false;
  bool keep_buffered_ = false;
  mutable int ready_state_queries_ = 0;
};

class FakePeerConnection final : public PeerConnection {
 public:
  struct Record {
    std::mutex mu;
    PeerHandlers handlers;
    std::vector<std::string> remote_descriptions;
    std::vector<std::string> local_descriptions;
    std::vector<Candidate> remote_candidates;
    std::string answer = "v=0\r\n";
    base::Error remote_error, answer_error, local_error, candidate_error;
    int closes = 0;
    // HasRemoteDescription calls so far: how a test knows that a candidate was looked at.
    int remote_description_queries = 0;
  };
  explicit FakePeerConnection(std::shared_ptr<Record> record) : r_(std::move(record)) {}

  base::Error SetRemoteDescription(std::string_view sdp) override {
    std::lock_guard lock(r_->mu);
    if (r_->remote_error) return r_->remote_error;
    r_->remote_descriptions.emplace_back(sdp);
    return {};
  }
  bool HasRemoteDescription() const override {
    std::lock_guard lock(r_->mu);
    ++r_->remote_description_queries;
    return !r_->remote_descriptions.empty();
  }
  base::Result<std::string> CreateAnswer() override {
    std::lock_guard lock(r_->mu);
    if (r_->answer_error) return base::Fail(r_->answer_error);
    return r_->answer;
  }
  base::Error SetLocalDescription(std::string_view sdp) override {
    std::lock_guard lock(r_->mu);
    if (r_->local_error) return r_->local_error;
    r_->local_descriptions.emplace_back(sdp);
    return {};
  }
  base::Error AddRemoteCandidate(const Candidate& candidate) override {
    std::lock_guard lock(r_->mu);
    if (r_->candidate_error) return r_->candidate_error;
    r_->remote_candidates.push_back(candidate);
    return {};
  }
  void Close() override {
    std::lock_guard lock(r_->mu);
    ++r_->closes;
    r_->handlers = {};  // no handler runs after Close
  }

 private:
  std::shared_ptr<Record> r_;
};

class FakeStack final : public Stack {
 public:
  base::Result<std::unique_ptr<PeerConnection>> NewPeerConnection(const Settings& settings,
                                                                  PeerHandlers handlers) override {
    std::lock_guard lock(mu_);
    settings_.push_back(settings);
    if (create_error_) return base::Fail(create_error_);
    last_ = std::make_shared<FakePeerConnection::Record>();
    last_->handlers = std::move(handlers);
    return std::unique_ptr<PeerConnection>(new FakePeerConnection(last_));
  }

  void fail_creation(base::Error err) {
    std::lock_guard lock(mu_);
    create_error_ = std::move(err);
  }
  std::vector<Settings> settings() {
    std::lock_guard lock(mu_);
    return settings_;
  }
  // The record of the last connection made.
  std::shared_ptr<FakePeerConnection::Record> last() {
    std::lock_guard lock(mu_);
    return last_;
  }

  // The events of the last connection, as the event thread would give them (nothing after
  // its Close).
  void EmitCandidate(const Candidate& c) {
    if (auto h = Handlers(); h.on_candidate) h.on_candidate(c);
  }
  void EmitState(ConnectionState s) {
    if (auto h = Handlers(); h.on_state) h.on_state(s);
  }
  // A channel the viewer opened: handed over, then opened.
  std::shared_ptr<FakeDataChannel> EmitDataChannel(const std::string& label) {
    auto channel = std::make_shared<FakeDataChannel>(label);
    if (auto h = Handlers(); h.on_data_channel) h.on_data_channel(channel);
    if (auto ch = channel->handlers(); ch.on_open && channel->ReadyState() == ChannelState::kOpen) {
      ch.on_open();
    }
    return channel;
  }

 private:
  PeerHandlers Handlers() {
    auto r = last();
    if (!r) return {};
    std::lock_guard lock(r->mu);
    return r->handlers;
  }

  std::mutex mu_;
  std::vector<Settings> settings_;
  base::Error create_error_;
  std::shared_ptr<FakePeerConnection::Record> last_;
};

}  // namespace vls::session::webrtc
