/*
 * Runs the SCTP part of a peer connection on usrsctp and carries data channels over it. Packets
 * from below enter through Input, which feeds usrsctp and then drains its socket; whole messages,
 * channel openings and stream resets go out through deliver_. Outgoing messages go straight to
 * usrsctp, or wait in a queue per stream that FlushLocked empties, and usrsctp's packets leave
 * through ConnOutput. A process-wide registry leads from a token to each association's output and
 * lets one timer serve them all. Methods ending in Locked expect mu_ to be held, and deliver_ is
 * called under it too.
 */
#include "agent/internal/session/transport/webrtc/stack/sctp_association.hpp"

#ifdef _WIN32
// Without it usrsctp.h defines uint32_t and its kin as macros over MSVC's __intN types.
#define SCTP_STDINT_INCLUDE <stdint.h>
#else
#include <arpa/inet.h>  // htons, htonl (usrsctp.h brings Winsock's on Windows)
#endif
#include <usrsctp.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "agent/internal/session/transport/webrtc/stack/datagram_batch.hpp"
#include "agent/internal/session/transport/webrtc/stack/event_loop.hpp"
#include "agent/internal/session/transport/webrtc/stack/sctp_checksum.hpp"

namespace vls::session::webrtc {
namespace {

// SCTP packets fit a 1280-byte IPv6 path with DTLS, UDP and IP around them.
constexpr std::uint32_t kPathMtu = 1200;
// Heartbeats on an idle association keep answers coming from the viewer, which the liveness
// timers count as traffic.
constexpr std::uint32_t kHeartbeatMs = 1000;
// 1 MiB (1,048,576 bytes) each way. Once the send side is full, messages wait in their stream's
// own queue.
constexpr int kSocketBuffer = 1 << 20;
constexpr std::uint16_t kStreams = 1024;
constexpr std::chrono::milliseconds kTimerTick{10};

using Output = SctpAssociation::Output;

// usrsctp is one per process: its associations are told apart by the AF_CONN address, a token
// of ours that leads to the association's output.
struct Registry {
  // Guards the fields below. It is released before any call into usrsctp, which may come back
  // through ConnOutput and take it again.
  std::mutex mu;
  // Tokens start at 1, so that a token_ of 0 can mean "not registered".
  std::uintptr_t next = 1;
  // Shared, so that an output already picked up by ConnOutput outlives its removal by Stop.
  std::map<std::uintptr_t, std::shared_ptr<Output>> outputs;
  // Weak, so that the registry alone keeps no association alive.
  std::map<std::uintptr_t, std::weak_ptr<SctpAssociation>> associations;
  bool timer_running = false;
};

Registry& registry() {
  // Deliberately never freed: usrsctp's callback and the timer can still reach it while the
  // process's statics are being destroyed.
  static Registry* r = new Registry();
  return *r;
}

// Called by usrsctp for each packet to send. The address is the token and is only looked up, never
// dereferenced, so a packet for a stopped association finds no entry and is dropped, with 0
// reported as for a sent one.
int ConnOutput(void* addr, void* buffer, size_t length, uint8_t, uint8_t) {
  std::shared_ptr<Output> out;
  {
    std::lock_guard lock(registry().mu);
    auto it = registry().outputs.find(reinterpret_cast<std::uintptr_t>(addr));
    if (it != registry().outputs.end()) out = it->second;
  }
  if (!out) return 0;
  // usrsctp hands over a buffer of its own that it frees afterwards: sealed in place.
  if (FastSctpChecksumAvailable()) SealSctpPacket({static_cast<std::uint8_t*>(buffer), length});
  (*out)({static_cast<const std::uint8_t*>(buffer), length});
  return 0;
}

void InitOnce() {
  // The static's initialiser runs once per process, even when several threads start associations
  // together.
  static bool done = [] {
    // No threads of usrsctp's own: its timers run on the event thread; no debug output.
    usrsctp_init_nothreads(0, ConnOutput, nullptr);
    usrsctp_sysctl_set_sctp_ecn_enable(0);
    // The checksum is then ours, out (ConnOutput) and in (Input): usrsctp neither computes nor
    // checks it.
    if (FastSctpChecksumAvailable()) usrsctp_enable_crc32c_offload();
    return true;
  }();
  (void)done;
}

// Runs usrsctp's timers while an association exists (event thread).
void EnsureTimer() {
  {
    std::lock_guard lock(registry().mu);
    if (registry().timer_running) return;
    registry().timer_running = true;
  }
  // Shared with the timer's callback, which measures the time really passed since its last run: a
  // tick that comes 35 ms late must advance usrsctp by 45 ms, not 10.
  auto last =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  EventLoop::Get().AddTimer(kTimerTick, [last] {
    auto now = std::chrono::steady_clock::now();
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(now - *last);
    *last = now;
    usrsctp_handle_timers(static_cast<uint32_t>(elapsed.count()));
    // Strong references are collected under the registry's lock and used after it: Drain can send,
    // which takes that lock in ConnOutput, and dropping the last reference here runs Stop, which
    // takes it too.
    std::vector<std::shared_ptr<SctpAssociation>> live;
    {
      std::lock_guard lock(registry().mu);
      for (auto& [token, weak] : registry().associations) {
        if (auto a = weak.lock()) live.push_back(std::move(a));
      }
      // The flag is cleared under the same lock that found the map empty. Start registers before
      // it calls EnsureTimer, so a new association is either seen here or starts a new timer.
      if (registry().associations.empty()) {
        registry().timer_running = false;
        return false;
      }
    }
    for (auto& a : live) a->Drain();
    return true;
  });
}

template <typename T>
bool SetOption(struct socket* s, int level, int name, const T& value) {
  return usrsctp_setsockopt(s, level, name, &value, sizeof value) == 0;
}

}  // namespace

base::Result<std::shared_ptr<SctpAssociation>> SctpAssociation::Start(const SctpOptions& options,
                                                                      Output output,
                                                                      Deliver deliver,
                                                                      SctpEvents events) {
  InitOnce();
  std::shared_ptr<SctpAssociation> a(new SctpAssociation());
  a->options_ = options;
  a->deliver_ = std::move(deliver);
  a->events_ = std::move(events);
  {
    std::lock_guard lock(registry().mu);
    a->token_ = registry().next++;
    // Registered before the connect below, whose first packet already looks for its output here.
    registry().outputs[a->token_] = std::make_shared<Output>(std::move(output));
    registry().associations[a->token_] = a;
  }
  void* addr = reinterpret_cast<void*>(a->token_);
  usrsctp_register_address(addr);
  a->socket_ = usrsctp_socket(AF_CONN, SOCK_STREAM, IPPROTO_SCTP, nullptr, nullptr, 0, nullptr);
  if (a->socket_ == nullptr) {
    // Undoes the registration made above; with no socket there is nothing to close.
    a->Stop();
    return base::Fail(base::New(std::string("SCTP : socket : ") + std::strerror(errno)));
  }
  struct socket* s = a->socket_;
  usrsctp_set_non_blocking(s, 1);
  // Lingering for zero seconds makes usrsctp_close abort the association at once instead of
  // shutting it down gracefully.
  linger no_linger{1, 0};
  // Lets streams be reset one by one, which is how a single data channel is closed while the
  // others go on.
  sctp_assoc_value reset{SCTP_FUTURE_ASSOC, SCTP_ENABLE_RESET_STREAM_REQ};
  sctp_initmsg init{};
  init.sinit_num_ostreams = kStreams;
  init.sinit_max_instreams = kStreams;
  sctp_rtoinfo rto{};
  rto.srto_initial = static_cast<uint32_t>(options.rto_max.count());
  rto.srto_max = static_cast<uint32_t>(options.rto_max.count());
  rto.srto_min = static_cast<uint32_t>(options.rto_min.count());
  // Path MTU discovery is off, so the fixed kPathMtu holds for the whole association.
  sctp_paddrparams paths{};
  paths.spp_flags = SPP_PMTUD_DISABLE | SPP_HB_ENABLE;
  paths.spp_pathmtu = kPathMtu;
  paths.spp_hbinterval = kHeartbeatMs;
  // The chain stops at the first option refused, so errno still describes that one when the error
  // text is built.
  bool ok = SetOption(s, SOL_SOCKET, SO_LINGER, no_linger) &&
            SetOption(s, SOL_SOCKET, SO_SNDBUF, kSocketBuffer) &&
            SetOption(s, SOL_SOCKET, SO_RCVBUF, kSocketBuffer) &&
            SetOption(s, IPPROTO_SCTP, SCTP_ENABLE_STREAM_RESET, reset) &&
            SetOption(s, IPPROTO_SCTP, SCTP_NODELAY, 1) &&
            SetOption(s, IPPROTO_SCTP, SCTP_RECVRCVINFO, 1) &&
            SetOption(s, IPPROTO_SCTP, SCTP_INITMSG, init) &&
            SetOption(s, IPPROTO_SCTP, SCTP_RTOINFO, rto) &&
            SetOption(s, IPPROTO_SCTP, SCTP_PEER_ADDR_PARAMS, paths);
  // The two events OnNotificationLocked acts on: the end of the association and the reset of
  // streams.
  for (uint16_t type : {SCTP_ASSOC_CHANGE, SCTP_STREAM_RESET_EVENT}) {
    sctp_event event{};
    event.se_assoc_id = SCTP_ALL_ASSOC;
    event.se_on = 1;
    event.se_type = type;
    ok = ok && SetOption(s, IPPROTO_SCTP, SCTP_EVENT, event);
  }
  // One address serves both bind and connect: the port is the same at each end, and the token
  // stands for the peer. The device connects rather than listens.
  sockaddr_conn sconn{};
  sconn.sconn_family = AF_CONN;
  sconn.sconn_port = htons(options.port);
  sconn.sconn_addr = addr;
  ok = ok && usrsctp_bind(s, reinterpret_cast<sockaddr*>(&sconn), sizeof sconn) == 0;
  // The socket is non-blocking, so EINPROGRESS is the normal result; the handshake goes on through
  // Input and the timer.
  if (ok && usrsctp_connect(s, reinterpret_cast<sockaddr*>(&sconn), sizeof sconn) != 0 &&
      errno != EINPROGRESS) {
    ok = false;
  }
  if (!ok) {
    // Read before Stop, whose calls may overwrite errno.
    std::string why = std::strerror(errno);
    a->Stop();
    return base::Fail(base::New("SCTP : ouverture : " + why));
  }
  EnsureTimer();
  return a;
}

SctpAssociation::~SctpAssociation() { Stop(); }

// Can be called again, as the destructor does: the second time the socket is null and the token 0.
// State is swapped out under mu_ and taken apart outside it. Setting down_ keeps on_down from
// being reported for an end asked for here.
void SctpAssociation::Stop() {
  struct socket* s = nullptr;
  std::map<std::uint16_t, Stream> streams;
  std::vector<std::weak_ptr<SctpChannel>> made;
  {
    std::lock_guard lock(mu_);
    s = socket_;
    socket_ = nullptr;
    streams.swap(streams_);
    made.swap(made_);
    down_ = true;
  }
  // made_ also covers channels whose stream is already gone. Dropping the handlers breaks the
  // cycle of a handler that holds its own channel; a message or close delivery that runs later
  // finds no handler to call.
  for (const std::weak_ptr<SctpChannel>& weak : made) {
    if (std::shared_ptr<SctpChannel> channel = weak.lock()) {
      channel->set_state(ChannelState::kClosed);
      channel->SetHandlers({});
    }
  }
  // Must come before the registry entry is erased, or ConnOutput would find no output for the
  // abort.
  if (s != nullptr) usrsctp_close(s);  // the abort goes out through the output
  if (token_ != 0) {
    {
      std::lock_guard lock(registry().mu);
      registry().outputs.erase(token_);
      registry().associations.erase(token_);
    }
    usrsctp_deregister_address(reinterpret_cast<void*>(token_));
    token_ = 0;
  }
}

void SctpAssociation::Input(std::span<const std::uint8_t> packet) {
  if (token_ == 0) return;
  // Dropped as usrsctp drops a packet whose checksum is wrong.
  if (FastSctpChecksumAvailable() && !SctpPacketIntact(packet)) return;
  // usrsctp may answer from inside this call. The Drain after it reads what the packet completed
  // and uses the send room its acknowledgements freed.
  usrsctp_conninput(reinterpret_cast<void*>(token_), packet.data(), packet.size(), 0);
  Drain();
}

// Reads the socket until it has nothing more, then flushes the queues. Called after each packet
// and on each timer tick, since timers can also change what is readable or free room.
void SctpAssociation::Drain() {
  std::lock_guard lock(mu_);
  if (socket_ == nullptr) return;
  std::vector<std::uint8_t>& buf = receive_buffer_;
  while (socket_ != nullptr) {
    sctp_rcvinfo info{};
    socklen_t info_len = sizeof info;
    unsigned int info_type = 0;
    int flags = 0;
    ssize_t n = usrsctp_recvv(socket_, buf.data(), buf.size(), nullptr, nullptr, &info, &info_len,
                              &info_type, &flags);
    if (n < 0) break;  // nothing more for now (EWOULDBLOCK), or not connected yet
    // The association has ended. down_ is shared with OnNotificationLocked, so on_down is reported
    // once whichever of the two sees the end first.
    if (n == 0) {
      if (!down_) {
        down_ = true;
        if (events_.on_down) deliver_(events_.on_down);
      }
      break;
    }
    std::span<const std::uint8_t> data(buf.data(), static_cast<size_t>(n));
    if (flags & MSG_NOTIFICATION) {
      OnNotificationLocked(data);
      continue;
    }
    if (info_type != SCTP_RECVV_RCVINFO) continue;
    // A message can come in several reads, gathered per stream until MSG_EOR: parts of 40,000 and
    // 21,440 bytes become one message of 61,440. The entry is created here even before a channel
    // exists, because the open message itself arrives this way.
    Stream& stream = streams_[info.rcv_sid];
    stream.partial.insert(stream.partial.end(), data.begin(), data.end());
    if (flags & MSG_EOR) {
      std::vector<std::uint8_t> message = std::move(stream.partial);
      stream.partial.clear();
      // usrsctp leaves the payload id in network byte order, as SendNowLocked writes it.
      OnMessageLocked(info.rcv_sid, ntohl(info.rcv_ppid), std::move(message));
    }
  }
  FlushLocked();
}

void SctpAssociation::OnMessageLocked(std::uint16_t sid, std::uint32_t payload_id,
                                      std::vector<std::uint8_t> data) {
  if (payload_id == ppid::kControl) {
    OnControlLocked(sid, data);
    return;
  }
  auto it = streams_.find(sid);
  // Data on a stream that no open message has claimed, or with an unknown payload id, is dropped.
  if (it == streams_.end() || !it->second.channel || !KnownPayload(payload_id)) return;
  // SCTP cannot carry an empty message, so one travels as a single filler byte under its own
  // payload id; the byte is removed here.
  if (EmptyPayload(payload_id)) data.clear();
  bool text = TextPayload(payload_id);
  // The handlers are looked up when the delivery runs, not now, so it uses those set in the
  // meantime.
  deliver_([channel = it->second.channel, data = std::move(data), text] {
    auto h = channel->handlers();
    if (h.on_message) h.on_message(data, text);
  });
}

void SctpAssociation::OnControlLocked(std::uint16_t sid, std::span<const std::uint8_t> data) {
  if (data.empty() || data[0] != kMessageOpen) return;  // an ack: the device opens no channel
  auto open = ParseOpen(data);
  Stream& stream = streams_[sid];
  // A malformed open message, or a second one for a stream that already has its channel, is
  // ignored.
  if (!open || stream.channel) return;
  // The channel gets only a weak reference to the association, so a channel kept by its user does
  // not keep the association alive.
  stream.channel = std::make_shared<SctpChannel>(weak_from_this(), sid, std::move(*open));
  // Forgets channels already freed, so that the list does not grow with every channel opened and
  // closed.
  std::erase_if(made_, [](const std::weak_ptr<SctpChannel>& c) { return c.expired(); });
  made_.push_back(stream.channel);
  bool failed = false;
  Queued ack{ppid::kControl, EncodeAck()};
  // If usrsctp has no room, the acknowledgement waits in the queue like a message, but counts for
  // nothing in the buffered amount.
  if (!SendNowLocked(stream, sid, ack.payload_id, ack.data, &failed)) {
    stream.queue.push_back(std::move(ack));
  }
  // on_channel comes first so that its receiver can set the handlers; on_open is then read from
  // them. A channel closed inside on_channel is no longer kOpen and gets no on_open.
  deliver_([channel = stream.channel, on_channel = events_.on_channel] {
    if (on_channel) on_channel(channel);
    auto h = channel->handlers();
    if (channel->ReadyState() == ChannelState::kOpen && h.on_open) h.on_open();
  });
}

void SctpAssociation::OnNotificationLocked(std::span<const std::uint8_t> data) {
  if (data.size() < 8) return;  // a notification header
  sctp_notification n{};
  // Copied into an aligned union, and no further than its size, since the stream list may run past
  // it.
  std::memcpy(&n, data.data(), std::min(data.size(), sizeof n));
  if (n.sn_header.sn_type == SCTP_ASSOC_CHANGE) {
    auto state = n.sn_assoc_change.sac_state;
    if ((state == SCTP_COMM_LOST || state == SCTP_SHUTDOWN_COMP || state == SCTP_CANT_STR_ASSOC) &&
        !down_) {
      down_ = true;
      if (events_.on_down) deliver_(events_.on_down);
    }
    return;
  }
  if (n.sn_header.sn_type != SCTP_STREAM_RESET_EVENT) return;
  const sctp_stream_reset_event& e = n.sn_strreset_event;
  if (e.strreset_flags & (SCTP_STREAM_RESET_DENIED | SCTP_STREAM_RESET_FAILED)) return;
  // Two bytes per stream id after the fixed part: with the list at offset 12, a length of 16 gives
  // (16 - 12) / 2 = 2 ids.
  size_t count = (std::min<size_t>(e.strreset_length, data.size()) -
                  offsetof(sctp_stream_reset_event, strreset_stream_list)) /
                 sizeof(uint16_t);
  for (size_t i = 0; i < count; ++i) {
    uint16_t sid = 0;
    std::memcpy(&sid,
                data.data() + offsetof(sctp_stream_reset_event, strreset_stream_list) +
                    i * sizeof(uint16_t),
                sizeof sid);
    auto it = streams_.find(sid);
    if (it == streams_.end()) continue;
    // Notice that our own outgoing reset is done changes nothing: the channel stays kClosing until
    // the viewer resets its side.
    if (e.strreset_flags & SCTP_STREAM_RESET_INCOMING_SSN) {
      // The viewer closed its side: close ours too, then the channel is gone.
      if (!it->second.reset_sent) ResetLocked(sid);
      CloseStreamLocked(sid);
    }
  }
}

// Erasing the entry drops unsent messages and any partial one, hence the buffered amount of 0. A
// later open message on the same id starts with a fresh Stream, its reset_sent false again.
void SctpAssociation::CloseStreamLocked(std::uint16_t sid) {
  auto it = streams_.find(sid);
  if (it == streams_.end()) return;
  std::shared_ptr<SctpChannel> channel = std::move(it->second.channel);
  streams_.erase(it);
  if (!channel) return;
  channel->set_state(ChannelState::kClosed);
  channel->buffered() = 0;
  deliver_([channel] {
    auto h = channel->handlers();
    if (h.on_close) h.on_close();
  });
}

// Resets only our outgoing direction, since SCTP resets each direction separately. reset_sent
// keeps FlushLocked and the answer to the viewer's reset from asking twice.
void SctpAssociation::ResetLocked(std::uint16_t sid) {
  auto it = streams_.find(sid);
  if (it != streams_.end()) it->second.reset_sent = true;
  if (socket_ == nullptr) return;
  // The structure ends in a list of ids, so room for one is added behind it.
  std::vector<std::uint8_t> raw(sizeof(sctp_reset_streams) + sizeof(uint16_t));
  auto* srs = reinterpret_cast<sctp_reset_streams*>(raw.data());
  srs->srs_assoc_id = SCTP_ALL_ASSOC;
  srs->srs_flags = SCTP_STREAM_RESET_OUTGOING;
  srs->srs_number_streams = 1;
  srs->srs_stream_list[0] = sid;
  usrsctp_setsockopt(socket_, IPPROTO_SCTP, SCTP_RESET_STREAMS, raw.data(),
                     static_cast<socklen_t>(raw.size()));
}

// Returns true when the caller is done with the message, whether usrsctp took it or it was dropped
// with *failed set, and false when the buffer is full and the message must be kept for later.
bool SctpAssociation::SendNowLocked(Stream& stream, std::uint16_t sid, std::uint32_t payload_id,
                                    std::span<const std::uint8_t> message, bool* failed) {
  sctp_sendv_spa spa{};
  spa.sendv_flags = SCTP_SEND_SNDINFO_VALID;
  spa.sendv_sndinfo.snd_sid = sid;
  spa.sendv_sndinfo.snd_ppid = htonl(payload_id);
  spa.sendv_sndinfo.snd_flags = SCTP_EOR;
  // Control messages skip the channel's settings and go ordered and reliable, even on an unordered
  // or lossy channel.
  if (payload_id != ppid::kControl && stream.channel) {
    const OpenMessage& open = stream.channel->open();
    if (!open.ordered()) spa.sendv_sndinfo.snd_flags |= SCTP_UNORDERED;
    if (open.limited_retransmits() || open.limited_lifetime()) {
      spa.sendv_flags |= SCTP_SEND_PRINFO_VALID;
      // The one reliability value is a number of retransmissions under the first policy and a
      // lifetime in milliseconds under the second.
      spa.sendv_prinfo.pr_policy = open.limited_retransmits() ? SCTP_PR_SCTP_RTX : SCTP_PR_SCTP_TTL;
      spa.sendv_prinfo.pr_value = open.reliability;
    }
  }
  static const std::uint8_t kZero = 0;
  const void* data = message.empty() ? &kZero : message.data();
  size_t len = message.empty() ? 1 : message.size();
  ssize_t n = usrsctp_sendv(socket_, data, len, nullptr, 0, &spa, sizeof spa, SCTP_SENDV_SPA, 0);
  if (n >= 0) return true;
  if (errno == EWOULDBLOCK || errno == EAGAIN) return false;
  *failed = true;
  return true;  // given up: the message is dropped
}

// Sends queued messages stream by stream, in order of stream id, until the queues are empty or
// usrsctp is full. Events are gathered through deliver_ rather than called here.
void SctpAssociation::FlushLocked() {
  if (socket_ == nullptr) return;
  for (auto it = streams_.begin(); it != streams_.end();) {
    std::uint16_t sid = it->first;
    Stream& stream = it->second;
    ++it;
    bool full = false;
    bool progressed = false;
    while (!stream.queue.empty()) {
      bool failed = false;
      const Queued& front = stream.queue.front();
      if (!SendNowLocked(stream, sid, front.payload_id, front.data, &failed)) {
        full = true;
        break;
      }
      // Taken before pop_front destroys the message. Control messages count 0 because they were
      // never added to the buffered amount.
      std::uint64_t size =
          stream.queue.front().payload_id == ppid::kControl ? 0 : stream.queue.front().data.size();
      stream.queue.pop_front();
      if (!stream.channel) continue;
      std::uint64_t before = stream.channel->buffered().fetch_sub(size);
      std::uint64_t after = before - size;
      progressed = progressed || size > 0;
      std::uint64_t threshold = stream.channel->threshold();
      // Fires on the crossing only. With a threshold of 262,144, going from 300,000 to 238,560
      // reports it; the next message sent starts below the threshold and does not.
      if (before > threshold && after <= threshold) {
        deliver_([channel = stream.channel] {
          auto h = channel->handlers();
          if (h.on_buffered_amount_low) h.on_buffered_amount_low();
        });
      }
    }
    // One progress event per stream and flush, however many messages left.
    if (progressed && stream.channel) {
      deliver_([channel = stream.channel] {
        auto h = channel->handlers();
        if (h.on_progress) h.on_progress();
      });
    }
    // The reset put off by CloseChannel: it goes out once the last queued message has been handed
    // to usrsctp.
    if (stream.queue.empty() && stream.close_when_flushed && !stream.reset_sent) {
      ResetLocked(sid);
    }
    if (full) return;  // usrsctp's buffer is full: the rest waits for acknowledgements
  }
}

base::Error SctpAssociation::Send(SctpChannel& channel, std::uint32_t payload_id,
                                  std::span<const std::uint8_t> data) {
  // The packets one message releases leave together, once the lock is given back.
  DatagramBatch batch;
  std::lock_guard lock(mu_);
  auto it = streams_.find(channel.sid());
  // The pointer is compared because a stream id can be reused: an old channel object must not send
  // on the new channel's stream.
  if (socket_ == nullptr || it == streams_.end() || it->second.channel.get() != &channel ||
      channel.ReadyState() != ChannelState::kOpen) {
    return base::New("canal de données fermé");
  }
  // A limit of 0 means that none applies.
  if (options_.peer_max_message != 0 && data.size() > options_.peer_max_message) {
    return base::New("message trop grand pour le pair");
  }
  Stream& stream = it->second;
  // Behind nothing of its own channel, the message goes straight into usrsctp's buffer, which
  // copies it: copied into the queue first it would cost a second copy and a progress event.
  bool failed = false;
  if (stream.queue.empty() && SendNowLocked(stream, channel.sid(), payload_id, data, &failed)) {
    return {};  // sent, or given up as a flush gives it up
  }
  // Added before the flush, which subtracts the same size if it sends the message.
  channel.buffered() += data.size();
  stream.queue.push_back({payload_id, std::vector<std::uint8_t>(data.begin(), data.end())});
  FlushLocked();
  return {};
}

// Acts on an open channel only, so a second call does nothing. kClosing makes Send refuse new
// messages while queued ones still go out; kClosed follows when the viewer resets its side or the
// association stops.
void SctpAssociation::CloseChannel(SctpChannel& channel) {
  std::lock_guard lock(mu_);
  auto it = streams_.find(channel.sid());
  if (it == streams_.end() || it->second.channel.get() != &channel) return;
  if (channel.ReadyState() != ChannelState::kOpen) return;
  channel.set_state(ChannelState::kClosing);
  it->second.close_when_flushed = true;
  if (it->second.queue.empty()) ResetLocked(channel.sid());
}

void SctpChannel::SetHandlers(ChannelHandlers handlers) {
  std::lock_guard lock(handlers_mu_);
  handlers_ = std::move(handlers);
}

// Returns a copy, so a handler runs without handlers_mu_ and may replace the handlers, itself
// included, while it runs.
ChannelHandlers SctpChannel::handlers() const {
  std::lock_guard lock(handlers_mu_);
  return handlers_;
}

base::Error SctpChannel::Send(std::span<const std::uint8_t> message) {
  // The strong reference keeps the association alive for the length of the call.
  auto a = association_.lock();
  if (!a) return base::New("canal de données fermé");
  return a->Send(*this, PayloadPpid(false, message.size()), message);
}

base::Error SctpChannel::SendText(std::string_view message) {
  auto a = association_.lock();
  if (!a) return base::New("canal de données fermé");
  return a->Send(*this, PayloadPpid(true, message.size()),
                 {reinterpret_cast<const std::uint8_t*>(message.data()), message.size()});
}

void SctpChannel::Close() {
  // With the association gone there is no stream left to reset, so nothing is done.
  if (auto a = association_.lock()) a->CloseChannel(*this);
}

}  // namespace vls::session::webrtc
