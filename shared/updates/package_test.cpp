/*
 * Checks packages against manifests built from their own bytes, then varies the data, the reader
 * or the manifest. Stream cases cover the verdict, while hand-made readers show how much was read
 * and how errors come back.
 */
#include "shared/updates/package.hpp"

#include <gtest/gtest.h>
#include <openssl/sha.h>

#include <cstring>
#include <sstream>
#include <string>

#include "base/hex.hpp"

namespace vls::updates {
namespace {

std::string Sha256Hex(std::string_view data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

Manifest ManifestFor(std::string_view package) {
  Manifest m;
  m.size = static_cast<std::int64_t>(package.size());
  m.sha256 = Sha256Hex(package);
  return m;
}

// A reader over `data` that hands out at most `chunk` bytes a call and counts what it gave.
PackageReader ChunkReader(const std::string& data, std::size_t chunk, std::size_t& given) {
  // `given` is both the read position and the caller's count. It and `data` are held by reference
  // and must outlive the reader.
  return [&data, chunk, &given](std::span<char> buffer) -> base::Result<std::size_t> {
    const std::size_t n = std::min({chunk, buffer.size(), data.size() - given});
    std::memcpy(buffer.data(), data.data() + given, n);
    given += n;
    return n;
  };
}

TEST(VerifyPackage, AcceptsExactlyTheAnnouncedBytes) {
  // 204817 bytes fill the 64 KiB buffer three times and leave 8209, so the digest spans several
  // reads. The pattern repeats every 251 bytes, out of step with the buffer.
  std::string package(200 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < package.size(); ++i) package[i] = static_cast<char>(i * 7 % 251);
  const Manifest m = ManifestFor(package);

  std::string flipped = package;
  flipped[100000] ^= 1;
  struct Case {
    std::string name;
    std::string data;
    bool ok;
  };
  const Case cases[] = {
      {"exact", package, true},
      {"one byte longer", package + "x", false},
      {"one byte shorter", package.substr(0, package.size() - 1), false},
      {"one byte changed", flipped, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.data);
    const base::Error err = VerifyPackage(in, m);
    if (c.ok) {
      EXPECT_FALSE(err) << c.name << ": " << err.message();
    } else {
      EXPECT_TRUE(base::Is(err, ErrPackageIntegrity)) << c.name;
      EXPECT_EQ(err.message(), "intégrité du paquet invalide") << c.name;
    }
  }
}

TEST(VerifyPackage, ReadsAtMostOneBytePastTheSize) {
  const std::string package(5000, 'p');
  const Manifest m = ManifestFor(package);
  const std::string longer = package + std::string(100000, 'q');
  std::size_t given = 0;
  EXPECT_TRUE(base::Is(VerifyPackage(ChunkReader(longer, 333, given), m), ErrPackageIntegrity));
  // Fifteen reads of 333 bytes give 4995, then the request shrinks to 6 and reading stops at 5001.
  EXPECT_EQ(given, package.size() + 1);

  // Without this reset the reader would start past the end of `package`.
  given = 0;
  EXPECT_FALSE(VerifyPackage(ChunkReader(package, 1, given), m));
  EXPECT_EQ(given, package.size());
}

TEST(VerifyPackage, DigestMustBeLowerCaseHexadecimal) {
  const std::string package = "le paquet";
  Manifest m = ManifestFor(package);
  for (char& c : m.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::istringstream in(package);
  EXPECT_TRUE(base::Is(VerifyPackage(in, m), ErrPackageIntegrity));
}

TEST(VerifyPackage, ReturnsTheReadErrorAsItIs) {
  const base::Error broken = base::New("connexion coupée");
  int calls = 0;
  const PackageReader reader = [&](std::span<char> buffer) -> base::Result<std::size_t> {
    if (++calls == 3) return base::Fail(broken);
    buffer[0] = 'x';
    return 1;
  };
  // Eight bytes are announced, so reading is still under way when the third call fails; the error
  // must come back unchanged, not as ErrPackageIntegrity.
  const base::Error err = VerifyPackage(reader, ManifestFor("xxxxxxxx"));
  EXPECT_EQ(err, broken);
}

TEST(VerifyPackage, NegativeSizeReadsNothing) {
  // The digest is that of empty input, exactly what reading nothing yields, so only the negative
  // size can cause the refusal.
  Manifest m = ManifestFor("");
  m.size = -1;
  std::size_t given = 0;
  const std::string data = "abc";
  EXPECT_TRUE(base::Is(VerifyPackage(ChunkReader(data, 10, given), m), ErrPackageIntegrity));
  EXPECT_EQ(given, 0u);
}

}  // namespace
}  // namespace vls::updates
