/*
 * Runs signed manifests through Verify and VerifyFor and pins which failure each fault gives.
 * Tests start from one valid manifest, spoil a single property, write it as JSON and sign the
 * result, so the fault travels past the checks that precede the one under test. The fixture
 * supplies both the signer and the key list that trusts it. All checks use the fixed instant kNow
 * instead of the clock, which makes the exact date limits testable. The last test covers only how
 * a status report is written.
 */
#include "shared/updates/manifest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "shared/updates/test_signer.hpp"

namespace vls::updates {
namespace {

using base::Time;
using testing::TestSigner;

constexpr char kKeyId[] = "orvane-release-202609";
// The base instant of all dates here. The second argument gives it a part below the second, so
// dates written to JSON must keep that fraction to come back equal.
const Time kNow = Time::Unix(1780000000, 500);

// The baseline that passes every check: published one hour ago and expiring in 30 days, far inside
// the 366-day limit. A new copy is returned on each call, so a test may alter its own freely. Keep
// it valid, or the refusal tests would pass for the wrong reason.
Manifest GoodManifest() {
  Manifest m;
  m.schema = 1;
  m.version = "0.4.2";
  m.os = "WINDOWS";
  m.arch = "amd64";
  m.sha256 = std::string(64, 'a');
  m.size = 12345678;
  m.published_at = kNow.Add(-std::chrono::hours(1));
  m.expires_at = kNow.Add(std::chrono::hours(24 * 30));
  return m;
}

// Members come out in the order of DescribeJson, with "schema" first. DecodesStrictly depends on
// that when it cuts the text at its first comma.
std::string Text(const Manifest& m) { return base::json::Marshal(m).value(); }

base::json::Bytes ToBytes(std::string_view s) { return base::json::Bytes(s.begin(), s.end()); }

class ManifestTest : public ::testing::Test {
 protected:
  // Signs whatever text it is given, well formed or not, which is how broken manifests get past
  // the signature check. `key_id` is only a label here: signer_ makes the signature even when the
  // label names another key.
  Signed SignText(const std::string& text, const std::string& key_id = kKeyId) const {
    return Signed{ToBytes(text), signer_.Sign(text), key_id};
  }
  // Trusts exactly one key, the public half of signer_, under kKeyId.
  KeyList Keys() const { return KeyList{{kKeyId, signer_.public_key()}}; }

  TestSigner signer_;
};

TEST_F(ManifestTest, AcceptsAGoodManifestSignedByATrustedKey) {
  const Manifest want = GoodManifest();
  base::Result<Manifest> got = Verify(SignText(Text(want)), Keys(), kNow);
  // gtest evaluates the streamed message only when the check fails, so error() is not called on a
  // success.
  ASSERT_TRUE(got) << got.error().message();
  // Compares all members through the defaulted ==, so it also shows that nothing is lost between
  // writing and decoding.
  EXPECT_EQ(*got, want);
}

TEST_F(ManifestTest, OfferCarriesTheManifestInBase64) {
  const std::string text = Text(GoodManifest());
  const Signed s = SignText(text);
  // Written by hand to place an "unknown" member in the offer. An offer tolerates it, while a
  // manifest with an extra member is refused (see DecodesStrictly).
  const std::string offer_json =
      R"({"job_id":"job-7","unknown":true,"signed":{"manifest":")" +
      base::json::detail::EncodeBase64(s.manifest) + R"(","signature":")" +
      base::json::detail::EncodeBase64(s.signature) + R"(","key_id":")" + kKeyId + R"("}})";
  base::Result<Offer> offer = base::json::Unmarshal<Offer>(offer_json);
  ASSERT_TRUE(offer) << offer.error().message();
  EXPECT_EQ(offer->job_id, "job-7");
  // The bytes must survive base64 unchanged, since the signature covers them and not the decoded
  // values.
  EXPECT_EQ(offer->signed_manifest.manifest, ToBytes(text));
  EXPECT_TRUE(Verify(offer->signed_manifest, Keys(), kNow));
}

TEST_F(ManifestTest, RefusesWhatTheSignatureDoesNotProve) {
  const std::string text = Text(GoodManifest());
  // Must hold a different key from signer_, or the "other key, same id" case would verify.
  TestSigner other;
  // Fills the text with spaces to exactly 65536 bytes. White space after the object is allowed, so
  // this one is still accepted at the end of the test. With one more space it is just as well
  // formed and correctly signed, which leaves the length as the only ground for refusal.
  std::string padded_max = text + std::string(kMaxManifestBytes - text.size(), ' ');
  std::string padded_over = padded_max + " ";

  // `make` is run inside the loop and captures the test's locals by reference, so these must
  // outlive the table. `keys` is set per case because some faults lie in the trusted list, not in
  // the manifest.
  struct Case {
    std::string name;
    std::function<Signed()> make;
    KeyList keys;
  };
  const Case cases[] = {
      {"unknown key id", [&] { return SignText(text, "orvane-release-202509"); }, Keys()},
      {"key id differs in case", [&] { return SignText(text, "ORVANE-RELEASE-202609"); }, Keys()},
      {"other key, same id",
       [&] {
         // The identifier only selects which key to try; the signature must still verify with that
         // key.
         return Signed{ToBytes(text), other.Sign(text), kKeyId};
       },
       Keys()},
      {"trusted key of 31 bytes", [&] { return SignText(text); },
       KeyList{{kKeyId, PublicKey(signer_.public_key().begin(), signer_.public_key().end() - 1)}}},
      {"no keys", [&] { return SignText(text); }, KeyList{}},
      {"manifest of 65537 bytes", [&] { return SignText(padded_over); }, Keys()},
      {"signature of 63 bytes",
       [&] {
         Signed s = SignText(text);
         s.signature.pop_back();
         return s;
       },
       Keys()},
      {"signature of 65 bytes",
       [&] {
         Signed s = SignText(text);
         s.signature.push_back(0);
         return s;
       },
       Keys()},
      {"no signature",
       [&] {
         Signed s = SignText(text);
         s.signature.clear();
         return s;
       },
       Keys()},
      {"manifest changed after signing",
       [&] {
         Signed s = SignText(text);
         // Flips one bit and leaves the length as it was, so only the signature can reveal the
         // change.
         s.manifest[s.manifest.size() / 2] ^= 1;
         return s;
       },
       Keys()},
      {"signature changed",
       [&] {
         Signed s = SignText(text);
         s.signature[10] ^= 0x80;
         return s;
       },
       Keys()},
      {"signature of a trailing space added later",
       [&] {
         Signed s = SignText(text);
         // The decoder would accept this trailing space, so the refusal shows that the signature
         // is checked over the exact bytes received.
         s.manifest.push_back(' ');
         return s;
       },
       Keys()},
  };
  for (const Case& c : cases) {
    base::Result<Manifest> got = Verify(c.make(), c.keys, kNow);
    ASSERT_FALSE(got) << c.name;
    EXPECT_TRUE(base::Is(got.error(), ErrSignature)) << c.name;
    // One message serves all causes, so it does not tell an unknown key from a bad signature.
    EXPECT_EQ(got.error().message(), "signature de mise à jour invalide") << c.name;
  }
  // The largest manifest still verifies.
  EXPECT_TRUE(Verify(SignText(padded_max), Keys(), kNow));
}

TEST_F(ManifestTest, DecodesStrictly) {
  const std::string text = Text(GoodManifest());
  const std::string body = text.substr(1, text.size() - 2);  // members without the braces
  struct Case {
    std::string text;
    bool ok;
  };
  // `body` starts with "schema":1 and a comma. The "SCHEMA" case drops that first member and puts
  // it back in upper case, while the quoted "1" case keeps the comma and changes only the value's
  // type. Cases that append to `body` repeat or add a member at the end: a repeated "size" of 1.5
  // is refused although the first "size" was good.
  const Case cases[] = {
      {text + "\n", true},
      {"\r\n\t " + text + "  \n", true},
      {"{" + body + R"(,"extra":1})", false},
      {text + text, false},
      {text + " x", false},
      {"{\"SCHEMA\":1," + body.substr(body.find(",") + 1) + "}", true},
      {"{\"Version\":\"0.4.2\"," + body + "}", true},  // the later "version" wins
      {"null", false},
      {"[]", false},
      {"", false},
      {"{" + body, false},
      {R"({"schema":"1")" + body.substr(body.find(",")) + "}", false},
      {"{" + body + R"(,"size":1.5})", false},
      {"{" + body + R"(,"expires_at":"demain"})", false},
  };
  for (const Case& c : cases) {
    // Each text is signed as it stands, so a refusal here comes from decoding and not from the
    // signature.
    base::Result<Manifest> got = Verify(SignText(c.text), Keys(), kNow);
    if (c.ok) {
      EXPECT_TRUE(got) << c.text << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().message(), "manifeste invalide") << c.text;
    }
  }
}

TEST_F(ManifestTest, RefusesContentItDoesNotSupport) {
  // `os` and `arch` are the platform asked for, not the one in the manifest, which `change` sets.
  // A case that names neither asks for WINDOWS/amd64 and expects a refusal.
  struct Case {
    std::string name;
    std::function<void(Manifest&)> change;
    std::string os = "WINDOWS", arch = "amd64";
    bool ok = false;
  };
  // Platform cases separate two rules: LINUX/amd64 is supported but was not asked for, whereas
  // WINDOWS/arm64 matches the request but is not supported. Both are refused. Limits are tried on
  // each side: 999999 passes and 1000000 fails in a version, 104857600 bytes pass and 104857601
  // fail.
  const Case cases[] = {
      {"schema 2", [](Manifest& m) { m.schema = 2; }},
      {"schema 0", [](Manifest& m) { m.schema = 0; }},
      {"leading zero", [](Manifest& m) { m.version = "0.04.2"; }},
      {"four numbers", [](Manifest& m) { m.version = "0.4.2.1"; }},
      {"seven digits", [](Manifest& m) { m.version = "1000000.0.0"; }},
      {"six digits", [](Manifest& m) { m.version = "999999.0.0"; }, "WINDOWS", "amd64", true},
      {"empty version", [](Manifest& m) { m.version = ""; }},
      {"os in lower case", [](Manifest& m) { m.os = "windows"; }},
      {"WINDOWS arm64 asked and offered", [](Manifest& m) { m.arch = "arm64"; }, "WINDOWS",
       "arm64"},
      {"arm64 offered, amd64 asked", [](Manifest& m) { m.arch = "arm64"; }},
      {"LINUX offered to WINDOWS", [](Manifest& m) { m.os = "LINUX"; }},
      {"LINUX arm64 asked and offered",
       [](Manifest& m) {
         m.os = "LINUX";
         m.arch = "arm64";
       },
       "LINUX", "arm64", true},
      {"MACOS amd64 asked and offered", [](Manifest& m) { m.os = "MACOS"; }, "MACOS", "amd64",
       true},
      {"unknown platform asked and offered", [](Manifest& m) { m.os = "BSD"; }, "BSD", "amd64"},
      {"digest in upper case", [](Manifest& m) { m.sha256 = std::string(64, 'A'); }},
      {"digest of 63 digits", [](Manifest& m) { m.sha256 = std::string(63, 'a'); }},
      {"digest not hexadecimal", [](Manifest& m) { m.sha256 = std::string(63, 'a') + "g"; }},
      {"size 0", [](Manifest& m) { m.size = 0; }},
      {"negative size", [](Manifest& m) { m.size = -1; }},
      {"size 100 MiB", [](Manifest& m) { m.size = 104857600; }, "WINDOWS", "amd64", true},
      {"size 100 MiB and one byte", [](Manifest& m) { m.size = 104857601; }},
      {"size 1", [](Manifest& m) { m.size = 1; }, "WINDOWS", "amd64", true},
  };
  for (const Case& c : cases) {
    Manifest m = GoodManifest();
    c.change(m);
    // VerifyFor is needed because Verify fixes the platform to the agent's own.
    base::Result<Manifest> got = VerifyFor(SignText(Text(m)), Keys(), kNow, c.os, c.arch);
    if (c.ok) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(base::Is(got.error(), ErrUnsupported)) << c.name;
      EXPECT_EQ(got.error().message(), "version ou paquet non pris en charge") << c.name;
    }
  }
}

TEST_F(ManifestTest, ChecksTheDates) {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::nanoseconds;
  const base::Duration day = hours(24);
  struct Case {
    std::string name;
    Time published, expires;
    bool ok;
  };
  // Each limit is tried at its exact value and 1 ns beyond. Published one day ago and expiring in
  // 365 days makes 366 days, still accepted. Where expiry equals publication, both lie one minute
  // ahead, so neither the clock allowance nor the expiry check can be what refuses it. The offset
  // case writes the same instants in other zones, and the comparison must be of instants, not of
  // text.
  const Case cases[] = {
      {"published 4 minutes ahead", kNow.Add(minutes(4)), kNow.Add(day), true},
      {"published exactly 5 minutes ahead", kNow.Add(minutes(5)), kNow.Add(day), true},
      {"published 5 minutes and 1 ns ahead", kNow.Add(minutes(5) + nanoseconds(1)), kNow.Add(day),
       false},
      {"published 6 minutes ahead", kNow.Add(minutes(6)), kNow.Add(day), false},
      {"expires exactly now", kNow.Add(-day), kNow, false},
      {"expires 1 ns from now", kNow.Add(-day), kNow.Add(nanoseconds(1)), true},
      {"expired", kNow.Add(-day * 2), kNow.Add(-day), false},
      {"expires when published", kNow.Add(minutes(1)), kNow.Add(minutes(1)), false},
      {"expires before published", kNow.Add(minutes(3)), kNow.Add(minutes(2)), false},
      {"valid exactly 366 days", kNow.Add(-day), kNow.Add(day * 365), true},
      {"valid 366 days and 1 ns", kNow.Add(-day), kNow.Add(day * 365 + nanoseconds(1)), false},
      {"no publication date", Time(), kNow.Add(day), false},
      {"written with another offset", kNow.Add(-hours(1)).In(2 * 3600), kNow.Add(day).In(-5 * 3600),
       true},
  };
  for (const Case& c : cases) {
    Manifest m = GoodManifest();
    m.published_at = c.published;
    m.expires_at = c.expires;
    base::Result<Manifest> got = Verify(SignText(Text(m)), Keys(), kNow);
    if (c.ok) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().message();
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().message(), "manifeste expiré ou dates invalides") << c.name;
    }
  }
}

TEST_F(ManifestTest, FirstFailureWins) {
  // Bad content and bad dates together: the content is reported.
  Manifest m = GoodManifest();
  // Size 0 alone gives ErrUnsupported and expiry at kNow alone gives ErrDates; together they show
  // which check runs first.
  m.size = 0;
  m.expires_at = kNow;
  base::Result<Manifest> got = Verify(SignText(Text(m)), Keys(), kNow);
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrUnsupported));
  // An unsigned manifest is refused whatever it holds.
  got = Verify(Signed{ToBytes("not even JSON"), base::json::Bytes(64), kKeyId}, Keys(), kNow);
  // The signature has the right length, so it is refused by verification itself. Had the text been
  // decoded first, the error would be ErrManifest.
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrSignature));
}

// Compares the exact text, so the order of members in DescribeJson matters as well as the omission
// of "error".
TEST(UpdateStatus, LeavesOutAnEmptyError) {
  EXPECT_EQ(base::json::Marshal(Status{"installed", "0.4.2", ""}).value(),
            R"({"status":"installed","version":"0.4.2"})");
  EXPECT_EQ(base::json::Marshal(Status{"failed", "0.4.2", "signature"}).value(),
            R"({"status":"failed","version":"0.4.2","error":"signature"})");
}

}  // namespace
}  // namespace vls::updates
