// The tray manager on the Linux platform in a temporary root, with tray peers started as the
// tray program (tests/peers/tray) and the real broker, on a fake clock.
// Linux only: the peers talk over the Linux backend's pipe sockets.
#ifndef _WIN32
#include "agent/internal/core/trays/tray_manager.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/core/trays/tray_rig_for_tests.hpp"
#include "agent/internal/helpdesk/framing.hpp"
#include "agent/internal/logging/capture_for_tests.hpp"
#include "agent/internal/platform/fake/fake_tokens.hpp"
#include "base/clock.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

using base::testing::Eventually;
using base::testing::kAcrossProcesses;
using base::testing::Patience;
using testing::kMarie;
using testing::kTableMarieSid;
using testing::kPaul;
using testing::PeerLog;
using testing::Text;
using testing::TrayRig;
using namespace std::chrono_literals;

TEST(RelaunchDelayTest, DoublesFromThirtySecondsUpToHalfAnHour) {
  const std::pair<int, base::Duration> cases[] = {
      {0, 5s},   {1, 30s},   {2, 1min},  {3, 2min},  {4, 4min},
      {5, 8min}, {6, 16min}, {7, 30min}, {8, 30min}, {40, 30min},
  };
  for (const auto& [fails, want] : cases) EXPECT_EQ(relaunchDelay(fails), want) << fails;
}

class TrayManagerTest : public ::testing::Test {
 protected:
  trayDeps deps(bool machine = true) {
    trayDeps d;
    d.basics = AgentBasics{paths_, logging::New(logging::Level::kInfo, {log_}), &clock_, &random_,
                           machine};
    d.system = rig_.system();
    d.help = &desk_;
    d.choose = [this](const std::string& user, const std::string& id, int later) {
      std::lock_guard lock(mu_);
      choices_.push_back(user + " " + id + " " + std::to_string(later));
    };
    d.kick = &kick_;
    d.executablePath = [this]() -> base::Result<std::filesystem::path> {
      std::lock_guard lock(mu_);
      launches_.push_back(clock_.Monotonic());
      return rig_.Tray(tray_);
    };
    d.servicePid = static_cast<uint32_t>(::getpid());
    return d;
  }
  std::vector<base::Duration> launches() {
    std::lock_guard lock(mu_);
    return launches_;
  }
  void useTray(std::string option) {
    std::lock_guard lock(mu_);
    tray_ = std::move(option);
  }
  // The manager's loop, ended by calling the returned value or at the end of the case.
  class running {
   public:
    running(base::CancelFunc cancel, std::function<void()> stop)
        : cancel_(std::move(cancel)), stop_(std::move(stop)) {}
    running(const running&) = delete;
    running& operator=(const running&) = delete;
    ~running() { (*this)(); }
    void operator()() {
      if (std::exchange(stopped_, true)) return;
      cancel_();
      stop_();
    }

   private:
    base::CancelFunc cancel_;
    std::function<void()> stop_;
    bool stopped_ = false;
  };
  std::unique_ptr<running> start(trayDeps d) {
    auto [ctx, cancel] = base::WithCancel(base::Background());
    std::function<void()> stop = startTrays(std::move(d), ctx);
    return std::make_unique<running>(cancel, std::move(stop));
  }
  void SetUp() override { std::filesystem::create_directories(paths_.StateDir); }

  TrayRig rig_;
  config::Paths paths_ = config::NewPaths(rig_.root() / "data");
  std::shared_ptr<logging::testing::CapturedLog> log_ =
      std::make_shared<logging::testing::CapturedLog>(kAcrossProcesses.limit);
  base::FakeClock clock_{base::Time::Unix(1750000000)};
  base::FakeRandom random_;
  helpDesk desk_{
      AgentBasics{paths_, logging::New(logging::Level::kInfo, {log_}), &clock_, &random_, true},
      "1.2.3", "01 23 45 67 89"};
  base::WakeSignal kick_;
  std::mutex mu_;
  std::vector<std::string> choices_;
  std::vector<base::Duration> launches_;
  std::string tray_;
};

TEST_F(TrayManagerTest, OnlyActiveAndDisconnectedUserSessionsNeedATray) {
  trayManager manager(deps());
  EXPECT_EQ(manager.sessions(), (std::vector<uint32_t>{1, 2, 3}));
  rig_.WriteSessions("[" + TrayRig::UserSession(5, "lea", "S-1-5-21-7-7-7-1005", 61005, "idle") +
                     "," + TrayRig::UserSession(3, "paul", testing::kTablePaulSid, 61002, "active") +
                     "]");
  EXPECT_EQ(manager.sessions(), (std::vector<uint32_t>{3}));
  // In the run mode, the agent's own session; as LocalSystem in session 0, none.
  trayManager dev(deps(false));
  if (::geteuid() == 0) {
    EXPECT_TRUE(dev.sessions().empty());
  }
}

TEST_F(TrayManagerTest, AccountNamesComeFromTheLookupElseTheSid) {
  trayManager manager(deps());
  EXPECT_EQ(manager.accountName(kTableMarieSid), kMarie);
  EXPECT_EQ(manager.accountName("S-1-5-21-9-9-9-9"), "S-1-5-21-9-9-9-9");
  trayDeps d = deps();
  auto tokens = std::make_shared<platform::FakeTokens>();
  tokens->accounts["S-1-5-21-1"] = {"", "invite"};
  d.system.tokens = tokens;
  EXPECT_EQ(trayManager(std::move(d)).accountName("S-1-5-21-1"), "invite");
}

TEST_F(TrayManagerTest, EachUserSessionGetsATrayOfItsUserThatIsServed) {
  auto stop = start(deps());
  std::optional<PeerLog> trays[4];
  for (uint32_t s : {1u, 2u, 3u}) {
    trays[s] = rig_.WaitConnected(s);
    ASSERT_TRUE(trays[s]) << "session " << s << "\n" << log_->Text();
  }
  EXPECT_TRUE(rig_.PeersOf(0).empty());
  EXPECT_TRUE(rig_.PeersOf(4).empty());
  const std::string line = log_->Text();
  EXPECT_NE(line.find(R"("msg":"icône d'aide lancée","session":1,"utilisateur":"PC-01\\marie")"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find(R"("msg":"icône d'aide lancée","session":3,"utilisateur":"PC-01\\paul")"),
            std::string::npos)
      << line;
  for (uint32_t s : {1u, 2u, 3u}) {
    const PeerLog& p = *trays[s];
    if (::geteuid() == 0) {
      EXPECT_EQ(p.events[0].at("uid").as_int64(), s == 3 ? 61002 : 61001);
    }
    // The command line of the Data model, split as the tray sees it.
    const boost::json::array& argv = p.events[0].at("argv").as_array();
    ASSERT_GE(argv.size(), 5u);
    EXPECT_EQ(Text(argv[argv.size() - 5]), "tray");
    EXPECT_EQ(Text(argv[argv.size() - 4]), "--pipe");
    EXPECT_EQ(Text(argv[argv.size() - 3]).rfind(session::kHelperPipePrefix, 0), 0u);
    EXPECT_EQ(Text(argv[argv.size() - 2]), "--parent");
    EXPECT_EQ(Text(argv[argv.size() - 1]), std::to_string(::getpid()));
    // The user's environment, never the service's.
    for (const auto& name : p.events[0].at("environ").as_array()) {
      EXPECT_NE(Text(name), "VLS_PLATFORM_ROOT");
    }
  }
  // Every tray gets the device's information first.
  ASSERT_TRUE(Eventually([&] { return !rig_.Peer(trays[3]->pid).frames("info").empty(); },
                         kAcrossProcesses));
  EXPECT_EQ(Text(rig_.Peer(trays[3]->pid).frames("info")[0].at("info").at("version")), "1.2.3");

  // Frames the tray may not act on leave the link up; a submission is answered.
  const int marie = trays[1]->pid;
  for (const char* ignored :
       {R"({"do": "frame", "frame": {"type": "hello", "hello": {"role": "tray"}}})",
        R"({"do": "frame", "frame": {"type": "dance"}})",
        R"({"do": "frame", "frame": {"type": "submit"}})", R"({"do": "read", "read": ""})"}) {
    rig_.Command(marie, ignored);
  }
  rig_.Command(marie, R"({"do": "submit", "submit": {"id": "6f1c2b1e-8a8f-4c55-9a49-2f3b8f3d9a10",
      "first_name": "Marie", "last_name": "Curie", "phone": "0600000000", "email": "",
      "description": "L'imprimante ne répond plus.", "urgency": "HINDERED"}})");
  auto results = [&] { return rig_.Peer(marie).frames("result"); };
  ASSERT_TRUE(Eventually([&] { return !results().empty(); }, kAcrossProcesses))
      << log_->Text() << rig_.Dump(marie);
  EXPECT_EQ(Text(results()[0].at("result").at("status")), "queued");
  EXPECT_TRUE(rig_.Peer(marie).alive());

  rig_.Command(marie, R"({"do": "reboot_choice", "id": "n-1", "later": 15})");
  ASSERT_TRUE(Eventually(
      [&] {
        std::lock_guard lock(mu_);
        return !choices_.empty();
      },
      kAcrossProcesses));
  EXPECT_EQ(choices_[0], std::string(kMarie) + " n-1 15");

  // A malformed frame ends that tray's link only; the tray ends and its session waits 30 s.
  const int paul = trays[3]->pid;
  rig_.Command(paul, R"({"do": "bad_json"})");
  ASSERT_TRUE(Eventually([&] { return !rig_.Peer(paul).alive(); }, kAcrossProcesses));
  EXPECT_TRUE(rig_.Peer(paul).has("link_ended"));
  EXPECT_TRUE(rig_.Peer(marie).alive());
  rig_.Command(trays[2]->pid, R"({"do": "bad_length", "length": 2097153})");
  ASSERT_TRUE(Eventually([&] { return !rig_.Peer(trays[2]->pid).alive(); }, kAcrossProcesses));
  EXPECT_TRUE(rig_.Peer(marie).alive());

  (*stop)();
  for (const PeerLog& p : rig_.Peers()) {
    EXPECT_FALSE(p.alive()) << p.pid;
    EXPECT_TRUE(p.has("exiting")) << p.pid;
  }
}

TEST_F(TrayManagerTest, ShortRunsAreRelaunchedAfterGrowingDelaysAndALongRunAfterFive) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  useTray("-exit-at-once");
  trayManager manager(deps());
  auto [ctx, cancel] = base::WithCancel(base::Background());
  base::Duration t = clock_.Monotonic();
  // Launches an exiting tray at `t`, waits for its end and takes note of it.
  auto cycle = [&](size_t n) {
    manager.ensure(ctx);
    ASSERT_EQ(launches().size(), n);
    EXPECT_EQ(launches().back(), t);
    ASSERT_TRUE(Eventually(
        [&] {
          auto peers = rig_.PeersOf(1);
          return peers.size() == n && peers.back().has("exiting") && !peers.back().alive();
        },
        kAcrossProcesses));
    manager.onExit(1);
  };
  const base::Duration delays[] = {30s, 1min, 2min, 4min, 8min, 16min, 30min, 30min};
  size_t n = 0;
  for (base::Duration delay : delays) {
    cycle(++n);
    if (HasFatalFailure()) break;
    clock_.Advance(delay - 1s);
    manager.ensure(ctx);
    EXPECT_EQ(launches().size(), n) << "launched before " << delay.count();
    clock_.Advance(1s);
    t += delay;
  }
  // Once a tray has run for 2 min, the next one comes 5 s after its end.
  useTray("");
  manager.ensure(ctx);
  ASSERT_EQ(launches().size(), ++n);
  std::optional<PeerLog> tray = rig_.WaitConnected(1);
  ASSERT_TRUE(tray);
  clock_.Advance(2min);
  rig_.Command(tray->pid, R"({"do": "exit"})");
  ASSERT_TRUE(Eventually([&] { return !rig_.Peer(tray->pid).alive(); }, kAcrossProcesses));
  manager.onExit(1);
  clock_.Advance(4s);
  manager.ensure(ctx);
  EXPECT_EQ(launches().size(), n);
  clock_.Advance(1s);
  manager.ensure(ctx);
  EXPECT_EQ(launches().size(), n + 1);
  cancel();
}

TEST_F(TrayManagerTest, ASessionChangeIsLookedAtWithoutWaitingForTheTick) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  auto stop = start(deps());
  ASSERT_TRUE(rig_.WaitConnected(1));
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "," +
                     TrayRig::UserSession(3, "paul", testing::kTablePaulSid, 61002, "active") + "]");
  kick_.Raise();
  EXPECT_TRUE(rig_.WaitConnected(3)) << log_->Text();
  (*stop)();
}

TEST_F(TrayManagerTest, AFailedLaunchIsTriedAgainThirtySecondsLater) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  trayDeps d = deps();
  // The user's environment cannot be made: the tray must not get the service's instead.
  auto tokens = std::make_shared<platform::FakeTokens>();
  platform::FakeToken token;
  token.user = kTableMarieSid;
  token.session_id = 1;
  token.environment_error = base::New("CreateEnvironmentBlock: accès refusé");
  tokens->sessions[1] = token;
  d.system.tokens = tokens;
  trayManager manager(std::move(d));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  manager.ensure(ctx);
  EXPECT_EQ(launches().size(), 1u);
  EXPECT_TRUE(rig_.Peers().empty());
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_empty(rig_.root() / "pipes", ec) || ec);
  clock_.Advance(29s);
  manager.ensure(ctx);
  EXPECT_EQ(launches().size(), 1u);
  clock_.Advance(1s);
  manager.ensure(ctx);
  EXPECT_EQ(launches().size(), 2u);
  EXPECT_EQ(log_->Text().find("icône d'aide lancée"), std::string::npos);
  cancel();
}

TEST_F(TrayManagerTest, ATrayThatNeverConnectsIsEndedAfterTwentySeconds) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  useTray("-silent");
  auto stop = start(deps());
  // The 30 s tick and the 20 s accept.
  ASSERT_TRUE(clock_.WaitForTimers(2));
  const size_t launched = launches().size();
  clock_.Advance(20s);
  ASSERT_TRUE(Eventually([&] { return !log_->With("icône d'aide injoignable").empty(); },
                         kAcrossProcesses));
  // A short run: no new launch before 30 s.
  EXPECT_EQ(launches().size(), launched) << log_->Text();
  (*stop)();
}

TEST_F(TrayManagerTest, AClientWithAnotherProcessIdIsRefusedAndTheTrayEnded) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  useTray("-connect-from-child");
  auto stop = start(deps());
  PeerLog tray;
  ASSERT_TRUE(Eventually(
      [&] {
        auto peers = rig_.PeersOf(1);
        if (peers.empty() || !peers[0].has("child_link")) return false;
        tray = peers[0];
        return true;
      },
      kAcrossProcesses))
      << log_->Text();
  // The child was never served: its link ended before a single frame.
  EXPECT_EQ(tray.events.back().at("read").as_int64(), 0) << rig_.Dump(tray.pid);
  ASSERT_TRUE(Eventually([&] { return !log_->With("icône d'aide injoignable").empty(); },
                         kAcrossProcesses));
  ASSERT_TRUE(Eventually([&] { return !rig_.Peer(tray.pid).alive(); }, kAcrossProcesses));
  EXPECT_TRUE(desk_.broadcast(helpdesk::RebootFrame({})) == 0);
  (*stop)();
}

TEST_F(TrayManagerTest, ATrayThatStopsReadingIsCutAfterItsWriteDeadlineAndEnded) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  auto stop = start(deps());
  std::optional<PeerLog> tray = rig_.WaitConnected(1);
  ASSERT_TRUE(tray);
  ASSERT_TRUE(
      Eventually([&] { return !rig_.Peer(tray->pid).frames("info").empty(); }, kAcrossProcesses));
  rig_.Command(tray->pid, R"({"do": "stop_reading"})");
  ASSERT_TRUE(Eventually([&] { return rig_.Peer(tray->pid).has("command"); }, kAcrossProcesses));
  // Frames of 1 MiB: the first fills the pipe and its write blocks; 16 wait; the rest drop.
  helpdesk::RebootNotice notice;
  notice.ID = "n-big";
  notice.Show = true;
  notice.Message = std::string(1 << 20, 'x');
  for (int i = 0; i < 30; ++i) EXPECT_EQ(desk_.broadcast(helpdesk::RebootFrame(notice)), 1);
  // After 5 s the writer closes the pipe; the serving task then gives the tray 3 s.
  ASSERT_TRUE(clock_.WaitForTimers(2, std::chrono::seconds(60)));
  clock_.Advance(3s);
  ASSERT_TRUE(Eventually([&] { return !rig_.Peer(tray->pid).alive(); }, kAcrossProcesses));
  EXPECT_FALSE(rig_.Peer(tray->pid).has("exiting"));  // ended by the manager
  EXPECT_EQ(desk_.broadcast(helpdesk::RebootFrame(notice)), 0);
  (*stop)();
}

TEST_F(TrayManagerTest, AFrameThatCannotBeEncodedIsDroppedAndTheLinkStays) {
  rig_.WriteSessions("[" + TrayRig::UserSession(1, "marie", kTableMarieSid, 61001, "active") + "]");
  auto stop = start(deps());
  std::optional<PeerLog> tray = rig_.WaitServed(1);
  ASSERT_TRUE(tray);
  helpdesk::RebootNotice notice;
  notice.ID = "n-10000";
  notice.Show = true;
  notice.Deadline = base::Time::Unix(253402300800);  // the year 10000 has no RFC 3339 form
  EXPECT_EQ(desk_.broadcast(helpdesk::RebootFrame(notice)), 1);
  notice.ID = "n-big";
  notice.Deadline = base::Time::Unix(1750000000);
  notice.Message = std::string(helpdesk::kMaxFrameBytes, 'x');  // over 2 MiB once encoded
  EXPECT_EQ(desk_.broadcast(helpdesk::RebootFrame(notice)), 1);
  notice.ID = "n-fine";
  notice.Message = "Redémarrage";
  EXPECT_EQ(desk_.broadcast(helpdesk::RebootFrame(notice)), 1);
  ASSERT_TRUE(
      Eventually([&] { return !rig_.Peer(tray->pid).frames("reboot").empty(); }, kAcrossProcesses));
  auto reboots = rig_.Peer(tray->pid).frames("reboot");
  ASSERT_EQ(reboots.size(), 1u);
  EXPECT_EQ(Text(reboots[0].at("reboot").at("id")), "n-fine");
  EXPECT_TRUE(rig_.Peer(tray->pid).alive());
  EXPECT_FALSE(rig_.Peer(tray->pid).has("link_ended"));
}

TEST_F(TrayManagerTest, StopEndsThreeTraysWithinEightSecondsWhenOneIgnoresTheClose) {
  // How long a step of the fake clock is given for what it fired to end the stop.
  constexpr Patience kOneStep{std::chrono::milliseconds(500), std::chrono::milliseconds(5)};
  auto stop = start(deps());
  std::vector<int> pids;
  for (uint32_t s : {1u, 2u, 3u}) {
    std::optional<PeerLog> tray = rig_.WaitConnected(s);
    ASSERT_TRUE(tray) << s;
    pids.push_back(tray->pid);
  }
  rig_.Command(pids[1], R"({"do": "ignore_close"})");
  ASSERT_TRUE(Eventually([&] { return rig_.Peer(pids[1]).has("command"); }, kAcrossProcesses));
  const base::Duration before = clock_.Monotonic();
  std::atomic<bool> stopped{false};
  std::thread stopping([&] {
    (*stop)();
    stopped = true;
  });
  // The other two end by themselves once their pipes close; then only the 30 s tick and the
  // stubborn tray's 3 s are left.
  EXPECT_TRUE(Eventually([&] { return !rig_.Peer(pids[0]).alive() && !rig_.Peer(pids[2]).alive(); },
                         kAcrossProcesses));
  ASSERT_TRUE(clock_.WaitForTimers(2));
  EXPECT_FALSE(stopped);
  // A peer that has ended may not have been reaped yet, so its own 3 s wait can stand in the
  // count for the stubborn tray's, which may then be armed after a single step of 3 s: the
  // clock goes on a second at a time until the stop returns, at most the 8 s it may take.
  while (!stopped && clock_.Monotonic() - before < 8s) {
    clock_.Advance(1s);
    (void)Eventually([&] { return stopped.load(); }, kOneStep);
  }
  EXPECT_TRUE(stopped);
  if (!stopped) clock_.Advance(1h);  // a stop that overran still ends, so the case does too
  stopping.join();
  EXPECT_LE(clock_.Monotonic() - before, 8s);
  EXPECT_TRUE(rig_.Peer(pids[0]).has("exiting"));
  EXPECT_TRUE(rig_.Peer(pids[2]).has("exiting"));
  EXPECT_TRUE(rig_.Peer(pids[1]).has("outliving_the_close"));
  EXPECT_FALSE(rig_.Peer(pids[1]).has("exiting"));
  EXPECT_FALSE(rig_.Peer(pids[1]).alive());
}

}  // namespace
}  // namespace vls::core
#endif
