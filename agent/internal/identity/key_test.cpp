#include "agent/internal/identity/key.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <array>
#include <filesystem>
#include <fstream>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/identity/failing_storage_for_tests.hpp"
#include "agent/internal/identity/tls_certificate.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::identity {
namespace {

namespace pl = platform;
using identity::testing::FailingStorage;
using ::testing::HasSubstr;

class KeyTest : public ::testing::Test {
 protected:
  pl::TempDirForTests temp_;
  std::shared_ptr<pl::KeyStorage> real_ = pl::NewKeyStorageForTests(temp_.path());
  std::shared_ptr<FailingStorage> storage_ = std::make_shared<FailingStorage>(real_);
};

TEST_F(KeyTest, CreatedKeyOpensAgainWithTheSamePublicKey) {
  auto created = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "VelistoAgent-k1", true);
  ASSERT_TRUE(created) << created.error().message();
  (*created)->Close();
  (*created)->Close();  // harmless
  auto opened = OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "VelistoAgent-k1", true);
  ASSERT_TRUE(opened) << opened.error().message();
  EXPECT_EQ(EVP_PKEY_eq((*created)->Public(), (*opened)->Public()), 1);
  EXPECT_EQ((*opened)->Provider(), pl::kSoftwareKeyStorageProvider);
  EXPECT_EQ((*opened)->Name(), "VelistoAgent-k1");
  EXPECT_TRUE((*opened)->Machine());
  // A user key of that name is another key.
  auto user = OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "VelistoAgent-k1", false);
  ASSERT_FALSE(user);
  EXPECT_TRUE(base::Is(user.error(), ErrKeyNotFound));
}

TEST_F(KeyTest, DeletedKeyIsNotFoundAndCloseAfterDeleteDoesNothing) {
  auto key = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k2", false);
  ASSERT_TRUE(key);
  EXPECT_FALSE((*key)->Delete());
  (*key)->Close();
  (*key)->Close();
  auto opened = OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k2", false);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "clé introuvable");
  // Operations on the closed key reach the storage with a zero handle.
  std::array<uint8_t, 32> digest{};
  auto sig = (*key)->Sign(digest);
  ASSERT_FALSE(sig);
  EXPECT_EQ(sig.error().message(), "NCryptSignHash(taille): SECURITY_STATUS 0x80090026");
  EXPECT_EQ((*key)->Delete().message(), "NCryptDeleteKey: SECURITY_STATUS 0x80090026");
}

TEST_F(KeyTest, SignChecksTheDigestSizeAndGivesDer) {
  auto key = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k3", false);
  ASSERT_TRUE(key);
  std::array<uint8_t, 20> sha1{};
  auto refused = (*key)->Sign(sha1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "taille de condensé non supportée");
  EXPECT_EQ(storage_->signs, 0);

  for (size_t size : {32u, 48u, 64u}) {
    std::vector<uint8_t> digest(size, 0x42);
    auto sig = (*key)->Sign(digest);
    ASSERT_TRUE(sig) << size;
    // Verify the DER signature with the public key (ECDSA truncates longer digests).
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new((*key)->Public(), nullptr);
    ASSERT_EQ(EVP_PKEY_verify_init(ctx), 1);
    EXPECT_EQ(EVP_PKEY_verify(ctx, reinterpret_cast<const unsigned char*>(sig->data()), sig->size(),
                              digest.data(), digest.size()),
              1)
        << size;
    EVP_PKEY_CTX_free(ctx);
  }
}

TEST_F(KeyTest, FailuresNameTheCallAndFreeTheHandles) {
  struct Case {
    std::string fail_on;
    std::string text;
    int deletes;
  };
  const std::vector<Case> cases = {
      {"open_provider", "NCryptOpenStorageProvider: SECURITY_STATUS 0x80090020", 0},
      {"create", "NCryptCreatePersistedKey: SECURITY_STATUS 0x80090020", 0},
      {"finalize", "NCryptFinalizeKey: SECURITY_STATUS 0x80090020", 0},
      {"export_size", "NCryptExportKey(taille): SECURITY_STATUS 0x80090020", 1},
      {"export", "NCryptExportKey: SECURITY_STATUS 0x80090020", 1},
  };
  for (const Case& c : cases) {
    storage_->fail_on = c.fail_on;
    storage_->deletes = 0;
    auto key = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k4", false);
    ASSERT_FALSE(key) << c.fail_on;
    EXPECT_EQ(key.error().message(), c.text);
    ASSERT_NE(base::As<SecurityStatusError>(key.error()), nullptr);
    EXPECT_EQ(storage_->deletes, c.deletes) << c.fail_on;
  }
  // The export failure deleted the new key.
  storage_->fail_on.clear();
  EXPECT_TRUE(base::Is(OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k4", false).error(),
                       ErrKeyNotFound));

  // Opening: another status than NTE_BAD_KEYSET is reported with its code; an export failure
  // closes the key without deleting it.
  ASSERT_TRUE(CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k5", false));
  storage_->fail_on = "open_key";
  storage_->status = pl::kNteBadKeyState;
  EXPECT_EQ(OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k5", false).error().message(),
            "NCryptOpenKey: SECURITY_STATUS 0x8009000B");
  storage_->fail_on = "export";
  storage_->deletes = 0;
  EXPECT_FALSE(OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k5", false));
  EXPECT_EQ(storage_->deletes, 0);
  storage_->fail_on.clear();
  EXPECT_TRUE(OpenKey(storage_, pl::kSoftwareKeyStorageProvider, "k5", false));
}

TEST_F(KeyTest, StorageKinds) {
  EXPECT_EQ(StorageOf("Microsoft Platform Crypto Provider"), "TPM");
  EXPECT_EQ(StorageOf("Microsoft Software Key Storage Provider"), "SOFTWARE_KSP");
  EXPECT_EQ(StorageOf("Other"), "SOFTWARE_KSP");
}

TEST_F(KeyTest, CsrIsSignedByTheKey) {
  auto key = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k6", false);
  ASSERT_TRUE(key);
  auto pem = (*key)->CSR();
  ASSERT_TRUE(pem) << pem.error().message();
  EXPECT_THAT(*pem, HasSubstr("-----BEGIN CERTIFICATE REQUEST-----"));
  BIO* bio = BIO_new_mem_buf(pem->data(), static_cast<int>(pem->size()));
  X509_REQ* req = PEM_read_bio_X509_REQ(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(X509_REQ_verify(req, (*key)->Public()), 1);
  EXPECT_EQ(EVP_PKEY_eq(X509_REQ_get0_pubkey(req), (*key)->Public()), 1);
  char cn[64] = {};
  X509_NAME_get_text_by_NID(X509_REQ_get_subject_name(req), NID_commonName, cn, sizeof cn);
  EXPECT_STREQ(cn, "velisto-agent");
  EXPECT_EQ(X509_NAME_entry_count(X509_REQ_get_subject_name(req)), 1);
  STACK_OF(X509_EXTENSION)* extensions = X509_REQ_get_extensions(req);
  EXPECT_LE(sk_X509_EXTENSION_num(extensions), 0);
  sk_X509_EXTENSION_pop_free(extensions, X509_EXTENSION_free);
  EXPECT_EQ(X509_REQ_get_signature_nid(req), NID_ecdsa_with_SHA256);
  X509_REQ_free(req);
  EXPECT_GT(storage_->signs, 0);
}

TEST_F(KeyTest, TlsCertificateTakesTheChainOfThisKey) {
  auto key = CreateKey(storage_, pl::kSoftwareKeyStorageProvider, "k7", false);
  ASSERT_TRUE(key);
  namespace ct = config::testing;
  ct::KeyPtr ca_key = ct::NewKey();
  config::X509Ptr ca = ct::NewCertificate("ca", ca_key.get(), ct::Kind::kCA);
  std::string leaf = ct::Pem(
      ct::NewCertificate("device-1", (*key)->Public(), ct::Kind::kLeaf, ca.get(), ca_key.get())
          .get());
  ct::KeyPtr other_key = ct::NewKey();
  std::string other = ct::Pem(
      ct::NewCertificate("device-2", other_key.get(), ct::Kind::kLeaf, ca.get(), ca_key.get())
          .get());

  auto cert = (*key)->TLSCertificate(
      "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE "
      "KEY-----\n" +
      leaf + ct::Pem(ca.get()));
  ASSERT_TRUE(cert) << cert.error().message();
  EXPECT_EQ(cert->chain_der.size(), 2u);
  EXPECT_EQ(cert->chain.size(), 2u);
  EXPECT_EQ(cert->key, *key);
  EXPECT_EQ(EVP_PKEY_eq(cert->private_key.get(), (*key)->Public()), 1);

  EXPECT_EQ((*key)->TLSCertificate(other).error().message(),
            "le certificat ne correspond pas à la clé de l'agent");
  EXPECT_EQ((*key)
                ->TLSCertificate("-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n")
                .error()
                .message(),
            "chaîne de certificats vide");
  EXPECT_FALSE(
      (*key)->TLSCertificate("-----BEGIN CERTIFICATE-----\nAAAA\n-----END "
                             "CERTIFICATE-----\n"));

  // A malformed block is skipped like text outside blocks; after the leaf, a certificate that
  // does not parse is passed on in DER and only the others are parsed.
  const std::string broken = "-----BEGIN CERTIFICATE-----\n!!!\n-----END CERTIFICATE-----\n";
  const std::string unparsable = "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n";
  auto lenient = (*key)->TLSCertificate(broken + leaf + unparsable + ct::Pem(ca.get()));
  ASSERT_TRUE(lenient) << lenient.error().message();
  EXPECT_EQ(lenient->chain_der.size(), 3u);
  ASSERT_EQ(lenient->chain.size(), 2u);
  EXPECT_EQ(X509_cmp(lenient->chain[1].get(), ca.get()), 0);
}

}  // namespace
}  // namespace vls::identity
