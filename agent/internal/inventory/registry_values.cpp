/*
 * Opens HKLM keys with one access right at a time and turns each failed open or read into an empty
 * result. Both openers share one helper, and the readers borrow a raw pointer to the returned key,
 * which the caller has to keep alive during the read. A null registry yields a null key and a null
 * key yields an empty value, so an open and a read can be chained without a check between them.
 */
#include "agent/internal/inventory/registry_values.hpp"

#include "base/unicode.hpp"

namespace vls::inventory {
namespace {

using platform::KeyAccess;

std::unique_ptr<platform::Key> Open(platform::Registry* registry, std::string_view path,
                                    uint32_t access) {
  if (!registry) return nullptr;
  // The 64-bit view is asked for here so that a 32-bit process is not redirected to WOW6432Node.
  auto key =
      registry->OpenKey(platform::RootKey::kLocalMachine, path, access | KeyAccess::kWow64_64Key);
  return key ? std::move(*key) : nullptr;
}

}  // namespace

std::unique_ptr<platform::Key> OpenForQuery(platform::Registry* registry, std::string_view path) {
  return Open(registry, path, KeyAccess::kQueryValue);
}

std::unique_ptr<platform::Key> OpenForEnumeration(platform::Registry* registry,
                                                  std::string_view path) {
  return Open(registry, path, KeyAccess::kEnumerateSubKeys);
}

std::string ReadText(platform::Key* key, std::string_view name) {
  if (!key) return {};
  auto text = key->GetStringValue(name);
  // A value of nothing but white space ends up as "", just like a missing one.
  return text ? std::string(base::TrimSpace(*text)) : std::string();
}

std::optional<uint64_t> ReadInteger(platform::Key* key, std::string_view name) {
  if (!key) return std::nullopt;
  auto number = key->GetIntegerValue(name);
  if (!number) return std::nullopt;
  return *number;
}

std::optional<std::vector<uint8_t>> ReadBinary(platform::Key* key, std::string_view name) {
  if (!key) return std::nullopt;
  auto bytes = key->GetBinaryValue(name);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::string ReadKeyText(platform::Registry* registry, std::string_view path,
                        std::string_view name) {
  auto key = OpenForQuery(registry, path);
  return ReadText(key.get(), name);
}

}  // namespace vls::inventory
