#include "agent/internal/platform/fake/fake_named_pipes.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>

#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {
namespace {

// The in-memory pair behaves as a pipe does once one end has closed: the other end reads what
// was written before the close, then sees the break; it may write nothing more.
TEST(FakePipePair, AfterTheOtherEndClosesWritesAreRefusedAndReadsDrainThenBreak) {
  auto [a, b] = NewFakePipePair(1, 2);
  ASSERT_FALSE(a->Write("before"));
  a->Close();

  base::Error write = b->Write("after");
  ASSERT_TRUE(write);
  EXPECT_EQ(CodeOf(write), kErrorBrokenPipe) << write.message();

  std::array<char, 16> buffer{};
  base::Result<size_t> got = b->Read(buffer);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string_view(buffer.data(), *got), "before");
  base::Result<size_t> broken = b->Read(buffer);
  ASSERT_FALSE(broken);
  EXPECT_EQ(CodeOf(broken.error()), kErrorBrokenPipe) << broken.error().message();
}

TEST(FakePipePair, AWriterWaitingForRoomSeesTheOtherEndClose) {
  auto [a, b] = NewFakePipePair(1, 2);
  ASSERT_FALSE(a->Write(std::string(kPipeBufferSize, 'x')));
  // The buffer is full: this write waits until the reader's end goes.
  std::thread closer([&b] { b->Close(); });
  base::Error write = a->Write("more");
  closer.join();
  ASSERT_TRUE(write);
  EXPECT_EQ(CodeOf(write), kErrorBrokenPipe) << write.message();
}

}  // namespace
}  // namespace vls::platform
