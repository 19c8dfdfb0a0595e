// File chunks from outside: a chunk that parses is written back to the very same bytes.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "shared/protocol/file_chunk.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vls::protocol;
  const ByteView input(data, size);
  auto chunk = ParseFileChunk(input);
  if (!chunk) return 0;
  ByteBuffer again;
  if (AppendFileChunk(again, chunk->id, chunk->content)) std::abort();
  if (again.size() != size || !std::equal(again.begin(), again.end(), input.begin())) std::abort();
  return 0;
}
