// The Linux desktops: the session table's displays, names, attachments per thread, the startup
// desktop, the input desktop and its switches, and the X authority files.
#include "agent/internal/platform/linux/desktops_linux.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/linux/ui/x11_authority.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/context.hpp"
#include "base/sync.hpp"

namespace vls::platform {
namespace {

using namespace std::chrono_literals;

class LinuxDesktopsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the process is recorded as LocalSystem (root)";
    WriteFileForTests(dir_.path() / "cookie", "x");
    WriteFileForTests(dir_.path() / "sessions" / "table.json",
                      R"({"console_session": 1, "sessions": [{"id": 1, "display": ":7",)"
                      R"( "winlogon_display": ":8", "winlogon_xauthority": ")" +
                          (dir_.path() / "cookie").string() +
                          R"("}, {"id": 2, "display": ":9", "winlogon_display": ":10",)"
                          R"( "winlogon_xauthority": "/nonexistent/cookie"}]})");
    Record(1);
  }

  void Record(uint32_t session) {
    SessionUser system{.session_id = session, .sid = "S-1-5-18", .uid = 0, .gid = 0};
    ASSERT_FALSE(LinuxToken(dir_.path(), system, session, 1)
                     .RecordProcess(static_cast<uint32_t>(::getpid())));
  }

  std::shared_ptr<LinuxDesktops> Make(std::string_view startup = "") {
    auto env = std::make_shared<FakeEnvironment>();
    if (!startup.empty()) env->Set(kStartupDesktopVariable, startup);
    return NewLinuxDesktops(dir_.path(), env, NewLinuxTokens(dir_.path()),
                            NewLinuxInputDesktop(dir_.path()));
  }

  TempDirForTests dir_;
};

TEST_F(LinuxDesktopsTest, DesktopsAreTheSessionsDisplays) {
  auto desktops = Make();
  EXPECT_EQ(desktops->ProcessStationName(), "WinSta0");
  auto winlogon = desktops->OpenDesktop("winlogon", 0xCB);
  ASSERT_TRUE(winlogon) << winlogon.error().message();
  EXPECT_EQ(desktops->DesktopName(*winlogon), "Winlogon") << "named in its own spelling";
  auto user = desktops->OpenDesktop("Default", 0xCB);
  ASSERT_TRUE(user);
  EXPECT_EQ(desktops->DesktopName(*user), "Default");
  EXPECT_TRUE(base::Is(desktops->OpenDesktop("Screen-saver", 1).error(), ErrNotExist));

  // The thread on its startup desktop reaches $DISPLAY; attached, its desktop's server.
  EXPECT_EQ(desktops->ThreadDisplay(), DesktopDisplay{});
  EXPECT_EQ(desktops->ThreadDesktopName(), "Default");
  ASSERT_FALSE(desktops->SetThreadDesktop(*winlogon));
  EXPECT_EQ(desktops->ThreadDesktop(), *winlogon);
  EXPECT_EQ(desktops->ThreadDisplay(), (DesktopDisplay{":8", dir_.path() / "cookie"}));
  std::thread other([&] { EXPECT_NE(desktops->ThreadDesktop(), *winlogon) << "per thread"; });
  other.join();
  EXPECT_FALSE(desktops->CloseDesktop(*user));
  EXPECT_TRUE(desktops->CloseDesktop(*user)) << "closed once";
  EXPECT_TRUE(desktops->SetThreadDesktop(*user));
}

TEST_F(LinuxDesktopsTest, AWinlogonWhoseCookieCannotBeReadIsRefused) {
  Record(2);
  auto desktops = Make();
  EXPECT_TRUE(base::Is(desktops->OpenDesktop("Winlogon", 0xCB).error(), ErrAccessDenied));
  auto user = desktops->OpenDesktop("Default", 0xCB);
  ASSERT_TRUE(user);
  ASSERT_FALSE(desktops->SetThreadDesktop(*user));
  EXPECT_EQ(desktops->ThreadDisplay().display, ":9");
}

TEST_F(LinuxDesktopsTest, TheStartupDesktopComesFromTheEnvironment) {
  auto desktops = Make("WinSta0\\Winlogon");
  EXPECT_EQ(desktops->ThreadDesktopName(), "Winlogon");
  EXPECT_EQ(desktops->ThreadDisplay().display, ":8");
  EXPECT_TRUE(desktops->CloseDesktop(desktops->ThreadDesktop()))
      << "the startup desktop is not the caller's to close";
}

TEST_F(LinuxDesktopsTest, TheInputDesktopAndItsSwitches) {
  auto desktops = Make();
  auto input = desktops->OpenInputDesktop(kDesktopReadObjects);
  ASSERT_TRUE(input);
  EXPECT_EQ(desktops->DesktopName(*input), "Default");

  auto switched = std::make_shared<base::Queue<int>>(8);
  auto hook = desktops->WatchDesktopSwitches([switched] { (void)switched->TrySend(1); });
  ASSERT_TRUE(hook) << hook.error().message();
  WriteFileForTests(InputDesktopFile(dir_.path()), "Winlogon\n");
  auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
  EXPECT_TRUE(switched->Receive(ctx));
  cancel();
  auto secure = desktops->OpenInputDesktop(kDesktopReadObjects);
  ASSERT_TRUE(secure);
  EXPECT_EQ(desktops->DesktopName(*secure), "Winlogon");
  EXPECT_TRUE(desktops->UnhookWinEvent(*hook));
  EXPECT_FALSE(desktops->UnhookWinEvent(*hook));
  WriteFileForTests(InputDesktopFile(dir_.path()), "Default\n");
  std::this_thread::sleep_for(600ms);
  EXPECT_FALSE(switched->TryReceive()) << "no call once unhooked";
}

TEST(X11Authority, TheCookieOfTheDisplayOrOfAnyDisplay) {
  TempDirForTests dir;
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
  WriteFileForTests(dir.path() / "a", std::string(entry("3", "three")) + entry("8", "eight"));
  EXPECT_EQ(ReadX11Cookie(dir.path() / "a", ":8"), "eight");
  EXPECT_EQ(ReadX11Cookie(dir.path() / "a", ":3.0"), "three");
  EXPECT_EQ(ReadX11Cookie(dir.path() / "a", ":5"), std::nullopt);
  WriteFileForTests(dir.path() / "b", entry("", "any"));
  EXPECT_EQ(ReadX11Cookie(dir.path() / "b", ":5"), "any");
  EXPECT_EQ(ReadX11Cookie(dir.path() / "missing", ":5"), std::nullopt);
}

}  // namespace
}  // namespace vls::platform
