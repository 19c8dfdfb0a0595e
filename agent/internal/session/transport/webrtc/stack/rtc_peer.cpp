/*
 * Answers a WebRTC offer and carries its data channels: ICE by libnice, DTLS over the ICE path,
 * SCTP inside DTLS. Negotiation goes in order under a mutex: remote description, answer, then
 * local description, which starts candidate gathering. From there the event thread takes over: the
 * ICE component coming up starts DTLS, a connected DTLS session starts SCTP, and SCTP starting
 * makes the peer connected. Received datagrams pass through the DTLS session into SCTP, while
 * outgoing ones are queued and sent in batches. Results reach the owner as handlers posted to the
 * event thread, and closing undoes it all on that same thread.
 */
#include "agent/internal/session/transport/webrtc/stack/rtc_peer.hpp"

#include <agent.h>
#include <interfaces.h>
#include <openssl/rand.h>
#include <stun/usages/ice.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <set>

#include "agent/internal/session/transport/webrtc/sdp.hpp"
#include "agent/internal/session/transport/webrtc/stack/datagram_batch.hpp"
#include "agent/internal/session/transport/webrtc/stack/dtls_session.hpp"
#include "agent/internal/session/transport/webrtc/stack/event_loop.hpp"
#include "agent/internal/session/transport/webrtc/stack/sctp_association.hpp"
#include "agent/internal/session/transport/webrtc/stack/stun_resolver.hpp"

namespace vls::session::webrtc {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kStunLookupWait{2000};
// Silence and keep-alives are only examined on this tick, so a state change or a keep-alive can
// come about 250 ms after its limit has passed.
constexpr std::chrono::milliseconds kLivenessTick{250};
// How often the handshake's retransmission deadline is polled: a lost flight goes out again up to
// about 50 ms after it was due.
constexpr std::chrono::milliseconds kDtlsTick{50};

std::uint64_t RandomUint64() {
  std::uint64_t v = 0;
  RAND_bytes(reinterpret_cast<unsigned char*>(&v), sizeof v);
  return v;
}

// Datagrams this thread has sent, for the event thread to tell whether a datagram it received
// made it send at once.
thread_local std::uint64_t datagrams_sent_here = 0;

// A reference to the ICE agent that the output path of any thread may keep. Datagrams are
// queued in order and sent in one call per batch (DatagramBatch), or at once outside a batch.
class AgentRef final : public DatagramQueue, public std::enable_shared_from_this<AgentRef> {
 public:
  // Takes over the caller's reference to the agent: none is added here, and the destructor drops
  // one.
  AgentRef(NiceAgent* a, guint s) : agent(a), stream(s) {}
  AgentRef(const AgentRef&) = delete;
  AgentRef& operator=(const AgentRef&) = delete;
  ~AgentRef() override { g_object_unref(agent); }
  NiceAgent* const agent;
  const guint stream;

  void Send(std::span<const std::uint8_t> datagram) {
    // Counted when queued, not when sent, so OnReceive sees the increase even while a batch still
    // holds the datagram back.
    ++datagrams_sent_here;
    std::lock_guard lock(mu_);
    bytes_.insert(bytes_.end(), datagram.begin(), datagram.end());
    // The running total marks the boundary: datagrams of 100 and 40 bytes leave 100 and 140 here,
    // read back as the ranges 0-100 and 100-140.
    ends_.push_back(bytes_.size());
    if (DatagramBatch::Open()) {
      DatagramBatch::Defer(shared_from_this());
    } else {
      FlushLocked();
    }
  }
  void Flush() override {
    std::lock_guard lock(mu_);
    FlushLocked();
  }

 private:
  // Under mu_, so that datagrams queued by several threads leave in the order they were queued.
  void FlushLocked() {
    // A flush that finds the queue already emptied by an earlier one has nothing to do.
    if (ends_.empty()) return;
    vectors_.clear();
    size_t begin = 0;
    // The vectors point into bytes_, which may move whenever it grows, so they are built only now,
    // with the lock keeping further datagrams out.
    for (size_t end : ends_) {
      vectors_.push_back({bytes_.data() + begin, end - begin});
      begin = end;
    }
    messages_.clear();
    // One buffer per message keeps each datagram separate. The messages point at elements of
    // vectors_, so that list must be complete before this loop starts.
    for (GOutputVector& v : vectors_) messages_.push_back({&v, 1});
    // A datagram the socket refuses is lost, as one sent on its own would be, and the rest are
    // still tried. Bounded so that libnice's copy of the list stays small on its stack.
    constexpr size_t kMostPerCall = 64;
    // With 150 messages the calls offer 64, 64 and 22. If a call sends only 10, the next starts at
    // the eleventh; if it sends none or fails, one message is skipped, so the loop always advances
    // and ends.
    for (size_t i = 0; i < messages_.size();) {
      const auto count = static_cast<guint>(std::min(kMostPerCall, messages_.size() - i));
      gint sent = nice_agent_send_messages_nonblocking(agent, stream, 1, &messages_[i], count,
                                                       nullptr, nullptr);
      i += sent > 0 ? static_cast<size_t>(sent) : 1;
    }
    bytes_.clear();
    ends_.clear();
  }

  std::mutex mu_;
  std::vector<std::uint8_t> bytes_;  // the queued datagrams, one after the other
  std::vector<size_t> ends_;         // where each ends in bytes_
  std::vector<GOutputVector> vectors_;
  std::vector<NiceOutputMessage> messages_;
};

// One connection's state machine. Signals, timers and SCTP callbacks hold it weakly, and posted
// work holds it strongly until it has run. The receive callback has only a raw pointer, so Close
// must run before the last reference goes; RtcPeerConnection sees to that.
class RtcPeer : public std::enable_shared_from_this<RtcPeer> {
 public:
  RtcPeer(const Settings& settings, PeerHandlers handlers)
      : settings_(settings), handlers_(std::move(handlers)) {}

  base::Error Init();
  base::Error SetRemoteDescription(std::string_view sdp);
  bool HasRemoteDescription() {
    std::lock_guard lock(mu_);
    return offer_.has_value();
  }
  base::Result<std::string> CreateAnswer();
  base::Error SetLocalDescription(std::string_view sdp);
  base::Error AddRemoteCandidate(const Candidate& candidate);
  void Close();

 private:
  // Runs `fn` later on the event thread unless the peer was closed by then.
  void Deliver(std::function<void()> fn) {
    // closed_ is read when the work runs, on the thread that writes it, so it needs no lock and
    // work queued before a close is still dropped after it.
    EventLoop::Get().Post([self = shared_from_this(), fn = std::move(fn)] {
      if (!self->closed_) fn();
    });
  }
  void AddRemoteLine(const std::string& line);
  void SetState(ConnectionState state);
  void OnLocalCandidate(std::string line);
  void OnGatheringDone();
  void OnComponentState(guint state);
  void OnReceive(std::span<const std::uint8_t> datagram);
  void OnDtlsStep(DtlsSession::Step step);
  void StartDtls();
  void StartSctp();
  bool OnLivenessTick();
  void SendKeepalive();
  void TearDown();

  const Settings settings_;
  PeerHandlers handlers_;  // event thread
  std::shared_ptr<AgentRef> ice_;
  std::shared_ptr<Certificate> certificate_;
  std::shared_ptr<StunResolver> stun_;

  std::mutex mu_;  // guards the negotiation below
  std::optional<Offer> offer_;
  // Empty until CreateAnswer; SetLocalDescription accepts exactly this text and nothing else.
  std::string answer_;
  // Once true, remote candidates go straight to libnice instead of into waiting_remote_.
  bool gathering_ = false;
  std::vector<std::string> waiting_remote_;  // candidates that came before gathering
  std::shared_ptr<DtlsSession> dtls_;        // set with the offer, then never changed

  // Event thread only.
  bool closed_ = false;
  ConnectionState state_ = ConnectionState::kNew;
  bool ice_connected_ = false;
  bool dtls_started_ = false;
  bool answered_last_ = false;  // the last DTLS datagram received made the device send
  bool gathering_done_ = false;
  std::set<std::string> emitted_;  // local candidates given to the handler
  std::shared_ptr<SctpAssociation> sctp_;
  // Moved on by every non-empty datagram that reaches OnReceive, whether DTLS or an answer to a
  // keep-alive; silence is measured from here.
  Clock::time_point last_traffic_{};
  Clock::time_point last_keepalive_{};
  // Zero means no timer. A tick that stops its own timer zeroes the id first, so TearDown does not
  // look for a source that is gone.
  guint liveness_timer_ = 0;
  guint dtls_timer_ = 0;
  std::vector<gulong> signals_;
};

// libnice's signals may be emitted on whichever thread called it: they only queue work.
gulong Connect(NiceAgent* agent, const char* signal, GCallback callback,
               std::weak_ptr<RtcPeer> peer) {
  // Each handler owns a heap copy of the weak pointer, which GLib frees through the destroy
  // callback when the handler is disconnected. A signal therefore never keeps the peer alive.
  return g_signal_connect_data(
      agent, signal, callback, new std::weak_ptr<RtcPeer>(std::move(peer)),
      [](gpointer data, GClosure*) { delete static_cast<std::weak_ptr<RtcPeer>*>(data); },
      GConnectFlags(0));
}

// Every failure here returns before ice_ is set, and TearDown relies on that: without ice_ it has
// no stream or signals to undo.
base::Error RtcPeer::Init() {
  auto certificate = Certificate::New();
  if (!certificate) return certificate.error();
  certificate_ = *certificate;
  // The lookup starts now and its result is collected in SetLocalDescription, so it can progress
  // while the offer and answer are exchanged.
  if (auto server = FirstStunServer(settings_.stun_urls)) stun_ = StunResolver::Start(*server);

  NiceAgent* agent = nice_agent_new_full(EventLoop::Get().context(), NICE_COMPATIBILITY_RFC5245,
                                         NICE_AGENT_OPTION_ICE_TRICKLE);
  if (agent == nullptr) return base::New("ICE : agent non créé");
  // The offering side controls ICE, so this side, which answers, does not. libnice's own
  // keep-alive checks are off because SendKeepalive sends them.
  g_object_set(agent, "controlling-mode", FALSE, "ice-tcp", FALSE, "ice-udp", TRUE, "upnp", FALSE,
               "keepalive-conncheck", FALSE, nullptr);
  if (settings_.include_loopback) {
    // Addresses added by hand replace libnice's own discovery, so the whole list is added,
    // loopback included, and not the loopback address alone.
    GList* ips = nice_interfaces_get_local_ips(TRUE);
    for (GList* i = ips; i != nullptr; i = i->next) {
      NiceAddress address;
      if (nice_address_set_from_string(&address, static_cast<const char*>(i->data))) {
        nice_agent_add_local_address(agent, &address);
      }
    }
    g_list_free_full(ips, g_free);
  }
  guint stream = nice_agent_add_stream(agent, 1);
  if (stream == 0) {
    // No AgentRef owns the agent yet, so its reference is dropped by hand.
    g_object_unref(agent);
    return base::New("ICE : flux non créé");
  }
  nice_agent_set_stream_name(agent, stream, "application");
  ice_ = std::make_shared<AgentRef>(agent, stream);

  std::weak_ptr<RtcPeer> weak = weak_from_this();
  signals_.push_back(Connect(agent, "new-candidate-full",
                             G_CALLBACK(+[](NiceAgent* a, NiceCandidate* c, gpointer data) {
                               // The candidate belongs to libnice, so its text is made during the
                               // signal and only that copy travels to the event thread.
                               gchar* sdp = nice_agent_generate_local_candidate_sdp(a, c);
                               std::string line = sdp ? sdp : "";
                               g_free(sdp);
                               if (auto p = static_cast<std::weak_ptr<RtcPeer>*>(data)->lock()) {
                                 EventLoop::Get().Post([p, line] { p->OnLocalCandidate(line); });
                               }
                             }),
                             weak));
  signals_.push_back(Connect(agent, "candidate-gathering-done",
                             G_CALLBACK(+[](NiceAgent*, guint, gpointer data) {
                               if (auto p = static_cast<std::weak_ptr<RtcPeer>*>(data)->lock()) {
                                 EventLoop::Get().Post([p] { p->OnGatheringDone(); });
                               }
                             }),
                             weak));
  signals_.push_back(Connect(agent, "component-state-changed",
                             G_CALLBACK(+[](NiceAgent*, guint, guint, guint state, gpointer data) {
                               if (auto p = static_cast<std::weak_ptr<RtcPeer>*>(data)->lock()) {
                                 EventLoop::Get().Post([p, state] { p->OnComponentState(state); });
                               }
                             }),
                             weak));
  // Received datagrams come on the event thread, whose context the agent was made with.
  EventLoop::Get().Run([&] {
    // Attached on the event thread, where TearDown also detaches it, so no datagram can arrive
    // through the raw pointer once teardown has finished.
    nice_agent_attach_recv(
        agent, stream, 1, EventLoop::Get().context(),
        [](NiceAgent*, guint, guint, guint len, gchar* buf, gpointer data) {
          static_cast<RtcPeer*>(data)->OnReceive({reinterpret_cast<std::uint8_t*>(buf), len});
        },
        this);
  });
  return {};
}

base::Error RtcPeer::SetRemoteDescription(std::string_view sdp) {
  auto offer = ParseOffer(sdp);
  if (!offer) return offer.error();
  std::lock_guard lock(mu_);
  if (offer_) return base::New("description distante déjà donnée");
  // The session's sender captures the AgentRef and not the peer, so it neither keeps the peer
  // alive nor depends on it.
  auto dtls = DtlsSession::New(certificate_, AnswerRole(*offer), offer->fingerprint_hash,
                               offer->fingerprint,
                               [ice = ice_](std::span<const std::uint8_t> d) { ice->Send(d); });
  if (!dtls) return dtls.error();
  if (!nice_agent_set_remote_credentials(ice_->agent, ice_->stream, offer->ice_ufrag.c_str(),
                                         offer->ice_pwd.c_str())) {
    return base::New("ICE : identifiants distants refusés");
  }
  // Members are set only once every check has passed, offer_ last: after a refused description the
  // peer still counts as having none, and another can be given.
  dtls_ = std::move(*dtls);
  for (const auto& c : offer->candidates) waiting_remote_.push_back(c);
  offer_ = std::move(*offer);
  return {};
}

base::Result<std::string> RtcPeer::CreateAnswer() {
  std::lock_guard lock(mu_);
  if (!offer_) return base::Fail(base::New("aucune offre"));
  gchar* ufrag = nullptr;
  gchar* pwd = nullptr;
  if (!nice_agent_get_local_credentials(ice_->agent, ice_->stream, &ufrag, &pwd)) {
    return base::Fail(base::New("ICE : identifiants locaux indisponibles"));
  }
  AnswerParams params;
  params.ice_ufrag = ufrag;
  params.ice_pwd = pwd;
  g_free(ufrag);
  g_free(pwd);
  params.fingerprint_sha256 = FingerprintText(certificate_->sha256());
  // Dropping two bits keeps the id below 2^62, so it also fits a signed 64-bit integer.
  params.session_id = RandomUint64() >> 2;
  // Each call draws a new session id and replaces the stored text, so only the latest answer can
  // be given to SetLocalDescription.
  answer_ = MakeAnswer(*offer_, params);
  return answer_;
}

base::Error RtcPeer::SetLocalDescription(std::string_view sdp) {
  std::vector<std::string> waiting;
  {
    std::lock_guard lock(mu_);
    if (!offer_ || answer_.empty() || sdp != answer_) return base::New("réponse inconnue");
    // Repeating the call after gathering began succeeds and changes nothing.
    if (gathering_) return {};
  }
  // Done without mu_, since the wait may block and OnLocalCandidate takes that lock on the event
  // thread. If no address comes, gathering goes ahead without a STUN server.
  if (stun_) {
    if (auto address = stun_->Address(kStunLookupWait)) {
      g_object_set(ice_->agent, "stun-server", address->c_str(), "stun-server-port",
                   static_cast<guint>(stun_->port()), nullptr);
    }
  }
  if (!nice_agent_gather_candidates(ice_->agent, ice_->stream)) {
    return base::New("ICE : collecte des candidats impossible");
  }
  {
    // The flag and the swap share one lock: a candidate arriving meanwhile is either in the list
    // taken here or sees gathering_ set and goes to libnice itself. Split in two, one could be
    // left waiting for good.
    std::lock_guard lock(mu_);
    gathering_ = true;
    waiting.swap(waiting_remote_);
  }
  for (const auto& line : waiting) AddRemoteLine(line);
  // state_ belongs to the event thread, hence the post. The check keeps a connection that has
  // already moved on from being set back to connecting.
  EventLoop::Get().Post([self = shared_from_this()] {
    if (self->state_ == ConnectionState::kNew) self->SetState(ConnectionState::kConnecting);
  });
  return {};
}

base::Error RtcPeer::AddRemoteCandidate(const Candidate& candidate) {
  // An unusable candidate is ignored and reported as success, so it does not fail the negotiation.
  if (!UsableRemoteCandidate(candidate.candidate)) return {};
  {
    std::lock_guard lock(mu_);
    if (!offer_) return base::New("aucune description distante");
    if (!gathering_) {
      waiting_remote_.push_back(candidate.candidate);
      return {};
    }
  }
  AddRemoteLine(candidate.candidate);
  return {};
}

void RtcPeer::AddRemoteLine(const std::string& line) {
  // Checked again because candidates listed in the offer did not pass through AddRemoteCandidate.
  if (!UsableRemoteCandidate(line)) return;
  // libnice parses the SDP attribute form, so "candidate:1 ..." becomes "a=candidate:1 ...", while
  // a line that already has the prefix is kept as it is.
  std::string sdp = line.rfind("a=", 0) == 0 ? line : "a=" + line;
  NiceCandidate* c = nice_agent_parse_remote_candidate_sdp(ice_->agent, ice_->stream, sdp.c_str());
  if (c == nullptr) return;
  GSList* list = g_slist_append(nullptr, c);
  nice_agent_set_remote_candidates(ice_->agent, ice_->stream, 1, list);
  g_slist_free_full(list, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
}

void RtcPeer::SetState(ConnectionState state) {
  if (closed_ || state == state_) return;
  // Failed and closed are final.
  if (state_ == ConnectionState::kFailed || state_ == ConnectionState::kClosed) return;
  // Changed at once, while the handler hears of it later through the queue; by then state_ may
  // already hold a newer value.
  state_ = state;
  Deliver([self = shared_from_this(), state] {
    if (self->handlers_.on_state) self->handlers_.on_state(state);
  });
}

void RtcPeer::OnLocalCandidate(std::string line) {
  // An empty candidate is what tells the handler that gathering ended, so an empty line must not
  // get through, nor any candidate after that end.
  if (closed_ || line.empty() || gathering_done_) return;
  if (line.rfind("a=", 0) == 0) line.erase(0, 2);
  // The same candidate can come from its signal and again from the sweep in OnGatheringDone; only
  // the first is passed on.
  if (!emitted_.insert(line).second) return;
  std::string mid;
  int mline = 0;
  {
    std::lock_guard lock(mu_);
    if (offer_) {
      mid = offer_->mid;
      mline = offer_->mline;
    }
  }
  Deliver([self = shared_from_this(), c = Candidate{line, mid, mline}] {
    if (self->handlers_.on_candidate) self->handlers_.on_candidate(c);
  });
}

void RtcPeer::OnGatheringDone() {
  if (closed_ || gathering_done_) return;
  // libnice may signal the end before the last server-reflexive candidate: every candidate it
  // holds goes out first, so that the end really comes last.
  GSList* local = nice_agent_get_local_candidates(ice_->agent, ice_->stream, 1);
  for (GSList* i = local; i != nullptr; i = i->next) {
    gchar* sdp =
        nice_agent_generate_local_candidate_sdp(ice_->agent, static_cast<NiceCandidate*>(i->data));
    if (sdp != nullptr) OnLocalCandidate(sdp);
    g_free(sdp);
  }
  g_slist_free_full(local, reinterpret_cast<GDestroyNotify>(nice_candidate_free));
  // Set after the sweep, because OnLocalCandidate drops everything once this is true.
  gathering_done_ = true;
  Deliver([self = shared_from_this()] {
    if (self->handlers_.on_candidate) self->handlers_.on_candidate(Candidate{});
  });
}

void RtcPeer::OnComponentState(guint state) {
  if (closed_) return;
  if (state == NICE_COMPONENT_STATE_CONNECTED || state == NICE_COMPONENT_STATE_READY) {
    // Connected and ready both lead here; whichever comes first does the work, and the other must
    // not add a second timer.
    if (ice_connected_) return;
    ice_connected_ = true;
    // Both clocks start now, otherwise the first tick would measure from the clock's epoch.
    last_traffic_ = Clock::now();
    last_keepalive_ = Clock::now();
    liveness_timer_ = EventLoop::Get().AddTimer(kLivenessTick, [weak = weak_from_this()] {
      auto p = weak.lock();
      return p && p->OnLivenessTick();
    });
    StartDtls();
  } else if (state == NICE_COMPONENT_STATE_FAILED && !ice_connected_) {
    // Only a failure before the first connection counts. Afterwards the silence measured by
    // OnLivenessTick decides.
    SetState(ConnectionState::kFailed);
  }
}

void RtcPeer::StartDtls() {
  // Reached from the ICE state or from an early DTLS datagram, whichever comes first; the flag
  // lets the handshake start once.
  if (dtls_started_ || !dtls_) return;
  dtls_started_ = true;
  dtls_timer_ = EventLoop::Get().AddTimer(kDtlsTick, [weak = weak_from_this()] {
    auto p = weak.lock();
    if (!p || p->closed_) return false;
    auto due = p->dtls_->NextTimeout();
    if (p->dtls_->status() != DtlsSession::Status::kHandshaking) {
      p->dtls_timer_ = 0;
      return false;
    }
    // A remaining time of zero means the flight is due now; the resulting step is handled like one
    // from a received datagram.
    if (due && due->count() == 0) p->OnDtlsStep(p->dtls_->HandleTimeout());
    return true;
  });
  OnDtlsStep(dtls_->Start());
}

void RtcPeer::OnReceive(std::span<const std::uint8_t> datagram) {
  if (closed_ || datagram.empty()) return;
  last_traffic_ = Clock::now();
  // Any datagram, even a keep-alive's answer, brings a disconnected peer back to connected.
  if (state_ == ConnectionState::kDisconnected && sctp_) SetState(ConnectionState::kConnected);
  std::uint8_t first = datagram[0];
  // RFC 7983: 20 to 63 is DTLS; STUN (0 to 3) here is an answer to our keep-alive.
  if (first < 20 || first > 63 || !dtls_) return;
  // ICE state changes are queued, so the viewer's first handshake datagram can be handled before
  // OnComponentState has run.
  if (!dtls_started_) StartDtls();
  std::uint64_t sent_before = datagrams_sent_here;
  OnDtlsStep(dtls_->Receive(datagram));
  // Two datagrams in a row that each made the device send: the viewer acknowledges a transfer
  // packet by packet, so the loop lingers before it waits for the next acknowledgement. Sparse
  // traffic (inputs, heartbeats) is acknowledged every other packet or later and never lingers.
  bool answered = datagrams_sent_here != sent_before;
  if (answered && answered_last_) EventLoop::Get().Linger();
  answered_last_ = answered;
}

void RtcPeer::OnDtlsStep(DtlsSession::Step step) {
  if (closed_) return;
  // The step that completes the handshake may also carry records, so SCTP has to exist before they
  // are fed in. Records are likewise delivered before a closed or failed status is acted on.
  if (step.status == DtlsSession::Status::kConnected && !sctp_) StartSctp();
  if (sctp_) {
    for (const auto& record : step.records) sctp_->Input(record);
  }
  if (step.status == DtlsSession::Status::kFailed) {
    SetState(ConnectionState::kFailed);
  } else if (step.status == DtlsSession::Status::kClosed) {
    SetState(ConnectionState::kClosed);
  }
}

void RtcPeer::StartSctp() {
  SctpOptions options;
  {
    std::lock_guard lock(mu_);
    options.port = offer_->sctp_port;
    options.peer_max_message = offer_->max_message_size;
  }
  options.rto_min = settings_.sctp_rto_min;
  options.rto_max = settings_.sctp_rto_max;
  std::weak_ptr<RtcPeer> weak = weak_from_this();
  SctpEvents events;
  // The peer owns the association, so a strong reference in its callbacks would form a cycle and
  // neither would be freed.
  events.on_channel = [weak](std::shared_ptr<SctpChannel> channel) {
    auto p = weak.lock();
    if (p && !p->closed_ && p->handlers_.on_data_channel) p->handlers_.on_data_channel(channel);
  };
  events.on_down = [weak] {
    if (auto p = weak.lock()) p->SetState(ConnectionState::kClosed);
  };
  // Output holds the DTLS session itself and works without the peer. A failed write is ignored: to
  // SCTP it looks like a lost packet, which it retransmits if it carried data.
  auto sctp = SctpAssociation::Start(
      options, [dtls = dtls_](std::span<const std::uint8_t> packet) { (void)dtls->Write(packet); },
      [weak](std::function<void()> fn) {
        if (auto p = weak.lock()) p->Deliver(std::move(fn));
      },
      std::move(events));
  if (!sctp) {
    SetState(ConnectionState::kFailed);
    return;
  }
  sctp_ = *sctp;
  SetState(ConnectionState::kConnected);
}

bool RtcPeer::OnLivenessTick() {
  if (closed_) return false;
  auto now = Clock::now();
  if (now - last_keepalive_ >= settings_.keepalive) {
    last_keepalive_ = now;
    SendKeepalive();
  }
  if (!sctp_) return true;  // liveness counts once connected
  auto silence = now - last_traffic_;
  // Tested before the disconnected limit, so when a late tick finds both passed the peer goes
  // straight to failed. Returning false also ends the keep-alives.
  if (silence >= settings_.failed_after) {
    SetState(ConnectionState::kFailed);
    liveness_timer_ = 0;
    return false;
  }
  if (silence >= settings_.disconnected_after && state_ == ConnectionState::kConnected) {
    SetState(ConnectionState::kDisconnected);
  }
  return true;
}

// Sends a STUN connectivity check over the selected pair; the viewer's answer counts as traffic in
// OnReceive, which keeps an idle but living link from looking silent.
void RtcPeer::SendKeepalive() {
  NiceCandidate* local = nullptr;
  NiceCandidate* remote = nullptr;
  if (!nice_agent_get_selected_pair(ice_->agent, ice_->stream, 1, &local, &remote)) return;
  std::string username, password;
  {
    std::lock_guard lock(mu_);
    if (!offer_) return;
    gchar* ufrag = nullptr;
    gchar* pwd = nullptr;
    if (!nice_agent_get_local_credentials(ice_->agent, ice_->stream, &ufrag, &pwd)) return;
    // A check is addressed with the receiver's fragment first and keyed with the receiver's
    // password: remote "abcd" and local "wxyz" give "abcd:wxyz".
    username = offer_->ice_ufrag + ":" + ufrag;
    password = offer_->ice_pwd;
    g_free(ufrag);
    g_free(pwd);
  }
  // A fresh STUN agent each time: this one never reads the answers, so it must not keep their
  // transaction ids.
  StunAgent agent;
  stun_agent_init(&agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                  static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                   STUN_AGENT_USAGE_USE_FINGERPRINT));
  StunMessage message;
  std::uint8_t buf[512];
  // The two false arguments say that this check nominates no pair and that the sender has the
  // controlled role, matching the agent's setting in Init.
  size_t len = stun_usage_ice_conncheck_create(
      &agent, &message, buf, sizeof buf, reinterpret_cast<const uint8_t*>(username.data()),
      username.size(), reinterpret_cast<const uint8_t*>(password.data()), password.size(), false,
      false, local->priority, RandomUint64(), nullptr, STUN_USAGE_ICE_COMPATIBILITY_RFC5245);
  if (len > 0) ice_->Send({buf, len});
}

void RtcPeer::Close() {
  // Holds the peer until the teardown ran, wherever the last reference goes.
  auto self = shared_from_this();
  // Blocks until the teardown has run, or runs it inline on the event thread. A caller on another
  // thread must hold no lock that work on the event thread may wait for.
  EventLoop::Get().Run([self] { self->TearDown(); });
}

void RtcPeer::TearDown() {
  if (closed_) return;
  // Set first, so that work already queued and callbacks triggered by the steps below find the
  // peer closed. A second Close stops at the check above.
  closed_ = true;
  handlers_ = {};
  if (liveness_timer_ != 0) EventLoop::Get().RemoveTimer(liveness_timer_);
  if (dtls_timer_ != 0) EventLoop::Get().RemoveTimer(dtls_timer_);
  if (sctp_) {
    // SCTP stops before DTLS shuts down because its abort travels as a DTLS record, and writes
    // fail after close_notify.
    sctp_->Stop();
    sctp_.reset();
  }
  if (dtls_) dtls_->Shutdown();
  if (!ice_) return;
  // The abort and the close_notify above must leave before the stream goes.
  ice_->Flush();
  // A null callback detaches the raw pointer to this peer, which may be freed soon after teardown.
  nice_agent_attach_recv(ice_->agent, ice_->stream, 1, EventLoop::Get().context(), nullptr,
                         nullptr);
  for (gulong id : signals_) g_signal_handler_disconnect(ice_->agent, id);
  signals_.clear();
  nice_agent_remove_stream(ice_->agent, ice_->stream);
}

// The owner's handle: destroying it closes the peer, while the RtcPeer itself may live a little
// longer in work still queued.
class RtcPeerConnection final : public PeerConnection {
 public:
  explicit RtcPeerConnection(std::shared_ptr<RtcPeer> peer) : peer_(std::move(peer)) {}
  ~RtcPeerConnection() override { peer_->Close(); }
  base::Error SetRemoteDescription(std::string_view sdp) override {
    return peer_->SetRemoteDescription(sdp);
  }
  bool HasRemoteDescription() const override { return peer_->HasRemoteDescription(); }
  base::Result<std::string> CreateAnswer() override { return peer_->CreateAnswer(); }
  base::Error SetLocalDescription(std::string_view sdp) override {
    return peer_->SetLocalDescription(sdp);
  }
  base::Error AddRemoteCandidate(const Candidate& c) override {
    return peer_->AddRemoteCandidate(c);
  }
  void Close() override { peer_->Close(); }

 private:
  std::shared_ptr<RtcPeer> peer_;
};

}  // namespace

base::Result<std::unique_ptr<PeerConnection>> NewRtcPeerConnection(const Settings& settings,
                                                                   PeerHandlers handlers) {
  // The static initializer silences libnice's debug output once per process, even if several
  // threads create their first connection together.
  static bool quiet = [] {
    nice_debug_disable(TRUE);
    return true;
  }();
  (void)quiet;
  auto peer = std::make_shared<RtcPeer>(settings, std::move(handlers));
  if (auto err = peer->Init()) {
    peer->Close();
    return base::Fail(err);
  }
  return std::unique_ptr<PeerConnection>(new RtcPeerConnection(std::move(peer)));
}

}  // namespace vls::session::webrtc
