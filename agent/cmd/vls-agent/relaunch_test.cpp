// The elevated relaunch on the recording process fake: the command line it asks the consent
// prompt to start, and what a refused prompt or another failure gives.
#include <gtest/gtest.h>

#include "agent/cmd/vls-agent/command.hpp"
#include "agent/internal/platform/fake/fake_this_process.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace {

namespace fs = std::filesystem;
namespace p = vls::platform;

// Each case puts a recording fake in place of the process interface, calls relaunchElevated and
// checks either the start that was recorded or the error that came back. No process is started and
// no prompt appears.
const fs::path kSelf = fs::path("C:\\Program Files\\VELISTO") / "vls-agent.exe";

struct Relaunch {
  std::shared_ptr<p::FakeThisProcess> process;
  vls::cmd::Invocation inv;

  // Passing a failure instead of a path makes the lookup of the own executable fail.
  explicit Relaunch(vls::base::Result<fs::path> self = kSelf)
      : process(std::make_shared<p::FakeThisProcess>(std::move(self))) {
    process->elevated = false;
    inv.system.this_process = process;
  }
};

TEST(RelaunchElevated, StartsTheOwnExecutableWithEachArgumentQuoted) {
  struct Case {
    std::vector<std::string> args;
    std::string parameters;
  };
  for (const Case& c : std::vector<Case>{
           {{}, ""},
           {{"uninstall"}, "uninstall"},
           {{"upgrade", "--result-file", "C:\\Temp\\résultat 1.json"},
            "upgrade --result-file \"C:\\Temp\\résultat 1.json\""},
           {{"a\"b", "c\\", "d e\\", ""}, "a\\\"b c\\ \"d e\\\\\" \"\""},
       }) {
    SCOPED_TRACE(c.parameters);
    Relaunch r;
    EXPECT_FALSE(vls::cmd::relaunchElevated(r.inv, c.args));
    ASSERT_EQ(r.process->ElevatedStarts().size(), 1u);
    EXPECT_EQ(r.process->ElevatedStarts()[0].first, kSelf);
    EXPECT_EQ(r.process->ElevatedStarts()[0].second, c.parameters);
    EXPECT_EQ(vls::cmd::elevatedParameters(c.args), c.parameters);
  }
}

TEST(RelaunchElevated, ARefusedPromptSaysThatAdministratorRightsAreNeeded) {
  Relaunch r;
  // Made from the system code, since relaunchElevated recognises the refusal by its code and not
  // by its text.
  r.process->start_elevated_error = p::FromCode(p::kErrorCancelled);
  vls::base::Error err = vls::cmd::relaunchElevated(r.inv, {"uninstall"});
  EXPECT_EQ(err.message(),
            "les droits administrateur sont nécessaires pour installer ou désinstaller VELISTO");
}

TEST(RelaunchElevated, OtherFailuresAreReturnedAsTheyAre) {
  Relaunch denied;
  denied.process->start_elevated_error = p::ErrAccessDenied;
  EXPECT_EQ(vls::cmd::relaunchElevated(denied.inv, {}), p::ErrAccessDenied);

  Relaunch unsupported;
  unsupported.process->start_elevated_error = p::ErrNotSupported;
  EXPECT_EQ(vls::cmd::relaunchElevated(unsupported.inv, {}), p::ErrNotSupported);

  // Without its own path nothing is started.
  Relaunch lost(vls::base::Fail(p::ErrNotExist));
  vls::base::Error err = vls::cmd::relaunchElevated(lost.inv, {});
  EXPECT_EQ(err.message().rfind("chemin de l'exécutable: ", 0), 0u) << err.message();
  // The added prefix must not hide the cause: callers can still test for the original error.
  EXPECT_TRUE(vls::base::Is(err, p::ErrNotExist));
  EXPECT_TRUE(lost.process->ElevatedStarts().empty());
}

}  // namespace
