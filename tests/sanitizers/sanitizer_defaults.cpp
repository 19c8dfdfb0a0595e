// Default options of the sanitizer runtimes, compiled into every executable of a sanitizer build
// (the test binaries and vls-agent alike), so that the processes the tests start get them too,
// whatever environment they are given.
//
// When VLS_SANITIZER_REPORTS names a folder (CTest sets it, see tests/sanitizers/CMakeLists.txt),
// reports are written to files there ("<kind>.<pid>") instead of standard error: the report of a
// child process whose standard error a test keeps in a temporary file, or ignores, is then still
// found by the sanitizer.reports test, which fails on any file it finds.
//
// These functions run while the runtime starts, before the C library has set up its environment
// (getenv still answers nothing) and before any interceptor works: the file is built without
// instrumentation (tests/sanitizers/CMakeLists.txt), reads /proc/self/environ through raw system
// calls, and builds its text by hand into static storage.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstddef>

namespace {

constexpr std::size_t kOptionsSize = 4096;
constexpr char kReportsVariable[] = "VLS_SANITIZER_REPORTS=";

// The value of VLS_SANITIZER_REPORTS copied into `out`, or false when it is absent or empty.
bool ReportsFolder(char (&out)[kOptionsSize]) {
  static char environ_text[64 * 1024];
  long fd = ::syscall(SYS_openat, AT_FDCWD, "/proc/self/environ", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::size_t size = 0;
  while (size + 1 < sizeof environ_text) {
    long n = ::syscall(SYS_read, fd, environ_text + size, sizeof environ_text - 1 - size);
    if (n <= 0) break;
    size += static_cast<std::size_t>(n);
  }
  ::syscall(SYS_close, fd);
  environ_text[size] = '\0';
  // Entries are NUL-terminated "NAME=value" texts, one after the other.
  for (std::size_t at = 0; at < size;) {
    const char* entry = environ_text + at;
    std::size_t i = 0;
    while (kReportsVariable[i] != '\0' && entry[i] == kReportsVariable[i]) ++i;
    if (kReportsVariable[i] == '\0' && entry[i] != '\0') {
      std::size_t n = 0;
      for (const char* v = entry + i; *v != '\0' && n + 1 < kOptionsSize; ++v) out[n++] = *v;
      out[n] = '\0';
      return true;
    }
    while (at < size && environ_text[at] != '\0') ++at;
    ++at;
  }
  return false;
}

const char* WithReports(const char* options, const char* kind, char (&out)[kOptionsSize]) {
  static char dir[kOptionsSize];
  if (!ReportsFolder(dir)) return options;
  std::size_t n = 0;
  auto append = [&](const char* s) {
    for (; *s != '\0' && n + 1 < kOptionsSize; ++s) out[n++] = *s;
  };
  append(options);
  if (*options != '\0') append(":");
  append("log_path=");
  append(dir);
  append("/");
  append(kind);
  out[n] = '\0';
  return out;
}

}  // namespace

extern "C" {

#if defined(VLS_SANITIZER_THREAD)

// halt_on_error: the first report ends the process (exit code 66), so a race in a child cannot
// go unnoticed because the test later kills it or does not look at how it ended.
// second_deadlock_stack: lock-order reports show where both locks were taken.
const char* __tsan_default_options() {
  static char options[kOptionsSize];
  return WithReports("halt_on_error=1:second_deadlock_stack=1", "tsan", options);
}

#endif

#if defined(VLS_SANITIZER_ADDRESS)

const char* __asan_default_options() {
  static char options[kOptionsSize];
  return WithReports("", "asan", options);
}

// The suppressions file of the source tree (tests/sanitizers/lsan.supp, which says why each is
// there); the count of what they matched is not printed, as any output there fails the run.
const char* __lsan_default_options() {
  static char options[kOptionsSize];
  return WithReports("print_suppressions=0:suppressions=" VLS_LSAN_SUPPRESSIONS, "lsan", options);
}

// UndefinedBehaviorSanitizer is built with -fno-sanitize-recover: its first report aborts.
const char* __ubsan_default_options() {
  static char options[kOptionsSize];
  return WithReports("print_stacktrace=1", "ubsan", options);
}

#endif

}  // extern "C"
