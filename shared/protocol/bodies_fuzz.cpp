// Fuzz target: decoding of the bodies that come from servers (the installation-code resolution,
// the assistance join answer and the assistance control messages). A body that decodes must
// encode and decode to the same record.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "shared/protocol/bodies.hpp"

namespace {

template <typename T>
void RoundTrip(std::string_view text) {
  vls::base::Result<T> got = vls::base::json::Unmarshal<T>(text);
  if (!got) return;
  vls::base::Result<std::string> encoded = vls::base::json::Marshal(*got);
  if (!encoded) std::abort();
  vls::base::Result<T> again = vls::base::json::Unmarshal<T>(*encoded);
  if (!again || !(*again == *got)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      RoundTrip<SetupCodeResolveResponse>(text);
      break;
    case 1:
      RoundTrip<AssistedJoinResponse>(text);
      break;
    case 2:
      RoundTrip<AssistedMessage>(text);
      break;
  }
  return 0;
}
