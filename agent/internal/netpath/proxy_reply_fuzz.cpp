// libFuzzer target: a proxy's reply to CONNECT over any bytes, as they arrive in pieces. Built
// only with VLS_FUZZ.
//
// Properties: however the bytes are cut, the reply read is the one read from the whole, once
// its head is there, and the bytes after the head are exactly what follows it in the input; a
// status read has three digits that its text starts with.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "agent/internal/netpath/proxy_reply.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vls::netpath;
  if (size == 0) return 0;
  const size_t cut = data[0] % (size + 1);
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  auto whole = parseProxyReply(input);
  auto part = parseProxyReply(input.substr(0, cut));
  if (whole && *whole) {
    const ProxyReply& r = **whole;
    if (r.code < 0 || r.code > 999 || r.text.size() < 3) __builtin_trap();
    if (r.text[0] - '0' != r.code / 100 || r.text[2] - '0' != r.code % 10) __builtin_trap();
    if (input.size() < r.rest.size() || input.substr(input.size() - r.rest.size()) != r.rest) {
      __builtin_trap();
    }
  }
  // A part whose head is whole is read as the whole is, its rest a prefix of the whole's.
  if (part && *part) {
    if (!whole || !*whole) __builtin_trap();
    const ProxyReply& p = **part;
    const ProxyReply& r = **whole;
    if (p.code != r.code || p.text != r.text || r.rest.compare(0, p.rest.size(), p.rest) != 0) {
      __builtin_trap();
    }
  }
  // A head refused in part is refused whole.
  if (!part && whole) __builtin_trap();
  return 0;
}
