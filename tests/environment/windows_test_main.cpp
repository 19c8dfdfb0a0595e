// The Windows test binaries' main: GoogleTest's own, except for how the process ends.
//
// Under wine, ExitProcess stops the process's other threads with a signal wherever they are,
// inside the C library or not, and then runs the C library's exit handlers; the wine server
// kills a process that is still there half a second after it said it was ending. A thread
// stopped inside the resolver or the allocator (a socket's or a timer's, ours or wine's) can
// leave those handlers waiting, and a binary whose tests all passed ends as killed. A program
// whose threads resolve names in a loop when it returns from main ends so about once in 100 runs
// on a loaded machine, and never in 500 when it ends with TerminateProcess on itself, which
// ends it at once with the status given, on wine as on Windows. The output is flushed first;
// nothing else a test binary leaves needs the handlers.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  std::fflush(stdout);
  std::fflush(stderr);
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(status));
  return status;
}
