/*
 * Streams a package through SHA-256 in pieces of at most 64 KiB while counting its bytes, then
 * compares count and digest with the manifest. The stream overload only wraps its input as a
 * reader and hands it to the other one, so both share the same limit and verdict.
 */
#include "shared/updates/package.hpp"

#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/hex.hpp"

namespace vls::updates {
namespace {

// Frees the digest context on every early return of VerifyPackage.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

base::Error VerifyPackage(const PackageReader& read, const Manifest& manifest) {
  // One byte past the announced size is enough to tell a longer package; more is never read.
  const std::uint64_t limit = manifest.size < 0 ? 0 : static_cast<std::uint64_t>(manifest.size) + 1;

  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
    return base::New("SHA-256 indisponible");
  }
  std::array<char, 64 * 1024> buffer;
  std::uint64_t total = 0;
  while (total < limit) {
    // Shrinks the last request to what the limit leaves: for a size of 5000 the limit is 5001, so
    // the first request is for 5001 bytes, not 65536.
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), limit - total));
    base::Result<std::size_t> got = read(std::span<char>(buffer.data(), want));
    if (!got) return got.error();
    if (*got == 0) break;
    const std::size_t n = std::min(*got, want);  // a reader that claims more wrote at most this
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), n) != 1)
      return base::New("SHA-256 indisponible");
    total += n;
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_length = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest, &digest_length) != 1) {
    return base::New("SHA-256 indisponible");
  }
  const std::string hex =
      base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), digest_length));
  // A negative size gave a limit of 0, so it is tested before the cast, which would turn it into a
  // huge number.
  if (manifest.size < 0 || total != static_cast<std::uint64_t>(manifest.size) ||
      hex != manifest.sha256) {
    return ErrPackageIntegrity;
  }
  return base::Error();
}

base::Error VerifyPackage(std::istream& in, const Manifest& manifest) {
  return VerifyPackage(
      [&in](std::span<char> buffer) -> base::Result<std::size_t> {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        // A short read at the end of the file sets eofbit and failbit but not badbit, so it is no
        // error: gcount gives the remaining bytes, and the next call gives 0, which ends the loop.
        if (in.bad()) return base::Fail(base::New("lecture du paquet impossible"));
        return static_cast<std::size_t>(in.gcount());
      },
      manifest);
}

}  // namespace vls::updates
