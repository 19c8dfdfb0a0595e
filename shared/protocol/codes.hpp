// The two codes that people type: the 12-character installation code of the setup wizard and
// the 6-digit code of a one-off assistance. Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/errors.hpp"
#include "base/result.hpp"

namespace vls::protocol {

// The alphabet of installation codes (Crockford's base 32: no I, L, O or U).
inline constexpr std::string_view kSetupCodeAlphabet = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
inline constexpr std::size_t kSetupCodeLength = 12;
inline constexpr std::size_t kAssistedCodeLength = 6;

// The one error of NormalizeSetupCode, whatever was wrong.
inline const base::Error ErrSetupCodeMalformed =
    base::New("code d'installation mal formé (12 caractères attendus, ex. H4ZN-8CVE-3GBA)");

// The 6 digits of an assistance code as typed: ASCII digits kept in order, spaces, "-", "." and
// no-break spaces (U+00A0) skipped. Nothing when another character appears or when the digits
// are not exactly 6.
std::optional<std::string> NormalizeAssistedCode(std::string_view code);

// The 12 characters of an installation code as typed: the text is upper-cased (simple Unicode
// mapping), tabs, spaces and "-" are skipped, I and L read as 1 and O as 0; every other
// character must be of kSetupCodeAlphabet and there must be exactly 12. Otherwise
// ErrSetupCodeMalformed.
base::Result<std::string> NormalizeSetupCode(std::string_view code);

}  // namespace vls::protocol
