// TLS client connections, with their settings built in one place.
//
// TLSConfig is the caller's TLS configuration (the gateway clients pin the configuration's CA
// pool and present the device certificate; the tunnel uses the system's roots). NewClientContext
// turns it into an OpenSSL context: minimum version, peer verification always on, the given pool
// as the only roots with partial-chain verification (so a pinned intermediate CA anchors a chain
// by itself), and the client certificate whose key signs through the key storage.
// TLSClient then runs the handshake over any Conn, with SNI and the host name check.
#pragma once

#include <openssl/ssl.h>

#include <boost/asio/ssl/context.hpp>
#include <memory>
#include <optional>
#include <string>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "agent/internal/netpath/stream.hpp"
#include "base/clock.hpp"

namespace vls::netpath {

inline constexpr base::Duration kTLSHandshakeTimeout = std::chrono::seconds(15);

struct TLSConfig {
  // TLS1_2_VERSION or TLS1_3_VERSION.
  int min_version = TLS1_3_VERSION;
  // The only roots trusted; the system's roots when empty.
  config::CertPool roots;
  // The client certificate presented when the server asks for one; none when empty.
  std::optional<identity::ClientCertificate> certificate;
  // The name checked in the server's certificate and sent as SNI; the dialled host when empty.
  std::string server_name;
  // Protocols offered with ALPN ("http/1.1"); none when empty.
  std::vector<std::string> alpn;
};

// A shared OpenSSL client context for `config` (safe to use for many connections at once).
base::Result<std::shared_ptr<boost::asio::ssl::context>> NewClientContext(const TLSConfig& config);

// Runs a TLS client handshake over `raw` with `context`, checking `server_name` (a DNS name or
// an IP address) and sending it as SNI when it is a name. The handshake is bound by `ctx` and by
// `handshake_timeout` on `clock`. On failure `raw` is closed and the error says why ("tls: ..."
// with OpenSSL's verification text when the certificate was refused). The result reads and
// writes the plaintext and keeps `context` alive.
base::Result<Conn> TLSClient(const base::Context& ctx, Conn raw,
                             std::shared_ptr<boost::asio::ssl::context> context,
                             const std::string& server_name,
                             base::Duration handshake_timeout = kTLSHandshakeTimeout,
                             const base::Clock& clock = base::SystemClock());

}  // namespace vls::netpath
