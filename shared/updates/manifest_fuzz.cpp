// Fuzz target: manifest decoding and checks, signed with a key of the target's own so that the
// input gets past the signature. The first byte picks the platform asked for and the mode:
//   - raw: the rest of the input is the manifest's text; what is accepted must satisfy every
//     rule and be accepted again once written anew;
//   - structured (top bit set): the input gives the members' values, the manifest is written by
//     the JSON layer, and acceptance must agree with a separate statement of the rules (regular
//     expressions and plain nanosecond arithmetic).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <cstdlib>
#include <regex>
#include <string_view>

#include "base/hex.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/updates/manifest.hpp"
#include "shared/updates/test_signer.hpp"
#include "shared/updates/version.hpp"

namespace {

using namespace vls;
using namespace vls::updates;

void Require(bool ok) {
  if (!ok) std::abort();
}

const testing::TestSigner& Signer() {
  static const testing::TestSigner signer(std::array<std::uint8_t, 32>{7, 7, 7});
  return signer;
}

// 2026-06-01T00:00:00Z, a fixed now for reproducible runs.
const base::Time kNow = base::Time::Unix(1780272000);

void Structured(const std::uint8_t* data, std::size_t size, std::string_view os,
                std::string_view arch, const KeyList& keys) {
  static constexpr const char* kOS[] = {"WINDOWS", "LINUX", "MACOS", "windows", ""};
  static constexpr const char* kArch[] = {"amd64", "arm64", "x86", ""};
  FuzzedDataProvider in(data, size);
  Manifest m;
  // Values are drawn so that input bytes of zero give a valid manifest, the fuzzer's mutations
  // then move each member across its rule.
  m.schema = (in.ConsumeIntegralInRange<std::int64_t>(0, 2) + 1) % 3;
  m.os = in.PickValueInArray(kOS);
  m.arch = in.PickValueInArray(kArch);
  m.size = 1 + in.ConsumeIntegralInRange<std::int64_t>(0, 104857600);
  if (in.ConsumeBool()) m.size -= 3;
  // Offsets from now in nanoseconds: publication up to about a year back or ten minutes ahead,
  // expiry after or before it by up to about 400 days.
  constexpr std::int64_t kMinute = 60LL * 1000000000LL;
  constexpr std::int64_t kDays400 = 400LL * 24 * 60 * kMinute;
  std::int64_t published = -in.ConsumeIntegralInRange<std::int64_t>(0, kDays400);
  if (in.ConsumeBool()) published += in.ConsumeIntegralInRange<std::int64_t>(0, 10 * kMinute);
  std::int64_t expires = published + 1 + in.ConsumeIntegralInRange<std::int64_t>(0, kDays400);
  if (in.ConsumeBool()) expires = published - (expires - published) + 1;
  m.published_at = kNow.Add(base::Duration(published));
  m.expires_at = kNow.Add(base::Duration(expires));
  // Mostly well-formed digests and versions, with the faults the rules are about, so that
  // both sides of every rule are reached.
  const std::string hex = base::HexEncode(in.ConsumeBytesAsString(32));
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      m.sha256 = hex;
      break;
    case 1:
      m.sha256 = base::ToUpper(hex);
      break;
    case 2:
      m.sha256 = hex.substr(0, hex.size() > 0 ? hex.size() - 1 : 0);
      break;
    default:
      m.sha256 = in.ConsumeRandomLengthString(80);
  }
  if (!in.ConsumeBool()) {
    std::string v;
    const int parts = 2 + (in.ConsumeIntegralInRange(0, 2) + 1) % 3;  // 3, 4 or 2
    for (int i = 0; i < parts; ++i) {
      if (i > 0) v += '.';
      if (in.ConsumeIntegralInRange(0, 7) == 7) v += '0';  // a leading zero
      v += std::to_string(in.ConsumeIntegralInRange<std::uint32_t>(0, 1200000));
    }
    m.version = v;
  } else {
    m.version = in.ConsumeRemainingBytesAsString();
  }

  base::Result<std::string> text = base::json::Marshal(m);
  if (!text) return;
  const Signed s{base::json::Bytes(text->begin(), text->end()), Signer().Sign(*text), "fuzz"};
  base::Result<Manifest> got = VerifyFor(s, keys, kNow, os, arch);

  static const std::regex version(
      R"(^(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})\.(0|[1-9][0-9]{0,5})$)");
  static const std::regex digest("^[a-f0-9]{64}$");
  const bool supported =
      (m.os == "WINDOWS" && m.arch == "amd64") ||
      ((m.os == "LINUX" || m.os == "MACOS") && (m.arch == "amd64" || m.arch == "arm64"));
  // The JSON layer writes invalid UTF-8 as U+FFFD, so the rules apply to what was written.
  const bool content = m.schema == 1 && base::ValidUTF8(m.version) &&
                       std::regex_match(m.version, version) && m.os == os && m.arch == arch &&
                       supported && std::regex_match(m.sha256, digest) && m.size >= 1 &&
                       m.size <= 104857600;
  constexpr std::int64_t kFiveMinutes = 5LL * 60 * 1000000000LL;
  constexpr std::int64_t k366Days = 366LL * 24 * 3600 * 1000000000LL;
  const bool dates = published <= kFiveMinutes && expires > 0 && expires > published &&
                     expires - published <= k366Days;
  if (content && dates) {
    Require(got.has_value() && *got == m);
  } else {
    Require(!got.has_value());
    Require(base::Is(got.error(), content ? ErrDates : ErrUnsupported));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kPlatforms[][2] = {
      {"WINDOWS", "amd64"}, {"LINUX", "arm64"}, {"MACOS", "amd64"}, {"WINDOWS", "arm64"}};
  if (size == 0) return 0;
  const auto& [os, arch] = kPlatforms[data[0] % std::size(kPlatforms)];
  const KeyList keys{{"fuzz", Signer().public_key()}};
  if (data[0] & 0x80) {
    Structured(data + 1, size - 1, os, arch, keys);
    return 0;
  }
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const Signed s{base::json::Bytes(text.begin(), text.end()), Signer().Sign(text), "fuzz"};
  const base::Time now = kNow;
  base::Result<Manifest> got = VerifyFor(s, keys, now, os, arch);
  if (!got) {
    const base::Error& err = got.error();
    Require(base::Is(err, ErrSignature) || base::Is(err, ErrManifest) ||
            base::Is(err, ErrUnsupported) || base::Is(err, ErrDates));
    // Only an over-long manifest fails its own signature.
    Require(!base::Is(err, ErrSignature) || text.size() > kMaxManifestBytes);
    return 0;
  }
  const Manifest& m = *got;
  Require(m.schema == 1 && ValidVersion(m.version) && m.os == os && m.arch == arch);
  Require(m.size >= 1 && m.size <= kMaxPackageBytes && m.sha256.size() == 64);
  Require(!m.published_at.After(now.Add(kMaxClockAhead)) && m.expires_at.After(now));
  Require(m.expires_at.After(m.published_at) &&
          !m.expires_at.After(m.published_at.Add(kMaxValidity)));
  // The accepted manifest, written again, is accepted again.
  const std::string again = base::json::Marshal(m).value();
  const Signed s2{base::json::Bytes(again.begin(), again.end()), Signer().Sign(again), "fuzz"};
  base::Result<Manifest> reread = VerifyFor(s2, keys, now, os, arch);
  Require(reread.has_value() && reread->version == m.version && reread->size == m.size &&
          reread->published_at.Equal(m.published_at) && reread->expires_at.Equal(m.expires_at));
  return 0;
}
