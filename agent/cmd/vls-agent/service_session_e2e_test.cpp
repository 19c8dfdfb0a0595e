// Remote-control sessions of the installed service (Linux, as root). The real executable installs
// itself into a Program Files of the test's own, runs as the service of the simulated manager
// and starts each session's helper from that copy as the console user of the session table
// (uid 61001), whose display is an X server of the test's own. The test gateway offers the
// sessions and passes each stream on to the test relay, where the test viewer joins; the consent
// dialog is clicked through XTest as the user would.
//
// Every wait is on an event of a journal (the gateway's, the relay's, the viewer's), on the X
// server's state, on the session table's processes or on the service's files, with the
// across-process safety net as its only limit.
#ifdef __linux__

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <fstream>
#include <sstream>

#include "agent/cmd/vls-agent/agent_process_for_tests.hpp"
#include "agent/cmd/vls-agent/direct_e2e_for_tests.hpp"
#include "agent/cmd/vls-agent/session_e2e_for_tests.hpp"
#include "agent/internal/config/load.hpp"
#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/secure_attention_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/registry.hpp"
#include "agent/internal/platform/services.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "base/clock.hpp"
#include "base/environment_for_tests.hpp"
#include "base/time.hpp"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace pl = vls::platform;
using namespace vls::testing::sessions;
using vls::base::testing::Eventually;
using vls::base::testing::kAcrossProcesses;
using vls::core::testing::IntMember;
using vls::core::testing::NoProblems;
using vls::core::testing::ReadText;
using vls::core::testing::StrMember;
using vls::testing::ChildProcessForTests;

constexpr const char* kService = "VelistoAgent";
constexpr const char* kMachineEnvironment =
    "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";
constexpr const char* kGrantFile = "reprise-apres-redemarrage.json";

// The console user, and the one who takes the console from her.
struct TableUser {
  std::uint32_t session;
  const char* name;
  const char* sid;
  std::uint32_t uid;
  std::uint64_t logon_id;
};
constexpr TableUser kMarie{1, "Marie", "S-1-5-21-7-7-7-1001", 61001, 4242};
constexpr TableUser kPaul{2, "Paul", "S-1-5-21-7-7-7-1002", 61002, 5151};

// The console session's Winlogon desktop: an X server of its own, of another size than the
// user's so that its frames tell themselves apart, painted in its own colour.
constexpr int kWinlogonW = 1024, kWinlogonH = 768;
constexpr std::uint32_t kWinlogonBack = 0x3366CC;
// The secure banner at the top of that desktop, as the session's banner is laid out, and its
// stop button.
constexpr int kSecureStopX = (kWinlogonW - 600) / 2 + 600 - 126 + 56, kSecureStopY = 6 + 24;

// Whether a text the viewer received is the service message of type `t` with `fields` (JSON
// members given as expected, booleans included).
bool IsMessage(const boost::json::object& event, std::string_view t,
               const boost::json::object& fields = {}) {
  boost::system::error_code bad;
  boost::json::value v = boost::json::parse(StrMember(event, "text"), bad);
  if (bad || !v.is_object() || StrMember(v.as_object(), "t") != t) return false;
  for (const auto& [key, value] : fields) {
    const boost::json::value* got = v.as_object().if_contains(key);
    if (!got || *got != value) return false;
  }
  return true;
}

// A window of `x` at (`left`, `top`), `size` square, that reports the clicks it gets.
xcb_window_t ClickableWindow(const pl::XvfbForTests& x, int left, int top, int size) {
  xcb_connection_t* c = x.Connection();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {0x00FF00, XCB_EVENT_MASK_BUTTON_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.Screen()->root,
                    static_cast<std::int16_t>(left), static_cast<std::int16_t>(top),
                    static_cast<std::uint16_t>(size), static_cast<std::uint16_t>(size), 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, x.Screen()->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return window;
}

// The left-button presses on `window` of `x` that came so far, where each landed in it; added
// to `presses`.
void ReadPresses(const pl::XvfbForTests& x, xcb_window_t window,
                 std::vector<std::pair<int, int>>& presses) {
  while (xcb_generic_event_t* e = xcb_poll_for_event(x.Connection())) {
    if ((e->response_type & 0x7F) == XCB_BUTTON_PRESS) {
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
      if (b->event == window && b->detail == 1) presses.emplace_back(b->event_x, b->event_y);
    }
    std::free(e);
  }
}

// A left click at (`px`, `py`) of a `w` x `h` screen as the viewer sends it (0..65535) for the
// desktop generation `e`.
std::vector<std::string> ClickOf(int px, int py, int w, int h, std::int64_t e) {
  const std::string gen = e > 0 ? R"(,"e":)" + std::to_string(e) : "";
  return {R"({"t":"pm","x":)" + std::to_string(px * 65535 / (w - 1)) + R"(,"y":)" +
              std::to_string(py * 65535 / (h - 1)) + gen + "}",
          R"({"t":"pb","b":"left","d":true)" + gen + "}",
          R"({"t":"pb","b":"left","d":false)" + gen + "}"};
}

// The desktop generation of the viewer's last frame mark.
std::int64_t GenerationOf(const Viewer& viewer) {
  std::vector<boost::json::object> marks = viewer.Events("mark");
  if (marks.empty()) return 0;
  boost::system::error_code bad;
  boost::json::value v = boost::json::parse(StrMember(marks.back(), "text"), bad);
  return bad || !v.is_object() ? 0 : IntMember(v.as_object(), "e");
}

// A process the platform started with a user's token: its record, as the platform keeps it.
struct StartedProcess {
  std::uint32_t pid = 0;
  boost::json::object record;
};

// The lines of /proc/<pid>/status, "Uid:" to its values.
std::string ProcStatus(std::uint32_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field + ":", 0) == 0) {
      std::istringstream values(line.substr(field.size() + 1));
      std::string value, all;
      while (values >> value) all += (all.empty() ? "" : " ") + value;
      return all;
    }
  }
  return {};
}

std::vector<std::string> ProcCommandLine(std::uint32_t pid) {
  std::vector<std::string> args;
  std::istringstream in(ReadText("/proc/" + std::to_string(pid) + "/cmdline"));
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// Whether `pid` still runs (a stopped process runs; a zombie has ended).
bool Running(std::uint32_t pid) {
  const std::string state = ProcStatus(pid, "State");
  return !state.empty() && state[0] != 'Z' && state[0] != 'X';
}

class ServiceSessionEndToEndTest : public vls::testing::AgentProcessTest {
 protected:
  void SetUp() override {
    AgentProcessTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (::geteuid() != 0) {
      GTEST_SKIP() << "the service starts each session's helper as the console user (uid "
                   << kMarie.uid << "): that needs root";
    }
    if (!fs::exists("/usr/bin/Xvfb")) {
      GTEST_SKIP() << "no X server for the console session: /usr/bin/Xvfb is missing";
    }
    vls::base::SetEnvForTests("ProgramFiles", (dir_.path() / "Program Files").string());
    installed_ = vls::config::NewPaths(dir_.path() / "ProgramData" / "VELISTO");
    program_ = dir_.path() / "Program Files" / "VELISTO" / "vls-agent.exe";
    system_ = pl::NewLinuxSystem(Root());
    // The console user crosses the test's folder to the installed program and the platform's
    // pipes, as every user reaches Program Files; nothing in it can be listed.
    fs::permissions(dir_.path(), fs::perms::others_exec, fs::perm_options::add);

    // The console's display admits only its cookie, which the console user holds in her
    // profile, as a display manager leaves it.
    const fs::path authority = dir_.path() / "Xauthority";
    x_ = std::make_unique<pl::XvfbForTests>(
        pl::XvfbOptions{.width = kScreenW, .height = kScreenH, .dpi = 96, .authority = authority});
    ASSERT_TRUE(x_->Started()) << x_->Errors();
    // The Winlogon desktop admits root alone: its cookie is readable by its owner only.
    winlogon_ = std::make_unique<pl::XvfbForTests>(pl::XvfbOptions{
        .width = kWinlogonW, .height = kWinlogonH, .authority = dir_.path() / "winlogon.xauth"});
    ASSERT_TRUE(winlogon_->Started()) << winlogon_->Errors();
    xcb_change_window_attributes(winlogon_->Connection(), winlogon_->Screen()->root,
                                 XCB_CW_BACK_PIXEL, &kWinlogonBack);
    xcb_clear_area(winlogon_->Connection(), 0, winlogon_->Screen()->root, 0, 0, 0, 0);
    xcb_flush(winlogon_->Connection());
    // A plain desktop rather than the server's weave.
    const std::uint32_t background = 0x1E2A38;
    xcb_change_window_attributes(x_->Connection(), x_->Screen()->root, XCB_CW_BACK_PIXEL,
                                 &background);
    xcb_clear_area(x_->Connection(), 0, x_->Screen()->root, 0, 0, 0, 0);
    xcb_flush(x_->Connection());
    for (const TableUser& user : {kMarie, kPaul}) {
      const fs::path profile = Profile(user);
      fs::create_directories(profile);
      fs::copy_file(authority, profile / ".Xauthority");
      for (const fs::path& p : {profile, profile / ".Xauthority"}) {
        ASSERT_EQ(::chown(p.c_str(), user.uid, user.uid), 0) << p;
      }
      fs::permissions(profile / ".Xauthority", fs::perms::owner_read | fs::perms::owner_write);
    }
    WriteTable(kMarie.session, {Entry(kMarie, "active")});
    // The helper finds the platform in the machine's environment, as every user's process does.
    auto key = system_.registry->CreateKey(pl::RootKey::kLocalMachine, kMachineEnvironment,
                                           pl::KeyAccess::kSetValue);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->key->SetStringValue("VLS_PLATFORM_ROOT", Root().string()));

    EnterNetwork();
    if (IsSkipped() || HasFatalFailure()) return;
    peers_ = std::make_unique<SessionPeers>(
        dir_.path(), R"({"connect": {"default": {"inventory_requested": false}}})", viewerAddress_);
    ASSERT_TRUE(peers_->Started()) << peers_->Errors();
    ASSERT_NO_FATAL_FAILURE(Install());
  }

  // Where the agent and the peers run: this network by default. Called once the X servers
  // run, as an X server started inside a network namespace of its own cannot see the others'
  // and may take a display number already in use.
  virtual void EnterNetwork() {}

  void TearDown() override {
    if (system_.service_manager) StopService();
    // A helper the service could not end (the test failed half-way) goes with the test.
    for (const StartedProcess& p : Started()) {
      if (Running(p.pid) && ProcStatus(p.pid, "Uid").rfind(std::to_string(kMarie.uid), 0) == 0) {
        ::kill(static_cast<pid_t>(p.pid), SIGKILL);
      }
    }
    AgentProcessTest::TearDown();
    peers_.reset();
    winlogon_.reset();
    x_.reset();
  }

  // Installs the service from the built executable, and waits until it is connected.
  void Install() {
    const fs::path token = dir_.path() / "token.txt";
    std::ofstream(token) << "T-1\n";
    ChildProcessForTests install(
        {vls::testing::AgentPath().string(), "install", "--server-url",
         peers_->Gateway().Info("server_url"), "--server-ca", peers_->Gateway().Info("ca_file"),
         "--enrollment-token-file", token.string()},
        dir_.path() / "install-out.txt", dir_.path() / "install-err.txt");
    ASSERT_EQ(install.Wait(), 0) << ReadText(dir_.path() / "install-err.txt");
    ASSERT_TRUE(Eventually(
        [&] {
          auto health = vls::config::LoadHealth(installed_);
          return health && health->status == "connected";
        },
        kAcrossProcesses))
        << ServiceLog();
  }

  void StopService() {
    auto status = system_.service_manager->Query(kService);
    if (!status || status->state == pl::ServiceState::kStopped) return;
    (void)system_.service_manager->Control(kService, pl::ServiceControl::kStop);
    auto [ctx, cancel] = vls::base::WithTimeout(vls::base::Background(), 30s);
    auto stopped = pl::WaitForServiceState(*system_.service_manager, ctx, kService,
                                           pl::ServiceState::kStopped);
    cancel();
    if (!stopped && status->process_id != 0) ::kill(status->process_id, SIGKILL);
  }

  std::uint32_t ServicePid() const {
    auto status = system_.service_manager->Query(kService);
    return status ? status->process_id : 0;
  }
  std::string ServiceLog() const { return ReadText(installed_.LogDir / "agent.log"); }

  fs::path Profile(const TableUser& user) const { return dir_.path() / "Users" / user.name; }

  // A session of the table with `user` logged on to it.
  std::string Entry(const TableUser& user, const char* state) const {
    boost::json::object e{{"id", user.session},
                          {"user", user.name},
                          {"domain", "PC-ACCUEIL"},
                          {"state", state},
                          {"sid", user.sid},
                          {"uid", user.uid},
                          {"gid", user.uid},
                          {"logon_id", user.logon_id},
                          {"display", x_->Display()},
                          {"profile", Profile(user).string()},
                          {"winlogon_display", winlogon_->Display()},
                          {"winlogon_xauthority", (dir_.path() / "winlogon.xauth").string()}};
    return boost::json::serialize(e);
  }
  // A session at the logon screen: nobody logged on to it.
  static std::string LogonScreen(std::uint32_t session) {
    return R"({"id": )" + std::to_string(session) +
           R"(, "user": "", "domain": "", "state": "connected"})";
  }
  // Replaces the session table at once (written aside and renamed), as the system changes it.
  void WriteTable(std::uint32_t console, const std::vector<std::string>& sessions) const {
    std::string text = R"({"console_session": )" + std::to_string(console) + R"(, "sessions": [)";
    for (std::size_t i = 0; i < sessions.size(); ++i) text += (i ? ", " : "") + sessions[i];
    const fs::path table = pl::SessionTableFile(Root());
    pl::WriteFileForTests(table.string() + ".new", text + "]}");
    fs::rename(table.string() + ".new", table);
  }

  // The processes the platform started with a user's token so far.
  std::vector<StartedProcess> Started() const {
    std::vector<StartedProcess> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(pl::ProcessRecordFolder(Root()), ec)) {
      if (e.path().extension() != ".json") continue;
      boost::system::error_code bad;
      boost::json::value v = boost::json::parse(ReadText(e.path()), bad);
      if (bad || !v.is_object()) continue;
      out.push_back(
          {static_cast<std::uint32_t>(std::stoul(e.path().stem().string())), v.as_object()});
    }
    return out;
  }
  // The session helpers running now (the service also starts a tray for each user).
  std::vector<StartedProcess> Helpers(std::string_view command = "session-helper") const {
    std::vector<StartedProcess> helpers;
    for (StartedProcess& p : Started()) {
      const std::vector<std::string> args = ProcCommandLine(p.pid);
      if (Running(p.pid) && args.size() > 1 && args[1] == command) {
        helpers.push_back(std::move(p));
      }
    }
    return helpers;
  }
  // The secure workers running now.
  std::vector<StartedProcess> Workers() const { return Helpers("secure-helper"); }

  // Offers an unattended session `id` and waits until it is accepted and the viewer, sending
  // `inputs` at its first frame, has heard that the secure desktop and Ctrl+Alt+Del are there.
  std::unique_ptr<Viewer> StartSecureSession(const std::string& id,
                                             const std::vector<std::string>& inputs) {
    EXPECT_TRUE(SetFloorValue(Root(), "AllowUnattended", 1));
    EXPECT_TRUE(peers_->Offer(id, R"("consent_required": false)"));
    boost::json::object accepted = peers_->Response(1);
    EXPECT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << ServiceLog();
    auto viewer = peers_->StartViewer(id, inputs);
    EXPECT_TRUE(viewer->WaitFor("text",
                                [](const boost::json::object& e) {
                                  return IsMessage(e, "desktop", {{"secure", true}, {"sas", true}});
                                }))
        << viewer->Summary() << ServiceLog();
    return viewer;
  }
  // Makes `name` the input desktop, as the system switches.
  void SwitchTo(const std::string& name) const {
    const fs::path file = pl::InputDesktopFile(Root());
    pl::WriteFileForTests(file.string() + ".new", name);
    fs::rename(file.string() + ".new", file);
  }
  // Whether a frame the viewer got shows a `w` x `h` screen (sent at any scale).
  static bool IsFrameOf(const boost::json::object& frame, int w, int h) {
    const std::int64_t fw = IntMember(frame, "width"), fh = IntMember(frame, "height");
    return fw > 0 && fw * h == fh * w;
  }
  // Waits until the worker's banner is on the Winlogon desktop and the viewer has a frame of it.
  void WaitForWinlogonFrames(const Viewer& viewer) const {
    ASSERT_TRUE(Eventually(
        [&] { return pl::HasTopLevelOfClassForTests(*winlogon_, vls::session::kBannerClass); },
        kAcrossProcesses))
        << ServiceLog();
    ASSERT_TRUE(viewer.WaitFor(
        "frame", [](const boost::json::object& e) { return IsFrameOf(e, kWinlogonW, kWinlogonH); }))
        << viewer.Summary() << ServiceLog();
  }
  // The number of frames of a `w` x `h` screen the viewer got.
  static std::size_t FramesOf(const Viewer& viewer, int w, int h) {
    std::size_t n = 0;
    for (const auto& e : viewer.Events("frame")) n += IsFrameOf(e, w, h);
    return n;
  }
  // The one helper running, waited for.
  StartedProcess Helper() const {
    std::vector<StartedProcess> helpers;
    (void)Eventually(
        [&] {
          helpers = Helpers();
          return !helpers.empty();
        },
        kAcrossProcesses);
    EXPECT_EQ(helpers.size(), 1u);
    return helpers.empty() ? StartedProcess{} : helpers.front();
  }

  // The resume grant on file, parsed; empty when there is none.
  boost::json::object Grant() const {
    boost::system::error_code bad;
    boost::json::value v = boost::json::parse(ReadText(installed_.StateDir / kGrantFile), bad);
    return !bad && v.is_object() ? v.as_object() : boost::json::object();
  }

  std::string viewerAddress_;  // where viewers join the relay when not on loopback
  vls::config::Paths installed_;
  fs::path program_;
  pl::System system_;
  std::unique_ptr<pl::XvfbForTests> x_;
  std::unique_ptr<pl::XvfbForTests> winlogon_;
  std::unique_ptr<SessionPeers> peers_;
};

// The service starts the helper as the console user, from the installed program, with the
// helper's command line; the user allows the session in the helper's dialog, ACCEPTED goes out
// before the first frame and the viewer sees the screen and moves the pointer. Another user
// taking the console ends the session and leaves no resume grant: her consent is not his, so
// the technician's resume asks him. With nobody logged on, an offer that asks for consent
// cannot be answered.
TEST_F(ServiceSessionEndToEndTest, TheConsoleUsersHelperRunsTheSessionUntilTheConsoleChanges) {
  ASSERT_TRUE(peers_->Offer("h-1", R"("consent_required": true, "consent_timeout_seconds": 60)"));
  ASSERT_TRUE(Eventually([&] { return ConsentDialogShown(*x_); }, kAcrossProcesses))
      << ServiceLog();

  const StartedProcess helper = Helper();
  ASSERT_NE(helper.pid, 0u);
  EXPECT_EQ(IntMember(helper.record, "uid"), std::int64_t{kMarie.uid});
  EXPECT_EQ(IntMember(helper.record, "gid"), std::int64_t{kMarie.uid});
  EXPECT_EQ(IntMember(helper.record, "session"), std::int64_t{kMarie.session});
  EXPECT_EQ(StrMember(helper.record, "sid"), kMarie.sid);
  EXPECT_EQ(IntMember(helper.record, "logon_id"), static_cast<std::int64_t>(kMarie.logon_id));
  const std::string uid = std::to_string(kMarie.uid);
  EXPECT_EQ(ProcStatus(helper.pid, "Uid"), uid + " " + uid + " " + uid + " " + uid);
  EXPECT_EQ(ProcStatus(helper.pid, "Gid"), uid + " " + uid + " " + uid + " " + uid);
  EXPECT_EQ(ProcStatus(helper.pid, "Groups"), "");
  const std::vector<std::string> args = ProcCommandLine(helper.pid);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], program_.string());
  EXPECT_EQ(args[1], "session-helper");
  EXPECT_EQ(args[2], "--pipe");
  EXPECT_EQ(args[3].rfind(vls::session::kHelperPipePrefix, 0), 0u) << args[3];
  EXPECT_EQ(args[3].size(), vls::session::kHelperPipePrefix.size() + 32) << args[3];
  EXPECT_EQ(args[4], "--parent");
  EXPECT_EQ(args[5], std::to_string(ServicePid()));
  EXPECT_TRUE(peers_->Gateway().Records("session_response").empty()) << "nothing before a decision";

  ClickAt(*x_, kAllowX, kAllowY);
  boost::json::object accepted = peers_->Response(1);
  ASSERT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << ServiceLog();
  EXPECT_TRUE(NoProblems(accepted)) << boost::json::serialize(accepted);
  auto viewer = peers_->StartViewer("h-1", {R"({"t":"pm","x":32768,"y":16384})"});
  ASSERT_TRUE(viewer->WaitFor("frame")) << viewer->Summary() << ServiceLog();
  ASSERT_TRUE(Eventually(
      [&] {
        auto [px, py] = PointerOf(*x_);
        return std::abs(px - 640) <= 1 && std::abs(py - 200) <= 1;
      },
      kAcrossProcesses))
      << PointerOf(*x_).first << "," << PointerOf(*x_).second;

  // Paul takes the console; Marie's session stays, disconnected.
  WriteTable(kPaul.session, {Entry(kMarie, "disconnected"), Entry(kPaul, "active")});
  auto closed = peers_->Gateway().WaitOne("session_close");
  ASSERT_TRUE(closed) << ServiceLog();
  EXPECT_EQ(StrMember(*closed, "session_id"), "h-1");
  EXPECT_EQ(StrMember(*closed, "reason"), "EXPIRED");
  EXPECT_TRUE(NoProblems(*closed)) << boost::json::serialize(*closed);
  EXPECT_TRUE(Grant().empty()) << boost::json::serialize(Grant());
  // The service closes a session once its helper is finished with.
  EXPECT_FALSE(Running(helper.pid));

  // The technician resumes: Paul is asked, and nobody answering, the dialog refuses by itself.
  ASSERT_TRUE(peers_->Offer("h-1b", R"("consent_required": true, "consent_timeout_seconds": 1, )"
                                    R"("reconnect_session_id": "h-1")"));
  boost::json::object resumed = peers_->Response(2);
  EXPECT_EQ(StrMember(resumed, "session_id"), "h-1b");
  EXPECT_EQ(StrMember(resumed, "decision"), "SESSION_DECISION_CONSENT_TIMEOUT") << ServiceLog();
  EXPECT_EQ(ServiceLog().find("reprise sans nouvel accord"), std::string::npos) << ServiceLog();
  EXPECT_TRUE(peers_->RelayEvents("auth", "h-1b").empty());
  ASSERT_TRUE(Eventually([&] { return Helpers().empty(); }, kAcrossProcesses)) << ServiceLog();

  // Nobody logged on at the console: nobody can consent.
  WriteTable(kPaul.session, {Entry(kMarie, "disconnected"), LogonScreen(kPaul.session)});
  ASSERT_TRUE(peers_->Offer("h-2", R"("consent_required": true)"));
  boost::json::object refused = peers_->Response(3);
  EXPECT_EQ(StrMember(refused, "session_id"), "h-2");
  EXPECT_EQ(StrMember(refused, "decision"), "SESSION_DECISION_NO_INTERACTIVE_USER") << ServiceLog();
  EXPECT_EQ(StrMember(refused, "detail_text"), "");
  EXPECT_TRUE(Helpers().empty()) << "no helper for nobody";
  EXPECT_TRUE(peers_->RelayEvents("auth", "h-2").empty());
}

// A helper that no longer answers (stopped with SIGSTOP while it streams): the gateway's close
// gets no reason from it within 5 s ("EXPIRED"), and once its pipe is closed the service waits
// 5 s more and kills it: a stopped process cannot end by itself.
TEST_F(ServiceSessionEndToEndTest, AHelperThatStopsAnsweringIsKilledOnceItsPipeIsClosed) {
  ASSERT_TRUE(SetFloorValue(Root(), "AllowUnattended", 1));
  ASSERT_TRUE(peers_->Offer("h-3", R"("consent_required": false)"));
  boost::json::object accepted = peers_->Response(1);
  ASSERT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << ServiceLog();
  ASSERT_TRUE(
      Eventually([&] { return !peers_->RelayEvents("auth", "h-3").empty(); }, kAcrossProcesses))
      << ServiceLog();
  const StartedProcess helper = Helper();
  ASSERT_NE(helper.pid, 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(helper.pid), SIGSTOP), 0);
  ASSERT_TRUE(Eventually([&] { return ProcStatus(helper.pid, "State").rfind('T', 0) == 0; },
                         kAcrossProcesses));

  ASSERT_TRUE(peers_->Close("h-3"));
  auto closed = peers_->Gateway().WaitOne("session_close");
  ASSERT_TRUE(closed) << ServiceLog();
  EXPECT_EQ(StrMember(*closed, "session_id"), "h-3");
  EXPECT_EQ(StrMember(*closed, "reason"), "EXPIRED");
  // The service closes a session once its helper is finished with: this one could only be
  // killed.
  EXPECT_FALSE(Running(helper.pid));
}

// The direct path of a helper session: the service holds the link and its Bridge serves it to
// the helper, in network namespaces of the test's own (direct_e2e_for_tests.hpp).
class ServiceDirectSessionEndToEndTest : public ServiceSessionEndToEndTest {
 protected:
  void EnterNetwork() override {
    ns_ = std::make_unique<NetnsPair>();  // its skip reason says when this is not root
    if (const std::string why = DirectSkipReason(*ns_); !why.empty()) GTEST_SKIP() << why;
    viewerAddress_ = kViewerSide;
  }
  void TearDown() override {
    ServiceSessionEndToEndTest::TearDown();
    ns_.reset();
  }

  // Paints on the root window of the console's display, under the session's banner.
  Painter Paint() {
    return [this](int x, int y, int w, int h, std::uint32_t rgb) {
      xcb_connection_t* c = x_->Connection();
      const xcb_gcontext_t gc = xcb_generate_id(c);
      xcb_create_gc(c, gc, x_->Screen()->root, XCB_GC_FOREGROUND, &rgb);
      const xcb_rectangle_t r{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
      xcb_poly_fill_rectangle(c, x_->Screen()->root, gc, 1, &r);
      xcb_free_gc(c, gc);
      std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // drawn
    };
  }
  vls::winui::PixelImage Screen() const {
    return {kScreenW, kScreenH, x_->ReadPixels(0, 0, 0, kScreenW, kScreenH)};
  }

  std::unique_ptr<NetnsPair> ns_;
};

// The service makes the link for the helper's session; the helper's Relay reaches it through the
// pipe: frames go direct until UDP held to a trickle makes the helper's Relay demote it, and
// then over the relay for the rest of the session.
TEST_F(ServiceDirectSessionEndToEndTest, TheHelpersFramesGoDirectUntilItsRelayDemotesTheLink) {
  ASSERT_TRUE(SetFloorValue(Root(), "AllowUnattended", 1));
  ASSERT_TRUE(peers_->Offer("h-d", R"("consent_required": false, )" + std::string(kStunMembers)));
  boost::json::object accepted = peers_->Response(1);
  ASSERT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << ServiceLog();
  ASSERT_NE(Helper().pid, 0u);
  auto viewer =
      peers_->StartViewer("h-d", {}, DirectViewerOptions("aiortc"), InViewerNamespace(*ns_));
  ExpectDirectThenRelayForGood(*ns_, *viewer, Paint(), [this] { return Screen(); });

  ASSERT_TRUE(peers_->Close("h-d"));
  auto closed = peers_->Gateway().WaitOne("session_close");
  ASSERT_TRUE(closed) << ServiceLog();
  EXPECT_EQ(StrMember(*closed, "session_id"), "h-d");
  EXPECT_EQ(StrMember(*closed, "reason"), "EXPIRED");
  EXPECT_TRUE(NoProblems(*closed)) << boost::json::serialize(*closed);
}

// The technician's Ctrl+Alt+Del: the service sends it as the console user, the Winlogon
// desktop becomes the input desktop, and the viewer sees it and clicks there through the
// secure worker, which runs as LocalSystem on that desktop (its banner shown there); the
// switch back brings the user's desktop back.
TEST_F(ServiceSessionEndToEndTest, CtrlAltDelTakesTheViewerToTheWinlogonDesktopThroughTheWorker) {
  const xcb_window_t window = ClickableWindow(*winlogon_, 0, 400, 300);
  auto viewer = StartSecureSession("w-1", {R"({"t":"sas"})"});
  ASSERT_TRUE(viewer->WaitFor("text",
                              [](const boost::json::object& e) {
                                return IsMessage(e, "sas", {{"state", "sent"}});
                              }))
      << viewer->Summary() << ServiceLog();

  // Sent once, as the console user in her session.
  std::istringstream lines(ReadText(pl::SecureAttentionRecordFile(Root())));
  std::vector<boost::json::object> sent;
  for (std::string line; std::getline(lines, line);) {
    boost::system::error_code bad;
    boost::json::value v = boost::json::parse(line, bad);
    ASSERT_FALSE(bad) << line;
    sent.push_back(v.as_object());
  }
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(StrMember(sent[0], "sid"), kMarie.sid);
  EXPECT_EQ(IntMember(sent[0], "session"), std::int64_t{kMarie.session});
  EXPECT_NE(ServiceLog().find("Ctrl+Alt+Suppr envoyé à distance"), std::string::npos);

  // The worker: LocalSystem in her session, started on the Winlogon desktop, which its threads
  // start on, at system integrity.
  std::vector<StartedProcess> workers = Workers();
  ASSERT_EQ(workers.size(), 1u);
  const StartedProcess& worker = workers.front();
  EXPECT_EQ(StrMember(worker.record, "sid"), "S-1-5-18");
  EXPECT_EQ(IntMember(worker.record, "session"), std::int64_t{kMarie.session});
  EXPECT_EQ(StrMember(worker.record, "desktop"), "winsta0\\Winlogon");
  EXPECT_NE(ReadText("/proc/" + std::to_string(worker.pid) + "/environ")
                .find(std::string("VLS_DESKTOP=winsta0\\Winlogon") + '\0'),
            std::string::npos);
  EXPECT_EQ(pl::ReadIntegrityLabel(Root(), worker.pid).value(), pl::kIntegritySystem);
  EXPECT_EQ(ProcStatus(worker.pid, "Uid"), "0 0 0 0");

  // The Winlogon desktop, with the worker's banner, reaches the viewer.
  ASSERT_NO_FATAL_FAILURE(WaitForWinlogonFrames(*viewer));

  // A click of the viewer reaches a window there; one made for the user's desktop before the
  // switch (its older generation) is dropped.
  const std::int64_t generation = GenerationOf(*viewer);
  ASSERT_GT(generation, 0) << viewer->Summary();
  std::vector<std::string> clicks = ClickOf(150, 450, kWinlogonW, kWinlogonH, generation - 1);
  for (std::string& click : ClickOf(150, 550, kWinlogonW, kWinlogonH, generation)) {
    clicks.push_back(std::move(click));
  }
  viewer->Send(clicks);
  std::vector<std::pair<int, int>> presses;
  ASSERT_TRUE(Eventually(
      [&] {
        ReadPresses(*winlogon_, window, presses);
        return !presses.empty();
      },
      kAcrossProcesses))
      << viewer->Summary() << ServiceLog();
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_NEAR(presses[0].first, 150, 1);
  EXPECT_NEAR(presses[0].second, 150, 1);

  // Back on her desktop, the viewer gets its frames again.
  const std::size_t before = FramesOf(*viewer, kScreenW, kScreenH);
  SwitchTo("Default");
  ASSERT_TRUE(
      Eventually([&] { return FramesOf(*viewer, kScreenW, kScreenH) > before; }, kAcrossProcesses))
      << viewer->Summary() << ServiceLog();
}

// A key for a program of high integrity on the user's desktop, which the helper (medium) may
// not reach, goes to the worker ("dinput") and from there to the program.
TEST_F(ServiceSessionEndToEndTest, AKeyReachesAHighIntegrityWindowThroughTheWorker) {
  // The program: a window of the test's own process, labelled high, holding the focus.
  xcb_connection_t* c = x_->Connection();
  const xcb_window_t window = xcb_generate_id(c);
  const std::uint32_t values[] = {0xFFFFFF, XCB_EVENT_MASK_KEY_PRESS};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x_->Screen()->root, 100, 100, 200, 200, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, x_->Screen()->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  pl::WriteFileForTests(pl::IntegrityLabelFile(Root(), static_cast<std::uint32_t>(::getpid())),
                        "0x3000");

  auto viewer = StartSecureSession("w-4", {R"({"t":"kd","c":"KeyA"})", R"({"t":"ku","c":"KeyA"})"});
  bool pressed = false;
  ASSERT_TRUE(Eventually(
      [&] {
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
          if ((e->response_type & 0x7F) == XCB_KEY_PRESS) {
            pressed = pressed || reinterpret_cast<xcb_key_press_event_t*>(e)->event == window;
          }
          std::free(e);
        }
        return pressed;
      },
      kAcrossProcesses))
      << viewer->Summary() << ServiceLog();
}

// Nobody logged on at the console: the service itself runs the session on the logon screen
// through the worker ("login" announced); the user logging on ends it ("WINDOWS_LOGON").
TEST_F(ServiceSessionEndToEndTest, ALogonScreenSessionEndsWhenTheUserLogsOn) {
  boost::json::object logon_screen{
      {"id", kMarie.session},
      {"user", ""},
      {"domain", ""},
      {"state", "connected"},
      {"winlogon_display", winlogon_->Display()},
      {"winlogon_xauthority", (dir_.path() / "winlogon.xauth").string()}};
  WriteTable(kMarie.session, {boost::json::serialize(logon_screen)});
  SwitchTo("Winlogon");
  ASSERT_TRUE(SetFloorValue(Root(), "AllowUnattended", 1));
  ASSERT_TRUE(peers_->Offer("w-5", R"("consent_required": false)"));
  boost::json::object accepted = peers_->Response(1);
  ASSERT_EQ(StrMember(accepted, "decision"), "SESSION_DECISION_ACCEPTED") << ServiceLog();
  auto viewer = peers_->StartViewer("w-5", {});
  ASSERT_TRUE(viewer->WaitFor("text",
                              [](const boost::json::object& e) {
                                return IsMessage(e, "desktop", {{"secure", true}, {"login", true}});
                              }))
      << viewer->Summary() << ServiceLog();
  ASSERT_NO_FATAL_FAILURE(WaitForWinlogonFrames(*viewer));
  EXPECT_TRUE(Helpers().empty()) << "the service serves the logon screen itself";

  WriteTable(kMarie.session, {Entry(kMarie, "active")});
  auto closed = peers_->Gateway().WaitOne("session_close");
  ASSERT_TRUE(closed) << ServiceLog();
  EXPECT_EQ(StrMember(*closed, "session_id"), "w-5");
  EXPECT_EQ(StrMember(*closed, "reason"), "WINDOWS_LOGON") << ServiceLog();
  EXPECT_TRUE(Eventually([&] { return Workers().empty(); }, kAcrossProcesses));
}

// The stop button of the banner on the Winlogon desktop, pressed by the person at the console,
// ends the session as the user's own end: "USER_TERMINATED", and no resume grant.
TEST_F(ServiceSessionEndToEndTest, TheSecureBannersStopEndsTheSessionAsTheUsers) {
  SwitchTo("Winlogon");
  auto viewer = StartSecureSession("w-2", {});
  ASSERT_NO_FATAL_FAILURE(WaitForWinlogonFrames(*viewer));

  ClickAt(*winlogon_, kSecureStopX, kSecureStopY);
  auto closed = peers_->Gateway().WaitOne("session_close");
  ASSERT_TRUE(closed) << ServiceLog();
  EXPECT_EQ(StrMember(*closed, "session_id"), "w-2");
  EXPECT_EQ(StrMember(*closed, "reason"), "USER_TERMINATED") << ServiceLog();
  EXPECT_TRUE(Grant().empty()) << boost::json::serialize(Grant());
  EXPECT_TRUE(Eventually([&] { return Workers().empty(); }, kAcrossProcesses));
}

// A service killed outright takes its worker with it: the worker's job dies with its holder.
TEST_F(ServiceSessionEndToEndTest, TheWorkerDiesWithAKilledService) {
  auto viewer = StartSecureSession("w-3", {});
  std::vector<StartedProcess> workers;
  ASSERT_TRUE(Eventually(
      [&] {
        workers = Workers();
        return !workers.empty();
      },
      kAcrossProcesses));
  const std::uint32_t pid = workers.front().pid;
  ASSERT_NE(ServicePid(), 0u);
  ASSERT_EQ(::kill(static_cast<pid_t>(ServicePid()), SIGKILL), 0);
  EXPECT_TRUE(Eventually([&] { return !Running(pid); }, kAcrossProcesses));
}

}  // namespace

#endif  // __linux__
