// Frame marks from helper processes: a mark that passes is written back as text that passes
// again and reads to the same mark.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "shared/protocol/stream_mark.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  auto mark = ParseFrameMark(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!mark) return 0;
  std::string text;
  AppendFrameMark(text, *mark);
  if (text.size() > kMaxFrameMarkSize) return 0;  // members left out of the input are written
  auto again = ParseFrameMark(text);
  if (!again) std::abort();
  std::string text_again;
  AppendFrameMark(text_again, *again);
  if (text_again != text) std::abort();
  return 0;
}
