// Signed update manifests: how an update of the agent is described and proven genuine.
//
// The gateway offers an update as an `Offer` whose `Signed` part carries the manifest's exact
// bytes, an Ed25519 signature of those bytes made by the release side, and the identifier of
// the signing key. `Verify` accepts the manifest only when the signature verifies with a
// trusted key, before a single byte of the manifest is decoded, and when the manifest is well
// formed, meant for this platform and valid now. The package itself is then checked against the
// manifest by `VerifyPackage` (package.hpp).
//
// Every failure is one of the sentinels below, found with base::Is; nothing is logged here.
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "shared/updates/keys.hpp"

namespace vls::updates {

inline const base::Error ErrSignature = base::New("signature de mise à jour invalide");
inline const base::Error ErrManifest = base::New("manifeste invalide");
inline const base::Error ErrUnsupported = base::New("version ou paquet non pris en charge");
inline const base::Error ErrDates = base::New("manifeste expiré ou dates invalides");

// Limits of the manifest's checks.
inline constexpr std::size_t kMaxManifestBytes = 65536;
inline constexpr std::int64_t kMaxPackageBytes = 100 * 1024 * 1024;
inline constexpr base::Duration kMaxClockAhead = std::chrono::minutes(5);
inline constexpr base::Duration kMaxValidity = std::chrono::hours(366 * 24);

// The platform the agent runs on and asks updates for.
inline constexpr std::string_view kAgentOS = "WINDOWS";
inline constexpr std::string_view kAgentArch = "amd64";

// The signed manifest, as the gateway sends it: bytes in standard base64 in JSON.
struct Signed {
  base::json::Bytes manifest;   // the manifest's exact bytes
  base::json::Bytes signature;  // Ed25519 signature of `manifest`
  std::string key_id;           // which trusted key made it
};
constexpr auto DescribeJson(base::json::Tag<Signed>) {
  namespace json = base::json;
  return json::Record<Signed>("Signed", json::Member("manifest", &Signed::manifest),
                              json::Member("signature", &Signed::signature),
                              json::Member("key_id", &Signed::key_id));
}

// The answer of the gateway's update query (ordinary JSON: unknown members are ignored).
struct Offer {
  std::string job_id;
  Signed signed_manifest;  // "signed"
};
constexpr auto DescribeJson(base::json::Tag<Offer>) {
  namespace json = base::json;
  return json::Record<Offer>("Offer", json::Member("job_id", &Offer::job_id),
                             json::Member("signed", &Offer::signed_manifest));
}

// What a manifest says, members in the order they are written.
struct Manifest {
  std::int64_t schema = 0;  // 1
  std::string version;      // ValidVersion
  std::string os;           // "WINDOWS", "LINUX" or "MACOS"
  std::string arch;         // "amd64" or "arm64"
  std::string sha256;       // the package's digest, 64 lower-case hexadecimal digits
  std::int64_t size = 0;    // the package's size in bytes, 1 to kMaxPackageBytes
  base::Time published_at;
  base::Time expires_at;  // no longer valid from this instant on

  friend bool operator==(const Manifest&, const Manifest&) = default;
};
constexpr auto DescribeJson(base::json::Tag<Manifest>) {
  namespace json = base::json;
  return json::Record<Manifest>(
      "Manifest", json::Member("schema", &Manifest::schema),
      json::Member("version", &Manifest::version), json::Member("os", &Manifest::os),
      json::Member("arch", &Manifest::arch), json::Member("sha256", &Manifest::sha256),
      json::Member("size", &Manifest::size), json::Member("published_at", &Manifest::published_at),
      json::Member("expires_at", &Manifest::expires_at));
}

// The body of an update status report.
struct Status {
  std::string status;
  std::string version;
  std::string error;  // left out when empty
};
constexpr auto DescribeJson(base::json::Tag<Status>) {
  namespace json = base::json;
  return json::Record<Status>("Status", json::Member("status", &Status::status),
                              json::Member("version", &Status::version),
                              json::Member("error", &Status::error, json::kOmitEmpty));
}

// Whether updates are published for this operating system and architecture: "WINDOWS" with
// "amd64"; "LINUX" and "MACOS" with "amd64" or "arm64" (names matched exactly).
bool SupportedPlatform(std::string_view os, std::string_view arch);

// The checks of a signed manifest for the platform `os`/`arch` at the instant `now`, first
// failure wins:
//   1. ErrSignature: `key_id` is not in `keys`, its key is not 32 bytes, the manifest is longer
//      than kMaxManifestBytes, the signature is not 64 bytes, or it does not verify as plain
//      Ed25519 over the manifest bytes as received. Nothing of the manifest is read before.
//   2. ErrManifest: the bytes are not one JSON object with only the members of Manifest (names
//      matched without regard to case), white space alone allowed after it.
//   3. ErrUnsupported: schema other than 1, invalid version, os/arch not the requested pair or
//      not a supported platform, digest not 64 lower-case hexadecimal digits, size outside
//      1..kMaxPackageBytes.
//   4. ErrDates: published more than kMaxClockAhead after `now`, expired at or before `now`,
//      expiring at or before its publication, or valid for more than kMaxValidity.
base::Result<Manifest> VerifyFor(const Signed& signed_manifest, const KeyList& keys, base::Time now,
                                 std::string_view os, std::string_view arch);

// VerifyFor for the agent's own platform (kAgentOS, kAgentArch).
base::Result<Manifest> Verify(const Signed& signed_manifest, const KeyList& keys, base::Time now);

}  // namespace vls::updates
