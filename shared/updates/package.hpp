// The check of a downloaded update package against its verified manifest.
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <span>

#include "base/errors.hpp"
#include "base/result.hpp"
#include "shared/updates/manifest.hpp"

namespace vls::updates {

inline const base::Error ErrPackageIntegrity = base::New("intégrité du paquet invalide");

// A source of package bytes: fills the front of `buffer` and returns how many bytes it wrote,
// 0 at the end of the package, or an error. Called on the caller's thread only.
using PackageReader = std::function<base::Result<std::size_t>(std::span<char> buffer)>;

// Reads the package once, never more than `manifest.size` + 1 bytes, through SHA-256. A read
// error is returned as it is; otherwise ErrPackageIntegrity unless exactly `manifest.size`
// bytes were read and their digest in lower-case hexadecimal is `manifest.sha256`.
base::Error VerifyPackage(const PackageReader& read, const Manifest& manifest);

// The same over a std::istream (a downloaded file); a stream that goes bad gives
// "lecture du paquet impossible".
base::Error VerifyPackage(std::istream& in, const Manifest& manifest);

}  // namespace vls::updates
