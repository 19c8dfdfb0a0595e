/*
 * Runs DTLS 1.2 through OpenSSL over a datagram BIO and makes the self-signed certificate this
 * side presents. After New, Start sends the client's first flight; from then on Receive feeds in
 * datagrams, and DriveLocked finishes the handshake and then decrypts, handing back the status and
 * any records in a Step. During the handshake the caller has to follow NextTimeout and call
 * HandleTimeout, or lost flights are not resent. Operations on a built session hold mu_, also
 * while the send function runs, and kFailed and kClosed are final.
 */
#include "agent/internal/session/transport/webrtc/stack/dtls_session.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

namespace vls::session::webrtc {
namespace {

// Handshake flights are cut to this size; application records follow the SCTP packets.
constexpr int kDtlsMtu = 1200;
// A link lasts a session; the certificate only has to outlive it.
constexpr long kCertificateDays = 30;
// Every suite uses ECDHE. The ECDSA ones fit the P-256 certificate made here; the RSA ones serve a
// peer whose own certificate is RSA.
constexpr char kCiphers[] =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:"
    "ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-AES128-SHA:"
    "ECDHE-RSA-AES128-SHA";

// Reports the oldest error of this thread's queue and drops the rest, because SSL_get_error looks
// at the queue and leftovers would spoil a later call. Call it after SSL_get_error, not before.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "erreur OpenSSL";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

}  // namespace

base::Result<std::shared_ptr<Certificate>> Certificate::New() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) return base::Fail(base::New("DTLS : clé : " + OpenSslError()));
  X509* cert = X509_new();
  // The version field counts from zero, so 2 means X.509 v3. From here each step runs only if
  // those before it succeeded, which leaves a single clean-up below.
  bool ok = cert != nullptr && X509_set_version(cert, 2) == 1;
  unsigned char serial[8];
  ok = ok && RAND_bytes(serial, sizeof serial) == 1;
  if (ok) {
    // Clearing the top bit (0xff becomes 0x7f) keeps the serial within eight bytes in DER, with no
    // leading zero byte.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    ok = bn != nullptr && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert)) != nullptr;
    BN_free(bn);
  }
  // Starting a day in the past tolerates a peer whose clock runs behind. The end is 30 * 86400 =
  // 2592000 seconds ahead, which fits a 32-bit long.
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(cert), -86400) != nullptr &&
       X509_gmtime_adj(X509_getm_notAfter(cert), kCertificateDays * 86400) != nullptr;
  X509_NAME* name = ok ? X509_get_subject_name(cert) : nullptr;
  ok = ok &&
       X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                  reinterpret_cast<const unsigned char*>("WebRTC"), -1, -1, 0) == 1;
  // Issuer and subject are the same name and the key signs itself. Signing comes last because it
  // covers every field set above.
  ok = ok && X509_set_issuer_name(cert, name) == 1 && X509_set_pubkey(cert, key) == 1 &&
       X509_sign(cert, key, EVP_sha256()) > 0;
  std::optional<std::string> digest = ok ? CertificateDigest(cert, "sha-256") : std::nullopt;
  if (!digest) {
    // Taken before the frees, so that the text is that of the failed step. X509_free accepts null,
    // which covers a failed X509_new.
    std::string why = OpenSslError();
    X509_free(cert);
    EVP_PKEY_free(key);
    return base::Fail(base::New("DTLS : certificat : " + why));
  }
  return std::shared_ptr<Certificate>(new Certificate(key, cert, *digest));
}

Certificate::~Certificate() {
  X509_free(cert_);
  EVP_PKEY_free(key_);
}

// Returns the raw digest bytes, not hex. The name has to match in lower case; an unknown one gives
// nullopt, which makes the peer check fail.
std::optional<std::string> CertificateDigest(X509* cert, const std::string& sdp_hash_name) {
  const EVP_MD* md = nullptr;
  if (sdp_hash_name == "sha-256")
    md = EVP_sha256();
  else if (sdp_hash_name == "sha-384")
    md = EVP_sha384();
  else if (sdp_hash_name == "sha-512")
    md = EVP_sha512();
  else if (sdp_hash_name == "sha-1")
    md = EVP_sha1();
  if (md == nullptr) return std::nullopt;
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (X509_digest(cert, md, out, &len) != 1) return std::nullopt;
  return std::string(reinterpret_cast<char*>(out), len);
}

base::Result<std::unique_ptr<DtlsSession>> DtlsSession::New(
    std::shared_ptr<Certificate> certificate, DtlsRole role, std::string peer_hash,
    std::string peer_fingerprint, DatagramSender send) {
  std::unique_ptr<DtlsSession> s(new DtlsSession());
  s->certificate_ = std::move(certificate);
  s->peer_hash_ = std::move(peer_hash);
  s->peer_fingerprint_ = std::move(peer_fingerprint);
  s->ctx_ = SSL_CTX_new(DTLS_method());
  if (s->ctx_ == nullptr) return base::Fail(base::New("DTLS : " + OpenSslError()));
  SSL_CTX* ctx = s->ctx_;
  bool ok = SSL_CTX_set_min_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_max_proto_version(ctx, DTLS1_2_VERSION) == 1 &&
            SSL_CTX_set_cipher_list(ctx, kCiphers) == 1 &&
            SSL_CTX_set1_groups_list(ctx, "P-256:X25519") == 1 &&
            SSL_CTX_use_certificate(ctx, s->certificate_->cert()) == 1 &&
            SSL_CTX_use_PrivateKey(ctx, s->certificate_->key()) == 1;
  if (!ok) return base::Fail(base::New("DTLS : " + OpenSslError()));
  SSL_CTX_set_options(ctx, SSL_OP_NO_QUERY_MTU | SSL_OP_NO_TICKET);
  SSL_CTX_set_read_ahead(ctx, 1);
  // The peer's certificate is self-signed: it is trusted only through the offer's fingerprint.
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  // This replaces OpenSSL's chain check, which a self-signed certificate would not pass. The
  // callback keeps a raw pointer to the session, which stays valid because the object lives on the
  // heap and does not move with its unique_ptr.
  SSL_CTX_set_cert_verify_callback(
      ctx,
      [](X509_STORE_CTX* store, void* arg) -> int {
        auto* self = static_cast<DtlsSession*>(arg);
        X509* leaf = X509_STORE_CTX_get0_cert(store);
        auto digest = leaf ? CertificateDigest(leaf, self->peer_hash_) : std::nullopt;
        if (!digest || *digest != self->peer_fingerprint_) {
          X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
          return 0;
        }
        self->peer_checked_ = true;
        return 1;
      },
      s.get());
  s->ssl_ = SSL_new(ctx);
  if (s->ssl_ == nullptr) return base::Fail(base::New("DTLS : " + OpenSslError()));
  s->bio_ = NewDatagramBio(std::move(send), kDtlsMtu);
  // With the same BIO for reading and writing, SSL takes over the single reference; bio_ is only
  // borrowed and must not be freed separately.
  SSL_set_bio(s->ssl_, s->bio_, s->bio_);
  SSL_set_mtu(s->ssl_, kDtlsMtu);
  if (role == DtlsRole::kClient) {
    SSL_set_connect_state(s->ssl_);
  } else {
    SSL_set_accept_state(s->ssl_);
  }
  return s;
}

DtlsSession::~DtlsSession() {
  SSL_free(ssl_);
  SSL_CTX_free(ctx_);
}

DtlsSession::Step DtlsSession::Start() {
  std::lock_guard lock(mu_);
  // A server has nothing to send until the client's first flight arrives through Receive.
  if (SSL_is_server(ssl_)) return {status_, {}};
  return DriveLocked();
}

DtlsSession::Step DtlsSession::Receive(std::span<const std::uint8_t> datagram) {
  std::lock_guard lock(mu_);
  if (status_ == Status::kFailed || status_ == Status::kClosed) return {status_, {}};
  PushDatagram(bio_, datagram);
  return DriveLocked();
}

DtlsSession::Step DtlsSession::HandleTimeout() {
  std::lock_guard lock(mu_);
  if (status_ != Status::kHandshaking) return {status_, {}};
  // Resends the last flight if its timer has run out and does nothing if called early; a negative
  // result means OpenSSL has given up.
  if (DTLSv1_handle_timeout(ssl_) < 0) return FailLocked("DTLS : délai de la poignée de main");
  return {status_, {}};
}

std::optional<std::chrono::milliseconds> DtlsSession::NextTimeout() {
  std::lock_guard lock(mu_);
  if (status_ != Status::kHandshaking) return std::nullopt;
  timeval tv{};
  if (DTLSv1_get_timeout(ssl_, &tv) != 1) return std::nullopt;
  // Rounds down to whole milliseconds: 1 s and 250900 us give 1250.
  return std::chrono::milliseconds(tv.tv_sec * 1000 + tv.tv_usec / 1000);
}

DtlsSession::Step DtlsSession::DriveLocked() {
  Step step{status_, {}};
  if (status_ == Status::kHandshaking) {
    int r = SSL_do_handshake(ssl_);
    if (r != 1) {
      int err = SSL_get_error(ssl_, r);
      // The flight is not complete yet; the step goes back still handshaking and without records.
      if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) return step;
      return FailLocked("DTLS : poignée de main : " + OpenSslError());
    }
    // A second guard: a handshake that completed without the certificate callback having accepted
    // the peer is not let through.
    if (!peer_checked_) return FailLocked("DTLS : certificat du pair non vérifié");
    status_ = Status::kConnected;
  }
  std::vector<std::uint8_t>& buf = read_buffer_;
  // Runs on straight after the handshake and until OpenSSL wants more input, since one datagram
  // can hold several records and none may be left waiting for the next one.
  while (status_ == Status::kConnected) {
    int r = SSL_read(ssl_, buf.data(), static_cast<int>(buf.size()));
    if (r > 0) {
      step.records.emplace_back(buf.begin(), buf.begin() + r);
      continue;
    }
    int err = SSL_get_error(ssl_, r);
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) break;
    if (err == SSL_ERROR_ZERO_RETURN) {
      status_ = Status::kClosed;
      break;
    }
    Step failed = FailLocked("DTLS : lecture : " + OpenSslError());
    // Records decrypted before the error are still delivered with the failed step.
    failed.records = std::move(step.records);
    return failed;
  }
  step.status = status_;
  return step;
}

DtlsSession::Step DtlsSession::FailLocked(std::string why) {
  status_ = Status::kFailed;
  failure_ = std::move(why);
  return {status_, {}};
}

base::Error DtlsSession::Write(std::span<const std::uint8_t> data) {
  std::lock_guard lock(mu_);
  if (status_ != Status::kConnected) return base::New("DTLS : session non établie");
  int r = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
  if (r != static_cast<int>(data.size())) return base::New("DTLS : écriture : " + OpenSslError());
  return {};
}

void DtlsSession::Shutdown() {
  std::lock_guard lock(mu_);
  // Called once, so it sends close_notify without waiting for the peer's.
  if (status_ == Status::kConnected) SSL_shutdown(ssl_);
  // A failed session stays failed, so its status still agrees with the reason kept in failure_.
  if (status_ != Status::kFailed) status_ = Status::kClosed;
}

DtlsSession::Status DtlsSession::status() {
  std::lock_guard lock(mu_);
  return status_;
}

std::string DtlsSession::failure() {
  std::lock_guard lock(mu_);
  return failure_;
}

}  // namespace vls::session::webrtc
