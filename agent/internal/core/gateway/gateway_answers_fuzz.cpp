// libFuzzer target: the gateway's answers to an enrolment and to a renewal, over any bytes: the
// first byte chooses which. Built only with VLS_FUZZ.
//
// Properties: a problem type read is the "type" text of a JSON object; an answer read, written
// again and read back, is the same answer; a renewed chain that passes its checks has a leaf that
// is no CA, holds the device's key and ends later than the current one.
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <boost/json/parse.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/gateway/enrolment.hpp"
#include "agent/internal/core/gateway/renewal.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "base/clock.hpp"
#include "base/pem.hpp"

namespace {

using namespace vls;
namespace ct = config::testing;

// Fixed keys of the device and of its CA, which only this target uses, so that seeds can hold a
// renewed chain the checks go through (fuzz_seeds/gateway_answers_fuzz/renewal_*).
constexpr std::string_view kDeviceKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgS9PBxeqgN5x2lwCR
lpJdHX/4gs23XtL5SS8MxYy6IAyhRANCAARG+bxb0DaafrS3rcXVzsRQ0tN6cU6I
8DQGAhUzPDhq8oSgYoeFYnCWsdUsm6TzOxW1ALH4h+ezAEiD2NDwmYjN
-----END PRIVATE KEY-----
)";
constexpr std::string_view kCAKey = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgro9cLlsH5+Y35AYq
QuowTGMekitdZpQosNwDmhpWd22hRANCAARz6/ldxMXphKM4Z97/l3Kv8MJwbPFj
M0mEdyinb2kQx5y/3itAtVbmM8ZXA2exECuF4WCwDHhSonzxvM7Da+G0
-----END PRIVATE KEY-----
)";

EVP_PKEY* ReadKey(std::string_view pem) {
  BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (!key) __builtin_trap();
  return key;
}

std::shared_ptr<X509> ParseDer(const std::string& der) {
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!cert) return nullptr;
  return std::shared_ptr<X509>(cert, X509_free);
}

// The chain as the device key's TLSCertificate reads it: every CERTIFICATE block, the leaf
// parsed, then the others that parse.
identity::ClientCertificate ChainOf(std::string_view pem) {
  identity::ClientCertificate out;
  for (base::PemBlock& block : base::PemBlocks(pem)) {
    if (block.type == "CERTIFICATE") out.chain_der.push_back(std::move(block.bytes));
  }
  for (size_t i = 0; i < out.chain_der.size(); ++i) {
    auto cert = ParseDer(out.chain_der[i]);
    if (!cert && i == 0) break;
    if (cert) out.chain.push_back(std::move(cert));
  }
  return out;
}

// The device's current chain: its leaf for agent "a-1", ending in 20 days, under the CA.
const identity::ClientCertificate& Current() {
  static const identity::ClientCertificate current = [] {
    static const ct::KeyPtr device(ReadKey(kDeviceKey));
    static const ct::KeyPtr ca_key(ReadKey(kCAKey));
    std::shared_ptr<X509> ca = ct::MakeCert(
        {.cn = "ca", .key = ca_key.get(), .kind = ct::Kind::kCA, .not_after = 3650L * 86400});
    std::shared_ptr<X509> leaf = ct::MakeCert({.cn = "device",
                                               .key = device.get(),
                                               .san = "URI:urn:velisto:agent:a-1",
                                               .eku = "clientAuth",
                                               .not_after = 20L * 86400,
                                               .issuer = ca.get(),
                                               .issuer_key = ca_key.get()});
    identity::ClientCertificate c;
    c.chain = {leaf, ca};
    return c;
  }();
  return current;
}

template <typename T>
void RoundTrip(const T& answer) {
  base::Result<std::string> text = base::json::Marshal(answer);
  if (!text) __builtin_trap();
  T again;
  if (base::json::Unmarshal(*text, again)) __builtin_trap();
  base::Result<std::string> copy = base::json::Marshal(again);
  if (!copy || *copy != *text) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  if ((data[0] & 1) == 0) {
    const std::string type = core::problemType(body);
    if (!type.empty()) {
      boost::system::error_code ec;
      boost::json::value value = boost::json::parse(body, ec);
      if (ec || !value.is_object() || value.as_object().at("type").as_string() != type) {
        __builtin_trap();
      }
    }
    core::EnrollResponse answer;
    if (!base::json::Unmarshal(body, answer)) RoundTrip(answer);
    return 0;
  }

  core::CertificateRenewalResponse answer;
  if (base::json::Unmarshal(body, answer)) return 0;
  RoundTrip(answer);
  const identity::ClientCertificate candidate = ChainOf(answer.certificate_chain_pem);
  const base::Time now = base::SystemClock().Now();
  if (core::validateRenewedCertificate("a-1", now, Current(), candidate, answer)) return 0;
  X509* leaf = candidate.leaf();
  if (!leaf || X509_check_ca(leaf) != 0 ||
      EVP_PKEY_eq(X509_get0_pubkey(leaf), X509_get0_pubkey(Current().leaf())) != 1) {
    __builtin_trap();
  }
  auto expiry = identity::certificateExpiry(leaf);
  auto current = identity::certificateExpiry(Current().leaf());
  if (!expiry || !current || !expiry->After(*current)) __builtin_trap();
  return 0;
}
