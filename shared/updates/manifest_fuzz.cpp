// Fuzz target: manifest decoding and checks. The input is signed with a key of the target's
// own, so that it gets past the signature and reaches the decoder; the first byte picks the
// platform asked for. A manifest that is accepted must satisfy every rule.
#include <cstdint>
#include <cstdlib>
#include <string_view>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static constexpr std::string_view kPlatforms[][2] = {
      {"WINDOWS", "amd64"}, {"LINUX", "arm64"}, {"MACOS", "amd64"}, {"WINDOWS", "arm64"}};
  if (size == 0) return 0;
  const auto& [os, arch] = kPlatforms[data[0] % std::size(kPlatforms)];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);

  const KeyList keys{{"fuzz", Signer().public_key()}};
  const Signed s{base::json::Bytes(text.begin(), text.end()), Signer().Sign(text), "fuzz"};
  // 2026-06-01T00:00:00Z, a fixed now for reproducible runs.
  const base::Time now = base::Time::Unix(1780272000);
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
