// The service's help desk end to end: an Agent graph in this process on the Linux platform in a
// temporary root, the test gateway over loopback TLS 1.3, and tray peers (tests/peers/tray)
// launched by the real tray manager as the users of three Windows sessions (marie in two,
// paul in the third). Linux only: the peers talk over the Linux backend's pipe sockets.
#ifndef _WIN32
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json/serialize.hpp>
#include <fstream>
#include <thread>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/core/agent/graph.hpp"
#include "agent/internal/core/gateway/test_gateway_for_tests.hpp"
#include "agent/internal/core/trays/tray_rig_for_tests.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::core {
namespace {

using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using testing::NoProblems;
using testing::PeerLog;
using testing::StrMember;
using testing::TestGateway;
using testing::Text;
using testing::TrayRig;

std::string submission(const std::string& id) {
  return R"({"do": "submit", "submit": {"id": ")" + id +
         R"(", "first_name": "Marie", "last_name": "Curie", "phone": "0600000000",
             "email": "marie@example.org", "description": "L'imprimante ne répond plus.",
             "urgency": "HINDERED"}})";
}

// The statuses of the "result" frames of request `id` that tray `pid` read.
std::vector<std::string> resultsOf(const TrayRig& rig, int pid, const std::string& id) {
  std::vector<std::string> out;
  for (const auto& f : rig.Peer(pid).frames("result")) {
    if (Text(f.at("result").at("id")) == id) out.push_back(Text(f.at("result").at("status")));
  }
  return out;
}

// Whether the last "chats" frame tray `pid` read holds conversation `id` with message `msg`
// (any message when empty).
bool hasChat(const TrayRig& rig, int pid, const std::string& id, const std::string& msg = "") {
  auto chats = rig.Peer(pid).frames("chats");
  if (chats.empty() || !chats.back().contains("chats")) return false;
  for (const auto& chat : chats.back().at("chats").as_array()) {
    if (Text(chat.at("request_id")) != id) continue;
    if (msg.empty()) return true;
    for (const auto& m : chat.at("messages").as_array()) {
      if (Text(m.at("id")) == msg) return true;
    }
  }
  return false;
}

// Message `msg` of conversation `id` in the last "chats" frame tray `pid` read; none when absent.
std::optional<boost::json::object> messageOf(const TrayRig& rig, int pid, const std::string& id,
                                             const std::string& msg) {
  auto chats = rig.Peer(pid).frames("chats");
  if (chats.empty() || !chats.back().contains("chats")) return std::nullopt;
  for (const auto& chat : chats.back().at("chats").as_array()) {
    if (Text(chat.at("request_id")) != id) continue;
    for (const auto& m : chat.at("messages").as_array()) {
      if (Text(m.at("id")) == msg) return m.as_object();
    }
  }
  return std::nullopt;
}

std::string reply(const std::string& id, const std::string& request, const std::string& more) {
  return R"({"do": "reply", "reply": {"id": ")" + id + R"(", "request_id": ")" + request +
         R"(", )" + more + "}}";
}

TEST(TrayEndToEnd, RequestsConversationsNoticesAndTheRebootNoticeReachTheUsersTrays) {
  TrayRig rig;
  platform::TempDirForTests dir;
  // The first HelloAck comes 20 s late: the trays' first request waits offline meanwhile.
  TestGateway gateway(dir.path(), R"({"enroll": {"default": {"tokens": ["T-1"]}},
      "connect": {"default": {"inventory_requested": false},
                  "queue": [{"hello_ack_delay_seconds": 20}]},
      "reply": {"queue": [{"answer": "accept"},
                          {"answer": "refuse", "message": "Message refusé."},
                          {"answer": "accept"}]}})");
  ASSERT_TRUE(gateway.Started()) << gateway.Errors();
  config::Paths paths = config::NewPaths(dir.path() / "data");
  base::Result<std::string> ca = config::ReadFile(gateway.InfoPath("ca_file"));
  ASSERT_TRUE(ca);
  ASSERT_FALSE(config::SaveConfig(paths, {gateway.Info("server_url"), *ca}));
  ASSERT_FALSE(config::WriteFileAtomic(paths.Token, "T-1\n"));
  auto log = std::make_shared<logging::testing::CapturedLog>(kAcrossProcesses.limit);
  std::shared_ptr<Agent> agent =
      NewAgentGraph(paths, true, logging::New(logging::Level::kInfo, {log}), rig.system());
  agent->offers = nullptr;
  agent->updates = nullptr;
  auto* desk = dynamic_cast<helpDesk*>(agent->help.get());
  ASSERT_NE(desk, nullptr);
  trayDeps deps = agentTrayDeps(*agent, *desk, rig.system());
  deps.executablePath = [&rig]() -> base::Result<std::filesystem::path> { return rig.Tray(); };
  desk->trays = [deps](const base::Context& ctx) { return startTrays(deps, ctx); };

  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Error result;
  std::thread run([&, ctx = ctx] { result = agent->Run(ctx); });
  struct stopper {
    base::CancelFunc& cancel;
    std::thread& run;
    ~stopper() {
      cancel();
      if (run.joinable()) run.join();
    }
  } stop{cancel, run};

  std::optional<PeerLog> marie1 = rig.WaitConnected(1);
  std::optional<PeerLog> marie2 = rig.WaitConnected(2);
  std::optional<PeerLog> paul = rig.WaitConnected(3);
  ASSERT_TRUE(marie1 && marie2 && paul) << log->Text();

  // Offline: "queued" once, then "sent" once the connection is confirmed.
  const std::string offline = "0b7f3c52-3a1e-4e8e-9d6c-0c1a2b3c4d5e";
  rig.Command(marie1->pid, submission(offline));
  ASSERT_TRUE(
      Eventually([&] { return !resultsOf(rig, marie1->pid, offline).empty(); }, kAcrossProcesses));
  EXPECT_EQ(resultsOf(rig, marie1->pid, offline), std::vector<std::string>{"queued"});
  ASSERT_TRUE(Eventually([&] { return resultsOf(rig, marie1->pid, offline).size() == 2; },
                         kAcrossProcesses))
      << log->Text();
  EXPECT_EQ(resultsOf(rig, marie1->pid, offline), (std::vector<std::string>{"queued", "sent"}));

  // Online: acknowledged at once with the gateway's reference, as the launch's user.
  const std::string online = "5d7c1f0a-9e0b-4b61-8d1e-2a3b4c5d6e7f";
  rig.Command(marie2->pid, submission(online));
  ASSERT_TRUE(
      Eventually([&] { return !resultsOf(rig, marie2->pid, online).empty(); }, kAcrossProcesses));
  EXPECT_EQ(resultsOf(rig, marie2->pid, online), std::vector<std::string>{"sent"});
  auto requests = gateway.Records("help_request");
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_TRUE(NoProblems(r)) << boost::json::serialize(r);
    EXPECT_EQ(StrMember(r, "windows_user"), testing::kMarie);
  }
  // The conversation in both of marie's trays, none in paul's.
  ASSERT_TRUE(Eventually(
      [&] { return hasChat(rig, marie1->pid, online) && hasChat(rig, marie2->pid, online); },
      kAcrossProcesses));
  EXPECT_FALSE(hasChat(rig, paul->pid, online));

  // A technician's message: in both of marie's trays, the notice in one of them.
  ASSERT_TRUE(gateway.Post("/links/all/actions",
                           R"({"do": "help_update", "message_id": "u-1", "request_id": ")" +
                               online +
                               R"(", "kind": "message", "text": "Bonjour", "author": "Luc"})"));
  ASSERT_TRUE(Eventually(
      [&] {
        return hasChat(rig, marie1->pid, online, "u-1") && hasChat(rig, marie2->pid, online, "u-1");
      },
      kAcrossProcesses))
      << log->Text();
  auto notices = [&] {
    return rig.Peer(marie1->pid).frames("notice").size() +
           rig.Peer(marie2->pid).frames("notice").size();
  };
  ASSERT_TRUE(Eventually([&] { return notices() >= 1; }, kAcrossProcesses));
  ASSERT_TRUE(gateway.WaitOne("help_update_ack"));
  EXPECT_EQ(notices(), 1u);
  EXPECT_TRUE(rig.Peer(paul->pid).frames("notice").empty());

  // Replies through the trays: a message acknowledged, another refused by the gateway (shown as
  // its "failed" text in both trays), a rating before the end refused, a repeated id dropped
  // without an answer, a job sheet validated twice sent once; paul cannot write in marie's
  // conversation.
  const std::string message = "a4d7e3b2-1c0f-4e5a-9b8c-7d6e5f4a3b21";
  rig.Command(marie2->pid, reply(message, online, R"("text": "Merci, c'est réparé.")"));
  ASSERT_TRUE(Eventually(
      [&] {
        auto m = messageOf(rig, marie1->pid, online, message);
        return m && !m->contains("pending");
      },
      kAcrossProcesses))
      << log->Text();
  const std::string refused = "b5e8f4c3-2d1a-4f6b-8c9d-8e7f6a5b4c32";
  rig.Command(marie1->pid, reply(refused, online, R"("text": "Et l'autre imprimante ?")"));
  ASSERT_TRUE(Eventually(
      [&] {
        auto m = messageOf(rig, marie2->pid, online, refused);
        return m && m->contains("failed");
      },
      kAcrossProcesses))
      << log->Text();
  EXPECT_EQ(Text(messageOf(rig, marie2->pid, online, refused)->at("failed")), "Message refusé.");
  const std::string early = "f9c2d8a7-6b5e-4d0f-8a3b-2c1d0e9f8a76";
  rig.Command(marie2->pid, reply(early, online, R"("text": "", "rating": 5)"));
  ASSERT_TRUE(
      Eventually([&] { return !resultsOf(rig, marie2->pid, early).empty(); }, kAcrossProcesses));
  EXPECT_EQ(Text(rig.Peer(marie2->pid).frames("result").back().at("result").at("message")),
            "Vous pourrez donner votre avis une fois la demande résolue.");
  rig.Command(marie1->pid, reply(message, online, R"("text": "Encore merci")"));
  rig.Command(paul->pid,
              reply("c6f9a5d4-3e2b-4a7c-9d0e-9f8a7b6c5d43", online, R"("text": "Je m'invite")"));
  ASSERT_TRUE(Eventually(
      [&] {
        return resultsOf(rig, paul->pid, "c6f9a5d4-3e2b-4a7c-9d0e-9f8a7b6c5d43") ==
               std::vector<std::string>{"refused"};
      },
      kAcrossProcesses));
  ASSERT_TRUE(gateway.Post("/links/all/actions",
                           R"({"do": "help_update", "message_id": "u-2", "request_id": ")" +
                               online + R"(", "kind": "validate", "text": "Intervention",
                               "author": "Luc", "validation": {"id": "bon-7", "number": "B-7",
                               "work_done": "Pilote réinstallé", "minutes": 20,
                               "technician": "Luc"}})"));
  ASSERT_TRUE(
      Eventually([&] { return hasChat(rig, marie1->pid, online, "u-2"); }, kAcrossProcesses));
  const std::string validation = "d7a0b6e5-4f3c-4b8d-8e1f-0a9b8c7d6e54";
  rig.Command(marie1->pid, reply(validation, online, R"("text": "", "validate": "bon-7")"));
  rig.Command(marie1->pid, reply("e8b1c7f6-5a4d-4c9e-9f2a-1b0c9d8e7f65", online,
                                 R"("text": "", "validate": "bon-7")"));
  ASSERT_TRUE(Eventually(
      [&] {
        auto m = messageOf(rig, marie1->pid, online, validation);
        return m && !m->contains("pending");
      },
      kAcrossProcesses))
      << log->Text();
  auto replies = gateway.Records("help_reply");
  ASSERT_EQ(replies.size(), 3u);
  EXPECT_EQ(StrMember(replies[0], "text"), "Merci, c'est réparé.");
  EXPECT_EQ(StrMember(replies[2], "validate_id"), "bon-7");
  for (const auto& r : replies) {
    EXPECT_TRUE(NoProblems(r)) << boost::json::serialize(r);
    EXPECT_EQ(StrMember(r, "windows_user"), testing::kMarie);
  }

  // A REBOOT command: the notice reaches every tray; "later 15" postpones (the notice is
  // withdrawn), "now" asks for the restart.
  ASSERT_TRUE(gateway.Post("/links/all/actions",
                           R"({"do": "command", "command_id": "c-reboot", "type": "REBOOT",
                               "params_json": "{\"delay_seconds\": 300}"})"));
  std::string noticeID;
  for (const PeerLog* tray : {&*marie1, &*marie2, &*paul}) {
    ASSERT_TRUE(
        Eventually([&] { return !rig.Peer(tray->pid).frames("reboot").empty(); }, kAcrossProcesses))
        << log->Text();
    const boost::json::value reboot = rig.Peer(tray->pid).frames("reboot")[0].at("reboot");
    EXPECT_TRUE(reboot.at("show").as_bool());
    noticeID = Text(reboot.at("id"));
  }
  rig.Command(marie1->pid, R"({"do": "reboot_choice", "id": ")" + noticeID + R"(", "later": 15})");
  ASSERT_TRUE(Eventually(
      [&] {
        auto frames = rig.Peer(paul->pid).frames("reboot");
        return frames.size() >= 2 && !frames.back().at("reboot").at("show").as_bool();
      },
      kAcrossProcesses))
      << log->Text();
  const std::filesystem::path restarts = rig.root() / "shutdown" / "requests.jsonl";
  EXPECT_FALSE(std::filesystem::exists(restarts));
  rig.Command(paul->pid, R"({"do": "reboot_choice", "id": ")" + noticeID + R"("})");
  ASSERT_TRUE(Eventually([&] { return std::filesystem::exists(restarts); }, kAcrossProcesses))
      << log->Text();
  std::string restart = config::ReadFile(restarts).value_or("");
  EXPECT_NE(restart.find(R"("reboot_after":true)"), std::string::npos) << restart;

  cancel();
  run.join();
  EXPECT_FALSE(result) << result.message();
  for (const PeerLog& p : rig.Peers()) {
    EXPECT_FALSE(p.alive()) << p.pid;
    EXPECT_TRUE(p.has("exiting")) << p.pid;
  }
}

}  // namespace
}  // namespace vls::core
#endif
