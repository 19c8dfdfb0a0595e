/*
 * Implements the OpenSSL BIO callbacks over a State hung on the BIO as its data pointer. Datagrams
 * from the peer enter through PushDatagram and wait in a queue until OpenSSL calls Read; those for
 * the peer pass straight through Write to the send function. Ctrl answers OpenSSL's questions
 * about pending data and the MTU.
 */
#include "agent/internal/session/transport/webrtc/stack/datagram_bio.hpp"

#include <cstring>
#include <deque>
#include <vector>

namespace vls::session::webrtc {
namespace {

struct State {
  DatagramSender send;
  int mtu;
  std::deque<std::vector<std::uint8_t>> received;
};

State* StateOf(BIO* bio) { return static_cast<State*>(BIO_get_data(bio)); }

int Write(BIO* bio, const char* data, int len) {
  if (len <= 0) return 0;
  StateOf(bio)->send({reinterpret_cast<const std::uint8_t*>(data), static_cast<size_t>(len)});
  // The sender reports no result, so every write counts as complete; a lost handshake flight is
  // left to DTLS retransmission.
  return len;
}

int Read(BIO* bio, char* out, int len) {
  State* s = StateOf(bio);
  BIO_clear_retry_flags(bio);
  if (s->received.empty()) {
    // Without the retry flag SSL_get_error would report a failure instead of SSL_ERROR_WANT_READ.
    BIO_set_retry_read(bio);
    return -1;
  }
  // A datagram is read whole or its tail is lost, as from a socket.
  std::vector<std::uint8_t> d = std::move(s->received.front());
  s->received.pop_front();
  int n = std::min(len, static_cast<int>(d.size()));
  std::memcpy(out, d.data(), static_cast<size_t>(n));
  return n;
}

long Ctrl(BIO* bio, int cmd, long, void*) {
  State* s = StateOf(bio);
  switch (cmd) {
    case BIO_CTRL_FLUSH:
      return 1;
    case BIO_CTRL_PENDING:
      return s->received.empty() ? 0 : static_cast<long>(s->received.front().size());
    case BIO_CTRL_WPENDING:
      return 0;
    case BIO_CTRL_DGRAM_QUERY_MTU:
    case BIO_CTRL_DGRAM_GET_FALLBACK_MTU:
      return s->mtu;
    case BIO_CTRL_DGRAM_GET_MTU_OVERHEAD:
      return 0;
    case BIO_CTRL_DGRAM_SET_NEXT_TIMEOUT:
      return 1;
    default:
      return 0;
  }
}

int Create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int Destroy(BIO* bio) {
  delete StateOf(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

const BIO_METHOD* Method() {
  // Built once, thread-safely, and shared by all these BIOs; it is never freed.
  static const BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "vls datagram");
    BIO_meth_set_write(m, Write);
    BIO_meth_set_read(m, Read);
    BIO_meth_set_ctrl(m, Ctrl);
    BIO_meth_set_create(m, Create);
    BIO_meth_set_destroy(m, Destroy);
    return m;
  }();
  return method;
}

}  // namespace

BIO* NewDatagramBio(DatagramSender send, int mtu) {
  BIO* bio = BIO_new(Method());
  // Attached only after BIO_new, so the BIO must not be used before this; Destroy deletes it.
  BIO_set_data(bio, new State{std::move(send), mtu, {}});
  return bio;
}

void PushDatagram(BIO* bio, std::span<const std::uint8_t> datagram) {
  StateOf(bio)->received.emplace_back(datagram.begin(), datagram.end());
}

}  // namespace vls::session::webrtc
