/*
 * Decides whether a signed update manifest may be used on a given platform at a given time.
 * VerifyFor runs its stages in a fixed order (signature, JSON, content, dates) and returns the
 * error of the first that fails, so the later checks can rely on the earlier ones. Verify is the
 * same for the platform of the running agent.
 */
#include "shared/updates/manifest.hpp"

#include "shared/updates/signature.hpp"
#include "shared/updates/version.hpp"

namespace vls::updates {
namespace {

// Takes 64 lowercase hex digits, which is 32 bytes; uppercase is refused, so a digest has one
// spelling only.
bool ValidDigest(std::string_view digest) {
  if (digest.size() != 64) return false;
  for (const char c : digest) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// An unknown key, a wrong size and a bad signature all give false, so the caller reports them
// alike. The sizes are checked before the Ed25519 call.
bool SignatureVerifies(const Signed& s, const KeyList& keys) {
  const auto key = keys.find(s.key_id);
  if (key == keys.end() || key->second.size() != 32) return false;
  if (s.manifest.size() > kMaxManifestBytes || s.signature.size() != 64) return false;
  return VerifyEd25519(key->second, s.manifest, s.signature);
}

// SupportedPlatform is still needed after the two equalities: a caller asking for WINDOWS on arm64
// would match a manifest that says the same.
bool ContentSupported(const Manifest& m, std::string_view os, std::string_view arch) {
  return m.schema == 1 && ValidVersion(m.version) && m.os == os && m.arch == arch &&
         SupportedPlatform(m.os, m.arch) && ValidDigest(m.sha256) && m.size >= 1 &&
         m.size <= kMaxPackageBytes;
}

bool DatesValid(const Manifest& m, base::Time now) {
  // A publication date exactly kMaxClockAhead in the future still passes.
  if (m.published_at.After(now.Add(kMaxClockAhead))) return false;
  // A manifest expires at the very instant `expires_at`. The second test matters when publication
  // lies slightly ahead: published at now + 2 and expiring at now + 1, it would pass the first.
  if (!m.expires_at.After(now) || !m.expires_at.After(m.published_at)) return false;
  // Add saturates at the ends of the time range, where Sub could not tell the span.
  return !m.expires_at.After(m.published_at.Add(kMaxValidity));
}

}  // namespace

bool SupportedPlatform(std::string_view os, std::string_view arch) {
  if (os == "WINDOWS") return arch == "amd64";
  if (os == "LINUX" || os == "MACOS") return arch == "amd64" || arch == "arm64";
  return false;
}

base::Result<Manifest> VerifyFor(const Signed& signed_manifest, const KeyList& keys, base::Time now,
                                 std::string_view os, std::string_view arch) {
  // The signature comes first: bytes from an unproven source never reach the JSON decoder.
  if (!SignatureVerifies(signed_manifest, keys)) return base::Fail(ErrSignature);

  // The decoder reads the very bytes that the signature covers, with no copy or rewriting in
  // between.
  const std::string_view text(reinterpret_cast<const char*>(signed_manifest.manifest.data()),
                              signed_manifest.manifest.size());
  const base::json::DecodeOptions strict{.disallow_unknown_fields = true};
  base::Result<boost::json::value> parsed = base::json::Parse(text, strict);
  // JSON null would decode into an empty manifest without complaint: only an object is one.
  if (!parsed || !parsed->is_object()) return base::Fail(ErrManifest);
  Manifest m;
  if (base::json::Decode(*parsed, m, strict)) return base::Fail(ErrManifest);
  if (!ContentSupported(m, os, arch)) return base::Fail(ErrUnsupported);
  if (!DatesValid(m, now)) return base::Fail(ErrDates);
  return m;
}

base::Result<Manifest> Verify(const Signed& signed_manifest, const KeyList& keys, base::Time now) {
  return VerifyFor(signed_manifest, keys, now, kAgentOS, kAgentArch);
}

}  // namespace vls::updates
