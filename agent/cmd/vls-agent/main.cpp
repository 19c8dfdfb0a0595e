#include "agent/cmd/vls-agent/command.hpp"

#ifdef _WIN32
#include <windows.h>
// after windows.h, which it needs
#include <shellapi.h>

#include <string>
#include <vector>

#include "agent/internal/platform/windows/wide.hpp"

// The arguments as Windows gives them, in UTF-8: main's own are in the ANSI code page, which
// cannot hold every name.
int main(int, char**) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return 1;
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(vls::platform::Narrow(wide[i]));
  LocalFree(wide);
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vls::cmd::Main(count, argv.data());
}
#else
int main(int argc, char** argv) { return vls::cmd::Main(argc, argv); }
#endif
