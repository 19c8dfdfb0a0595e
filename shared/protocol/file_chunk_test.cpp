/*
 * Checks that a chunk written by AppendFileChunk parses back to the same identifier and bytes, and
 * that both functions hold the same limits. The parser cases use Chunk, which lays the bytes out
 * by hand, because AppendFileChunk would refuse to write the malformed ones.
 */
#include "shared/protocol/file_chunk.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

using ::testing::ElementsAreArray;

constexpr std::string_view kID = "0f8fad5b-d9cb-469f-a165-70867728950e";

// Nothing is checked here, so a cut identifier or oversized content reaches the parser as given.
// Content bytes count up from 0 and start again at 0 after 255.
ByteBuffer Chunk(std::string_view id, std::size_t content_size) {
  ByteBuffer out;
  out.reserve(1 + id.size() + content_size);
  out.push_back(kFileChunkKind);
  for (char ch : id) out.push_back(static_cast<std::uint8_t>(ch));
  for (std::size_t i = 0; i < content_size; ++i) out.push_back(static_cast<std::uint8_t>(i));
  return out;
}

TEST(FileChunkTest, RoundTrip) {
  const ByteBuffer content = {1, 2, 3, 0, 255};
  // The 7 is a byte already in the buffer. Appending must keep it, so the chunk starts at offset 1
  // and the total is 1 + 37 + 5 = 43 bytes.
  ByteBuffer out = {7};
  ASSERT_FALSE(AppendFileChunk(out, kID, content));
  ASSERT_EQ(out.size(), 1 + 37 + content.size());
  EXPECT_EQ(out[1], kFileChunkKind);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(out.data()) + 2, 36), kID);

  auto chunk = ParseFileChunk(ByteView(out).subspan(1));
  ASSERT_TRUE(chunk) << chunk.error().message();
  EXPECT_EQ(chunk->id, kID);
  EXPECT_THAT(chunk->content, ElementsAreArray(content));
  // Equal addresses show that the content is a view, not a copy: `out` must stay alive and
  // unchanged while `chunk` is used.
  EXPECT_EQ(chunk->content.data(), out.data() + 1 + 37);
}

TEST(FileChunkTest, ParseLimits) {
  // Only the first byte differs from an accepted chunk, so the kind alone causes the refusal.
  ByteBuffer other_kind = Chunk(kID, 1);
  other_kind[0] = kTileFrameKind;
  struct Case {
    const char* name;
    ByteBuffer data;
    bool ok;
  } cases[] = {
      {"no content", Chunk(kID, 0), true},
      {"largest content", Chunk(kID, 49152), true},
      {"content one byte too long", Chunk(kID, 49153), false},
      {"identifier cut", Chunk(kID.substr(0, 35), 0), false},
      {"upper-case identifier", Chunk("0F8FAD5B-D9CB-469F-A165-70867728950E", 1), false},
      {"dashes elsewhere", Chunk("0f8fad5bd-9cb-469f-a165-70867728950e", 1), false},
      {"another kind", other_kind, false},
      {"empty", {}, false},
  };
  for (const Case& c : cases) {
    auto chunk = ParseFileChunk(c.data);
    EXPECT_EQ(static_cast<bool>(chunk), c.ok) << c.name;
    if (!chunk) {
      EXPECT_EQ(chunk.error().message(), "trame de fichier invalide") << c.name;
    }
  }
}

TEST(FileChunkTest, AppendRefusesWhatTheViewerWouldRefuse) {
  ByteBuffer out = {7};
  EXPECT_EQ(AppendFileChunk(out, "short", {}).message(), "trame de fichier invalide");
  EXPECT_EQ(AppendFileChunk(out, kID, ByteBuffer(49153)).message(), "trame de fichier invalide");
  EXPECT_EQ(out, ByteBuffer{7});
  EXPECT_FALSE(AppendFileChunk(out, kID, ByteBuffer(49152)));
}

}  // namespace
}  // namespace vls::protocol
