/*
 * Builds the function that sends one HTTPS request: each call makes its own TLS settings and
 * transport from the request, so calls share only the dialer and the clock.
 */
#include "agent/internal/core/gateway/https_client.hpp"

namespace vls::core {

HttpsPost NewHttpsPost(std::shared_ptr<netpath::Dialer> dialer, const base::Clock& clock) {
  return [dialer, &clock](const base::Context& ctx,
                          const HttpsRequest& req) -> base::Result<netpath::HttpResponse> {
    netpath::TLSConfig tls;
    tls.min_version = TLS1_3_VERSION;
    if (req.pool) tls.roots = *req.pool;
    if (req.certificate) tls.certificate = *req.certificate;
    // Checked before any transport exists: with a null or empty pool the call fails here and
    // nothing is dialled.
    if (tls.roots.empty()) return base::Fail(base::New("aucune CA serveur épinglée"));
    netpath::Transport transport(*dialer, std::move(tls));
    base::Context bounded = ctx;
    base::CancelFunc cancel;
    if (req.timeout > base::Duration(0)) {
      std::tie(bounded, cancel) = base::WithTimeout(ctx, req.timeout, clock);
    }
    // A `max_body` of 0 selects 1 MiB (1 << 20 bytes), not an unlimited body.
    base::Result<netpath::HttpResponse> answer =
        transport.RoundTrip(bounded, req.request, req.max_body > 0 ? req.max_body : 1 << 20);
    cancel();
    return answer;
  };
}

}  // namespace vls::core
