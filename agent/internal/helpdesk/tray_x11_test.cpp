// The tray process on a real X server of the test's, with a tray host docking its icon, over a
// real pipe whose other end the test plays as the service: the tip and the welcome, the form
// opened by the `help` command's message and by Ctrl+Alt+A through XTest, a typed request
// reaching the service as its "submit" frame, a result shown, and the end of the link.
#ifdef __linux__

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "agent/internal/helpdesk/framing.hpp"
#include "agent/internal/helpdesk/tray.hpp"
#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/fake/fake_known_folders.hpp"
#include "agent/internal/platform/fake/fake_registry.hpp"
#include "agent/internal/platform/fake/fake_this_process.hpp"
#include "agent/internal/platform/input_records_for_tests.hpp"
#include "agent/internal/platform/linux/desktop/notification_area_x11.hpp"
#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"
#include "agent/internal/platform/linux/desktop/tray_host_for_tests.hpp"
#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/sessions_linux.hpp"
#include "agent/internal/platform/linux/ui/pinned_fonts_for_tests.hpp"
#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/context.hpp"
#include "base/utf16.hpp"

namespace vls::helpdesk {
namespace {

using platform::TrayHostForTests;

[[maybe_unused]] testing::Environment* const kPinnedFonts =
    testing::AddGlobalTestEnvironment(new platform::PinnedFontsForTests);

constexpr int kW = 1280, kH = 900;
// Set-1 scan codes.
constexpr std::uint16_t kScanEscape = 1, kScanEnter = 28, kScanCtrl = 29, kScanAlt = 56,
                        kScanA = 30;

// The test's own user as the pipe's owner: LocalSystem as root, else a table user of its uid.
std::string OwnSid(const std::filesystem::path& root) {
  if (::geteuid() == 0) return "S-1-5-18";
  std::filesystem::create_directories(platform::SessionTableFile(root).parent_path());
  std::ofstream(platform::SessionTableFile(root))
      << R"({"sessions": [{"id": 3, "user": "me", "sid": "S-1-5-21-7-7-7-1001", "uid": )"
      << ::geteuid() << "}]}";
  return "S-1-5-21-7-7-7-1001";
}

class TrayX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Started()) << xvfb_.Errors();
    backend_ = platform::NewX11Backend(xvfb_.Display());
    shell_ = platform::NewX11NotificationArea(xvfb_.Display(), backend_.user_interface);
    input_ = platform::NewX11SyntheticInput(xvfb_.Display());
    env_.Set("APPDATA", (dir_.path() / "roaming").string());
    std::filesystem::create_directories(dir_.path() / "root");
    pipes_ = platform::NewLinuxNamedPipes(dir_.path() / "root");
    const std::string name = "\\\\.\\pipe\\velisto-tray-test";
    auto listener =
        pipes_->Create(name, "D:P(A;;GA;;;SY)(A;;GRGW;;;" + OwnSid(dir_.path() / "root") + ")");
    ASSERT_TRUE(listener) << listener.error().message();
    auto client = pipes_->Open(name);
    ASSERT_TRUE(client) << client.error().message();
    auto server = (*listener)->Accept(base::Background());
    ASSERT_TRUE(server) << server.error().message();
    tray_end_ = std::move(*client);
    service_ = std::move(*server);
    reader_ = std::thread([this] {
      const ByteReader read = [this](std::span<char> b) { return service_->Read(b); };
      for (;;) {
        base::Result<Frame> frame = ReadFrame(read);
        if (!frame) return;
        std::lock_guard<std::mutex> lock(mu_);
        received_.push_back(std::move(*frame));
      }
    });
  }

  void TearDown() override {
    if (service_) service_->Close();
    if (runner_.joinable()) runner_.join();
    if (reader_.joinable()) reader_.join();
  }

  void StartTray() {
    runner_ = std::thread([this] {
      result_ = RunTray({.ui = *backend_.user_interface,
                         .gdi = *backend_.gdi,
                         .shell = *shell_,
                         .registry = registry_,
                         .folders = folders_,
                         .env = env_,
                         .process = process_},
                        *tray_end_);
      ended_ = true;
    });
  }

  void Send(const Frame& frame) {
    ASSERT_FALSE(WriteFrame([this](std::string_view b) { return service_->Write(b); }, frame));
  }
  std::vector<Frame> Received() {
    std::lock_guard<std::mutex> lock(mu_);
    return received_;
  }

  // Whether the form holds the X input focus, so that the keys sent next go to it.
  bool FormHasTheFocus(TrayHostForTests& host) {
    xcb_connection_t* c = xvfb_.Connection();
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t{XCB_NONE};
    std::free(reply);
    return focus > XCB_INPUT_FOCUS_POINTER_ROOT &&
           host.Text(focus, "_NET_WM_NAME") == "ORVANE — Demander de l'aide";
  }

  // A window of this class on the display, as the `help` command's process sees it.
  bool Exists(WindowKind kind) {
    return static_cast<std::uintptr_t>(other_.user_interface->FindWindow(ClassName(kind))) != 0;
  }

  void Keys(std::initializer_list<std::uint16_t> held, std::uint16_t key) {
    std::vector<platform::InputRecord> records;
    const auto rec = [](std::uint16_t scan, bool up) {
      return platform::InputRecord{.type = platform::kInputKeyboard,
                                   .scan = scan,
                                   .flags = platform::kKeyScanCode | (up ? platform::kKeyUp : 0u)};
    };
    for (std::uint16_t h : held) records.push_back(rec(h, false));
    records.push_back(rec(key, false));
    records.push_back(rec(key, true));
    for (auto it = std::rbegin(held); it != std::rend(held); ++it)
      records.push_back(rec(*it, true));
    input_->SendInput(records);
  }
  void Type(std::string_view text) {
    input_->SendInput(platform::TypedTextRecords(text));
    // The typed characters reach the form before the next key.
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  }
  void ClickScreen(int x, int y) { input_->SendInput(platform::LeftClickRecords(x, y, kW, kH)); }

  platform::XvfbForTests xvfb_{{.width = kW, .height = kH}};
  platform::TempDirForTests dir_;
  platform::X11Backend backend_;
  platform::X11Backend other_ = platform::NewX11Backend(xvfb_.Display());
  std::shared_ptr<platform::NotificationArea> shell_;
  std::shared_ptr<platform::SyntheticInput> input_;
  platform::FakeEnvironment env_;
  platform::FakeRegistry registry_;
  platform::FakeKnownFolders folders_;
  platform::FakeThisProcess process_{std::filesystem::path("/opt/dev/vls-agent")};
  std::shared_ptr<platform::NamedPipes> pipes_;
  std::unique_ptr<platform::PipeEnd> tray_end_;
  std::unique_ptr<platform::PipeEnd> service_;
  std::thread reader_;
  std::thread runner_;
  std::atomic<bool> ended_{false};
  base::Error result_;
  std::mutex mu_;
  std::vector<Frame> received_;
};

TEST_F(TrayX11Test, TheWholeRunFromTheIconToTheEndOfTheLink) {
  TrayHostForTests host(xvfb_.Display());
  ASSERT_TRUE(host.Started());
  StartTray();
  ASSERT_TRUE(host.WaitDocked(1));
  const xcb_window_t icon = host.Docked()[0];
  EXPECT_EQ(host.Text(icon, "WM_NAME"), "VELISTO\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A");

  // The first "info" naming the device: the offline tip and the welcome balloon.
  Send(
      {.Type = "info",
       .Info = Info{.Device = "PC-COMPTA-03", .Organization = "Cabinet Durand", .Version = "1.4"}});
  EXPECT_TRUE(TrayHostForTests::WaitFor([&] {
    return host.Text(icon, "WM_NAME") ==
           "VELISTO — hors connexion\nBesoin d'aide ? Cliquez ici ou Ctrl + Alt + A";
  }));
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return host.Balloons().size() == 1; }));
  EXPECT_EQ(host.Text(host.Balloons()[0], "WM_NAME"), "VELISTO est actif sur ce PC");

  // The `help` command's message opens the form; Escape closes it; Ctrl+Alt+A opens it again.
  ASSERT_TRUE(OpenFormInSession(*other_.user_interface));
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return Exists(WindowKind::kHelpForm); }));
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return FormHasTheFocus(host); }));
  Keys({}, kScanEscape);
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return !Exists(WindowKind::kHelpForm); }));
  Keys({kScanCtrl, kScanAlt}, kScanA);
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return Exists(WindowKind::kHelpForm); }));
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return FormHasTheFocus(host); }));

  // A request typed in: identity, e-mail in capitals, the second card, a description, Enter.
  // Each place is the centre of a field's frame or of a card, in the form's 96-DPI units.
  const auto origin = host.OriginOf("ORVANE — Demander de l'aide");
  ASSERT_TRUE(origin);
  const auto at = [&](int x, int y) {
    ClickScreen(origin->first + x, origin->second + y);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
  };
  at(152, 237);
  Type("Zoé");
  at(408, 237);
  Type("Martin");
  at(152, 302);
  Type("01 23 45 67 89");
  at(408, 302);
  Type("ZOE@EXEMPLE.FR");
  at(280, 370);
  at(280, 466);
  Type("Outlook ne s'ouvre plus");
  at(408, 302);
  Keys({}, kScanEnter);
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return !Received().empty(); }));
  const Frame submitted = Received()[0];
  ASSERT_EQ(submitted.Type, "submit");
  ASSERT_TRUE(submitted.Submit);
  EXPECT_EQ(submitted.Submit->FirstName, "Zoé");
  EXPECT_EQ(submitted.Submit->LastName, "Martin");
  EXPECT_EQ(submitted.Submit->Phone, "01 23 45 67 89");
  EXPECT_EQ(submitted.Submit->Email, "zoe@exemple.fr");
  EXPECT_EQ(submitted.Submit->Urgency, "HINDERED");
  EXPECT_EQ(submitted.Submit->Description, "Outlook ne s'ouvre plus");
  EXPECT_EQ(submitted.Submit->ID.size(), 36u);

  // A result no window waits for is a balloon.
  Send({.Type = "result",
        .Result = Result{.ID = "ailleurs", .Status = "sent", .Reference = "HD-1042"}});
  EXPECT_TRUE(TrayHostForTests::WaitFor([&] {
    for (xcb_window_t b : host.Balloons()) {
      if (host.Text(b, "WM_NAME") == "Demande transmise à ORVANE" &&
          host.Text(b, "_VELISTO_BALLOON_TEXT") ==
              "Référence HD-1042. Un technicien vous recontacte.") {
        return true;
      }
    }
    return false;
  }));

  // The service goes: every window goes, and RunTray returns without an error.
  service_->Close();
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return ended_.load(); }));
  EXPECT_FALSE(result_) << result_.message();
  EXPECT_FALSE(Exists(WindowKind::kHelpForm));
  EXPECT_FALSE(Exists(WindowKind::kTray));
  EXPECT_FALSE(OpenFormInSession(*other_.user_interface));
}

TEST_F(TrayX11Test, AMalformedFrameEndsTheTray) {
  StartTray();
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return Exists(WindowKind::kTray); }));
  ASSERT_FALSE(service_->Write(std::string("\0\0\0\2{]", 6)));
  ASSERT_TRUE(TrayHostForTests::WaitFor([&] { return ended_.load(); }));
  EXPECT_FALSE(result_);
  EXPECT_FALSE(Exists(WindowKind::kTray));
}

}  // namespace
}  // namespace vls::helpdesk

#endif  // __linux__
