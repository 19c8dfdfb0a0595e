// The Linux desktops: the shared cases, then the session table's displays, the startup desktop,
// the Winlogon desktop's cookie and the X authority files.
#include "agent/internal/platform/linux/desktops_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/linux/ui/x11_authority.hpp"
#include "agent/internal/platform/suites/desktops_suite.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"

namespace vls::platform {
namespace {

namespace fs = std::filesystem;

// Session 1 shows "Default" on :7 and "Winlogon" on :8, whose cookie lies in <root>/cookie;
// session 2's Winlogon cookie cannot be read.
void WriteSessionTable(const fs::path& root) {
  // The tests below compare the cookie file's path, not its content, so one byte is enough as long
  // as the file can be read.
  WriteFileForTests(root / "cookie", "x");
  // The cookie's path is pasted into the JSON without escaping, so `root` must hold no quote or
  // backslash.
  WriteFileForTests(root / "sessions" / "table.json",
                    R"({"console_session": 1, "sessions": [{"id": 1, "display": ":7",)"
                    R"( "winlogon_display": ":8", "winlogon_xauthority": ")" +
                        (root / "cookie").string() +
                        R"("}, {"id": 2, "display": ":9", "winlogon_display": ":10",)"
                        R"( "winlogon_xauthority": "/nonexistent/cookie"}]})");
}

// Records this process as LocalSystem in `session`.
base::Error RecordThisProcess(const fs::path& root, uint32_t session) {
  // S-1-5-18 is the well-known SID of LocalSystem; uid and gid 0 are the matching root identity.
  SessionUser system{.session_id = session, .sid = "S-1-5-18", .uid = 0, .gid = 0};
  // The record is kept under this process's pid below `root`, so the desktops under test must be
  // made with the same `root` to find it.
  return LinuxToken(root, system, session, 1).RecordProcess(static_cast<uint32_t>(::getpid()));
}

// An empty `startup` leaves the variable unset instead of setting it to "", which is the case
// where a thread starts on $DISPLAY.
std::shared_ptr<LinuxDesktops> MakeDesktops(const fs::path& root, std::string_view startup = "") {
  auto env = std::make_shared<FakeEnvironment>();
  if (!startup.empty()) env->Set(kStartupDesktopVariable, startup);
  return NewLinuxDesktops(root, env, NewLinuxTokens(root), NewLinuxInputDesktop(root));
}

// Does two jobs: it returns the reason to skip, and when it returns an empty string the session
// table is written and this process is recorded in session 1. The root check comes first, so an
// unprivileged run writes nothing.
std::string UnavailableInSessionOne(const fs::path& root) {
  if (::geteuid() != 0) return "the process is recorded as LocalSystem (root)";
  WriteSessionTable(root);
  if (base::Error err = RecordThisProcess(root, 1)) return err.message();
  return {};
}

// The simulated switch: the input desktop's file replaced at once, so that its watchers never
// read it half written.
base::Result<std::string> SwitchInput(const fs::path& root, bool back) {
  // `back` true returns the input to "Default"; false sends it to "Winlogon". The name written is
  // also the result.
  const std::string name(back ? kDefaultDesktop : kWinlogonDesktop);
  const fs::path file = InputDesktopFile(root);
  // The temporary file lies beside the target, so the rename stays within one file system, where
  // it replaces the target in a single step.
  WriteFileForTests(file.string() + ".new", name + "\n");
  std::error_code ec;
  fs::rename(file.string() + ".new", file, ec);
  if (ec) return base::Fail(base::Errorf("input desktop file: {}", ec.message()));
  return name;
}

// Both factories and SwitchInput get the same root: that shared folder is how a switch written by
// the test reaches the input desktop that the backend watches.
INSTANTIATE_TEST_SUITE_P(
    Linux, DesktopsSuite,
    ::testing::Values(DesktopsBackend{
        "Linux", UnavailableInSessionOne,
        [](const fs::path& root) -> std::shared_ptr<Desktops> { return MakeDesktops(root); },
        [](const fs::path& root) { return NewLinuxInputDesktop(root); }, SwitchInput,
        // The callbacks run on the backend's watcher threads.
        [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); }}));

class LinuxDesktopsTest : public ::testing::Test {
 protected:
  // The check is also the set-up, so it must run even where the process is known to be root.
  void SetUp() override {
    if (std::string why = UnavailableInSessionOne(dir_.path()); !why.empty()) GTEST_SKIP() << why;
  }

  // Moves the process from the session 1 recorded by SetUp to another one. ASSERT_FALSE returns
  // from this helper alone, so after a failure the test's body still goes on.
  void Record(uint32_t session) { ASSERT_FALSE(RecordThisProcess(dir_.path(), session)); }

  std::shared_ptr<LinuxDesktops> Make(std::string_view startup = "") {
    return MakeDesktops(dir_.path(), startup);
  }

  // GoogleTest builds a new fixture for each test, so the table, the cookie and the process record
  // never carry over from one test to the next.
  TempDirForTests dir_;
};

// Each desktop is its session's display; the thread reaches its desktop's server.
TEST_F(LinuxDesktopsTest, DesktopsAreTheSessionsDisplays) {
  auto desktops = Make();
  // The lower case is deliberate: the lookup ignores case, while DesktopName below gives back the
  // table's spelling.
  auto winlogon = desktops->OpenDesktop("winlogon", 0xCB);
  ASSERT_TRUE(winlogon) << winlogon.error().message();
  EXPECT_EQ(desktops->DesktopName(*winlogon), "Winlogon") << "named in its own spelling";
  // A name that is neither of the session's two desktops is reported as missing, not as refused.
  EXPECT_TRUE(base::Is(desktops->OpenDesktop("Screen-saver", 1).error(), ErrNotExist));

  // On its startup desktop the thread reaches $DISPLAY; attached, its desktop's server.
  EXPECT_EQ(desktops->ThreadDisplay(), DesktopDisplay{});
  EXPECT_EQ(desktops->ThreadDesktopName(), "Default");
  // The desktop belongs to the thread, so the change is made on a short-lived one. After the join,
  // the test's own thread must still be on the startup desktop, which the last check proves. The
  // join also keeps the captured locals alive for long enough.
  std::thread([&] {
    ASSERT_FALSE(desktops->SetThreadDesktop(*winlogon));
    EXPECT_EQ(desktops->ThreadDisplay(), (DesktopDisplay{":8", dir_.path() / "cookie"}));
    EXPECT_EQ(desktops->ThreadDesktopName(), "Winlogon");
  }).join();
  EXPECT_EQ(desktops->ThreadDisplay(), DesktopDisplay{});
}

TEST_F(LinuxDesktopsTest, AWinlogonWhoseCookieCannotBeReadIsRefused) {
  // Session 2 names a cookie file that does not exist. Opening its "Winlogon" must give
  // ErrAccessDenied, not ErrNotExist, since the desktop itself is in the table; "Default" of the
  // same session still opens and leads to :9.
  Record(2);
  auto desktops = Make();
  EXPECT_TRUE(base::Is(desktops->OpenDesktop("Winlogon", 0xCB).error(), ErrAccessDenied));
  auto user = desktops->OpenDesktop("Default", 0xCB);
  ASSERT_TRUE(user);
  ASSERT_FALSE(desktops->SetThreadDesktop(*user));
  EXPECT_EQ(desktops->ThreadDisplay().display, ":9");
}

TEST_F(LinuxDesktopsTest, TheStartupDesktopComesFromTheEnvironment) {
  // The station part before the backslash is dropped, so the startup desktop is session 1's
  // "Winlogon" on :8 and not $DISPLAY.
  auto desktops = Make("WinSta0\\Winlogon");
  EXPECT_EQ(desktops->ThreadDesktopName(), "Winlogon");
  EXPECT_EQ(desktops->ThreadDisplay().display, ":8");
  // An error converts to true, so this expects the close to be refused.
  EXPECT_TRUE(desktops->CloseDesktop(desktops->ThreadDesktop()))
      << "the startup desktop is not the caller's to close";
}

TEST(X11Authority, TheCookieOfTheDisplayOrOfAnyDisplay) {
  TempDirForTests dir;
  // Builds one entry of an X authority file: a two-byte family, then address, display number,
  // protocol name and cookie. A 16-bit length, high byte first, goes before each of these four, so
  // "host" becomes 00 04 and its four letters.
  auto entry = [](std::string number, std::string cookie) {
    std::string e("\x01\x00", 2);  // the family
    auto counted = [&e](const std::string& f) {
      e += static_cast<char>(f.size() >> 8);
      e += static_cast<char>(f.size() & 0xFF);
      e += f;
    };
    counted("host");
    counted(number);
    counted("MIT-MAGIC-COOKIE-1");
    counted(cookie);
    return e;
  };
  // Display 8 comes second, so finding it shows that the reader steps over an entry that does not
  // match.
  WriteFileForTests(dir.path() / "a", std::string(entry("3", "three")) + entry("8", "eight"));
  EXPECT_EQ(ReadX11Cookie(dir.path() / "a", ":8"), "eight");
  // The screen suffix plays no part in the match: ":3.0" finds the entry of display 3.
  EXPECT_EQ(ReadX11Cookie(dir.path() / "a", ":3.0"), "three");
  EXPECT_EQ(ReadX11Cookie(dir.path() / "a", ":5"), std::nullopt);
  // An entry with an empty display number serves any display.
  WriteFileForTests(dir.path() / "b", entry("", "any"));
  EXPECT_EQ(ReadX11Cookie(dir.path() / "b", ":5"), "any");
  EXPECT_EQ(ReadX11Cookie(dir.path() / "missing", ":5"), std::nullopt);
}

}  // namespace
}  // namespace vls::platform
