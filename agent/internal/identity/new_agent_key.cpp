#include <algorithm>
#include <vector>

#include "agent/internal/identity/key.hpp"
#include "base/random.hpp"

namespace vls::identity {

namespace {

constexpr std::string_view kAgentKeyPrefix = "VelistoAgent-";
constexpr size_t kAgentKeySuffixBytes = 8;

// The names of `provider_name`'s keys in the store; none when the provider or the listing fails
// (a machine without a TPM has no TPM keys to remove).
std::vector<std::string> KeyNames(platform::KeyStorage& storage, std::string_view provider_name,
                                  bool machine, const logging::Logger& log) {
  platform::UniqueNcryptHandle provider(storage);
  if (storage.OpenStorageProvider(provider.Put(), provider_name, 0) != platform::kStatusSuccess) {
    return {};
  }
  std::vector<std::string> names;
  uint32_t flags = platform::kSilentFlag | (machine ? platform::kMachineKeyFlag : 0);
  if (platform::SecurityStatus st = storage.EnumKeys(provider.get(), &names, flags)) {
    log.Warn("liste des clés impossible", {logging::Str("provider", std::string(provider_name)),
                                           logging::Err(StatusError("NCryptEnumKeys", st))});
    return {};
  }
  return names;
}

}  // namespace

bool IsAgentKeyName(std::string_view name) {
  if (name.size() != kAgentKeyPrefix.size() + 2 * kAgentKeySuffixBytes) return false;
  if (!name.starts_with(kAgentKeyPrefix)) return false;
  return std::all_of(name.begin() + kAgentKeyPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

void RemoveStrayAgentKeys(const std::shared_ptr<platform::KeyStorage>& storage, bool machine,
                          std::string_view kept, const logging::Logger& log) {
  for (std::string_view provider :
       {platform::kPlatformCryptoProvider, platform::kSoftwareKeyStorageProvider}) {
    for (const std::string& name : KeyNames(*storage, provider, machine, log)) {
      if (!IsAgentKeyName(name) || name == kept) continue;
      base::Result<std::shared_ptr<Key>> key = OpenKey(storage, provider, name, machine);
      base::Error err = key ? (*key)->Delete() : key.error();
      if (err) {
        log.Warn("suppression d'une clé agent orpheline impossible",
                 {logging::Str("key_name", name), logging::Err(err)});
        continue;
      }
      log.Info("clé agent orpheline supprimée", {logging::Str("key_name", name)});
    }
  }
}

base::Result<std::shared_ptr<Key>> NewAgentKey(std::shared_ptr<platform::KeyStorage> storage,
                                               bool machine, const logging::Logger& log) {
  auto suffix = base::RandomHex(kAgentKeySuffixBytes);
  if (!suffix) return base::Fail(suffix.error());
  std::string name = std::string(kAgentKeyPrefix) + *suffix;

  auto tpm = CreateKey(storage, platform::kPlatformCryptoProvider, name, machine);
  if (tpm) {
    log.Info("clé agent créée dans le TPM", {logging::Str("key_name", name)});
    return tpm;
  }
  log.Warn("TPM indisponible, repli sur le fournisseur logiciel (clé non exportable)",
           {logging::Err(tpm.error())});
  auto software = CreateKey(storage, platform::kSoftwareKeyStorageProvider, name, machine);
  if (!software) {
    return base::Fail(base::Errorf("création de la clé agent: {}", software.error()));
  }
  log.Info("clé agent créée (fournisseur logiciel)", {logging::Str("key_name", name)});
  return software;
}

}  // namespace vls::identity
