// An OpenSSL BIO that carries whole datagrams between DTLS and the ICE transport (OpenSSL 3.0
// has no datagram memory BIO): received datagrams are queued and read one per call, and every
// write goes out at once as one datagram through the given function. Used under the lock of the
// DTLS session that owns it.
#pragma once

#include <openssl/bio.h>

#include <cstdint>
#include <functional>
#include <span>

namespace vls::session::webrtc {

using DatagramSender = std::function<void(std::span<const std::uint8_t>)>;

// A new BIO (owned by the caller, or by the SSL object it is given to).
BIO* NewDatagramBio(DatagramSender send, int mtu);
// Queues one received datagram for the next read.
void PushDatagram(BIO* bio, std::span<const std::uint8_t> datagram);

}  // namespace vls::session::webrtc
