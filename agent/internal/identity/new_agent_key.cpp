#include "agent/internal/identity/key.hpp"
#include "base/random.hpp"

namespace vls::identity {

base::Result<std::shared_ptr<Key>> NewAgentKey(std::shared_ptr<platform::KeyStorage> storage,
                                               bool machine, const logging::Logger& log) {
  auto suffix = base::RandomHex(8);
  if (!suffix) return base::Fail(suffix.error());
  std::string name = "VelistoAgent-" + *suffix;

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
