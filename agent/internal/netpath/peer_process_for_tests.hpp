// Starts a Python test peer of tests/peers as a program of the machine the tests run on and reads
// the ports it announces ("NAME PORT" lines on its standard output, kept in a file). Header-only,
// for this package's tests.
//
// The peers are found under $VLS_SOURCE_DIR (set by CTest), else beside this source tree. The
// peer is stopped and reaped when the object is destroyed (host_program_for_tests.hpp).
#pragma once

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/host_program_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::netpath {

// The source tree: VLS_SOURCE_DIR, else the target's compiled-in VLS_SOURCE_DIR_DEFAULT, else
// the tree this header sits in (a path relative to the build under ccache's base directory, so
// right only from the build's own folders, where CTest runs the tests).
inline std::filesystem::path SourceDirForTests() {
#ifdef VLS_SOURCE_DIR_DEFAULT
  return platform::SourceDirForTests(VLS_SOURCE_DIR_DEFAULT);
#else
  return platform::SourceDirForTests(
      std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().parent_path());
#endif
}

class PeerProcess {
 public:
  // Runs /usr/bin/python3 tests/peers/<script> <args> and waits (at most 30 s of real time,
  // a safety net against a broken peer) until it has announced every name in `names`.
  // With a `launcher`, the command line starts with it ("ip netns exec <name>": the peer runs in
  // another network namespace).
  PeerProcess(const std::string& script, const std::vector<std::string>& args,
              const std::vector<std::string>& names,
              const std::vector<std::string>& launcher = {}) {
    std::vector<std::string> argv = launcher;
    argv.push_back("/usr/bin/python3");
    argv.push_back(platform::HostPathForTests(SourceDirForTests() / "tests" / "peers" / script));
    argv.insert(argv.end(), args.begin(), args.end());
    const std::filesystem::path out = dir_.path() / "out.txt";
    program_ = std::make_unique<platform::HostProgramForTests>(argv, std::vector<std::string>{},
                                                               out, dir_.path() / "err.txt");
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (program_->Started() && ports_.size() < names.size() &&
           std::chrono::steady_clock::now() < until) {
      ReadAnnouncements(out);
      if (ports_.size() >= names.size() || program_->Exited()) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The port announced under `name`, 0 when none was.
  int Port(const std::string& name) const {
    auto it = ports_.find(name);
    return it == ports_.end() ? 0 : it->second;
  }

 private:
  // Every whole line of the file so far.
  void ReadAnnouncements(const std::filesystem::path& out) {
    std::ifstream in(out, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string all = text.str();
    size_t line_start = 0;
    for (size_t nl; (nl = all.find('\n', line_start)) != std::string::npos; line_start = nl + 1) {
      std::string line = all.substr(line_start, nl - line_start);
      size_t sp = line.find(' ');
      if (sp != std::string::npos) ports_[line.substr(0, sp)] = std::atoi(line.c_str() + sp + 1);
    }
  }

  platform::TempDirForTests dir_;  // first: it outlives the peer that writes into it
  std::unique_ptr<platform::HostProgramForTests> program_;
  std::map<std::string, int> ports_;
};

}  // namespace vls::netpath
