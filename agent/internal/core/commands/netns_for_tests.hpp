// Running a piece of a test inside a network namespace of its own, so that anything it
// broadcasts stays off the machine's real networks. Header-only, for the *_test.cpp files of
// this package.
//
// `RunInNewNetworkNamespace(body, limit)` forks; the child leaves the parent's network
// namespace (unshare(CLONE_NEWNET)), runs `body` and hands the text it returns back through a
// pipe, then ends with _exit so that nothing of the test process (atexit handlers, GoogleTest's
// reports) runs twice. The parent waits at most `limit` for that text, kills the child (by its
// id) when it is late, and always reaps it. When the system refuses a new namespace (no
// CAP_SYS_ADMIN) the body never runs and the outcome says so, for the test to skip.
//
// The child is a copy of a possibly multi-threaded process: `body` sticks to system calls,
// allocation and spawning programs, and uses no lock another thread of the test could hold.
//
// Windows has no network namespace: there the body never runs and the outcome says so.
#pragma once

#include <chrono>
#include <functional>
#include <string>

namespace vls::core::netns_for_tests {

struct Outcome {
  enum class Kind {
    kRan,           // `output` is what the body returned
    kNotPermitted,  // no namespace could be made; `problem` says why
    kFailed,        // the child failed, crashed or was late; `problem` says how
  };
  Kind kind = Kind::kFailed;
  std::string output;
  std::string problem;
};

}  // namespace vls::core::netns_for_tests

#ifdef _WIN32
namespace vls::core::netns_for_tests {

inline Outcome RunInNewNetworkNamespace(const std::function<std::string()>&,
                                        std::chrono::milliseconds) {
  Outcome outcome;
  outcome.kind = Outcome::Kind::kNotPermitted;
  outcome.problem = "needs a Linux network namespace, which Windows does not have";
  return outcome;
}

}  // namespace vls::core::netns_for_tests
#else
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

namespace vls::core::netns_for_tests {

// Runs `argv` (argv[0] an absolute path) and waits for it; an empty text when it exited with 0,
// otherwise what went wrong.
inline std::string RunProgram(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  int rc = ::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ);
  if (rc != 0) return argv[0] + ": " + std::strerror(rc);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return std::string("waitpid: ") + std::strerror(errno);
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  std::string command;
  for (const std::string& arg : argv) command += (command.empty() ? "" : " ") + arg;
  return command + " a échoué (statut " + std::to_string(status) + ")";
}

// The iproute2 program, wherever this system keeps it; empty when there is none.
inline std::string IpProgram() {
  for (const char* path : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(path, X_OK) == 0) return path;
  }
  return {};
}

namespace detail {

inline void WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

}  // namespace detail

inline Outcome RunInNewNetworkNamespace(const std::function<std::string()>& body,
                                        std::chrono::milliseconds limit) {
  Outcome outcome;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    outcome.problem = std::string("pipe: ") + std::strerror(errno);
    return outcome;
  }
  const pid_t pid = ::fork();
  if (pid < 0) {
    outcome.problem = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return outcome;
  }
  if (pid == 0) {
    // The first byte tells the parent what follows: R(an), N(ot permitted) or F(ailed).
    ::close(fds[0]);
    std::string message;
    if (::unshare(CLONE_NEWNET) != 0) {
      message = std::string("N") + "unshare(CLONE_NEWNET): " + std::strerror(errno);
    } else {
      try {
        message = "R" + body();
      } catch (const std::exception& e) {
        message = std::string("F") + e.what();
      } catch (...) {
        message = "Fexception inconnue";
      }
    }
    detail::WriteAll(fds[1], message);
    ::close(fds[1]);
    ::_exit(0);
  }

  ::close(fds[1]);
  std::string received;
  bool late = false;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      late = true;
      break;
    }
    struct pollfd p = {fds[0], POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      late = ready == 0;
      break;
    }
    char chunk[4096];
    ssize_t n = ::read(fds[0], chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the child closed its end
    received.append(chunk, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  if (late) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (late) {
    outcome.problem = "le processus de test dans son espace réseau n'a pas fini à temps";
  } else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    outcome.problem =
        "le processus de test s'est mal terminé (statut " + std::to_string(status) + ")";
  } else if (received.empty()) {
    outcome.problem = "le processus de test n'a rien rendu";
  } else {
    outcome.output = received.substr(1);
    switch (received[0]) {
      case 'R':
        outcome.kind = Outcome::Kind::kRan;
        break;
      case 'N':
        outcome.kind = Outcome::Kind::kNotPermitted;
        outcome.problem = outcome.output;
        outcome.output.clear();
        break;
      default:
        outcome.problem = outcome.output;
        outcome.output.clear();
        break;
    }
  }
  return outcome;
}

}  // namespace vls::core::netns_for_tests
#endif
