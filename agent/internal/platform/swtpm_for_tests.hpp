// A software TPM 2.0 (Debian's swtpm) as a child of a Linux test, for the key storage's TPM
// provider: its state in `dir` (so a TPM started again on the same folder is the same TPM, and
// one on another folder is another TPM), its command and control sockets there too. Tcti() is
// the value of TPM2OPENSSL_TCTI that names it. Header-only, for the *_test.cpp files of every
// package; stopped and reaped when the object is destroyed.
#pragma once

#ifndef _WIN32
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "agent/internal/platform/host_program_for_tests.hpp"

namespace vls::platform {

class SwtpmForTests {
 public:
  explicit SwtpmForTests(const std::filesystem::path& dir)
      : socket_(dir / "tpm.sock"), control_(dir / "tpm.sock.ctrl") {
    std::filesystem::create_directories(dir / "state");
    // A socket file left by an earlier run on the folder would be taken for this one's.
    std::filesystem::remove(socket_);
    std::filesystem::remove(control_);
    program_.emplace(std::vector<std::string>{"/usr/bin/swtpm", "socket", "--tpm2", "--tpmstate",
                                              "dir=" + (dir / "state").string(), "--server",
                                              "type=unixio,path=" + socket_.string(), "--ctrl",
                                              "type=unixio,path=" + control_.string(), "--flags",
                                              "not-need-init,startup-clear"},
                     std::vector<std::string>{}, dir / "swtpm-out.txt", dir / "swtpm-err.txt");
    // Ready once both sockets take a connection (each is bound, then listened on).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (program_->Started() && !program_->Exited() &&
           std::chrono::steady_clock::now() < deadline) {
      if (Accepts(socket_) && Accepts(control_)) {
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  // Whether the TPM runs and takes commands.
  bool Ready() const { return ready_; }
  // TPM2OPENSSL_TCTI's value for this TPM (the control socket is the command socket's path
  // followed by ".ctrl").
  std::string Tcti() const { return "swtpm:path=" + socket_.string(); }

 private:
  static bool Accepts(const std::filesystem::path& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
  }

  const std::filesystem::path socket_;
  const std::filesystem::path control_;
  std::optional<HostProgramForTests> program_;
  bool ready_ = false;
};

}  // namespace vls::platform
#endif
