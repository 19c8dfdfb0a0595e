/*
 * Exercises WriteFrame and ReadFrame against an in-memory stream, then against a real pipe of the
 * system. The in-memory tests lay down the bytes a peer could send, through WriteFrame or as
 * Header plus a hand-written body, and read them back in pieces whose size the test picks. The
 * stream also records the writes, the bytes consumed and the largest buffer offered, so the tests
 * check how the framing treats the link as well as what it returns. Readers and writers point at
 * their stream, which must outlive them.
 */
#include "agent/internal/helpdesk/framing.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"

namespace vls::helpdesk {
namespace {

// A byte stream held in memory: writes append, reads hand out at most `chunk` bytes at a time
// (so a frame arrives in pieces, as from a pipe) and report the end once it is drained.
class MemoryStream {
 public:
  // `chunk` must be at least 1, since a read of 0 bytes means the end of the stream. The default
  // of 1 MiB is above the 64 KiB ReadFrame asks for at once, so it never splits a read.
  explicit MemoryStream(std::string bytes = {}, size_t chunk = 1 << 20)
      : bytes_(std::move(bytes)), chunk_(chunk) {}

  // The position lives in the stream, not in the returned function: a second call of reader() goes
  // on where the first one stopped, which lets a test read successive frames.
  ByteReader reader() {
    return [this](std::span<char> buffer) -> base::Result<size_t> {
      largest_room_ = std::max(largest_room_, buffer.size());
      // Once all is read the last term is 0, and so is the count: the end of stream that
      // ByteReader defines.
      const size_t n = std::min({buffer.size(), chunk_, bytes_.size() - offset_});
      std::memcpy(buffer.data(), bytes_.data() + offset_, n);
      offset_ += n;
      return n;
    };
  }
  ByteWriter writer() {
    return [this](std::string_view bytes) {
      ++writes_;
      bytes_ += bytes;
      return base::Error();
    };
  }

  const std::string& bytes() const { return bytes_; }
  size_t consumed() const { return offset_; }
  int writes() const { return writes_; }
  // The largest buffer a read was given: the room the reader had made for bytes to come.
  size_t largestRoom() const { return largest_room_; }

 private:
  std::string bytes_;
  size_t chunk_;
  size_t offset_ = 0;
  int writes_ = 0;
  size_t largest_room_ = 0;
};

// Spells out the big-endian length independently of WriteFrame, so that a wrong byte order there
// shows. The brace list keeps zero bytes: 2097152 (0x00200000) gives 00 20 00 00.
std::string Header(uint32_t n) {
  return {static_cast<char>(n >> 24), static_cast<char>(n >> 16), static_cast<char>(n >> 8),
          static_cast<char>(n)};
}

// A frame whose compact JSON is exactly `size` bytes: {"type":"x","helper":"aaa..."}.
Frame FrameOfSize(size_t size) {
  // The empty shell takes 24 bytes, so `size` must be at least 24 or the subtraction wraps. A size
  // of 300000 gives 299976 letters, each a single byte in JSON because 'a' needs no escape.
  const size_t overhead = std::string(R"({"type":"x","helper":""})").size();
  return Frame{.Type = "x", .Helper = std::string(size - overhead, 'a')};
}

TEST(FramingTest, WritesLengthAndBodyInOneCallAndReadsThemBackInPieces) {
  const Frame frame =
      RebootFrame(RebootNotice{.ID = "cmd-1",
                               .Show = true,
                               .Deadline = base::Time::FromCivil({2024, 3, 12, 15, 0, 0, 0}, 3600),
                               .Postpone = {15, 60, 240},
                               .Left = 2});
  MemoryStream sink;
  ASSERT_FALSE(WriteFrame(sink.writer(), frame));
  ASSERT_FALSE(WriteFrame(sink.writer(), Frame{.Type = "read", .Read = "r1"}));
  EXPECT_EQ(sink.writes(), 2);

  const std::string body = *base::json::Marshal(frame);
  EXPECT_EQ(sink.bytes().substr(0, 4 + body.size()), Header(body.size()) + body);

  // Three bytes are fewer than the length itself, so even the header takes two reads, of 3 bytes
  // and then 1.
  MemoryStream source(sink.bytes(), /*chunk=*/3);
  base::Result<Frame> first = ReadFrame(source.reader());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, frame);
  base::Result<Frame> second = ReadFrame(source.reader());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(second->Read, "r1");
  // The stream stops exactly at a frame boundary, hence ErrLinkEnded and not ErrFrameCut. It also
  // shows that the two earlier reads took no byte too few or too many.
  base::Result<Frame> end = ReadFrame(source.reader());
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), ErrLinkEnded)) << end.error().message();
}

TEST(FramingTest, ABodyOfExactlyTwoMebibytesPassesAndOneByteMoreIsNeverWritten) {
  MemoryStream sink;
  const Frame largest = FrameOfSize(kMaxFrameBytes);
  ASSERT_FALSE(WriteFrame(sink.writer(), largest));
  EXPECT_EQ(sink.bytes().size(), 4 + size_t{kMaxFrameBytes});
  EXPECT_EQ(sink.bytes().substr(0, 4), Header(2097152));

  // Pieces as large as ReadFrame's own step: the body arrives in 32 full reads of 65536 bytes.
  MemoryStream source(sink.bytes(), /*chunk=*/65536);
  base::Result<Frame> back = ReadFrame(source.reader());
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, largest);

  MemoryStream refused;
  // The size is checked after encoding but before the write, so not even a header goes out.
  base::Error err = WriteFrame(refused.writer(), FrameOfSize(kMaxFrameBytes + 1));
  EXPECT_TRUE(base::Is(err, ErrFrameTooLarge));
  EXPECT_EQ(err.message(), "trame trop grande");
  EXPECT_EQ(refused.writes(), 0);
}

TEST(FramingTest, RefusedLengthsStopBeforeTheBody) {
  struct Case {
    uint32_t length;
    const char* error;
  };
  // Below the range, one above it, and the largest length four bytes can hold, which a signed
  // reading would turn into -1.
  const Case cases[] = {{0, "trame de 0 octets refusée"},
                        {2097153, "trame de 2097153 octets refusée"},
                        {0xFFFFFFFF, "trame de 4294967295 octets refusée"}};
  for (const Case& c : cases) {
    // Bytes follow the length so that there is something to read by mistake: a count of 4 then
    // proves that the body was left alone.
    MemoryStream source(Header(c.length) + std::string(64, '{'));
    base::Result<Frame> frame = ReadFrame(source.reader());
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().message(), c.error);
    EXPECT_EQ(source.consumed(), 4u) << "nothing is read past the length";
  }
}

TEST(FramingTest, AStreamEndingInsideAFrameIsAnError) {
  const std::string body = R"({"type":"read","read":"r1"})";
  struct Case {
    const char* name;
    std::string bytes;
    const base::Error* sentinel;
  };
  // The last case cuts a 27-byte body after 10 bytes. The second one ends within the length, where
  // only the bytes already read tell it from a clean end.
  const std::vector<Case> cases = {
      {"empty stream", "", &ErrLinkEnded},
      {"two header bytes", Header(body.size()).substr(0, 2), &ErrFrameCut},
      {"inside the body", Header(body.size()) + body.substr(0, 10), &ErrFrameCut},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryStream source(c.bytes, /*chunk=*/1);
    base::Result<Frame> frame = ReadFrame(source.reader());
    ASSERT_FALSE(frame);
    EXPECT_TRUE(base::Is(frame.error(), *c.sentinel)) << frame.error().message();
  }
}

TEST(FramingTest, TheBodysRoomGrowsAsItsBytesArrive) {
  // Nothing of the body, an end inside the second 64 KiB step (65536 + 34464), and a single byte
  // missing. With 0 sent the error is still ErrFrameCut, because the length was already read.
  for (const size_t sent : {size_t{0}, size_t{100000}, size_t{kMaxFrameBytes - 1}}) {
    SCOPED_TRACE(sent);
    MemoryStream source(Header(kMaxFrameBytes) + std::string(sent, '{'));
    base::Result<Frame> frame = ReadFrame(source.reader());
    ASSERT_FALSE(frame);
    EXPECT_TRUE(base::Is(frame.error(), ErrFrameCut)) << frame.error().message();
    EXPECT_EQ(source.consumed(), 4 + sent);
    // Each step offers only its newly added room, so the declared 2 MiB never shows up as one
    // buffer.
    EXPECT_LE(source.largestRoom(), size_t{64 * 1024});
  }
}

TEST(FramingTest, ABodyThatIsNotAFrameGivesTheDecoderError) {
  // A value cut short, a type of the wrong kind, and a second value after the first. The lengths
  // are right, so the framing succeeds and only the decoding fails.
  for (const std::string& body : {std::string("{\"type\":"), std::string(R"({"type":5})"),
                                  std::string(R"({"type":"a"} {})")}) {
    SCOPED_TRACE(body);
    MemoryStream source(Header(body.size()) + body);
    base::Result<Frame> frame = ReadFrame(source.reader());
    ASSERT_FALSE(frame);
    EXPECT_FALSE(base::Is(frame.error(), ErrFrameCut));
  }
}

TEST(FramingTest, StreamErrorsComeBackAsTheyAre) {
  const base::Error broken = base::New("canal rompu");
  base::Result<Frame> frame =
      ReadFrame([&](std::span<char>) -> base::Result<size_t> { return base::Fail(broken); });
  ASSERT_FALSE(frame);
  EXPECT_TRUE(base::Is(frame.error(), broken));

  base::Error err = WriteFrame([&](std::string_view) { return broken; }, Frame{.Type = "info"});
  EXPECT_TRUE(base::Is(err, broken));
}

// The framing over a real pipe of the system, whose small buffer splits a large frame into
// many reads and writes on the other side.
TEST(FramingTest, FramesCrossAnOperatingSystemPipe) {
  int fds[2];
#ifdef _WIN32
  // Binary mode keeps the C runtime from translating line ends, which would alter length bytes
  // such as 0x0A.
  ASSERT_EQ(::_pipe(fds, 4096, _O_BINARY), 0);
#else
  ASSERT_EQ(::pipe(fds), 0);
#endif
  // Larger than the pipe's buffer, so the write blocks until the other side reads. That is why the
  // writer has its own thread: on a single one the test would hang.
  const Frame big = FrameOfSize(300000);
  const Frame small{.Type = "chats"};

  std::thread writer([&] {
    // A pipe may take only part of the bytes, while a ByteWriter must write them all: hence the
    // loop, which also retries after a signal.
    ByteWriter write = [&](std::string_view bytes) {
      while (!bytes.empty()) {
        const ssize_t n = ::write(fds[1], bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::New(std::strerror(errno));
        bytes.remove_prefix(static_cast<size_t>(n));
      }
      return base::Error();
    };
    EXPECT_FALSE(WriteFrame(write, big));
    EXPECT_FALSE(WriteFrame(write, small));
    ::close(fds[1]);
  });

  ByteReader read = [&](std::span<char> buffer) -> base::Result<size_t> {
    for (;;) {
      const ssize_t n = ::read(fds[0], buffer.data(), buffer.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return base::Fail(base::New(std::strerror(errno)));
      return static_cast<size_t>(n);
    }
  };
  base::Result<Frame> first = ReadFrame(read);
  base::Result<Frame> second = ReadFrame(read);
  // Returns because the writer closes its end after the small frame; with that end open, this read
  // would block.
  base::Result<Frame> end = ReadFrame(read);
  // Joined before the ASSERTs below: one that failed would leave the function, and destroying a
  // thread still joinable ends the process.
  writer.join();
  ::close(fds[0]);

  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(*first, big);
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ(*second, small);
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), ErrLinkEnded));
}

}  // namespace
}  // namespace vls::helpdesk
