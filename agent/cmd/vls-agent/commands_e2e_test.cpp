// Remote commands through the real `vls-agent run` against the test gateway (tests/peers/gateway)
// on loopback: scripts in every shell through the stand-in interpreters (tests/stand_ins), their
// exit codes, the local "disable terminal" switch, repeated ids, expiry, the output limit, the
// time limit, an agent stopped during a run, and the results sent again on a new connection.
// Real time throughout; the longer waits are tested in the core, on a fake clock.
#include "agent/cmd/vls-agent/commands_e2e_for_tests.hpp"

namespace {

using namespace vls::testing::commands;

// A script that runs to its end: acknowledged, then its final result with its exit code and
// everything it wrote.
struct ScriptCase {
  const char* name;
  const char* shell;
  const char* script;
  const char* status;
  int exit_code;
  const char* output;
  const char* error;
};
void PrintTo(const ScriptCase& c, std::ostream* os) { *os << c.name; }

class ScriptEndToEndTest : public CommandsEndToEndTest,
                           public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(ScriptEndToEndTest, IsAcknowledgedThenAnsweredWithItsCodeAndOutput) {
  const ScriptCase& c = GetParam();
  StartConnected();
  ASSERT_TRUE(Send("s-1", "RUN_SCRIPT", ScriptParams(c.shell, c.script)));

  std::vector<boost::json::object> results = WaitResults("s-1", 2);
  ASSERT_EQ(results.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(results[0], "status"), kAcknowledged);
  EXPECT_EQ(StrMember(results[1], "status"), c.status);
  EXPECT_EQ(IntMember(results[1], "exit_code"), c.exit_code);
  EXPECT_EQ(ResultMember(results[1], "output"), c.output);
  EXPECT_EQ(ResultMember(results[1], "error"), c.error);
  EXPECT_FALSE(Truncated(results[1]));
  for (const auto& r : results) EXPECT_TRUE(NoProblems(r)) << boost::json::serialize(r);
  EXPECT_TRUE(NoScriptFiles());
  EXPECT_EQ(StopAgent(), 0) << AgentErr();
}

INSTANTIATE_TEST_SUITE_P(
    Shells, ScriptEndToEndTest,
    ::testing::Values(ScriptCase{"Cmd", "cmd", "echo bonjour depuis cmd", kSucceeded, 0,
                                 "bonjour depuis cmd\n", ""},
                      ScriptCase{"PowerShell", "powershell", "echo 'élève à la maison'", kSucceeded,
                                 0, "élève à la maison\n", ""},
                      ScriptCase{"Sh", "sh", "echo un\necho deux", kSucceeded, 0, "un\ndeux\n", ""},
                      ScriptCase{"FailingExitCode", "cmd", "echo raté\nexit 3", kFailed, 3,
                                 "raté\n", "Code de sortie 3."}),
    [](const auto& info) { return std::string(info.param.name); });

// The floor is checked by the executor, so the command is acknowledged before its refusal.
TEST_F(CommandsEndToEndTest, TerminalSwitchRejectsScriptsAndIsReadAfreshForEachCommand) {
  StartConnected();
  SetSwitch("DisableTerminal", 1);
  const fs::path ran = dir_.path() / "ran.txt";
  ASSERT_TRUE(Send("t-1", "RUN_SCRIPT", ScriptParams("cmd", "echo x > '" + ran.string() + "'")));

  std::vector<boost::json::object> results = WaitResults("t-1", 2);
  ASSERT_EQ(results.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(results[0], "status"), kAcknowledged);
  EXPECT_EQ(StrMember(results[1], "status"), kRejected);
  EXPECT_EQ(IntMember(results[1], "exit_code"), -1);
  EXPECT_EQ(ResultMember(results[1], "error"), "Scripts interdits sur ce poste (réglage local).");
  EXPECT_TRUE(NoProblems(results[1])) << boost::json::serialize(results[1]);
  // Switched off again, the next script runs.
  SetSwitch("DisableTerminal", 0);
  ASSERT_TRUE(Send("t-2", "RUN_SCRIPT", ScriptParams("cmd", "echo oui")));
  std::vector<boost::json::object> next = WaitResults("t-2", 2);
  ASSERT_EQ(next.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(next[1], "status"), kSucceeded);
  EXPECT_EQ(Results("t-1").size(), 2u);
  EXPECT_FALSE(fs::exists(ran));
  EXPECT_TRUE(NoScriptFiles());
}

TEST_F(CommandsEndToEndTest, ExpiredCommandIsRejectedWithoutRunning) {
  StartConnected();
  const fs::path ran = dir_.path() / "ran.txt";
  ASSERT_TRUE(
      Send("e-1", "RUN_SCRIPT", ScriptParams("sh", "echo x > '" + ran.string() + "'"), -30));

  std::vector<boost::json::object> results = WaitResults("e-1", 1);
  ASSERT_EQ(results.size(), 1u) << AgentErr();
  EXPECT_EQ(StrMember(results[0], "status"), kRejected);
  EXPECT_EQ(ResultMember(results[0], "error"), "Commande expirée avant son exécution.");
  // A later command is answered, so nothing more of the expired one is still to come.
  ASSERT_TRUE(Send("e-2", "RUN_SCRIPT", ScriptParams("sh", "echo ok")));
  ASSERT_EQ(WaitResults("e-2", 2).size(), 2u) << AgentErr();
  EXPECT_EQ(Results("e-1").size(), 1u);
  EXPECT_FALSE(fs::exists(ran));
}

// A repeated id runs once: ignored while the first is running, answered with the stored result
// once it is done.
TEST_F(CommandsEndToEndTest, RepeatedIdRunsOnceAndBringsTheStoredResultAgain) {
  StartConnected();
  const fs::path count = dir_.path() / "count.txt";
  const fs::path go = dir_.path() / "go";
  const std::string params =
      ScriptParams("sh", "echo passage >> '" + count.string() + "'\nwhile [ ! -f '" + go.string() +
                             "' ]; do sleep 0.05; done\necho fini");
  ASSERT_TRUE(Send("r-1", "RUN_SCRIPT", params));
  ASSERT_EQ(WaitResults("r-1", 1).size(), 1u) << AgentErr();  // acknowledged: running
  ASSERT_TRUE(Send("r-1", "RUN_SCRIPT", params));
  ASSERT_TRUE(Send("r-2", "RUN_SCRIPT", ScriptParams("sh", "echo ok")));
  // The read task takes commands in order: once r-2 is in the journal, the repeat was seen.
  const fs::path journal = paths_.StateDir / "commandes.json";
  ASSERT_TRUE(Eventually(
      [&] { return vls::testing::ReadText(journal).find("\"r-2\"") != std::string::npos; },
      kAcrossProcesses))
      << AgentErr();
  std::ofstream(go) << "\n";

  ASSERT_EQ(WaitResults("r-2", 2).size(), 2u) << AgentErr();
  std::vector<boost::json::object> first = Results("r-1");
  ASSERT_EQ(first.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(first[0], "status"), kAcknowledged);
  EXPECT_EQ(StrMember(first[1], "status"), kSucceeded);
  EXPECT_EQ(ResultMember(first[1], "output"), "fini\n");

  ASSERT_TRUE(Send("r-1", "RUN_SCRIPT", params));
  std::vector<boost::json::object> again = WaitResults("r-1", 3);
  ASSERT_EQ(again.size(), 3u) << AgentErr();
  EXPECT_EQ(StrMember(again[2], "status"), kSucceeded);
  EXPECT_EQ(IntMember(again[2], "exit_code"), 0);
  EXPECT_EQ(ResultMember(again[2], "output"), "fini\n");
  // Another command is answered after it, so no second run of r-1 is still on its way.
  ASSERT_TRUE(Send("r-3", "RUN_SCRIPT", ScriptParams("sh", "echo ok")));
  ASSERT_EQ(WaitResults("r-3", 2).size(), 2u) << AgentErr();
  EXPECT_EQ(vls::testing::ReadText(count), "passage\n");
  EXPECT_EQ(Results("r-1").size(), 3u);
}

TEST_F(CommandsEndToEndTest, OutputOverTheLimitIsCutAndMarkedTruncated) {
  StartConnected();
  ASSERT_TRUE(
      Send("o-1", "RUN_SCRIPT", ScriptParams("sh", "head -c 300000 /dev/zero | tr '\\0' a")));
  std::vector<boost::json::object> results = WaitResults("o-1", 2);
  ASSERT_EQ(results.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(results[1], "status"), kSucceeded);
  EXPECT_EQ(ResultMember(results[1], "output"), std::string(262144, 'a'));
  EXPECT_TRUE(Truncated(results[1]));
  EXPECT_TRUE(NoScriptFiles());
}

TEST_F(CommandsEndToEndTest, ScriptOverItsTimeLimitIsStoppedWithItsOutputSoFar) {
  StartConnected();
  ASSERT_TRUE(Send("l-1", "RUN_SCRIPT", ScriptParams("sh", "echo début\nsleep 30\necho fin", 10)));
  std::vector<boost::json::object> results = WaitResults("l-1", 2);
  ASSERT_EQ(results.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(results[1], "status"), kFailed);
  EXPECT_EQ(ResultMember(results[1], "error"),
            "Durée maximale dépassée (10s) : exécution arrêtée.");
  EXPECT_EQ(ResultMember(results[1], "output"), "début\n");
  EXPECT_TRUE(NoScriptFiles());
}

// The agent ends during a run: stopped, it ends the script itself and keeps that result; killed,
// the record left "running" is closed as interrupted at the next start. Either result goes to
// the gateway on the first connection after the restart.
struct StopCase {
  const char* name;
  bool killed;  // else interrupted
  int exit_code;
  const char* output;
  const char* error;
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class AgentEndDuringARunTest : public CommandsEndToEndTest,
                               public ::testing::WithParamInterface<StopCase> {};

TEST_P(AgentEndDuringARunTest, ResultComesAfterTheRestart) {
  const StopCase& c = GetParam();
  StartConnected();
  const fs::path pid_file = dir_.path() / "script.pid";
  ASSERT_TRUE(Send(
      "i-1", "RUN_SCRIPT",
      ScriptParams("sh", "echo en cours\necho $$ > '" + pid_file.string() + "'\nexec sleep 30")));
  std::vector<boost::json::object> ack = WaitResults("i-1", 1);
  ASSERT_EQ(ack.size(), 1u) << AgentErr();
  ASSERT_EQ(StrMember(ack[0], "status"), kAcknowledged);
  uint32_t script = 0;
  ASSERT_TRUE(Eventually(
      [&] {
        script = static_cast<uint32_t>(std::atoi(vls::testing::ReadText(pid_file).c_str()));
        return script > 0;
      },
      kAcrossProcesses));
  // Whatever the agent does, the sleeping script does not outlive the test.
  struct Reap {
    uint32_t id;
    ~Reap() {
      if (!vls::testing::ProcessEnded(id)) vls::testing::KillProcessForTests(id);
    }
  } reap{script};

  ASSERT_TRUE(c.killed ? agent_.Kill() : agent_.Interrupt());
  agent_.Wait();
  if (!c.killed) {
    EXPECT_TRUE(Eventually([&] { return vls::testing::ProcessEnded(script); }, kAcrossProcesses));
  }

  // A killed agent leaves its script file; the next start deletes it.
  const fs::path scripts = paths_.StateDir / "commandes";
  EXPECT_EQ(fs::exists(scripts / "i-1.ps1"), c.killed);

  const size_t hellos = gateway_->Records("hello_ack").size();
  StartAgent(*gateway_, std::nullopt);
  ASSERT_EQ(gateway_->Wait("hello_ack", static_cast<int>(hellos) + 1).size(), hellos + 1)
      << AgentErr();
  std::vector<boost::json::object> results = WaitResults("i-1", 2);
  ASSERT_EQ(results.size(), 2u) << AgentErr();
  EXPECT_EQ(StrMember(results[1], "status"), kFailed);
  EXPECT_EQ(IntMember(results[1], "exit_code"), c.exit_code);
  EXPECT_EQ(ResultMember(results[1], "output"), c.output);
  EXPECT_EQ(ResultMember(results[1], "error"), c.error);
  EXPECT_TRUE(NoProblems(results[1])) << boost::json::serialize(results[1]);
  EXPECT_TRUE(fs::is_empty(scripts));
}

INSTANTIATE_TEST_SUITE_P(
    Ends, AgentEndDuringARunTest,
    ::testing::Values(StopCase{"Stopped", false, 1, "en cours\n",
                               "Agent arrêté pendant l'exécution."},
                      StopCase{"Killed", true, -1, "",
                               "Exécution interrompue : le poste a redémarré ou l'agent s'est "
                               "arrêté."}),
    [](const auto& info) { return std::string(info.param.name); });

// A connection that ends, whatever the way, leaves the recent final results to the next one.
class ReconnectionEndToEndTest : public CommandsEndToEndTest,
                                 public ::testing::WithParamInterface<const char*> {};

TEST_P(ReconnectionEndToEndTest, NewConnectionGetsTheDoneResultsAgain) {
  StartConnected();
  ASSERT_TRUE(Send("n-1", "RUN_SCRIPT", ScriptParams("cmd", "echo premier")));
  ASSERT_TRUE(Send("n-2", "RUN_SCRIPT", ScriptParams("sh", "exit 3")));
  ASSERT_EQ(WaitResults("n-2", 2).size(), 2u) << AgentErr();
  ASSERT_EQ(Results("n-1").size(), 2u);

  const size_t hellos = gateway_->Records("hello_ack").size();
  ASSERT_TRUE(gateway_->Post("/links/all/actions", GetParam()));
  ASSERT_EQ(gateway_->Wait("hello_ack", static_cast<int>(hellos) + 1).size(), hellos + 1)
      << AgentErr();
  std::vector<boost::json::object> one = WaitResults("n-1", 3);
  std::vector<boost::json::object> two = WaitResults("n-2", 3);
  ASSERT_EQ(one.size(), 3u) << AgentErr();
  ASSERT_EQ(two.size(), 3u) << AgentErr();
  EXPECT_EQ(StrMember(one[2], "status"), kSucceeded);
  EXPECT_EQ(ResultMember(one[2], "output"), "premier\n");
  EXPECT_EQ(StrMember(two[2], "status"), kFailed);
  EXPECT_EQ(IntMember(two[2], "exit_code"), 3);
  EXPECT_EQ(ResultMember(two[2], "error"), "Code de sortie 3.");
  EXPECT_LT(IntMember(one[2], "seq"), IntMember(two[2], "seq"));
}

INSTANTIATE_TEST_SUITE_P(Ends, ReconnectionEndToEndTest,
                         ::testing::Values(R"({"do": "going_away", "retry_after_seconds": 1})",
                                           R"({"do": "drop"})"),
                         [](const auto& info) {
                           return std::string(info.index == 0 ? "GoingAway" : "Drop");
                         });

}  // namespace
