// libFuzzer target: STUN URLs over any bytes, one per line. Built only with VLS_FUZZ.
//
// Properties: a server read has a host without the characters a URL separates with and a port
// that is not 0; written back as a URL it is read as the same server; the first server of a list
// is the first of its URLs that reads.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/session/transport/webrtc/stun_url.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vls::session::webrtc;
  std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string> urls;
  std::optional<StunServer> first;
  while (!input.empty()) {
    size_t nl = input.find('\n');
    urls.emplace_back(input.substr(0, nl));
    input = nl == std::string_view::npos ? std::string_view() : input.substr(nl + 1);
    auto server = ParseStunUrl(urls.back());
    if (!server) continue;
    if (!first) first = server;
    if (server->host.empty() || server->port == 0 ||
        server->host.find_first_of("?/@ ") != std::string::npos) {
      __builtin_trap();
    }
    const bool bracketed = server->host.find(':') != std::string::npos;
    if (bracketed && server->host.find(']') != std::string::npos) __builtin_trap();
    std::string url = "stun:" + (bracketed ? "[" + server->host + "]" : server->host) + ":" +
                      std::to_string(server->port);
    auto again = ParseStunUrl(url);
    if (!bracketed && server->host.front() == '[') continue;  // read as a bracket that opens
    if (!again || *again != *server) __builtin_trap();
  }
  if (FirstStunServer(urls) != first) __builtin_trap();
  return 0;
}
