/*
 * Checks the restart message and runReboot without restarting anything: fakePrompt stands in for
 * the notice, keeps the requests it gets and returns a set journal and error. The tests compare
 * the request that reached the fake, the interim results caught by a lambda sender and the final
 * outcome with the command given. Success, failure and refusal by the floor are covered.
 */
#include "agent/internal/core/commands/reboot_command.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace vls::core {
namespace {

using namespace std::chrono_literals;

// A reboot prompt that records its request, reports progress twice and returns what it is told.
struct fakePrompt {
  std::vector<rebootRequest> requests;
  std::string journal = "14:00 \u2014 Préavis affiché : redémarrage prévu à 14:01.";
  base::Error err;

  // The lambda captures `this`, so the fakePrompt must outlive the function returned. `journal`
  // and `err` are read when it is called, so a test may set them up to that point.
  rebootRun run() {
    return
        [this](const base::Context&, const rebootProgress& progress, const rebootRequest& request) {
          requests.push_back(request);
          if (progress) {
            progress("ligne 1");
            progress("ligne 1\nligne 2");
          }
          return std::pair<std::string, base::Error>(journal, err);
        };
  }
};

agentv1::AgentCommand rebootCommand() {
  agentv1::AgentCommand command;
  command.set_command_id("cmd-42");
  command.set_type("REBOOT");
  command.set_issued_by("Alice");
  return command;
}

TEST(ShutdownMessage, WithAndWithoutTheTechniciansMessage) {
  EXPECT_EQ(shutdownMessage("Alice", ""),
            "ORVANE redémarre cet ordinateur à la demande de Alice. Enregistrez votre travail : "
            "les programmes ouverts vont être fermés.");
  // The message brings its own full stop; shutdownMessage puts blanks around it but adds no
  // punctuation.
  EXPECT_EQ(shutdownMessage("votre technicien", "Mise à jour du BIOS."),
            "ORVANE redémarre cet ordinateur à la demande de votre technicien. Mise à jour du "
            "BIOS. Enregistrez votre travail : les programmes ouverts vont être fermés.");
}

TEST(RunReboot, HandsThePromptTheRequestAndReportsItsProgress) {
  fakePrompt prompt;
  std::vector<agentv1::CommandResult> sent;
  protocol::RebootParams params{120, "Pilote installé.", true};
  cmdOutcome o = runReboot(
      prompt.run(), [&](const agentv1::CommandResult& r) { sent.push_back(r); }, base::Background(),
      rebootCommand(), params, agentv1::LocalFloor(), "Alice");

  // ASSERT ends the test on a wrong count, because indexing an empty vector below would be
  // undefined.
  ASSERT_EQ(prompt.requests.size(), 1u);
  const rebootRequest& r = prompt.requests[0];
  EXPECT_EQ(r.ID, "cmd-42");
  EXPECT_EQ(r.Technician, "Alice");
  EXPECT_EQ(r.Reason, "");
  EXPECT_EQ(r.Message, "Pilote installé.");
  EXPECT_EQ(r.Delay, 120s);
  // The third parameter, no_postpone, is true here and must arrive inverted.
  EXPECT_FALSE(r.Postponable);
  EXPECT_EQ(r.ShutdownMessage, shutdownMessage("Alice", "Pilote installé."));

  ASSERT_EQ(sent.size(), 2u);
  for (const agentv1::CommandResult& result : sent) {
    EXPECT_EQ(result.command_id(), "cmd-42");
    EXPECT_EQ(result.status(), agentv1::COMMAND_STATUS_ACKNOWLEDGED);
    EXPECT_EQ(result.exit_code(), 0);
    EXPECT_EQ(result.error(), "");
  }
  EXPECT_EQ(sent[0].output(), "ligne 1");
  EXPECT_EQ(sent[1].output(), "ligne 1\nligne 2");

  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_SUCCEEDED);
  EXPECT_EQ(o.exitCode, 0);
  EXPECT_EQ(o.output, prompt.journal);
  EXPECT_EQ(o.error, "");
}

// With a null sender the fake still reports twice, so this also checks that the progress hook
// copes with having nowhere to send. The prompt's error goes into the outcome's error while the
// journal stays its output.
TEST(RunReboot, APostponableNoticeAndAFailedRestart) {
  fakePrompt prompt;
  prompt.err = base::New("droit de redémarrer absent");
  cmdOutcome o = runReboot(prompt.run(), nullptr, base::Background(), rebootCommand(),
                           protocol::RebootParams{60, "", false}, agentv1::LocalFloor(), "Alice");
  ASSERT_EQ(prompt.requests.size(), 1u);
  EXPECT_TRUE(prompt.requests[0].Postponable);
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(o.exitCode, -1);
  EXPECT_EQ(o.output, prompt.journal);
  EXPECT_EQ(o.error, "Redémarrage impossible : droit de redémarrer absent");
}

TEST(RunReboot, RebootsDisabledByTheFloorShowNoNotice) {
  fakePrompt prompt;
  int sent = 0;
  agentv1::LocalFloor floor;
  floor.set_disable_reboot(true);
  cmdOutcome o = runReboot(
      prompt.run(), [&](const agentv1::CommandResult&) { sent++; }, base::Background(),
      rebootCommand(), protocol::RebootParams{60, "", false}, floor, "Alice");
  EXPECT_EQ(o.status, agentv1::COMMAND_STATUS_REJECTED);
  EXPECT_EQ(o.exitCode, -1);
  EXPECT_EQ(o.error, "Redémarrage interdit sur ce poste (réglage local).");
  // An empty list shows that the refusal came before the prompt was called.
  EXPECT_TRUE(prompt.requests.empty());
  EXPECT_EQ(sent, 0);
}

}  // namespace
}  // namespace vls::core
