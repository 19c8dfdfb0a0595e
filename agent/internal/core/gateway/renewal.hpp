// Certificate renewal: a new device certificate on the same device key, asked of the gateway
// over mutually authenticated HTTPS and checked strictly before it is stored.
//
// renewCertificate (a method of conn, in renewal.cpp) runs on a task of the connection and
// writes the chain file only while the connection lives; the connection activates the new
// certificate later, when the busy flag is free. validateRenewedCertificate is a pure function
// of its inputs, callable from any thread.
#pragma once

#include <openssl/x509.h>

#include <optional>
#include <string>
#include <string_view>

#include "agent/internal/identity/tls_certificate.hpp"
#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/time.hpp"

namespace vls::core {

inline constexpr base::Duration kRenewalTimeout = std::chrono::seconds(45);
inline constexpr size_t kRenewalMaxBody = 32768;
inline constexpr base::Duration kActivateBeforeLimit = std::chrono::seconds(604860);
inline constexpr base::Duration kRenewedLifeLimit = std::chrono::hours(24 * 91);
inline constexpr std::string_view kAgentURIPrefix = "urn:velisto:agent:";

struct CertificateRenewalRequest {
  std::string csr_pem;
};
struct CertificateRenewalResponse {
  std::string certificate_chain_pem;
  base::Time not_after;
  base::Time activate_before;
};

constexpr auto DescribeJson(base::json::Tag<CertificateRenewalRequest>) {
  namespace json = base::json;
  return json::Record<CertificateRenewalRequest>(
      "CertificateRenewalRequest", json::Member("csr_pem", &CertificateRenewalRequest::csr_pem));
}
constexpr auto DescribeJson(base::json::Tag<CertificateRenewalResponse>) {
  namespace json = base::json;
  using R = CertificateRenewalResponse;
  return json::Record<R>("CertificateRenewalResponse",
                         json::Member("certificate_chain_pem", &R::certificate_chain_pem),
                         json::Member("not_after", &R::not_after),
                         json::Member("activate_before", &R::activate_before));
}

// The checks of a renewed certificate, in order; the first failure is returned:
// completeness "chaîne de certificat incomplète"; identity and usage "identité ou usage du
// certificat reçu invalide"; validity "validité du certificat reçu invalide"; trust in the CA
// certificates stored after the current device certificate (never the pinned gateway pool)
// "CA d'identité enregistrée invalide" or "chaîne reçue non approuvée: <verifier's error>".
base::Error validateRenewedCertificate(std::string_view agent_id, base::Time now,
                                       const identity::ClientCertificate& current,
                                       const identity::ClientCertificate& candidate,
                                       const CertificateRenewalResponse& answer);

}  // namespace vls::core
