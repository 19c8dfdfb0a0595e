// The help desk of the Agent graph, in this process, against the test gateway over loopback
// TLS 1.3, with a fake tray subscribed to the graph's broker: a help request goes to the
// gateway and is accepted, and a technician's update reaches the tray and is acknowledged.
#include <gtest/gtest.h>

#include <boost/json/serialize.hpp>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/agent/graph.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/core/helpdesk_broker/broker_rig_for_tests.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/stand_ins/stand_ins_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using testing::FakeTray;
using testing::NoProblems;
using testing::StrMember;
using testing::TestGateway;

TEST(HelpDeskEndToEnd, RequestAcceptedThenAnUpdateReachesTheTray) {
  platform::TempDirForTests dir;
  // The gateway accepts the single token "T-1", the same one written to the agent's token file
  // below, so the agent can enrol by itself once it runs.
  TestGateway gateway(dir.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  config::Paths paths = config::NewPaths(dir.path() / "data");
  base::Result<std::string> ca = config::ReadFile(gateway.InfoPath("ca_file"));
  ASSERT_TRUE(ca);
  // The gateway's own CA goes into the configuration along with its address, so that the agent can
  // verify the test certificate.
  ASSERT_FALSE(config::SaveConfig(paths, {gateway.Info("server_url"), *ca}));
  ASSERT_FALSE(config::WriteFileAtomic(paths.Token, "T-1\n"));
  platform::System system = platform::NewSystemForTests(dir.path() / "platform");
  auto log = std::make_shared<logging::testing::CapturedLog>(kAcrossProcesses.limit);
  std::shared_ptr<Agent> agent =
      NewAgentGraph(paths, false, logging::New(logging::Level::kInfo, {log}), system);
  // Session offers and self-update are taken out so that only the help desk is exercised. This has
  // to happen before the thread starts, as Run would otherwise use them concurrently.
  agent->offers = nullptr;
  agent->updates = nullptr;
  // The agent holds its help desk through a base type; subscribing and submitting need the
  // concrete broker.
  auto* desk = dynamic_cast<helpDesk*>(agent->help.get());
  ASSERT_NE(desk, nullptr);
  FakeTray tray;
  const std::string user = "PC\\marie";
  // Subscribed before the agent runs, so the tray can't miss the frame that announces the
  // connection.
  auto subscription = desk->subscribe(tray.sink(), user);

  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Error result;
  // The context is copied by an init-capture because it comes from a structured binding. `result`
  // is written by this thread and may be read only after the join.
  std::thread run([&, ctx = ctx] { result = agent->Run(ctx); });
  // Stops the agent on every way out, a failed assertion included.
  struct stopper {
    base::CancelFunc& cancel;
    std::thread& run;
    ~stopper() {
      cancel();
      // Destroying a joinable std::thread ends the program, and this object, declared after the
      // thread, is destroyed before it. On the normal path the thread is already joined by then
      // and only cancel is called again.
      if (run.joinable()) run.join();
    }
  } stop{cancel, run};
  auto connected = [&] {
    auto info = tray.ofType(helpdesk::kFrameInfo);
    // Only the latest info frame counts, since an earlier one may still say disconnected.
    return !info.empty() && info.back().Info->Connected;
  };
  ASSERT_TRUE(Eventually(connected, kAcrossProcesses)) << log->Text();
  EXPECT_EQ(tray.ofType(helpdesk::kFrameInfo).back().Info->Device, "PC-TEST-01");

  helpdesk::Submission sub = testing::GoodSubmission();
  desk->submit(subscription.id, user, sub);
  ASSERT_TRUE(Eventually([&] { return !tray.results(sub.ID).empty(); }, kAcrossProcesses))
      << log->Text();
  EXPECT_EQ(tray.results(sub.ID), std::vector<std::string>{"sent"});
  // rfind with position 0 looks only at the start, so a result of 0 means that the reference
  // begins with "REQ-".
  EXPECT_EQ(tray.lastResult()->Reference.rfind("REQ-", 0), 0u);
  auto request = gateway.WaitOne("help_request");
  ASSERT_TRUE(request);
  EXPECT_TRUE(NoProblems(*request)) << boost::json::serialize(*request);
  EXPECT_EQ(StrMember(*request, "windows_user"), user);

  ASSERT_TRUE(gateway.Post("/links/all/actions",
                           R"({"do": "help_update", "message_id": "u-1", "request_id": ")" +
                               sub.ID +
                               R"(", "kind": "message", "text": "Bonjour", "author": "Luc"})"));
  auto reached = [&] {
    auto chats = tray.chats();
    return !chats.empty() && chats[0].Messages.back().ID == "u-1";
  };
  ASSERT_TRUE(Eventually(reached, kAcrossProcesses)) << log->Text();
  EXPECT_EQ(tray.chats()[0].Messages.back().Text, "Bonjour");
  EXPECT_EQ(tray.chats()[0].Unread, 1);
  // Waited for separately, because the notice is a frame of its own and may come after the chat
  // that was just checked.
  ASSERT_TRUE(
      Eventually([&] { return !tray.ofType(helpdesk::kFrameNotice).empty(); }, kAcrossProcesses));
  EXPECT_EQ(tray.ofType(helpdesk::kFrameNotice).back().Notice->Title, "Message de Luc");
  auto acked = gateway.WaitOne("help_update_ack");
  ASSERT_TRUE(acked);
  EXPECT_EQ(StrMember(*acked, "message_id"), "u-1");

  // An explicit stop, so that the thread has finished writing `result` before it is read; a
  // cancelled run must end without an error.
  cancel();
  run.join();
  EXPECT_FALSE(result) << result.message();
  subscription.unsubscribe();
}

}  // namespace
}  // namespace vls::core
