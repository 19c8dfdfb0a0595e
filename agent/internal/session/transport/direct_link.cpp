/*
 * Answers a viewer's WebRTC offer and carries frames, marks and input over data channels while the
 * path is DIRECT. One task takes queued signals in order and drives the descriptions and
 * candidates; another runs the open, close and state changes handed over by the stack's handlers.
 * Both share the path state with the senders under mu_. A path change closes pathChange_, which
 * stops a frame in progress, and is announced to the viewer through Outbound, as are the answer
 * and the local candidates. A link must be started before it is used.
 */
#include "agent/internal/session/transport/direct_link.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/sync.hpp"
#include "base/task.hpp"
#include "shared/protocol/stream_signal.hpp"
#include "shared/protocol/stream_split.hpp"

namespace vls::session {

const base::Error errNoStunServer = base::New("aucun serveur STUN");

namespace {

using webrtc::Candidate;
using webrtc::ChannelState;
using webrtc::ConnectionState;
using webrtc::DataChannel;

constexpr std::string_view kInputLabel = "input";
constexpr std::string_view kFramesLabel = "frames";

// The view borrows the bytes and is valid only as long as they are.
std::string_view text(std::span<const std::uint8_t> bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

protocol::Signal signalOf(std::string kind) {
  protocol::Signal s;
  s.kind = std::move(kind);
  return s;
}

// The handlers and both tasks capture `this`, so the object must stay in place until Close() has
// stopped the handlers and the destructor has waited for the tasks.
class directLink final : public Link {
 public:
  directLink(const base::Clock& clock) : clock_(clock) {}
  ~directLink() override {
    Close();
    tasks_.Wait();
  }

  // Makes the peer connection with the handlers installed, then starts the tasks.
  base::Error start(webrtc::Stack& stack, const webrtc::Settings& settings) {
    webrtc::PeerHandlers handlers;
    handlers.on_candidate = [this](const Candidate& c) { onCandidate(c); };
    handlers.on_data_channel = [this](std::shared_ptr<DataChannel> ch) { onDataChannel(ch); };
    // Passed to the events task because onState() takes mu_. If the stack reported a state from
    // inside a Send() made under mu_, handling it directly would wait for a lock its own thread
    // holds.
    handlers.on_state = [this](ConnectionState s) { later([this, s] { onState(s); }); };
    base::Result<std::unique_ptr<webrtc::PeerConnection>> pc =
        stack.NewPeerConnection(settings, std::move(handlers));
    if (!pc) return pc.error();
    // Set before the tasks start, since answer() and addCandidate() use pc_ without a null check.
    // If creation failed, pc_ stays null and Close() skips it.
    pc_ = std::move(*pc);
    tasks_.Go("signaux WebRTC", [this](const base::Context& ctx) { handleSignals(ctx); });
    tasks_.Go("événements WebRTC", [this](const base::Context& ctx) { handleEvents(ctx); });
    return {};
  }

  void Close() override {
    std::call_once(closeOnce_, [this] {
      // Closed first, so that emit() drops the path message of the next step and no later event
      // can turn the path back to direct. setDirect() has released mu_ by the time the peer is
      // closed, so an onCandidate() waiting for it can finish.
      closed_.Close();
      setDirect(false);
      // Once this returns no handler runs any more.
      if (pc_) pc_->Close();
      tasks_.Cancel();
    });
  }

  void Demote() override {
    // Set before the switch: in the other order, a connection event between the two steps could
    // make the path direct again. The flag is never cleared, so a demoted link stays on the relay.
    demoted_ = true;
    setDirect(false);
  }

  bool Direct() const override { return direct_.load(); }
  const base::Event& Done() const override { return closed_; }
  base::Queue<LinkBytes>& Inputs() override { return inputs_; }
  base::Queue<LinkBytes>& Outbound() override { return out_; }

  // False means that the frame was not sent completely, even if some pieces have already left.
  bool SendFrame(std::span<const std::uint8_t> frame) override {
    std::shared_ptr<DataChannel> channel;
    std::shared_ptr<base::Event> change;
    {
      // Channel and event are taken together, so a later switch shows up as a different
      // pathChange_.
      std::lock_guard lock(mu_);
      channel = frames_;
      change = pathChange_;
      if (!channel || !direct_) return false;
    }
    base::Result<std::vector<protocol::ByteBuffer>> pieces =
        protocol::SplitFrame(frame, protocol::kDirectMessageMax);
    if (!pieces) return false;
    for (const protocol::ByteBuffer& piece : *pieces) {
      // Waits without mu_: a switch needs that lock, and so does the setDirect() that
      // waitFrameRoom() calls on a time-out.
      if (!waitFrameRoom(*channel, *change)) return false;
      // Locked for one piece at a time, so marks can go out between pieces. Checking direct_ alone
      // is not enough: after DIRECT, RELAY, DIRECT it is true again, but pathChange_ has been
      // replaced.
      std::lock_guard lock(mu_);
      // A frame begun on one path is never finished on another: the caller resends it whole.
      if (!direct_ || pathChange_ != change) return false;
      // Send() returns an error, so true means failure. mu_ is already held, hence the Locked
      // variant.
      if (channel->Send(piece)) {
        setDirectLocked(false);
        return false;
      }
    }
    return true;
  }

  // Sent as text, unlike the pieces of a frame. Off the direct path the mark is dropped and the
  // caller is not told.
  void SendMark(std::span<const std::uint8_t> mark) override {
    std::lock_guard lock(mu_);
    if (frames_ && direct_) (void)frames_->SendText(text(mark));
  }

  void Signal(std::span<const std::uint8_t> message) override {
    if (closed_.IsClosed()) return;
    (void)signals_.TrySend(LinkBytes(message.begin(), message.end()));
  }

 private:
  // Sets "t", encodes and queues for the viewer without waiting; dropped when Outbound is full or
  // the link closed. May be called under mu_.
  void emit(protocol::Signal signal) {
    if (closed_.IsClosed()) return;
    signal.t = "rtc";
    base::Result<std::string> encoded = base::json::Marshal(signal);
    if (!encoded) return;
    (void)out_.TrySend(LinkBytes(encoded->begin(), encoded->end()));
  }

  void setDirect(bool on) {
    std::lock_guard lock(mu_);
    setDirectLocked(on);
  }

  // Needs mu_. A call that leaves the path as it was announces nothing, so a link that starts on
  // RELAY and fails to connect sends no path message.
  void setDirectLocked(bool on) {
    if (on && (demoted_ || closed_.IsClosed())) return;
    std::string path = on ? "DIRECT" : "RELAY";
    direct_ = on;
    if (path == path_) return;
    path_ = std::move(path);
    // Wakes a sender waiting for room. That sender holds its own reference to the old event, so
    // replacing it here is harmless to the wait.
    pathChange_->Close();
    pathChange_ = std::make_shared<base::Event>();
    protocol::Signal announce = signalOf("path");
    announce.path = path_;
    emit(std::move(announce));
  }

  // A single task handles offers and candidates, so answer() and addCandidate() never run at the
  // same time. A message that does not parse is skipped.
  void handleSignals(const base::Context& ctx) {
    for (;;) {
      base::Result<LinkBytes> message = signals_.Receive(ctx);
      if (!message) return;
      base::Result<protocol::Signal> signal = protocol::ParseSignal(text(*message));
      if (!signal) continue;
      if (signal->kind == "offer") {
        answer(signal->sdp);
      } else if (signal->kind == "candidate") {
        addCandidate(*signal);
      }
    }
  }

  void answer(const std::string& offer) {
    {
      std::lock_guard lock(mu_);
      // Only the first offer is taken. The flag is set before the work begins, so an offer that
      // fails is not tried again either.
      if (answered_) return;
      answered_ = true;
    }
    if (pc_->SetRemoteDescription(offer)) return;
    base::Result<std::string> sdp = pc_->CreateAnswer();
    if (!sdp) return;
    // Local candidates may be reported from here on, before the answer is queued; onCandidate()
    // holds them in early_ until answerSent_ is set.
    if (pc_->SetLocalDescription(*sdp)) return;
    protocol::Signal reply = signalOf("answer");
    reply.sdp = *sdp;
    emit(std::move(reply));
    std::vector<Candidate> pending;
    {
      std::lock_guard lock(mu_);
      // With a and b gathered early, the viewer's queue gets the answer, a, b, and then whatever
      // onCandidate() reports next.
      answerSent_ = true;
      // Emitted under the lock, so that a candidate gathered meanwhile comes after them.
      for (protocol::Signal& early : early_) emit(std::move(early));
      early_.clear();
      pending.swap(pending_);
    }
    for (const Candidate& c : pending) (void)pc_->AddRemoteCandidate(c);
  }

  void addCandidate(const protocol::Signal& signal) {
    if (signal.candidate.empty()) return;
    Candidate c{signal.candidate, signal.mid, static_cast<int>(signal.mline)};
    {
      std::lock_guard lock(mu_);
      // The viewer's candidates may arrive before its offer. They are kept up to the limit, and
      // answer() adds them once the description is set; further ones are dropped.
      if (!pc_->HasRemoteDescription()) {
        if (pending_.size() < kDirectPendingCandidates) pending_.push_back(std::move(c));
        return;
      }
    }
    (void)pc_->AddRemoteCandidate(c);
  }

  void onCandidate(const Candidate& local) {
    protocol::Signal signal = signalOf("candidate");
    // The end of gathering has an empty candidate, mid "" and m-line 0.
    if (!local.candidate.empty()) {
      signal.candidate = local.candidate;
      signal.mid = local.mid;
      signal.mline = local.mline;
    }
    std::lock_guard lock(mu_);
    if (answerSent_) {
      emit(std::move(signal));
    } else if (early_.size() < kDirectEarlyCandidates) {
      early_.push_back(std::move(signal));
    }
  }

  void onDataChannel(const std::shared_ptr<DataChannel>& channel) {
    if (channel->Label() == kInputLabel) {
      webrtc::ChannelHandlers h;
      h.on_message = [this](std::span<const std::uint8_t> message, bool isText) {
        // Input counts only as text, within the size limit and while the path is direct; anything
        // else is dropped silently.
        if (!isText || message.size() > kDirectInputMax || !direct_) return;
        (void)inputs_.TrySend(LinkBytes(message.begin(), message.end()));
      };
      channel->SetHandlers(std::move(h));
      return;
    }
    if (channel->Label() != kFramesLabel) {
      channel->Close();
      return;
    }
    channel->SetBufferedAmountLowThreshold(kDirectLowThreshold);
    webrtc::ChannelHandlers h;
    h.on_buffered_amount_low = [this] { low_.Raise(); };
    // Any progress wakes a waiting sender too: it goes on as soon as the buffer is back within
    // kDirectFrameRoom, not only once it has drained to the low threshold.
    h.on_progress = [this] { low_.Raise(); };
    // The handlers are stored in the channel, so a shared pointer captured here would make the
    // channel keep itself alive.
    std::weak_ptr<DataChannel> weak = channel;
    h.on_open = [this, weak] {
      later([this, weak] {
        if (std::shared_ptr<DataChannel> ch = weak.lock()) onFramesOpen(std::move(ch));
      });
    };
    h.on_close = [this] { later([this] { setDirect(false); }); };
    channel->SetHandlers(std::move(h));
  }

  void onFramesOpen(std::shared_ptr<DataChannel> channel) {
    std::lock_guard lock(mu_);
    frames_ = std::move(channel);
    setDirectLocked(true);
  }

  void onState(ConnectionState state) {
    switch (state) {
      case ConnectionState::kConnected: {
        std::lock_guard lock(mu_);
        // Connected is not enough: without an open frames channel the path stays on the relay
        // until onFramesOpen(). After a passing disconnection, this is what brings the direct path
        // back.
        setDirectLocked(frames_ && frames_->ReadyState() == ChannelState::kOpen);
        return;
      }
      case ConnectionState::kDisconnected:
      case ConnectionState::kFailed:
      case ConnectionState::kClosed:
        setDirect(false);
        return;
      default:
        return;
    }
  }

  // Call without mu_. Returns false on closing, on a path change or when the time runs out.
  bool waitFrameRoom(DataChannel& channel, const base::Event& change) {
    if (channel.BufferedAmount() <= kDirectFrameRoom) return true;
    // One timer for the whole wait, so slow progress does not extend it.
    base::Timer timer = clock_.NewTimer(kDirectRoomWait);
    for (;;) {
      // The result is the index in the list: 0 closed, 1 path changed, 2 time-out, 3 progress.
      switch (base::Select({&closed_, &change, &timer, &low_})) {
        case 2:
          setDirect(false);
          return false;
        case 3:
          // Taken before the buffer is read, so progress made after the reading raises the signal
          // again and is not lost.
          low_.TryTake();
          if (channel.BufferedAmount() <= kDirectFrameRoom) return true;
          continue;
        default:
          return false;
      }
    }
  }

  // Hands `work` to the events task, in order; never waits.
  void later(std::function<void()> work) {
    {
      std::lock_guard lock(eventsMu_);
      events_.push_back(std::move(work));
    }
    eventsReady_.Raise();
  }

  void handleEvents(const base::Context& ctx) {
    for (;;) {
      if (!base::Select(ctx, {&eventsReady_})) return;
      // Taken before the swap: work added afterwards raises the signal again, and at worst the
      // next batch is empty.
      eventsReady_.TryTake();
      std::deque<std::function<void()>> batch;
      {
        std::lock_guard lock(eventsMu_);
        batch.swap(events_);
      }
      // Runs without eventsMu_, so a handler can call later() meanwhile.
      for (std::function<void()>& work : batch) {
        if (ctx.Err()) return;
        work();
      }
    }
  }

  // Held by reference: the clock must outlive the link.
  const base::Clock& clock_;
  std::unique_ptr<webrtc::PeerConnection> pc_;
  base::Queue<LinkBytes> signals_{kDirectSignalQueue};
  base::Queue<LinkBytes> out_{kDirectOutboundQueue};
  base::Queue<LinkBytes> inputs_{kDirectInputQueue};
  base::WakeSignal low_;
  base::Event closed_;
  std::once_flag closeOnce_;
  // Changed only under mu_, but atomic because Direct() and the input handler read it without the
  // lock.
  std::atomic<bool> direct_{false};
  std::atomic<bool> demoted_{false};

  std::mutex mu_;  // guards what follows, and each piece or mark sent on frames_
  std::shared_ptr<DataChannel> frames_;
  std::shared_ptr<base::Event> pathChange_ = std::make_shared<base::Event>();
  bool answered_ = false;
  bool answerSent_ = false;
  std::vector<Candidate> pending_;
  std::vector<protocol::Signal> early_;
  std::string path_ = "RELAY";

  // Open, close and state changes, handed over by the stack's handlers.
  std::mutex eventsMu_;
  std::deque<std::function<void()>> events_;
  base::WakeSignal eventsReady_;

  // Last: its destructor joins the tasks before the members above go.
  base::TaskGroup tasks_;
};

}  // namespace

base::Result<std::unique_ptr<Link>> newDirectLink(webrtc::Stack& stack,
                                                  const std::vector<std::string>& stunURLs,
                                                  bool includeLoopback, const base::Clock& clock) {
  if (stunURLs.empty()) return base::Fail(errNoStunServer);
  webrtc::Settings settings;
  settings.stun_urls = stunURLs;
  settings.include_loopback = includeLoopback;
  // If start() fails, the link is destroyed on return, which is fine with no peer and no tasks.
  auto link = std::make_unique<directLink>(clock);
  if (base::Error err = link->start(stack, settings)) return base::Fail(err);
  return std::unique_ptr<Link>(std::move(link));
}

}  // namespace vls::session
