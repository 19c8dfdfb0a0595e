// Runs the decoding peer tests/peers/h264/check_stream.py over a folder a test wrote, with
// Debian's own python3 (which sees python3-av). Header-only, Linux only.
#pragma once

#ifndef _WIN32
#include <fmt/format.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace vls::session::testing {

struct PeerReport {
  int status = -1;  // the peer's exit status; -1 when it could not run or did not exit
  std::string text;
};

inline PeerReport CheckStream(const std::filesystem::path& dir, const std::string& options) {
  PeerReport r;
  const char* src = std::getenv("VLS_SOURCE_DIR");
  if (src == nullptr) {
    r.text = "VLS_SOURCE_DIR is not set";
    return r;
  }
  const std::string command =
      fmt::format("/usr/bin/python3 {}/tests/peers/h264/check_stream.py {} {} 2>&1", src,
                  dir.string(), options);
  FILE* peer = popen(command.c_str(), "r");
  if (peer == nullptr) return r;
  char chunk[4096];
  while (std::size_t n = fread(chunk, 1, sizeof chunk, peer)) r.text.append(chunk, n);
  const int status = pclose(peer);
  if (WIFEXITED(status)) r.status = WEXITSTATUS(status);
  return r;
}

}  // namespace vls::session::testing
#endif
