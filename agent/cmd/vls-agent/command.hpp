// The command line of vls-agent: the choice of role and the command words.
//
// Exit codes: 0 when the role or command ended without error; 1 when it failed (after the line
// "erreur: <text>" on standard error for a command word, after a message box for the windowed
// roles); 2 for an unknown command word (after the usage text) and for a flag error of `run`,
// `install`, `status`, `tray` and `session-helper` (0 for their help request).
//
// Console: the program attaches to its parent's console through the platform (ThisProcess);
// `console` says whether it then writes to a console window.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "agent/internal/platform/system.hpp"
#include "base/errors.hpp"

namespace vls::cmd {

inline constexpr const char* kServiceName = "VelistoAgent";
inline constexpr const char* kServiceDisplayName = "VELISTO SERVICE";
inline constexpr const char* kBoxTitle = "VELISTO";
// The host of the maker's support web site, a setting of the build.
inline constexpr const char* kSupportHost = "www.orvane.fr";

// What every command is given.
struct Invocation {
  platform::System system;
  bool console = false;  // the process has a console window
  std::ostream* out = nullptr;
  std::ostream* err = nullptr;
};

// An error that ends the process with `code` and prints nothing more (flag errors).
class ExitRequest final : public base::ErrorValue {
 public:
  explicit ExitRequest(int code) : code_(code) {}
  std::string text() const override { return "exit " + std::to_string(code_); }
  int code() const { return code_; }

 private:
  int code_;
};
base::Error ExitWith(int code);

// The program's message box (title kBoxTitle; flags: platform::kMbIconError or
// kMbIconInformation, with an OK button): its answer. Without a display its text goes to
// standard error.
int ShowBox(Invocation& inv, const std::string& text, std::uint32_t flags);

// The usage text printed for an unknown word.
std::string UsageText();

// Runs the command `word` with `args`; returns the process's exit code (usage and error line
// printed here).
int Dispatch(Invocation& inv, const std::string& word, const std::vector<std::string>& args);

// The command words.
base::Error Run(Invocation& inv, const std::vector<std::string>& args);
base::Error Install(Invocation& inv, const std::vector<std::string>& args);
base::Error Uninstall(Invocation& inv, const std::vector<std::string>& args);
base::Error Maintenance(Invocation& inv, bool upgrade, const std::vector<std::string>& args);
base::Error Status(Invocation& inv, const std::vector<std::string>& args);
base::Error Help(Invocation& inv);
base::Error Child(Invocation& inv, const std::string& word, const std::vector<std::string>& args);
base::Error SecureHelper(Invocation& inv, const std::vector<std::string>& args);

// The roles without a command word, and the service role. Each returns the exit code.
int ServiceRole(Invocation& inv);
int WizardRole(Invocation& inv);
int AssistanceRole(Invocation& inv);

// Starts the own executable elevated with `args`, without waiting: the system's consent prompt
// (ThisProcess::StartElevated) with each argument quoted by the Windows rules, joined by single
// blanks (elevatedParameters). A refused prompt gives "les droits administrateur sont nécessaires
// pour installer ou désinstaller VELISTO"; any other failure is returned as it is.
std::string elevatedParameters(const std::vector<std::string>& args);
base::Error relaunchElevated(Invocation& inv, const std::vector<std::string>& args);

// The whole program.
int Main(int argc, char** argv);

}  // namespace vls::cmd
