// Service messages from the viewer and from helper processes: a message that passes either check
// is written back as JSON that passes the same check again and reads to the same message.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/json.hpp"
#include "shared/protocol/service_message.hpp"

namespace {

using vls::protocol::ServiceMessage;

void RoundTrip(vls::base::Result<ServiceMessage> (*parse)(std::string_view), std::string_view in) {
  auto msg = parse(in);
  if (!msg) return;
  auto text = vls::base::json::Marshal(*msg);
  if (!text) std::abort();
  if (text->size() > vls::protocol::kMaxServiceSize) return;
  auto again = parse(*text);
  if (!again) std::abort();
  if (*vls::base::json::Marshal(*again) != *text) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  RoundTrip(&vls::protocol::ParseViewerService, input);
  RoundTrip(&vls::protocol::ParseAgentService, input);
  return 0;
}
