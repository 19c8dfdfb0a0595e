/*
 * Drives Config::Validate and Config::CAPool with keys and certificates generated during the run.
 * The pool tests write certificates as PEM text, put that text in a Config and look at the pool
 * through its size, its certificates or Verify, or else at the error. A base::Error is true when
 * it holds a failure, so EXPECT_FALSE on Verify means that the chain was accepted.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "agent/internal/config/records.hpp"
#include "agent/internal/config/test_certificates.hpp"

namespace vls::config {
namespace {

using testing::Kind;
using testing::NewCertificate;
using testing::NewKey;
using testing::Pem;
using ::testing::StartsWith;

// A root, an intermediate CA issued by it and a leaf issued by the intermediate.
struct Chain {
  // The order of the members matters: they are initialised as declared, and each certificate needs
  // its own key, its issuer and the issuer's key to exist already.
  testing::KeyPtr root_key = NewKey();
  X509Ptr root = NewCertificate("Root CA", root_key.get(), Kind::kCA);
  testing::KeyPtr intermediate_key = NewKey();
  X509Ptr intermediate =
      NewCertificate("Gateway CA", intermediate_key.get(), Kind::kCA, root.get(), root_key.get());
  testing::KeyPtr leaf_key = NewKey();
  X509Ptr leaf = NewCertificate("gw.example", leaf_key.get(), Kind::kLeaf, intermediate.get(),
                                intermediate_key.get());
};

TEST(Validate, NeedsAnHttpsUrlWithAHost) {
  // A good CA in each row, so that the URL alone decides the outcome.
  const std::string ca = testing::NewCAPem("CA");
  struct Case {
    const char* url;
    bool ok;
  };
  const Case cases[] = {
      {"https://gw.example:8443", true},
      {"HTTPS://gw.example", true},
      {"HtTpS://gw.example/base/path?x=1", true},
      {"https://192.0.2.1", true},
      {"https://[2001:db8::1]:8443", true},
      {"http://gw.example", false},
      {"https:///path", false},
      {"https://", false},
      {"https:gw.example", false},
      {"gw.example:8443", false},
      {"", false},
      {"https://gw example", false},
      {" https://gw.example", false},
      {"wss://gw.example", false},
  };
  for (const Case& c : cases) {
    base::Error err = Config{c.url, ca}.Validate();
    if (c.ok) {
      EXPECT_FALSE(err) << c.url << ": " << err.message();
    } else {
      ASSERT_TRUE(err) << c.url;
      EXPECT_EQ(err.message(), "server_url doit être une URL https://") << c.url;
    }
  }
}

TEST(Validate, ReturnsTheCAPoolErrorAsItIs) {
  // The URL has to be good here: Validate checks it first, and its error would hide the pool's.
  base::Error err = Config{"https://gw.example", "no PEM here"}.Validate();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.message(), "aucune CA serveur épinglée");
}

TEST(CAPool, TakesEveryCAOfTheTextAndSkipsTextAroundBlocks) {
  Chain chain;
  // The intermediate comes before its root, so the index checks below prove that the pool keeps
  // the order of the text.
  const std::string text = "Gateway CA\n" + Pem(chain.intermediate.get()) + "and its root:\n" +
                           Pem(chain.root.get()) + "trailing words\n";
  // The empty URL does no harm: CAPool reads only the PEM text.
  base::Result<CertPool> pool = Config{"", text}.CAPool();
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_EQ(pool->size(), 2u);
  EXPECT_EQ(X509_cmp(pool->certificates()[0].get(), chain.intermediate.get()), 0);
  EXPECT_EQ(X509_cmp(pool->certificates()[1].get(), chain.root.get()), 0);
}

TEST(CAPool, RefusesACertificateThatIsNoCA) {
  Chain chain;
  for (Kind kind : {Kind::kLeaf, Kind::kNoBasics}) {
    testing::KeyPtr key = NewKey();
    X509Ptr not_ca = NewCertificate("not a CA", key.get(), kind);
    // A good CA goes first: one certificate that is no CA fails the whole pool instead of being
    // left out of it.
    const std::string text = Pem(chain.intermediate.get()) + Pem(not_ca.get());
    base::Result<CertPool> pool = Config{"", text}.CAPool();
    ASSERT_FALSE(pool);
    EXPECT_EQ(pool.error().message(), "le certificat épinglé n'est pas une CA");
  }
}

TEST(CAPool, WithoutAnyBlockThereIsNoPinnedCA) {
  // The last text has an END line without a BEGIN, so it forms no block either.
  for (const char* text : {"", "   \n", "just words", "-----END CERTIFICATE-----\n"}) {
    base::Result<CertPool> pool = Config{"", text}.CAPool();
    ASSERT_FALSE(pool) << text;
    EXPECT_EQ(pool.error().message(), "aucune CA serveur épinglée") << text;
  }
}

TEST(CAPool, ParsesEveryBlockAsACertificateWhateverItsLabel) {
  testing::KeyPtr key = NewKey();
  // A key in PEM form is a well-formed block, so it reaches the certificate parser and fails there
  // instead of being skipped.
  base::Result<CertPool> pool = Config{"", Pem(key.get())}.CAPool();
  ASSERT_FALSE(pool);
  EXPECT_THAT(pool.error().message(), StartsWith("CA serveur invalide: "));
  // The parser's own error stays wrapped.
  ASSERT_EQ(pool.error().causes().size(), 1u);
  EXPECT_EQ(pool.error().message(), "CA serveur invalide: " + pool.error().causes()[0].message());

  // A certificate under another label is still a certificate.
  Chain chain;
  std::string relabelled = Pem(chain.intermediate.get());
  // Both labels must change, as a block whose BEGIN and END differ is skipped. find meets the
  // BEGIN line first; after that replacement rfind is left with the END line. 11 is the length of
  // "CERTIFICATE".
  relabelled.replace(relabelled.find("CERTIFICATE"), 11, "TRUSTED THING");
  relabelled.replace(relabelled.rfind("CERTIFICATE"), 11, "TRUSTED THING");
  base::Result<CertPool> other = Config{"", relabelled}.CAPool();
  ASSERT_TRUE(other) << other.error().message();
  EXPECT_EQ(other->size(), 1u);
}

TEST(CAPool, RefusesABlockThatIsNoCertificate) {
  // The body is valid base64 between matching labels, so the block is parsed and refused, not
  // skipped.
  base::Result<CertPool> pool =
      Config{"", "-----BEGIN CERTIFICATE-----\nAAAA\n-----END CERTIFICATE-----\n"}.CAPool();
  ASSERT_FALSE(pool);
  EXPECT_THAT(pool.error().message(), StartsWith("CA serveur invalide: "));
}

// Text that is not a well-formed PEM block is text outside blocks: it never hides the CA that
// follows it, and alone it leaves no CA.
TEST(CAPool, SkipsMalformedBlocksAndKeepsTheOthers) {
  // In turn: a body that is not base64, an END label that differs from its BEGIN, and a block
  // without an END.
  const char* broken[] = {
      "-----BEGIN CERTIFICATE-----\n!!!not base64!!!\n-----END CERTIFICATE-----\n",
      "-----BEGIN CERTIFICATE-----\nAAAA\n-----END OTHER-----\n",
      "-----BEGIN CERTIFICATE-----\nAAAA\n",
  };
  Chain chain;
  for (const char* text : broken) {
    base::Result<CertPool> alone = Config{"", text}.CAPool();
    ASSERT_FALSE(alone) << text;
    EXPECT_EQ(alone.error().message(), "aucune CA serveur épinglée") << text;

    // After the third text the good block begins while another is still open; it must not be
    // swallowed as that one's body.
    base::Result<CertPool> pool = Config{"", text + Pem(chain.intermediate.get())}.CAPool();
    ASSERT_TRUE(pool) << text << pool.error().message();
    EXPECT_EQ(pool->size(), 1u) << text;
    // The size alone would not tell which certificate was kept; accepting the leaf shows that it
    // is its issuer.
    EXPECT_FALSE(pool->Verify(chain.leaf.get())) << text;
  }
}

TEST(CAPool, AnIntermediateAloneAnchorsTheGatewayChain) {
  Chain chain;
  base::Result<CertPool> pool = Config{"", Pem(chain.intermediate.get())}.CAPool();
  ASSERT_TRUE(pool);
  EXPECT_FALSE(pool->Verify(chain.leaf.get()));

  // A leaf of another CA is refused: the pool is the only trust.
  Chain other;
  // The other chain bears the same names with different keys, so matching the issuer by name alone
  // would wrongly accept this leaf.
  EXPECT_TRUE(pool->Verify(other.leaf.get()));
}

TEST(CAPool, ARootAnchorsThroughAnIntermediateSentByThePeer) {
  Chain chain;
  base::Result<CertPool> pool = Config{"", Pem(chain.root.get())}.CAPool();
  ASSERT_TRUE(pool);
  // With neither the pool nor the peer supplying the intermediate, nothing links the leaf to the
  // root.
  EXPECT_TRUE(pool->Verify(chain.leaf.get()));
  EXPECT_FALSE(pool->Verify(chain.leaf.get(), {chain.intermediate.get()}));
}

TEST(CAPool, CopiesShareTheCertificatesSafely) {
  Chain chain;
  base::Result<CertPool> pool = Config{"", Pem(chain.intermediate.get())}.CAPool();
  ASSERT_TRUE(pool);
  CertPool copy = *pool;
  // Assigning the failure destroys the original pool. The copy keeps working because it holds its
  // own reference to the certificate.
  pool = base::Fail(base::New("gone"));
  ASSERT_EQ(copy.size(), 1u);
  EXPECT_FALSE(copy.Verify(chain.leaf.get()));
  X509StorePtr store = copy.NewStore();
  ASSERT_TRUE(store);
}

}  // namespace
}  // namespace vls::config
