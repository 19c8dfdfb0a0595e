#include "shared/updates/keys.hpp"

#include "base/json_codec.hpp"

namespace vls::updates {

base::Result<KeyList> ParseKeys(const std::map<std::string, std::string>& texts) {
  KeyList keys;
  for (const auto& [id, text] : texts) {
    // The JSON layer's decoder is Go's standard base64 with padding, the form the keys are
    // published in.
    base::Result<base::json::Bytes> key = base::json::detail::DecodeBase64(text);
    if (!key || key->size() != 32) return base::Fail(base::Errorf("clé publique {} invalide", id));
    keys.emplace(id, std::move(*key));
  }
  return keys;
}

}  // namespace vls::updates
