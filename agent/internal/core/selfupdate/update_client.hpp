// The HTTPS client of the self-update, one per gateway connection: the update offer, the
// package download and the status reports.
//
// Every request goes to the gateway URL of the enrolled state with the scheme "https" and the
// endpoint's path (updateURL), through a netpath Transport: minimum TLS 1.3, the connection's
// pinned pool as the only roots, the device certificate, the process's proxy-aware dialer and
// a 15 s handshake; 120 s for a whole request, body included. A redirect is refused with
// errRedirectRefused: the device certificate never goes where the gateway points. Each request
// has a connection of its own, so the client keeps no idle connection to close.
//
// Thread safety: the methods may be called from any thread but the network I/O thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"

namespace vls::core {

inline constexpr base::Duration kUpdateRequestLimit = std::chrono::seconds(120);
// At most this many bytes of a POST's answer are read.
inline constexpr size_t kUpdatePostAnswerLimit = 128 * 1024;

extern const base::Error errRedirectRefused;  // "redirection refusée"

// `path` on the gateway of `gatewayURL` (the wss URL of the enrolled state): the scheme
// "https", no query and no fragment; "" when `gatewayURL` is not a URL.
std::string updateURL(std::string_view gatewayURL, std::string_view path);

struct updateAnswer {
  int status = 0;
  std::string body;  // at most kUpdatePostAnswerLimit bytes
};

class updateClient {
 public:
  // `dialer` and `clock` outlive the client; the certificate may be null (none presented).
  updateClient(std::shared_ptr<netpath::Dialer> dialer, const base::Clock& clock,
               const config::CertPool& pool, const identity::ClientCertificate* certificate,
               std::string gatewayURL);

  // POSTs `body` as JSON to `path`; an error means no answer was had (or a redirect).
  base::Result<updateAnswer> post(const base::Context& ctx, std::string_view path,
                                  std::string body);
  // GETs `path`, handing a 200 answer's body to `sink` piece by piece, at most `max_body` bytes
  // (Transport::Download); the status of another answer comes back with no body read.
  base::Result<netpath::HttpResponse> download(const base::Context& ctx, std::string_view path,
                                               const netpath::Transport::BodySink& sink,
                                               size_t max_body);

 private:
  base::Result<netpath::HttpResponse> send(
      const base::Context& ctx, const netpath::HttpRequest& request,
      const std::function<base::Result<netpath::HttpResponse>(const base::Context&,
                                                              const netpath::HttpRequest&)>& call);

  std::shared_ptr<netpath::Dialer> dialer_;
  const base::Clock& clock_;
  const bool pinned_;
  const std::string gatewayURL_;
  netpath::Transport transport_;
};

// updatePost: the POST of `body` to `path` with `client`.
inline base::Result<updateAnswer> updatePost(const base::Context& ctx, updateClient& client,
                                             std::string_view path, std::string body) {
  return client.post(ctx, path, std::move(body));
}

}  // namespace vls::core
