/*
 * Reads and writes file frames made of a kind byte, a transfer identifier and the content, with
 * the same limits and the same error both ways.
 */
#include "shared/protocol/file_chunk.hpp"

#include "shared/protocol/service_rules.hpp"

namespace vls::protocol {
namespace {

std::string_view IdOf(ByteView data) {
  // Skips the kind byte; the caller must have checked the size first.
  return {reinterpret_cast<const char*>(data.data()) + 1, kTransferIDSize};
}

}  // namespace

base::Result<FileChunk> ParseFileChunk(ByteView data) {
  if (data.size() < kFileChunkHeaderSize ||
      data.size() > kFileChunkHeaderSize + kMaxFileChunkContent || data[0] != kFileChunkKind ||
      !ValidTransferID(IdOf(data))) {
    return base::Fail(base::New("trame de fichier invalide"));
  }
  // The identifier is copied, but the content is a subspan of `data`.
  return FileChunk{.id = std::string(IdOf(data)), .content = data.subspan(kFileChunkHeaderSize)};
}

base::Error AppendFileChunk(ByteBuffer& out, std::string_view id, ByteView content) {
  // Checked before `out` is touched, so a refusal leaves it unchanged.
  if (!ValidTransferID(id) || content.size() > kMaxFileChunkContent) {
    return base::New("trame de fichier invalide");
  }
  out.reserve(out.size() + kFileChunkHeaderSize + content.size());
  out.push_back(kFileChunkKind);
  detail::AppendBytes(out, AsBytes(id));
  detail::AppendBytes(out, content);
  return base::Error();
}

}  // namespace vls::protocol
