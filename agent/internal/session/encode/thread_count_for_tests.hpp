// The number of threads of the running process, for tests that check that no thread is made
// per frame.
#pragma once

#if defined(_WIN32)
#include <windows.h>
// windows.h first: tlhelp32.h needs its types.
#include <tlhelp32.h>
#else
#include <filesystem>
#endif

#include <chrono>
#include <thread>

namespace vls::session {

// -1 when it cannot be told.
inline int processThreadCount() {
#if defined(_WIN32)
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
#else
  std::error_code ec;
  int count = 0;
  for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end;
       it.increment(ec)) {
    ++count;
  }
  return ec ? -1 : count;
#endif
}

// The thread count once it holds still: a thread that was just joined may still be listed by
// the system for a moment. Three equal reads 5 ms apart, for at most 10 s.
inline int settledThreadCount() {
  int last = processThreadCount(), same = 1;
  for (int tries = 0; same < 3 && tries < 2000; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const int now = processThreadCount();
    same = now == last ? same + 1 : 1;
    last = now;
  }
  return last;
}

// The settled count to compare a first thread's start against. A runtime may start a helper
// thread of its own with the process's first other thread (ThreadSanitizer does): one thread
// started and joined first lets it do so before the count is taken.
inline int threadCountBeforeAnyStart() {
  std::thread([] {}).join();
  return settledThreadCount();
}

}  // namespace vls::session
