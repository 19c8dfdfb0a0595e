// The patterns that remote-command parameters are checked against, written as plain checks
// (each one is anchored at both ends, as the regular expressions they stand for). Pure; any
// thread.
#pragma once

#include <string_view>

namespace vls::protocol {

// A software package identifier: 1 to 128 ASCII characters, a letter or digit first, then
// letters, digits, ".", "_", "+" or "-" (^[A-Za-z0-9][A-Za-z0-9._+-]{0,127}$). Also filters
// the identifiers read from the package manager's output.
bool ValidPackageID(std::string_view id);

// A program's uninstall entry: the registry view "64" or "32", ":", then the entry's key name
// of 1 to 255 characters, none of them "\", "/", below U+0020 or U+007F
// (^(64|32):[^\\/\x00-\x1f\x7f]{1,255}$). A byte of invalid UTF-8 counts as one character.
bool ValidSoftwareKey(std::string_view key);

// A Windows update reference: "KB" and 6 to 8 ASCII digits (^KB[0-9]{6,8}$).
bool ValidUpdateReference(std::string_view kb);

// A hardware address as six upper-case hexadecimal pairs joined by colons
// (^[0-9A-F]{2}(:[0-9A-F]{2}){5}$).
bool ValidHardwareAddress(std::string_view mac);

}  // namespace vls::protocol
