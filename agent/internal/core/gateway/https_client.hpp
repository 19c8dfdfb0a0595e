// The HTTPS requests of the core towards the gateway (enrolment and renewal), behind one
// function type so that their callers are tested without a network.
//
// Every request goes through a netpath Transport: minimum TLS 1.3, the given pool as the only
// trusted roots, the optional client certificate, the process's proxy-aware dialer and a 15 s
// handshake. Redirects are never followed: a 3xx answer is returned as it is, so neither the
// enrolment token nor the device certificate ever reaches an address the gateway names.
#pragma once

#include <functional>
#include <optional>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "agent/internal/netpath/dialer.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/result.hpp"

namespace vls::core {

struct HttpsRequest {
  netpath::HttpRequest request;
  const config::CertPool* pool = nullptr;                    // the only roots; never null
  const identity::ClientCertificate* certificate = nullptr;  // none when null
  base::Duration timeout{0};                                 // overall limit; none when 0
  size_t max_body = 0;  // at most this many bytes of the answer's body are read and kept
};

// Sends one request; an error means no HTTP answer was had (dial, TLS, I/O, time-out). Any
// thread but the network I/O thread; the function may be called concurrently.
using HttpsPost =
    std::function<base::Result<netpath::HttpResponse>(const base::Context&, const HttpsRequest&)>;

// The real client over `dialer` (kept alive by the function). Times the overall limit on
// `clock`, which must outlive the function.
HttpsPost NewHttpsPost(std::shared_ptr<netpath::Dialer> dialer, const base::Clock& clock);

}  // namespace vls::core
