// The device side of the TLS tests of this package: the device key in a Linux key storage of a
// temporary folder, a client CA of the test whose certificate is written to client-ca.pem there,
// the device's chain from that CA (CN "device-1"), and the TLS peer that requires it.
// Header-only, for this package's tests.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "agent/internal/config/cert_pool.hpp"
#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/identity/key.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::netpath {

class DeviceTlsFixture : public ::testing::Test {
 protected:
  // Makes the key, the client CA and the chain; a test's own SetUp calls it first and stops
  // when it failed (HasFatalFailure).
  void SetUp() override {
    namespace ct = config::testing;
    auto storage = platform::NewKeyStorageForTests(temp_.path());
    auto key = identity::CreateKey(storage, platform::kSoftwareKeyStorageProvider, "dev", true);
    ASSERT_TRUE(key) << key.error().message();
    key_ = *key;
    ca_key_ = ct::NewKey();
    ca_ = ct::NewCertificate("client CA", ca_key_.get(), ct::Kind::kCA);
    std::ofstream(ClientCaFile()) << ct::Pem(ca_.get());
    chain_ = ct::Pem(
        ct::NewCertificate("device-1", key_->Public(), ct::Kind::kLeaf, ca_.get(), ca_key_.get())
            .get());
  }

  std::string ClientCaFile() const { return (temp_.path() / "client-ca.pem").string(); }
  // Where the TLS peer writes its own authority.
  std::string ServerCaFile() const { return (temp_.path() / "server-ca.pem").string(); }

  // The TLS 1.3 peer (tls_server.py with `args`) that requires a client certificate from the
  // client CA; it announces its port as "TLS".
  std::unique_ptr<PeerProcess> StartTlsPeer(std::vector<std::string> args = {}) const {
    args.insert(args.end(), {"--ca-out", platform::HostPathForTests(ServerCaFile()), "--client-ca",
                             platform::HostPathForTests(ClientCaFile())});
    return std::make_unique<PeerProcess>("tls_server.py", args, std::vector<std::string>{"TLS"});
  }

  platform::TempDirForTests temp_;
  std::shared_ptr<identity::Key> key_;
  config::testing::KeyPtr ca_key_;
  config::X509Ptr ca_;
  std::string chain_;  // the device certificate in PEM form
};

}  // namespace vls::netpath
