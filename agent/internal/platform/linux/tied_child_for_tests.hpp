// The command line of a child of a test or a benchmark that must not outlive it: the X servers
// and test peers they start. The child is run through util-linux's setpriv, which asks the
// kernel to send it SIGTERM when its parent goes, and then becomes the program itself (same
// process id, so stopping and reaping it is unchanged). This covers the ways out that skip
// destructors: a signal, an uncaught exception, a failed assert(), an _exit.
//
// The kernel ties the signal to the thread that started the child, not to the process: start
// such children from a thread that lives as long as they should (a test's or a benchmark's own).
// Header-only.
#pragma once

#include <string>
#include <vector>

namespace vls::platform {

inline std::vector<std::string> TiedToCallerForTests(std::vector<std::string> argv) {
  argv.insert(argv.begin(), {"/usr/bin/setpriv", "--pdeathsig", "TERM", "--"});
  return argv;
}

}  // namespace vls::platform
