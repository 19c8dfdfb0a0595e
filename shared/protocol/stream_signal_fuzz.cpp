// Signalling messages from the viewer: a message that passes is written back as JSON that passes
// again.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "shared/protocol/stream_signal.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  auto signal = ParseSignal(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!signal) return 0;
  auto text = vls::base::json::Marshal(*signal);
  if (!text) std::abort();
  if (text->size() > kMaxSignalSize) return 0;
  if (!ParseSignal(*text)) std::abort();
  return 0;
}
