/*
 * Checks the compiled-in profile as a whole, then its certificate through OpenSSL, then ConfigFrom
 * with good and bad pairs. The first two tests depend on the build settings, so building with
 * another profile can make them fail.
 */
#include "agent/internal/provision/profile.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <string>

#include "base/unicode.hpp"

namespace vls::provision {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(Profile, IsAValidConfigurationWithTheUrlTrimmed) {
  base::Result<config::Config> profile = Config();
  ASSERT_TRUE(profile) << profile.error().message();
  // The raw setting must still end in a line break; otherwise the trimming would have nothing to
  // prove.
  EXPECT_THAT(std::string(BuiltInGatewayURL()), EndsWith("\n"));
  EXPECT_EQ(profile->server_url, std::string(base::TrimSpace(BuiltInGatewayURL())));
  EXPECT_THAT(profile->server_url, StartsWith("https://"));
  EXPECT_THAT(profile->server_url, HasSubstr(":8443"));
  EXPECT_EQ(profile->server_ca_pem, std::string(BuiltInCAPem()));
}

TEST(Profile, PinsOneIntermediateCAWithAP384Key) {
  base::Result<config::Config> profile = Config();
  ASSERT_TRUE(profile) << profile.error().message();
  // The exact size catches any change of the bytes on their way into the program, such as
  // converted line endings.
  EXPECT_EQ(profile->server_ca_pem.size(), 790u);
  EXPECT_THAT(profile->server_ca_pem, StartsWith("-----BEGIN CERTIFICATE-----\n"));
  EXPECT_THAT(profile->server_ca_pem, EndsWith("-----END CERTIFICATE-----\n"));

  base::Result<config::CertPool> pool = profile->CAPool();
  ASSERT_TRUE(pool) << pool.error().message();
  ASSERT_EQ(pool->size(), 1u);
  // A borrowed pointer: the pool keeps the certificate, so it must stay alive while ca and key are
  // used. X509_get0_pubkey gives no reference to free either.
  X509* ca = pool->certificates()[0].get();
  // Issued by another CA of the maker, not self-signed.
  EXPECT_NE(X509_NAME_cmp(X509_get_subject_name(ca), X509_get_issuer_name(ca)), 0);
  EVP_PKEY* key = X509_get0_pubkey(ca);
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(EVP_PKEY_get_base_id(key), EVP_PKEY_EC);
  char curve[64] = {};
  size_t length = 0;
  // The key type only says elliptic curve; the group name tells P-384 from other curves.
  ASSERT_EQ(EVP_PKEY_get_utf8_string_param(key, "group", curve, sizeof curve, &length), 1);
  EXPECT_STREQ(curve, "secp384r1");
}

TEST(Profile, SettingsAreTrimmedAroundTheUrlAndRefusedWhenInvalid) {
  const std::string pem(BuiltInCAPem());
  base::Result<config::Config> spaced = ConfigFrom(" \t https://gw.example:8443\r\n", pem);
  ASSERT_TRUE(spaced) << spaced.error().message();
  EXPECT_EQ(spaced->server_url, "https://gw.example:8443");

  base::Result<config::Config> http = ConfigFrom("http://gw.example:8443\n", pem);
  ASSERT_FALSE(http);
  EXPECT_EQ(http.error().message(), "server_url doit être une URL https://");

  base::Result<config::Config> no_ca = ConfigFrom("https://gw.example:8443\n", "");
  // A valid URL does not make up for an empty CA text.
  ASSERT_FALSE(no_ca);
  EXPECT_EQ(no_ca.error().message(), "aucune CA serveur épinglée");
}

}  // namespace
}  // namespace vls::provision
