// DTLS 1.2 over the ICE transport: the device's certificate (a fresh ECDSA P-256 key per link,
// self-signed) and one DTLS session whose peer must show the certificate the offer's
// fingerprint names. Thread-safe: the event thread feeds received datagrams and timeouts, any
// thread writes.
#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "agent/internal/session/transport/webrtc/sdp.hpp"
#include "agent/internal/session/transport/webrtc/stack/datagram_bio.hpp"
#include "base/result.hpp"

namespace vls::session::webrtc {

class Certificate {
 public:
  static base::Result<std::shared_ptr<Certificate>> New();
  ~Certificate();
  Certificate(const Certificate&) = delete;
  Certificate& operator=(const Certificate&) = delete;

  EVP_PKEY* key() const { return key_; }
  X509* cert() const { return cert_; }
  // SHA-256 of the certificate's DER form.
  const std::string& sha256() const { return sha256_; }

 private:
  Certificate(EVP_PKEY* key, X509* cert, std::string sha256)
      : key_(key), cert_(cert), sha256_(std::move(sha256)) {}
  EVP_PKEY* key_;
  X509* cert_;
  std::string sha256_;
};

// The digest of a certificate's DER form under a hash named as in SDP ("sha-256"); none for an
// unknown hash.
std::optional<std::string> CertificateDigest(X509* cert, const std::string& sdp_hash_name);

class DtlsSession {
 public:
  enum class Status { kHandshaking, kConnected, kFailed, kClosed };
  struct Step {
    Status status;
    // Application data decrypted by this step, one entry per record.
    std::vector<std::vector<std::uint8_t>> records;
  };

  // The peer is accepted only with a certificate whose `peer_hash` digest is
  // `peer_fingerprint`; anything else fails the handshake.
  static base::Result<std::unique_ptr<DtlsSession>> New(std::shared_ptr<Certificate> certificate,
                                                        DtlsRole role, std::string peer_hash,
                                                        std::string peer_fingerprint,
                                                        DatagramSender send);
  ~DtlsSession();

  // Starts the handshake (the client sends its first flight; the server waits).
  Step Start();
  Step Receive(std::span<const std::uint8_t> datagram);
  // Retransmits a lost flight when its time has come.
  Step HandleTimeout();
  // When HandleTimeout is next due, while handshaking.
  std::optional<std::chrono::milliseconds> NextTimeout();
  // One application record; fails unless connected.
  base::Error Write(std::span<const std::uint8_t> data);
  // Sends close_notify once; later writes fail.
  void Shutdown();
  Status status();
  // Why the session failed, for the log.
  std::string failure();

 private:
  DtlsSession() = default;
  Step DriveLocked();
  Step FailLocked(std::string why);

  std::mutex mu_;
  std::shared_ptr<Certificate> certificate_;
  SSL_CTX* ctx_ = nullptr;
  SSL* ssl_ = nullptr;
  BIO* bio_ = nullptr;  // owned by ssl_
  Status status_ = Status::kHandshaking;
  std::string failure_;
  std::string peer_hash_;
  std::string peer_fingerprint_;
  bool peer_checked_ = false;
  // Made once rather than for every datagram received.
  std::vector<std::uint8_t> read_buffer_ = std::vector<std::uint8_t>(1 << 16);
};

}  // namespace vls::session::webrtc
