/*
 * Renews the device certificate on its existing key: a signing request goes to the gateway over
 * HTTPS, the chain that comes back is checked, and its PEM text is written to the chain file. The
 * checks run in a fixed order, and the later ones use leaves that the completeness check has found
 * present. Nothing is written until all of them pass, so a refused renewal leaves the stored file
 * as it was. The certificate held in memory is not replaced here.
 */
#include "agent/internal/core/gateway/renewal.hpp"

#include <openssl/asn1.h>
#include <openssl/x509v3.h>

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>
#include <ctime>

#include "agent/internal/config/files.hpp"
#include "agent/internal/core/gateway/conn.hpp"
#include "agent/internal/core/gateway/gateway_socket.hpp"

namespace vls::core {
namespace {

const base::Error kIncomplete = base::New("chaîne de certificat incomplète");
const base::Error kIdentity = base::New("identité ou usage du certificat reçu invalide");
const base::Error kValidity = base::New("validité du certificat reçu invalide");

// DER of the certificate's SubjectPublicKeyInfo, algorithm included, so that two keys can be
// compared as bytes; empty when encoding fails. OpenSSL allocates the buffer, hence the copy and
// the free.
std::string PublicKeyInfo(X509* cert) {
  unsigned char* der = nullptr;
  int n = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

bool IsCA(X509* cert) { return (X509_get_extension_flags(cert) & EXFLAG_CA) != 0; }

bool IdentityAndUsageValid(std::string_view agent_id, X509* leaf, X509* current_leaf) {
  if (IsCA(leaf)) return false;
  std::string spki = PublicKeyInfo(leaf);
  // The test for empty comes first: two failed encodings would otherwise compare equal. Equal
  // bytes mean that the new leaf is on the same key as the current one.
  if (spki.empty() || spki != PublicKeyInfo(current_leaf)) return false;

  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(leaf, NID_subject_alt_name, nullptr, nullptr));
  if (!names) return false;
  int uris = 0;
  bool uri_ok = false, other = false;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); ++i) {
    const GENERAL_NAME* name = sk_GENERAL_NAME_value(names, i);
    if (name->type == GEN_URI) {
      ++uris;
      const ASN1_IA5STRING* uri = name->d.uniformResourceIdentifier;
      // Built with its explicit length, so a NUL byte inside the URI counts in the comparison
      // instead of ending it.
      std::string text(reinterpret_cast<const char*>(ASN1_STRING_get0_data(uri)),
                       static_cast<size_t>(ASN1_STRING_length(uri)));
      // Holds the verdict on the last URI seen, which is enough because exactly one URI is
      // required below. For agent `agt-7` the text must be `urn:velisto:agent:agt-7`.
      uri_ok = text == std::string(kAgentURIPrefix) + std::string(agent_id);
    } else if (name->type == GEN_DNS || name->type == GEN_IPADD || name->type == GEN_EMAIL) {
      other = true;
    }
  }
  GENERAL_NAMES_free(names);
  if (uris != 1 || !uri_ok || other) return false;

  auto* usages =
      static_cast<EXTENDED_KEY_USAGE*>(X509_get_ext_d2i(leaf, NID_ext_key_usage, nullptr, nullptr));
  if (!usages) return false;
  // Client authentication must be the sole purpose: clientAuth with serverAuth beside it counts
  // two and is refused.
  bool usage_ok = sk_ASN1_OBJECT_num(usages) == 1 &&
                  OBJ_obj2nid(sk_ASN1_OBJECT_value(usages, 0)) == NID_client_auth;
  EXTENDED_KEY_USAGE_free(usages);
  return usage_ok;
}

bool ValidityValid(base::Time now, X509* leaf, X509* current_leaf,
                   const CertificateRenewalResponse& answer) {
  std::optional<base::Time> expiry = identity::certificateExpiry(leaf);
  std::optional<base::Time> current = identity::certificateExpiry(current_leaf);
  if (!expiry || !current) return false;
  const base::Time& activate = answer.activate_before;
  // Say the current certificate has 20 days left: the new one must end after day 20 and by day 91,
  // exactly at the announced `not_after`, and `activate_before` must be later than now and at most
  // 604,860 s (7 days and a minute) away. With 3 days left, day 3 bounds the activation instead.
  return expiry->Equal(answer.not_after) && expiry->After(*current) && activate.After(now) &&
         !activate.After(*current) && !activate.After(now.Add(kActivateBeforeLimit)) &&
         !expiry->After(now.Add(kRenewedLifeLimit));
}

// Anchors come only from the stored chain, after its leaf. The received chain supplies
// intermediates, so a CA that it brings along gains no trust by being there.
base::Error TrustValid(base::Time now, const identity::ClientCertificate& current,
                       const identity::ClientCertificate& candidate) {
  X509_STORE* store = X509_STORE_new();
  if (!store) return base::New("CA d'identité enregistrée invalide");
  for (size_t i = 1; i < current.chain.size(); ++i) {
    X509* ca = current.chain[i].get();
    if (!ca || !IsCA(ca) || X509_STORE_add_cert(store, ca) != 1) {
      X509_STORE_free(store);
      return base::New("CA d'identité enregistrée invalide");
    }
  }
  STACK_OF(X509)* intermediates = sk_X509_new_null();
  for (size_t i = 1; i < candidate.chain.size(); ++i) {
    // The stack borrows these pointers without taking a reference, which is why it is released
    // with sk_X509_free and not sk_X509_pop_free.
    sk_X509_push(intermediates, candidate.chain[i].get());
  }
  X509_STORE_CTX* verify = X509_STORE_CTX_new();
  base::Error result;
  if (!verify || X509_STORE_CTX_init(verify, store, candidate.leaf(), intermediates) != 1) {
    result = base::Errorf("chaîne reçue non approuvée: {}", base::New("initialisation"));
  } else {
    X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(verify);
    // A stored intermediate CA anchors the chain by itself.
    X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
    // Verifies at the caller's `now`, not the system time, so that trust and validity are judged
    // at the same instant.
    X509_VERIFY_PARAM_set_time(param, static_cast<time_t>(now.Unix()));
    X509_STORE_CTX_set_purpose(verify, X509_PURPOSE_SSL_CLIENT);
    if (X509_verify_cert(verify) != 1) {
      result =
          base::Errorf("chaîne reçue non approuvée: {}",
                       base::New(X509_verify_cert_error_string(X509_STORE_CTX_get_error(verify))));
    }
  }
  X509_STORE_CTX_free(verify);
  sk_X509_free(intermediates);
  X509_STORE_free(store);
  return result;
}

}  // namespace

base::Error validateRenewedCertificate(std::string_view agent_id, base::Time now,
                                       const identity::ClientCertificate& current,
                                       const identity::ClientCertificate& candidate,
                                       const CertificateRenewalResponse& answer) {
  if (!current.leaf() || !candidate.leaf() || current.chain.size() < 2 ||
      candidate.chain.size() < 2) {
    return kIncomplete;
  }
  if (!IdentityAndUsageValid(agent_id, candidate.leaf(), current.leaf())) return kIdentity;
  if (!ValidityValid(now, candidate.leaf(), current.leaf(), answer)) return kValidity;
  return TrustValid(now, current, candidate);
}

base::Error conn::renewCertificate(const base::Context& ctx) {
  const std::shared_ptr<identity::Key>& key = cert_.key;
  // The signing request is made by `key` while the HTTPS call authenticates with `cert_`; both
  // must hold the same key pair.
  if (!key || !cert_.private_key || EVP_PKEY_eq(cert_.private_key.get(), key->Public()) != 1) {
    return base::New("clé d'identité inaccessible");
  }
  base::Result<std::string> csr = key->CSR();
  if (!csr) return csr.error();

  config::State st = state();
  if (base::Error err = checkGatewayURL(st.gateway_url)) return err;
  boost::urls::url url(*boost::urls::parse_uri(st.gateway_url));
  url.set_scheme("https");
  url.set_path("/agent/v1/certificates/renew");
  url.remove_query();
  url.remove_fragment();

  base::Result<std::string> body = base::json::Marshal(CertificateRenewalRequest{*csr});
  if (!body) return body.error();
  HttpsRequest post;
  post.request.method = "POST";
  post.request.url = std::string(url.buffer());
  post.request.headers = {{"Content-Type", "application/json"}};
  post.request.body = std::move(*body);
  post.pool = &pool_;
  post.certificate = &cert_;
  post.timeout = kRenewalTimeout;
  // One byte more than an answer may hold: a longer answer arrives cut there and is refused
  // below as too large.
  post.max_body = kRenewalMaxBody + 1;
  if (!deps_.post) return base::New("client HTTPS absent");
  base::Result<netpath::HttpResponse> answer = deps_.post(ctx, post);
  if (!answer) return answer.error();
  if (answer->status != 200) {
    return base::Errorf("renouvellement refusé (HTTP {})", answer->status);
  }
  // A body of 32,769 bytes shows that the answer exceeded 32,768 and may be cut, so it is refused
  // before any parsing.
  if (answer->body.size() > kRenewalMaxBody) {
    return base::New("réponse de renouvellement trop volumineuse ou illisible");
  }
  CertificateRenewalResponse got;
  if (base::Error err = base::json::Unmarshal(answer->body, got)) return err;
  base::Result<identity::ClientCertificate> candidate =
      key->TLSCertificate(got.certificate_chain_pem);
  if (!candidate) return candidate.error();
  if (base::Error err =
          validateRenewedCertificate(st.agent_id, clock().Now(), cert_, *candidate, got)) {
    return err;
  }
  // The connection may have ended during the exchange; the checked chain is then dropped and the
  // file keeps its content.
  if (base::Error err = ctx.Err()) return err;
  return config::WriteFileAtomic(a_.basics().paths.CertChain, got.certificate_chain_pem);
}

}  // namespace vls::core
