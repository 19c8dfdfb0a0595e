/*
 * Sends the self-update's requests to the gateway, one bounded HTTPS exchange at a time. post and
 * download each build a request on the URL from updateURL, then hand send a callable that picks
 * the transport call. send holds the rules both share: the pin check before the call, the time
 * limit around it and the redirect refusal after it. The TLS settings are fixed once, in the
 * constructor, so no request can change them.
 */
#include "agent/internal/core/selfupdate/update_client.hpp"

#include <openssl/ssl.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

namespace vls::core {

const base::Error errRedirectRefused = base::New("redirection refusée");

namespace {

netpath::TLSConfig UpdateTLS(const config::CertPool& pool,
                             const identity::ClientCertificate* certificate) {
  netpath::TLSConfig tls;
  tls.min_version = TLS1_3_VERSION;
  tls.roots = pool;
  // A null pointer leaves the field at its default.
  if (certificate) tls.certificate = *certificate;
  return tls;
}

// The statuses a redirect-following client would act on (with a Location to go to).
bool IsRedirect(const netpath::HttpResponse& answer) {
  // Without a Location the answer is treated as an ordinary one: a bare 302 reaches the caller as
  // status 302. The same goes for a 304, which is not in the list.
  switch (answer.status) {
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
      return !answer.Header("Location").empty();
    default:
      return false;
  }
}

}  // namespace

std::string updateURL(std::string_view gatewayURL, std::string_view path) {
  auto parsed = boost::urls::parse_uri(gatewayURL);
  if (!parsed) return {};
  boost::urls::url url(*parsed);
  url.set_scheme("https");
  url.set_path(path);
  url.remove_query();
  url.remove_fragment();
  return std::string(url.buffer());
}

// Members are initialised in the order the class declares them, and transport_ comes last because
// it dereferences dialer_, which must therefore not be null. An empty pool does not fail here; it
// is remembered in pinned_ and makes every later send fail.
updateClient::updateClient(std::shared_ptr<netpath::Dialer> dialer, const base::Clock& clock,
                           const config::CertPool& pool,
                           const identity::ClientCertificate* certificate, std::string gatewayURL)
    : dialer_(std::move(dialer)),
      clock_(clock),
      pinned_(!pool.empty()),
      gatewayURL_(std::move(gatewayURL)),
      transport_(*dialer_, UpdateTLS(pool, certificate)) {}

base::Result<netpath::HttpResponse> updateClient::send(
    const base::Context& ctx, const netpath::HttpRequest& request,
    const std::function<base::Result<netpath::HttpResponse>(const base::Context&,
                                                            const netpath::HttpRequest&)>& call) {
  // An empty pool would mean the system's roots: the gateway is trusted only through its pin.
  if (!pinned_) return base::Fail(base::New("aucune CA serveur épinglée"));
  auto [bounded, cancel] = base::WithTimeout(ctx, kUpdateRequestLimit, clock_);
  base::Result<netpath::HttpResponse> answer = call(bounded, request);
  // The call has returned by now, so the limit has covered the body as well as the headers.
  cancel();
  if (answer && IsRedirect(*answer)) return base::Fail(errRedirectRefused);
  return answer;
}

base::Result<updateAnswer> updateClient::post(const base::Context& ctx, std::string_view path,
                                              std::string body) {
  netpath::HttpRequest request;
  request.method = "POST";
  request.url = updateURL(gatewayURL_, path);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(body);
  base::Result<netpath::HttpResponse> answer =
      send(ctx, request, [this](const base::Context& c, const netpath::HttpRequest& r) {
        return transport_.RoundTrip(c, r, kUpdatePostAnswerLimit);
      });
  // Only a failed exchange is an error here. A 404 or a 500 is an answer and comes back in the
  // status, for the caller to judge.
  if (!answer) return base::Fail(answer.error());
  return updateAnswer{answer->status, std::move(answer->body)};
}

base::Result<netpath::HttpResponse> updateClient::download(const base::Context& ctx,
                                                           std::string_view path,
                                                           const netpath::Transport::BodySink& sink,
                                                           size_t max_body) {
  netpath::HttpRequest request;
  request.method = "GET";
  request.url = updateURL(gatewayURL_, path);
  // Capturing by reference is sound because send runs the callable before it returns and keeps no
  // copy of it.
  return send(ctx, request, [&](const base::Context& c, const netpath::HttpRequest& r) {
    return transport_.Download(c, r, sink, max_body);
  });
}

}  // namespace vls::core
