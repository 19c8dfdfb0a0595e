// Fuzz target: an update offer as the gateway sends it, checked against the built-in keys
// (whose private half nobody holds, so nothing may ever be accepted), and key lists.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/updates/manifest.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls;
  using namespace vls::updates;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  static const KeyList built_in = ParseKeys(PublicKeys()).value();
  base::Result<Offer> offer = base::json::Unmarshal<Offer>(text);
  if (offer) {
    base::Result<Manifest> got = Verify(offer->signed_manifest, built_in, base::Time::Unix(0));
    if (got || !base::Is(got.error(), ErrSignature)) std::abort();
  }

  base::Result<KeyList> keys = ParseKeys({{"k", std::string(text)}});
  if (keys && keys->at("k").size() != 32) std::abort();
  return 0;
}
