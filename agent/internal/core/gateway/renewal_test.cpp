// The checks of a renewed device certificate, one bad chain per case.
#include "agent/internal/core/gateway/renewal.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/identity/tls_certificate.hpp"

namespace vls::core {
namespace {

namespace ct = config::testing;
using namespace std::chrono_literals;
using ct::CertSpec;
using ct::MakeCert;

// A client certificate value of `chain` (leaf first), without a key: what the checks read.
identity::ClientCertificate ChainOf(std::vector<std::shared_ptr<X509>> chain) {
  identity::ClientCertificate out;
  out.chain = std::move(chain);
  return out;
}

// These repeat the messages of renewal.cpp, whose own constants are local to it, so rewording a
// message there fails the cases here.
constexpr const char* kGood = "";
constexpr const char* kIncomplete = "chaîne de certificat incomplète";
constexpr const char* kIdentity = "identité ou usage du certificat reçu invalide";
constexpr const char* kValidity = "validité du certificat reçu invalide";
constexpr const char* kStoredCA = "CA d'identité enregistrée invalide";
constexpr const char* kUntrusted = "chaîne reçue non approuvée: ";

class RenewalChecksTest : public ::testing::Test {
 protected:
  // Builds root, intermediate and device in that order, each signed by the one before it. The
  // stored chain leaves the root out, so the intermediate is the only anchor in `current_`. The
  // device's 20 days are what a new expiry has to exceed.
  RenewalChecksTest() {
    root_ = MakeCert(
        {.cn = "root", .key = root_key_.get(), .kind = ct::Kind::kCA, .not_after = 3650L * 86400});
    intermediate_ = MakeCert({.cn = "intermediate",
                              .key = inter_key_.get(),
                              .kind = ct::Kind::kCA,
                              .not_after = 3650L * 86400,
                              .issuer = root_.get(),
                              .issuer_key = root_key_.get()});
    current_ = ChainOf({Device({.not_after = 20L * 86400}), intermediate_});
  }

  // A device certificate as the gateway issues it, with `spec`'s changes.
  std::shared_ptr<X509> Device(CertSpec spec) {
    // Fills only what the caller left empty. An empty `san` or `eku` is therefore replaced by the
    // default and cannot stand for a certificate without that extension.
    if (!spec.key) spec.key = device_key_.get();
    if (spec.san.empty()) spec.san = "URI:urn:velisto:agent:agt-7";
    if (spec.eku.empty()) spec.eku = "clientAuth";
    if (!spec.issuer) {
      spec.issuer = intermediate_.get();
      spec.issuer_key = inter_key_.get();
    }
    return MakeCert(spec);
  }

  CertificateRenewalResponse AnswerFor(X509* leaf) {
    CertificateRenewalResponse answer;
    answer.not_after = *identity::certificateExpiry(leaf);
    // Seven days fall before the current certificate's end at 20 days and within the 604,860 s
    // limit, so a case that leaves the answer alone meets both activation bounds.
    answer.activate_before = now_.Add(std::chrono::hours(24 * 7));
    return answer;
  }

  // Read once, before any certificate is made, so every case is judged at one instant however long
  // key generation takes.
  base::Time now_ = base::Time::FromSystem(std::chrono::system_clock::now());
  std::shared_ptr<EVP_PKEY> root_key_ = ct::NewKey();
  std::shared_ptr<EVP_PKEY> inter_key_ = ct::NewKey();
  std::shared_ptr<EVP_PKEY> device_key_ = ct::NewKey();
  std::shared_ptr<X509> root_, intermediate_;
  identity::ClientCertificate current_;
};

// The checks stop at the first failure, so a row must get through the earlier ones to reach the
// check it names: the expired chain is refused for its validity and never reaches the verifier.
TEST_F(RenewalChecksTest, EachBadChainIsRefusedWithItsCheck) {
  std::shared_ptr<EVP_PKEY> other_key = ct::NewKey();
  std::shared_ptr<EVP_PKEY> foreign_key = ct::NewKey();
  std::shared_ptr<X509> foreign =
      MakeCert({.cn = "foreign", .key = foreign_key.get(), .kind = ct::Kind::kCA});
  struct Case {
    const char* name;
    std::function<identity::ClientCertificate()> candidate;
    std::function<void(CertificateRenewalResponse&)> change;
    const char* want;
  };
  auto chain = [&](CertSpec spec) {
    // Copies `spec` and makes the certificate only when the row runs; the intermediate goes along
    // so that the chain has the two certificates required.
    return [this, spec] { return ChainOf({Device(spec), intermediate_}); };
  };
  auto none = [](CertificateRenewalResponse&) {};
  const Case cases[] = {
      {"good", chain({}), none, kGood},
      {"leaf only", [&] { return ChainOf({Device({})}); }, none, kIncomplete},
      {"other key", chain({.key = other_key.get()}), none, kIdentity},
      {"other agent", chain({.san = "URI:urn:velisto:agent:agt-8"}), none, kIdentity},
      {"second uri", chain({.san = "URI:urn:velisto:agent:agt-7,URI:urn:x"}), none, kIdentity},
      {"dns name", chain({.san = "URI:urn:velisto:agent:agt-7,DNS:pc.example"}), none, kIdentity},
      {"ip address", chain({.san = "URI:urn:velisto:agent:agt-7,IP:10.0.0.1"}), none, kIdentity},
      {"e-mail", chain({.san = "URI:urn:velisto:agent:agt-7,email:a@b.c"}), none, kIdentity},
      {"server usage", chain({.eku = "clientAuth,serverAuth"}), none, kIdentity},
      {"no client usage", chain({.eku = "serverAuth"}), none, kIdentity},
      {"a CA", chain({.kind = ct::Kind::kCA}), none, kIdentity},
      // A minute before the current one: the same 20 days, made a second later, could end later.
      {"not later", chain({.not_after = 20L * 86400 - 60}), none, kValidity},
      {"too long", chain({.not_after = 92L * 86400}), none, kValidity},
      {"not_after differs", chain({}),
       [](CertificateRenewalResponse& a) { a.not_after = a.not_after.Add(1h); }, kValidity},
      {"activate in the past", chain({}),
       [this](CertificateRenewalResponse& a) { a.activate_before = now_.Add(-1s); }, kValidity},
      {"activate too far", chain({}),
       [this](CertificateRenewalResponse& a) {
         // 604,861 s, one more than the limit, yet well before the current certificate ends on day
         // 20, so the limit alone refuses it.
         a.activate_before = now_.Add(std::chrono::hours(24 * 7) + 61s);
       },
       kValidity},
      {"activate after the current expiry", chain({}),
       [this](CertificateRenewalResponse& a) {
         // Day 21 is a day past the current certificate's end, and past the seven-day limit as
         // well.
         a.activate_before = now_.Add(std::chrono::hours(24 * 21));
       },
       kValidity},
      {"pinned root only",
       [&] {
         // Signed by the root, which travels in the chain but is not among the stored CAs. The
         // stored intermediate did not sign this leaf, so no path reaches an anchor.
         return ChainOf({Device({.issuer = root_.get(), .issuer_key = root_key_.get()}), root_});
       },
       none, kUntrusted},
      {"foreign CA",
       [&] {
         // The foreign CA comes only with the candidate, and a received CA is no anchor.
         return ChainOf(
             {Device({.issuer = foreign.get(), .issuer_key = foreign_key.get()}), foreign});
       },
       none, kUntrusted},
      {"expired", chain({.not_before = -7200, .not_after = -3600}), none, kValidity},
  };
  for (const Case& c : cases) {
    identity::ClientCertificate candidate = c.candidate();
    // Made from the candidate's own leaf, so `not_after` agrees with it unless `change` then
    // breaks that.
    CertificateRenewalResponse answer = AnswerFor(candidate.leaf());
    c.change(answer);
    base::Error err = validateRenewedCertificate("agt-7", now_, current_, candidate, answer);
    if (std::string(c.want).empty()) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
    } else {
      // Only the start is compared, because the untrusted message ends with the verifier's own
      // text.
      EXPECT_EQ(err.message().substr(0, std::string(c.want).size()), c.want) << c.name;
    }
  }
}

TEST_F(RenewalChecksTest, StoredCertificateAfterTheDeviceMustBeACA) {
  // The leaf is still the real current one, so completeness, identity and validity pass. The
  // refusal comes from the second certificate, an ordinary device certificate stored where a CA
  // belongs.
  identity::ClientCertificate current = ChainOf({current_.chain[0], Device({.cn = "not a CA"})});
  identity::ClientCertificate candidate = ChainOf({Device({}), intermediate_});
  base::Error err =
      validateRenewedCertificate("agt-7", now_, current, candidate, AnswerFor(candidate.leaf()));
  EXPECT_EQ(err.message(), kStoredCA);
}

}  // namespace
}  // namespace vls::core
