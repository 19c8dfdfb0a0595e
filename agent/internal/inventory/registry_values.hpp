// Reading the registry the way every inventory source does: a missing key or value, a value of
// another type or any failure reads as nothing. Any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/registry.hpp"

namespace vls::inventory {

// HKLM `path` in the 64-bit view, opened for query only; null when it does not open.
std::unique_ptr<platform::Key> OpenForQuery(platform::Registry* registry, std::string_view path);
// The same, opened only to list its subkeys.
std::unique_ptr<platform::Key> OpenForEnumeration(platform::Registry* registry,
                                                  std::string_view path);

// A REG_SZ or REG_EXPAND_SZ value (not expanded), trimmed; "" otherwise.
std::string ReadText(platform::Key* key, std::string_view name);
// A REG_DWORD or REG_QWORD value; nothing otherwise.
std::optional<uint64_t> ReadInteger(platform::Key* key, std::string_view name);
// A REG_BINARY value; nothing otherwise.
std::optional<std::vector<uint8_t>> ReadBinary(platform::Key* key, std::string_view name);

// ReadText of the value `name` of the HKLM key `path`.
std::string ReadKeyText(platform::Registry* registry, std::string_view path, std::string_view name);

}  // namespace vls::inventory
