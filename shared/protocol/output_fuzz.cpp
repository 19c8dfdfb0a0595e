// Fuzz target: TruncateOutput, compared with a slower reference built from base's UTF-8
// helpers. When the first byte's top four bits are set, the input is put behind ASCII filler
// so that the limit falls inside it, a few bytes (the low four bits) after its start; this path
// copies a quarter of a megabyte, so it is kept to one input in sixteen.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/utf8.hpp"
#include "shared/protocol/output.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls;
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data + 1), size - 1);
  std::string filler;
  if ((data[0] & 0xf0) == 0xf0) filler.assign(protocol::kMaxOutputBytes - (data[0] & 0x0f), 'a');
  const std::string input = filler + std::string(body);

  const protocol::TruncatedOutput got = protocol::TruncateOutput(input);
  // The filler is valid and ends with a valid character, so only the body needs repairing.
  const std::string valid = filler + base::ToValidUTF8(body, "?");
  const std::string_view want = base::CutBytes(valid, protocol::kMaxOutputBytes);
  const bool cut = want.size() < valid.size() || input.size() > protocol::kMaxOutputBytes;
  if (got.text != want || got.cut != cut) std::abort();
  if (!base::ValidUTF8(got.text) || got.text.size() > protocol::kMaxOutputBytes) std::abort();
  if (base::ValidUTF8(input) && input.substr(0, got.text.size()) != got.text) std::abort();
  return 0;
}
