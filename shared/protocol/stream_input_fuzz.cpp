// Input events from the viewer: an event that passes is written back as JSON that passes again
// and reads to the same event.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "shared/protocol/stream_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  auto msg = ParseInput(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!msg) return 0;
  auto text = vls::base::json::Marshal(*msg);
  if (!text) std::abort();
  if (text->size() > kMaxInputSize) return 0;  // escaping may make it longer than what came in
  auto again = ParseInput(*text);
  if (!again) std::abort();
  if (*vls::base::json::Marshal(*again) != *text) std::abort();
  return 0;
}
