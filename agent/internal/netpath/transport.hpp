// The HTTP/1.1 transport of every HTTP and WebSocket client of the agent.
//
// A Transport dials through the Dialer (so proxies and the fallback tunnel apply to every
// client), runs the caller's TLS configuration over the stream for https and wss URLs (with a
// 15 s handshake time-out; the server name is the URL's host), and has no proxy setting of its
// own. Request time-outs, the minimum TLS version, the root pool and the client certificate are
// all the caller's, through the context and TLSConfig. Redirects are never followed: a 3xx
// response is returned as it is.
//
// Thread safety: RoundTrip and Connect may be called from any number of threads at once (never
// from the network I/O thread). Each RoundTrip uses a connection of its own ("Connection:
// close"), which keeps the transport free of pooled state.
#pragma once

#include <boost/url/url_view.hpp>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/tls.hpp"

namespace vls::netpath {

struct HttpRequest {
  std::string method = "GET";
  std::string url;  // http://, https://
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

struct HttpResponse {
  int status = 0;
  std::string reason;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool truncated = false;  // the answer's body went on past the reader's limit

  // The first header of that name (compared without regard to case), or "".
  std::string Header(std::string_view name) const;
};

class Transport {
 public:
  // `dialer` must outlive the transport (it is the process's one Dialer).
  Transport(Dialer& dialer, TLSConfig tls);

  // A connection to the URL's host and port (80/443 by default), with TLS for https and wss.
  base::Result<Conn> Connect(const base::Context& ctx, boost::urls::url_view url);

  // Sends one request and reads its response, of whose body at most `max_body` bytes are read
  // and kept (`truncated` then tells that the body went on).
  base::Result<HttpResponse> RoundTrip(const base::Context& ctx, const HttpRequest& request,
                                       size_t max_body = 64 * 1024 * 1024);

  // Receives a response body piece by piece, on the thread that called Download; an error
  // stops the reading and is what Download returns.
  using BodySink = std::function<base::Error(std::string_view piece)>;

  // Sends one request and, when the answer's status is 200, hands its body to `sink` as it
  // arrives, never holding more than one piece (64 KiB) of it: at most `max_body` bytes are
  // handed over, and `truncated` tells that the body went on. Any other status is returned
  // with its head alone (the body is not read). The returned `body` is always empty.
  base::Result<HttpResponse> Download(const base::Context& ctx, const HttpRequest& request,
                                      const BodySink& sink, size_t max_body);

  const TLSConfig& tls() const { return tls_; }

 private:
  Dialer& dialer_;
  TLSConfig tls_;
  std::shared_ptr<boost::asio::ssl::context> context_;  // made at first TLS use
  std::mutex mu_;
};

// A transport over `dialer` with the caller's TLS settings.
inline std::unique_ptr<Transport> NewTransport(Dialer& dialer, TLSConfig tls) {
  return std::make_unique<Transport>(dialer, std::move(tls));
}

}  // namespace vls::netpath
