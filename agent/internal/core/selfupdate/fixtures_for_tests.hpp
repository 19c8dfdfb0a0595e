// Fixtures of the self-update's tests and benchmark. Header-only.
//
// DeviceCertificateForTests: a device certificate that the test gateway (tests/peers/gateway)
// accepts without an enrolment: issued by the authority of its PKI folder for `agentID`, on a
// software key of a key storage under `root`. The gateway must accept certificates it did not issue
// itself
// ({"registry": {"accept_unknown": true}}).
#pragma once

#include <openssl/pem.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/core/neighbours/agent_services.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "base/random.hpp"

namespace vls::core::testing {

inline base::Result<identity::ClientCertificate> DeviceCertificateForTests(
    const std::filesystem::path& pki, const std::filesystem::path& root,
    const std::string& agentID) {
  namespace ct = config::testing;
  config::CertPool authority = ct::PoolFromFile(pki / "intermediate.pem");
  if (authority.size() != 1) return base::Fail(base::New("intermediate.pem illisible"));
  X509* intermediate = authority.certificates()[0].get();
  FILE* f = std::fopen((pki / "intermediate.key").string().c_str(), "r");
  if (!f) return base::Fail(base::New("intermediate.key illisible"));
  ct::KeyPtr caKey(PEM_read_PrivateKey(f, nullptr, nullptr, nullptr));
  std::fclose(f);
  if (!caKey) return base::Fail(base::New("intermediate.key illisible"));
  auto key = identity::CreateKey(platform::NewKeyStorageForTests(root),
                                 platform::kSoftwareKeyStorageProvider, "dev", true);
  if (!key) return base::Fail(key.error());
  config::X509Ptr leaf = ct::MakeCert({.cn = agentID,
                                       .key = (*key)->Public(),
                                       .san = "URI:urn:velisto:agent:" + agentID,
                                       .eku = "clientAuth",
                                       .issuer = intermediate,
                                       .issuer_key = caKey.get()});
  return (*key)->TLSCertificate(ct::Pem(leaf.get()) + ct::Pem(intermediate));
}

// The service as the self-update sees it: the layout in service mode (or not), the clock, the
// enrolled identity and the busy flag (compare-and-swap); nothing else is used.
class ServiceForTests final : public AgentServices {
 public:
  ServiceForTests(config::Paths paths, logging::Logger log, const base::Clock& clock,
                  std::string agentID, std::string gatewayURL, bool service = true)
      : basics_{std::move(paths), std::move(log), &clock, &random_, service} {
    state_.agent_id = std::move(agentID);
    state_.status = "ACTIVE";
    state_.gateway_url = std::move(gatewayURL);
  }
  const AgentBasics& basics() const override { return basics_; }
  std::shared_ptr<platform::KeyStorage> keys() const override { return nullptr; }
  void setHealth(const std::string&, const std::string&, const config::State*, X509*) override {}
  void heartbeatHealth() override {}
  bool sleep(const base::Context& ctx, base::Duration) override { return !ctx.Err(); }
  config::State enrolledState() const override { return state_; }
  base::Error updateEnrolledState(const std::function<bool(config::State&)>&) override {
    return {};
  }
  std::string inventoryHash() const override { return {}; }
  void setInventoryHash(std::string) override {}
  bool tryTakeBusy() override {
    bool expected = false;
    return busy_.compare_exchange_strong(expected, true);
  }
  void releaseBusy() override { busy_.store(false); }
  std::optional<base::CancelFunc> sessionCancel(const std::string&) override {
    return std::nullopt;
  }
  HelpDesk* helpDesk() const override { return nullptr; }
  CommandRunner* commands() const override { return nullptr; }
  SessionBroker* sessionOffers() const override { return nullptr; }
  UpdatePoller* updatePoller() const override { return nullptr; }

  bool busy() const { return busy_.load(); }

 private:
  base::FakeRandom random_;
  AgentBasics basics_;
  config::State state_;
  std::atomic<bool> busy_{false};
};

}  // namespace vls::core::testing
