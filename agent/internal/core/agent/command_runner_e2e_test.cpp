// The command runner of the executable's graph, in this process, against the test gateway
// (tests/peers/gateway) over loopback TLS 1.3, on the real clock: commands come in on the read
// task, results go out through the connection, and a new connection gets the recent results
// again.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/agent/graph.hpp"
#include "agent/internal/core/commands/command_journal.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/logging/logger.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using testing::IntMember;
using testing::Member;
using testing::NoProblems;
using testing::StrMember;
using testing::TestGateway;

// The command_result records of `id`, oldest first.
std::vector<boost::json::object> ResultsFor(const TestGateway& gateway, const std::string& id) {
  std::vector<boost::json::object> out;
  for (const boost::json::object& r : gateway.Records("command_result")) {
    if (StrMember(r, "command_id") == id) out.push_back(r);
  }
  return out;
}

std::string ErrorText(const boost::json::object& record) {
  boost::json::value error = Member(record, {"detail", "command_result", "error"});
  return error.is_string() ? std::string(error.as_string()) : std::string();
}

std::string CommandAction(const std::string& id, const std::string& type,
                          const std::string& params) {
  boost::json::object action{{"do", "command"}, {"command_id", id}, {"type", type}};
  if (!params.empty()) action["params_json"] = params;
  return boost::json::serialize(action);
}

TEST(CommandRunnerE2ETest, CommandsAreAnsweredAndRecentResultsComeAgainOnTheNextConnection) {
  platform::TempDirForTests dir;
  TestGateway gateway(dir.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}},
                                      "connect": {"default": {"inventory_requested": false}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();

  config::Paths paths = config::NewPaths(dir.path() / "data");
  base::Result<std::string> ca = config::ReadFile(gateway.InfoPath("ca_file"));
  ASSERT_TRUE(ca);
  ASSERT_FALSE(config::SaveConfig(paths, {gateway.Info("server_url"), *ca}));
  ASSERT_FALSE(config::WriteFileAtomic(paths.Token, "T-1\n"));
  auto lines = std::make_shared<logging::testing::CapturedLog>();
  platform::System system = platform::NewSystemForTests(dir.path() / "platform");
  std::shared_ptr<Agent> agent =
      NewAgentGraph(paths, false, logging::New(logging::Level::kInfo, {lines}), system);
  agent->offers = nullptr;
  agent->updates = nullptr;
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread run([&, ctx = ctx] { (void)agent->Run(ctx); });
  struct Stop {
    std::function<void()> fn;
    ~Stop() { fn(); }
  } stop{[&] {
    cancel();
    if (run.joinable()) run.join();
  }};

  ASSERT_TRUE(gateway.WaitOne("hello_ack")) << lines->Text();

  // The runner binds itself to the connection on a task of its own; until it has, a result is
  // kept for the next connection. A repeated id only brings its stored result again, so the
  // command is sent until an answer comes, and runs once.
  const std::string unknown = CommandAction("c-1", "FORMAT_DISK", "{}");
  for (int i = 0; i < 20 && ResultsFor(gateway, "c-1").empty(); ++i) {
    ASSERT_TRUE(gateway.Post("/links/all/actions", unknown));
    gateway.Wait("command_result", 1, 0, 2);
  }
  std::vector<boost::json::object> first = ResultsFor(gateway, "c-1");
  ASSERT_FALSE(first.empty()) << lines->Text();
  EXPECT_EQ(StrMember(first[0], "status"), "COMMAND_STATUS_REJECTED");
  EXPECT_EQ(IntMember(first[0], "exit_code"), -1);
  EXPECT_EQ(ErrorText(first[0]), "Paramètres refusés par le poste : commande inconnue");
  EXPECT_TRUE(NoProblems(first[0])) << boost::json::serialize(first[0]);

  // A command that passes its parameter check is acknowledged before its final result.
  ASSERT_TRUE(
      gateway.Post("/links/all/actions",
                   CommandAction("c-2", "RUN_SCRIPT", R"({"shell":"cmd","script":"ver"})")));
  ASSERT_TRUE(base::testing::Eventually([&] { return ResultsFor(gateway, "c-2").size() == 2; },
                                        base::testing::kAcrossProcesses))
      << lines->Text();
  std::vector<boost::json::object> second = ResultsFor(gateway, "c-2");
  EXPECT_EQ(StrMember(second[0], "status"), "COMMAND_STATUS_ACKNOWLEDGED");
  EXPECT_NE(StrMember(second[1], "status"), "COMMAND_STATUS_ACKNOWLEDGED");
  EXPECT_TRUE(NoProblems(second[1])) << boost::json::serialize(second[1]);
  EXPECT_NE(lines->Text().find(R"("msg":"commande terminée","type":"RUN_SCRIPT","id":"c-2")"),
            std::string::npos);

  base::Result<std::string> journal = config::ReadFile(paths.StateDir / kJournalFile);
  ASSERT_TRUE(journal);
  base::Result<std::vector<cmdRecord>> records = decodeJournal(*journal);
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ((*records)[0].State, cmdState::done);
  EXPECT_EQ((*records)[1].State, cmdState::done);

  // The next connection gets both final results again, in journal order.
  const size_t before1 = ResultsFor(gateway, "c-1").size();
  const size_t before2 = ResultsFor(gateway, "c-2").size();
  ASSERT_TRUE(gateway.Post("/links/all/actions", R"({"do":"going_away"})"));
  ASSERT_EQ(gateway.Wait("hello_ack", 2).size(), 2u) << lines->Text();
  ASSERT_TRUE(base::testing::Eventually(
      [&] {
        return ResultsFor(gateway, "c-1").size() == before1 + 1 &&
               ResultsFor(gateway, "c-2").size() == before2 + 1;
      },
      base::testing::kAcrossProcesses))
      << lines->Text();
  EXPECT_EQ(ErrorText(ResultsFor(gateway, "c-1").back()),
            "Paramètres refusés par le poste : commande inconnue");
  EXPECT_EQ(StrMember(ResultsFor(gateway, "c-2").back(), "status"), StrMember(second[1], "status"));
  EXPECT_LT(IntMember(ResultsFor(gateway, "c-1").back(), "seq"),
            IntMember(ResultsFor(gateway, "c-2").back(), "seq"));
}

}  // namespace
}  // namespace vls::core
