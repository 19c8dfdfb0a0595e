// The cases every NamedPipes backend passes. A backend's test file includes this header,
// defines NamedPipesForPipeChild (the backend a child copy of the test binary opens pipes
// with) and runs the cases: INSTANTIATE_TEST_SUITE_P(Name, NamedPipesSuite, Values(backend)).
//
// A client in another process is a copy of the test binary started with
// `child --vls-pipe-child <pipe name> <platform root>`: it opens the pipe, writes its own
// process id and the server's as it sees them ("<own> <peer>\n"), then echoes back what it
// reads until the other end closes. It ends with 0, or 3 after the open's error on standard
// error.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "agent/internal/platform/named_pipes.hpp"
#include "agent/internal/platform/processes.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace vls::platform {

// Defined by the test file: the backend of the child copies.
std::shared_ptr<NamedPipes> NamedPipesForPipeChild(const std::filesystem::path& root);

inline uint32_t OwnProcessIdForTests() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<uint32_t>(::getpid());
#endif
}

// A fresh pipe name of the test's own.
inline std::string PipeNameForTests(std::string_view stem = "VlsTestPipe-") {
  return "\\\\.\\pipe\\" + std::string(stem) + RandomNameForTests();
}

// Reads until `text` has `count` bytes or the read fails.
inline base::Error ReadCountForTests(PipeEnd& end, std::string& text, size_t count) {
  char buffer[4096];
  while (text.size() < count) {
    auto n = end.Read(std::span<char>(buffer, std::min(sizeof buffer, count - text.size())));
    if (!n) return n.error();
    text.append(buffer, *n);
  }
  return {};
}

// Reads one line, without its "\n".
inline base::Result<std::string> ReadLineForTests(PipeEnd& end) {
  std::string line;
  char c = 0;
  for (;;) {
    auto n = end.Read(std::span<char>(&c, 1));
    if (!n) return base::Fail(n.error());
    if (c == '\n') return line;
    line.push_back(c);
  }
}

namespace pipe_child_for_tests {

inline constexpr std::string_view kFlag = "--vls-pipe-child";

inline uint32_t Run(const std::string& name, const std::filesystem::path& root) {
  auto pipes = NamedPipesForPipeChild(root);
  auto end = pipes->Open(name);
  if (!end) {
    child_for_tests::Write(2, end.error().message() + "\n");
    return 3;
  }
  std::string hello =
      std::to_string(OwnProcessIdForTests()) + " " + std::to_string((*end)->PeerProcessId()) + "\n";
  if ((*end)->Write(hello)) return 4;
  char buffer[65536];
  for (;;) {
    auto n = (*end)->Read(buffer);
    if (!n) return 0;
    if ((*end)->Write(std::string_view(buffer, *n))) return 0;
  }
}

inline bool RunWhenAsked() {
  const std::vector<std::string> args = child_for_tests::OwnArguments();
  if (args.size() != 4 || args[1] != kFlag) return false;
  child_for_tests::Exit(Run(args[2], std::filesystem::path(args[3])));
}

[[maybe_unused]] inline const bool kRanAsPipeChild = RunWhenAsked();

}  // namespace pipe_child_for_tests

// Starts the echoing client of `name` in another process.
inline base::Result<std::unique_ptr<Process>> StartPipeChildForTests(
    Processes& processes, const std::string& name, const std::filesystem::path& root) {
  StartRequest request;
  request.application = OwnExecutableForTests();
  request.command_line = "child " + std::string(pipe_child_for_tests::kFlag) + " " +
                         EscapeArg(name) + " " + EscapeArg(root.string());
  return processes.Start(request);
}

struct NamedPipesBackend {
  std::string name;
  std::shared_ptr<NamedPipes> (*make)(const std::filesystem::path& root);
  std::shared_ptr<Processes> (*processes)();
  // A SID the test's own user may use in the access list.
  std::string (*own_sid)(const std::filesystem::path& root);
};

inline void PrintTo(const NamedPipesBackend& backend, std::ostream* out) { *out << backend.name; }

class NamedPipesSuite : public ::testing::TestWithParam<NamedPipesBackend> {
 protected:
  std::string Sddl() const {
    return "D:P(A;;GA;;;SY)(A;;GRGW;;;" + GetParam().own_sid(dir_.path()) + ")";
  }

  // A pipe of this process, its client opened before the server accepts.
  void Connect(std::unique_ptr<PipeEnd>& server, std::unique_ptr<PipeEnd>& client) {
    const std::string name = PipeNameForTests();
    auto listener = pipes_->Create(name, Sddl());
    ASSERT_TRUE(listener) << listener.error().message();
    auto opened = pipes_->Open(name);
    ASSERT_TRUE(opened) << opened.error().message();
    auto accepted = (*listener)->Accept(base::Background());
    ASSERT_TRUE(accepted) << accepted.error().message();
    server = std::move(*accepted);
    client = std::move(*opened);
  }

  TempDirForTests dir_;
  std::shared_ptr<NamedPipes> pipes_ = GetParam().make(dir_.path());
};

TEST_P(NamedPipesSuite, AClientInAnotherProcessSeesTheServerAndIsSeenByIt) {
  const std::string name = PipeNameForTests();
  auto listener = pipes_->Create(name, Sddl());
  ASSERT_TRUE(listener) << listener.error().message();
  EXPECT_EQ((*listener)->Name(), name);
  auto processes = GetParam().processes();
  auto child = StartPipeChildForTests(*processes, name, dir_.path());
  ASSERT_TRUE(child) << child.error().message();

  auto end = (*listener)->Accept(base::Background());
  ASSERT_TRUE(end) << end.error().message();
  EXPECT_EQ((*end)->PeerProcessId(), (*child)->Id());
  auto hello = ReadLineForTests(**end);
  ASSERT_TRUE(hello) << hello.error().message();
  EXPECT_EQ(*hello, std::to_string((*child)->Id()) + " " + std::to_string(OwnProcessIdForTests()));

  // More than both buffers hold, so that the write waits for the echo to be read.
  const std::string big(3 * kPipeBufferSize + 17, 'x');
  std::thread writer([&] { EXPECT_FALSE((*end)->Write(big)); });
  std::string echoed;
  EXPECT_FALSE(ReadCountForTests(**end, echoed, big.size()));
  writer.join();
  EXPECT_EQ(echoed, big);

  (*end)->Close();
  auto code = (*child)->Wait(base::Background());
  ASSERT_TRUE(code);
  EXPECT_EQ(*code, 0u);
}

TEST_P(NamedPipesSuite, ANameInUseIsRefusedWhateverItsCase) {
  const std::string name = PipeNameForTests("VlsCase-");
  auto first = pipes_->Create(name, Sddl());
  ASSERT_TRUE(first) << first.error().message();
  std::string upper = name;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto second = pipes_->Create(upper, Sddl());
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), ErrAccessDenied)) << second.error().message();
  // Closed, the name is free again.
  (*first)->Close();
  auto third = pipes_->Create(name, Sddl());
  EXPECT_TRUE(third) << third.error().message();
}

TEST_P(NamedPipesSuite, OpeningAPipeThatDoesNotExistFails) {
  auto end = pipes_->Open(PipeNameForTests());
  ASSERT_FALSE(end);
  EXPECT_TRUE(base::Is(end.error(), ErrNotExist)) << end.error().message();
}

TEST_P(NamedPipesSuite, AnAcceptEndsWithItsContextAndWithClose) {
  auto listener = pipes_->Create(PipeNameForTests(), Sddl());
  ASSERT_TRUE(listener) << listener.error().message();
  auto [done, cancel_done] = base::WithCancel(base::Background());
  cancel_done();
  auto early = (*listener)->Accept(done);
  ASSERT_FALSE(early);
  EXPECT_TRUE(base::Is(early.error(), base::ErrCanceled));

  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread canceller([&] { cancel(); });
  auto late = (*listener)->Accept(ctx);
  canceller.join();
  ASSERT_FALSE(late);
  EXPECT_TRUE(base::Is(late.error(), base::ErrCanceled)) << late.error().message();

  std::thread closer([&] { (*listener)->Close(); });
  auto closed = (*listener)->Accept(base::Background());
  closer.join();
  ASSERT_FALSE(closed);
  EXPECT_EQ(CodeOf(closed.error()), kErrorOperationAborted) << closed.error().message();
}

TEST_P(NamedPipesSuite, CloseWakesABlockedReadAndTheOtherEndSeesTheBreak) {
  std::unique_ptr<PipeEnd> server, client;
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));
  EXPECT_EQ(server->PeerProcessId(), OwnProcessIdForTests());
  EXPECT_EQ(client->PeerProcessId(), OwnProcessIdForTests());

  base::Result<size_t> read = size_t{0};
  std::thread reader([&] {
    char buffer[16];
    read = server->Read(buffer);
  });
  server->Close();
  reader.join();
  ASSERT_FALSE(read);
  EXPECT_EQ(CodeOf(read.error()), kErrorOperationAborted) << read.error().message();

  char buffer[16];
  auto other = client->Read(buffer);
  ASSERT_FALSE(other);
  EXPECT_EQ(CodeOf(other.error()), kErrorBrokenPipe) << other.error().message();
  EXPECT_EQ(CodeOf(server->Write("x")), kErrorOperationAborted);
}

TEST_P(NamedPipesSuite, DeadlinesEndReadsAndWritesUntilCleared) {
  std::unique_ptr<PipeEnd> server, client;
  ASSERT_NO_FATAL_FAILURE(Connect(server, client));

  char buffer[16];
  ASSERT_FALSE(
      server->SetReadDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  auto timed = server->Read(buffer);
  ASSERT_FALSE(timed);
  EXPECT_TRUE(base::Is(timed.error(), ErrTimeout)) << timed.error().message();

  // Nobody reads the client: a write of more than the buffers hold runs into its deadline.
  ASSERT_FALSE(
      server->SetWriteDeadline(std::chrono::steady_clock::now() + std::chrono::milliseconds(20)));
  base::Error full = server->Write(std::string(8 * kPipeBufferSize, 'y'));
  EXPECT_TRUE(base::Is(full, ErrTimeout)) << full.message();

  // Cleared, the end works again.
  ASSERT_FALSE(server->SetReadDeadline(std::nullopt));
  ASSERT_FALSE(client->Write("ok"));
  auto n = server->Read(buffer);
  ASSERT_TRUE(n) << n.error().message();
  EXPECT_EQ(std::string_view(buffer, *n), "ok");
}

}  // namespace vls::platform
