/*
 * Checks the message framing against in-memory pipe ends: the exact bytes written, the size limit,
 * how memory grows and is reused, and the errors of cut or closed streams. Some tests feed a
 * prepared byte string to one end; the others join two ends and use threads, because a write
 * larger than the pipe's buffer finishes only while the other side reads.
 */
#include "agent/internal/session/pipes/helper_messages.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "agent/internal/platform/fake/fake_named_pipes.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/session/pipes/declared_read.hpp"

namespace vls::session {
namespace {

// Builds the five header bytes without writeMsg, so that a framing mistake there cannot hide by
// appearing on both sides of a comparison.
std::string header(char kind, uint32_t length) {
  return std::string{
      kind, static_cast<char>(length & 0xFF), static_cast<char>((length >> 8) & 0xFF),
      static_cast<char>((length >> 16) & 0xFF), static_cast<char>((length >> 24) & 0xFF)};
}

TEST(HelperMessagesTest, AMessageIsItsKindItsLittleEndianLengthAndItsPayload) {
  platform::FakeReadingEnd end("");
  ASSERT_FALSE(writeMsg(end, helper_kind::kSignal, "{\"a\":1}"));
  ASSERT_FALSE(writeMsg(end, helper_kind::kQuit, ""));
  EXPECT_EQ(end.Written(), header('R', 7) + "{\"a\":1}" + header('Q', 0));
}

TEST(HelperMessagesTest, ReadsUpToSixteenMebibytesAndRefusesOneByteMore) {
  struct Case {
    uint32_t length;
    bool read;
  };
  // The limit itself, one byte beyond it, and both extremes of the 32-bit field.
  for (const Case& c : {Case{0, true}, Case{kMaxHelperPayload, true},
                        Case{kMaxHelperPayload + 1, false}, Case{0xFFFFFFFF, false}}) {
    SCOPED_TRACE(c.length);
    std::string input = header('F', c.length);
    // A refused length brings no payload: the reader has to fail on the header alone.
    if (c.read) input += std::string(c.length, 'z');
    platform::FakeReadingEnd end(input + header('E', 0));
    auto msg = readMsg(end);
    if (!c.read) {
      ASSERT_FALSE(msg);
      EXPECT_TRUE(base::Is(msg.error(), errHelperFrameTooLarge));
      EXPECT_EQ(msg.error().message(), "trame helper trop grande");
      continue;
    }
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->kind, 'F');
    EXPECT_EQ(msg->payload.size(), c.length);
    // Succeeds only if the first read took exactly the declared bytes, leaving the 'E' header
    // next.
    auto next = readMsg(end);  // the stream is still in step
    ASSERT_TRUE(next);
    EXPECT_EQ(next->kind, 'E');
  }
}

// Bytes that differ from one position to the next, so that a chunk put at the wrong place shows.
std::string patterned(size_t size) {
  std::string bytes(size, '\0');
  // i * 7 alone repeats every 256 bytes, so all 64 KiB chunks would look alike. The i / 251 term
  // shifts them: position 0 holds 0, position 65536 holds 261 % 256 = 5.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 256);
  return bytes;
}

TEST(HelperMessagesTest, TheBufferFollowsTheBytesThatArriveNotTheDeclaredLength) {
  struct Case {
    uint32_t declared;
    size_t sent;
  };
  // 200000 bytes are three whole chunks (196608) and 3392 bytes of a fourth, so that read fails
  // partway through a chunk. The last case needs a final chunk of a single byte.
  for (const Case& c : {Case{kMaxHelperPayload, 5}, Case{kMaxHelperPayload, 200000},
                        Case{kMaxHelperPayload, kMaxHelperPayload}, Case{100, 100},
                        Case{3 * kDeclaredReadChunk + 1, 3 * kDeclaredReadChunk + 1}}) {
    SCOPED_TRACE(std::to_string(c.declared) + " " + std::to_string(c.sent));
    const std::string body = patterned(c.sent);
    platform::FakeReadingEnd end(header('F', c.declared) + body);
    auto msg = readMsg(end);
    // Checked before the cases part, so the bound holds for failed and complete reads alike.
    EXPECT_LE(end.LargestRead(), kDeclaredReadChunk);
    if (c.sent < c.declared) {
      ASSERT_FALSE(msg);
      EXPECT_EQ(platform::CodeOf(msg.error()), platform::kErrorBrokenPipe) << msg.error().message();
      continue;
    }
    ASSERT_TRUE(msg) << msg.error().message();
    EXPECT_EQ(msg->kind, 'F');
    EXPECT_TRUE(msg->payload == body);
  }
}

TEST(HelperMessagesTest, OneMessageReadIntoAgainAndAgainKeepsItsMemory) {
  struct Case {
    char kind;
    size_t size;
    bool sameMemory;  // as the message before: it fits what the first large one took
  };
  // The first message has no earlier memory to match. The later ones are no larger, so the string
  // keeps its buffer even when it shrinks to 10 bytes or none.
  const Case cases[] = {{'F', 200000, false},
                        {'M', 10, true},
                        {'X', 0, true},
                        {'F', 200000, true},
                        {'F', 199999, true}};
  std::string input;
  for (const Case& c : cases) {
    input += header(c.kind, static_cast<uint32_t>(c.size)) + patterned(c.size);
  }
  // A last message that declares 16 MiB and ends after five bytes.
  input += header('F', kMaxHelperPayload) + "short";
  platform::FakeReadingEnd end(input);
  helperMsg msg;
  const char* memory = nullptr;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.kind) + " " + std::to_string(c.size));
    ASSERT_FALSE(readMsgInto(end, msg));
    EXPECT_EQ(msg.kind, c.kind);
    EXPECT_TRUE(msg.payload == patterned(c.size));
    if (c.sameMemory) {
      EXPECT_EQ(msg.payload.data(), memory);
    }
    memory = msg.payload.data();
  }
  // A declared length the bytes never reach still takes no more than a chunk past what is held.
  const size_t held = msg.payload.capacity();
  // The string grows to one chunk, 65536 bytes, before the read fails; that fits in the capacity
  // left by the 200000-byte messages.
  const base::Error cut = readMsgInto(end, msg);
  EXPECT_EQ(platform::CodeOf(cut), platform::kErrorBrokenPipe) << cut.message();
  EXPECT_LE(msg.payload.capacity(), std::max(held, kDeclaredReadChunk));
}

TEST(HelperMessagesTest, AShortMessageIsTheErrorOfTheStream) {
  // Cut before the header, within it after two of five bytes, and within the payload after three
  // of four.
  for (const std::string& input : {std::string(), std::string("R\x05"), header('R', 4) + "abc"}) {
    platform::FakeReadingEnd end(input);
    auto msg = readMsg(end);
    ASSERT_FALSE(msg);
    EXPECT_EQ(platform::CodeOf(msg.error()), platform::kErrorBrokenPipe) << msg.error().message();
  }
}

TEST(HelperMessagesTest, WritersSharingALockedWriterNeverSplitAMessage) {
  auto [a, b] = platform::NewFakePipePair(1, 2);
  lockedWriter writer(*a);
  constexpr int kWriters = 4, kEach = 50;
  std::vector<std::thread> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] {
      // Larger than the pipe's buffer, so that each write waits for the reader midway.
      const std::string payload(100000, static_cast<char>('a' + w));
      for (int i = 0; i < kEach; ++i) EXPECT_FALSE(writer.write('F', payload));
    });
  }
  // Takes exactly the 4 * 50 = 200 messages sent, so that every writer can finish and be joined.
  for (int i = 0; i < kWriters * kEach; ++i) {
    auto msg = readMsg(*b);
    ASSERT_TRUE(msg) << msg.error().message();
    ASSERT_EQ(msg->payload.size(), 100000u);
    // Each writer repeats its own letter, so a second letter in a payload would mean two messages
    // were mixed.
    EXPECT_EQ(msg->payload.find_first_not_of(msg->payload[0]), std::string::npos);
  }
  for (auto& t : writers) t.join();
}

TEST(HelperMessagesTest, WriteTimedGivesUpOnAFullPipeAndLeavesNoDeadlineBehind) {
  auto [a, b] = platform::NewFakePipePair(1, 2);
  lockedWriter writer(*a);
  // Nobody reads yet and the payload is three times the buffer, so the write cannot complete.
  base::Error err = writer.writeTimed('F', std::string(3 * platform::kPipeBufferSize, 'x'),
                                      std::chrono::milliseconds(20));
  EXPECT_TRUE(base::Is(err, platform::ErrTimeout)) << err.message();
  // Drain what got through; a plain write that must wait for the reader then succeeds.
  std::thread reader([&] {
    char buffer[65536];
    size_t total = 0;
    while (total < 3 * platform::kPipeBufferSize) {
      auto n = b->Read(buffer);
      if (!n) break;
      total += *n;
    }
  });
  // Header and payload make exactly two buffers, more than the pipe can hold at once, so this
  // write has to wait. A deadline left over from the timed write could make it fail.
  EXPECT_FALSE(writer.write('F', std::string(2 * platform::kPipeBufferSize - 5, 'y')));
  a->Close();
  reader.join();
}

TEST(HelperMessagesTest, CloseWakesAReadWaitingForAMessage) {
  auto [a, b] = platform::NewFakePipePair(1, 2);
  // Starts as a success, so the failure checked below can only come from readMsg.
  base::Result<helperMsg> msg = helperMsg{};
  std::thread reader([&] { msg = readMsg(*b); });
  // Nothing ensures that the reader is already waiting: the close may come first, and the same
  // error is expected either way.
  b->Close();
  reader.join();
  ASSERT_FALSE(msg);
  EXPECT_EQ(platform::CodeOf(msg.error()), platform::kErrorOperationAborted);
}

}  // namespace
}  // namespace vls::session
