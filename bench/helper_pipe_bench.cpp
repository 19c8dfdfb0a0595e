// The helper pipe's framing between two processes: 200 KB frames sent with writeMsg and read by
// readMsgInto in a child process, into one message again and again as the pipes' readers do,
// against raw writes of the same bytes read raw into one buffer. The child answers each frame
// with one byte, so both figures count whole frames delivered. Items are frames; the baseline
// is the raw transfer, measured in the same run.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/session/pipes/helper_messages.hpp"

namespace vls::session {
namespace {

constexpr size_t kFrame = 200 * 1000;

// The child's side: reads frames (framed or raw) and acknowledges each one until the end.
[[noreturn]] void serve(int fd, bool framed) {
  auto end = platform::NewSocketPipeEnd(fd);
  if (!end) ::_exit(1);
  std::string buffer(kHelperHeaderSize + kFrame, '\0');
  helperMsg msg;
  for (;;) {
    if (framed) {
      if (readMsgInto(**end, msg)) ::_exit(0);
    } else {
      size_t got = 0;
      while (got < buffer.size()) {
        auto n = (*end)->Read(std::span<char>(buffer.data() + got, buffer.size() - got));
        if (!n) ::_exit(0);
        got += *n;
      }
    }
    if ((*end)->Write("k")) ::_exit(0);
  }
}

void run(benchmark::State& state, bool framed) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    serve(fds[1], framed);
  }
  ::close(fds[1]);
  auto end = platform::NewSocketPipeEnd(fds[0]);
  if (!end) {
    state.SkipWithError("pipe end");
    return;
  }
  const std::string payload(kFrame, 'f');
  std::string raw(kHelperHeaderSize, '\0');
  raw += payload;
  lockedWriter writer(**end);
  char ack = 0;
  for (auto _ : state) {
    base::Error err = framed ? writer.write(helper_kind::kFrame, payload) : (*end)->Write(raw);
    auto n = err ? base::Result<size_t>(base::Fail(err)) : (*end)->Read(std::span<char>(&ack, 1));
    if (!n) {
      state.SkipWithError("transfer");
      break;
    }
  }
  (*end)->Close();
  int status = 0;
  ::waitpid(pid, &status, 0);
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(raw.size()));
}

void BM_Raw(benchmark::State& state) { run(state, false); }
void BM_Framed(benchmark::State& state) {
  run(state, true);
  state.SetLabel("baseline=helper_pipe/raw");
}

BENCHMARK(BM_Raw)->Name("helper_pipe/raw")->UseRealTime();
BENCHMARK(BM_Framed)->Name("helper_pipe/framed")->UseRealTime();

}  // namespace
}  // namespace vls::session

BENCHMARK_MAIN();
