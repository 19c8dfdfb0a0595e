// The secure worker's backend on real X servers: the user's Default desktop and the console
// session's Winlogon desktop, each an Xvfb of the test's own (the Winlogon one admitting only
// the holders of its cookie), the test process being the worker (LocalSystem in session 1).
#ifndef _WIN32
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <turbojpeg.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

#include "agent/internal/platform/fake/fake_environment.hpp"
#include "agent/internal/platform/linux/desktop/integrity_labels_linux.hpp"
#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/platform_root_linux.hpp"
#include "agent/internal/platform/linux/processes_linux.hpp"
#include "agent/internal/platform/linux/tokens_linux.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/suites/child_process_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/secure/secure_backend.hpp"
#include "agent/internal/session/secure/secure_client.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "agent/internal/session/secure/secure_worker_for_tests.hpp"
#include "agent/internal/session/ui/ui_state.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;

const SecureConfig kConfig{
    .session_id = 1, .technician_name = "Zoé Martin", .device_name = "PC-ACCUEIL", .control = true};

constexpr uint32_t kSecureBack = 0x3366CC;
constexpr uint32_t kUserBack = 0xCC6633;

void Sync(xcb_connection_t* c) {
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void PaintRoot(platform::XvfbForTests& x, uint32_t rgb) {
  xcb_connection_t* c = x.Connection();
  const xcb_window_t root = x.Screen()->root;
  xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXEL, &rgb);
  xcb_clear_area(c, 0, root, 0, 0, 0, 0);
  Sync(c);
}

// Whether a top-level window of the banner's class is on the display.
bool HasBanner(platform::XvfbForTests& x) {
  return platform::HasTopLevelOfClassForTests(x, kBannerClass);
}

// The exit code of a shell command; -1 when it did not exit by itself.
int ExitCode(const std::string& command) {
  const int status = std::system(command.c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The colour of a tile's first pixel, as 0xRRGGBB.
uint32_t FirstPixel(const protocol::Tile& tile) {
  tjhandle d = tjInitDecompress();
  std::vector<uint8_t> out(static_cast<size_t>(4 * tile.w * tile.h));
  uint32_t rgb = 0xFFFFFFFF;
  if (tjDecompress2(d, tile.jpeg.data(), static_cast<unsigned long>(tile.jpeg.size()), out.data(),
                    tile.w, 4 * tile.w, tile.h, TJPF_BGRX, 0) == 0) {
    rgb = (uint32_t{out[2]} << 16) | (uint32_t{out[1]} << 8) | out[0];
  }
  tjDestroy(d);
  return rgb;
}

bool Near(uint32_t a, uint32_t b) {
  for (int shift : {0, 8, 16}) {
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > 12) return false;
  }
  return true;
}

SecureRequest Op(std::string_view name, uint64_t epoch = 0) {
  SecureRequest req;
  req.op = std::string(name);
  req.epoch = epoch;
  return req;
}

SecureRequest Input(const protocol::InputMessage& m, uint64_t epoch,
                    std::string_view op = "input") {
  SecureRequest req = Op(op, epoch);
  req.input = m;
  return req;
}

protocol::InputMessage Move(int64_t x, int64_t y) {
  protocol::InputMessage m;
  m.t = "pm";
  m.x = x;
  m.y = y;
  return m;
}

protocol::InputMessage Button(bool down) {
  protocol::InputMessage m;
  m.t = "pb";
  m.b = "left";
  m.d = down;
  return m;
}

protocol::InputMessage Key(std::string_view code, bool down) {
  protocol::InputMessage m;
  m.t = down ? "kd" : "ku";
  m.c = std::string(code);
  return m;
}

constexpr std::string_view kBackendChildFlag = "--vls-secure-backend-child";

// `child --vls-secure-backend-child <pipe> <platform root> <service id>`: the secure-helper
// command's work, as the service's child: 0 when the worker ended without error, else 1 after
// the error's text on standard error.
uint32_t runBackendChild(const std::vector<std::string>& args) {
  const std::filesystem::path root = args[3];
  if (base::Error err = RecordAsWorkerForTests(root)) {
    platform::child_for_tests::Write(2, err.message() + "\n");
    return 3;
  }
  platform::System system = WorkerSystemForTests(root);
  auto end =
      OpenHelperPipe(*system.named_pipes, args[2], static_cast<uint32_t>(std::stoul(args[4])));
  if (!end) {
    platform::child_for_tests::Write(2, end.error().message() + "\n");
    return 3;
  }
  pipeSecureConn conn(std::move(*end));
  base::Error err = RunSecureWorker(conn, system);
  if (!err) return 0;
  platform::child_for_tests::Write(2, err.message() + "\n");
  return 1;
}

class BackendChildEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    const std::vector<std::string> args = platform::child_for_tests::OwnArguments();
    if (args.size() != 5 || args[1] != kBackendChildFlag) return;
    platform::child_for_tests::Exit(runBackendChild(args));
  }
};

[[maybe_unused]] ::testing::Environment* const kBackendChild =
    ::testing::AddGlobalTestEnvironment(new BackendChildEnvironment);

class SecureWorkerX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "the worker is LocalSystem, which is root here";
    ASSERT_TRUE(user_.Started()) << user_.Errors();
    ASSERT_TRUE(secure_.Started()) << secure_.Errors();
    root_ = dir_.path();
    WriteConsoleSessionForTests(root_, user_, secure_);
    SwitchTo("Winlogon");
    // This process is the worker the service started: LocalSystem in the console session.
    ASSERT_FALSE(RecordAsWorkerForTests(root_));
    system_ = WorkerSystemForTests(root_);
  }

  void SwitchTo(std::string_view desktop) {
    platform::WriteFileForTests(platform::InputDesktopFile(root_), std::string(desktop) + "\n");
  }

  // Asks for the status until `active` is as wanted (the switch watcher has seen the change).
  SecureResponse WaitActive(secureEngine& engine, bool active) {
    SecureResponse seen;
    for (int i = 0; i < 1000; ++i) {
      seen = engine.handle(Op("status"));
      if (seen.active == active) break;
      std::this_thread::sleep_for(10ms);
    }
    return seen;
  }

  // The pixels the frame's tiles cover: the whole screen for a complete picture.
  static int64_t Covered(const protocol::TileFrame& frame) {
    int64_t area = 0;
    for (const protocol::Tile& t : frame.tiles) area += int64_t{t.w} * t.h;
    return area;
  }
  static int64_t ScreenPixels(const platform::XvfbForTests& x) {
    return int64_t{x.Screen()->width_in_pixels} * x.Screen()->height_in_pixels;
  }

  platform::TempDirForTests dir_;
  platform::XvfbForTests user_{{.width = 800, .height = 600}};
  platform::XvfbForTests secure_{
      {.width = 1024, .height = 768, .authority = dir_.path() / "winlogon.xauth"}};
  std::filesystem::path root_;
  platform::System system_;
};

TEST_F(SecureWorkerX11, TheEngineCapturesTheSecureDesktopWithItsBanner) {
  PaintRoot(secure_, kSecureBack);
  PaintRoot(user_, kUserBack);
  auto backend = newWindowsSecureBackend(kConfig, system_);
  ASSERT_TRUE(backend) << backend.error().message();
  EXPECT_TRUE(HasBanner(secure_));
  EXPECT_FALSE(HasBanner(user_)) << "the banner is on the secure desktop only";

  secureEngine engine(**backend, true);
  SecureResponse hello = engine.observe();
  EXPECT_TRUE(hello.active);
  EXPECT_FALSE(hello.terminated);
  SecureResponse shot = engine.handle(Op("capture"));
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  auto frame = protocol::ParseFrame(shot.frame);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(frame->width, 1024);
  EXPECT_EQ(frame->height, 768);
  ASSERT_EQ(Covered(*frame), ScreenPixels(secure_));
  // The bottom left corner is the secure desktop's own background.
  const protocol::Tile* corner = nullptr;
  for (const protocol::Tile& t : frame->tiles) {
    if (t.x == 0 && t.y + t.h == 768) corner = &t;
  }
  ASSERT_NE(corner, nullptr);
  EXPECT_TRUE(Near(FirstPixel(*corner), kSecureBack)) << std::hex << FirstPixel(*corner);

  // Nothing changed: the empty tiles frame. The banner's thread may still be painting it when
  // the first picture is taken, so the screen is given a few captures to settle.
  SecureResponse still;
  std::optional<protocol::TileFrame> empty;
  for (int i = 0; i < 100; ++i) {
    still = engine.handle(Op("capture"));
    ASSERT_TRUE(still.error.empty()) << still.error;
    auto parsed = protocol::ParseFrame(still.frame);
    ASSERT_TRUE(parsed) << parsed.error().message();
    empty = std::move(*parsed);
    if (empty->tiles.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(empty->tiles.empty());
  EXPECT_EQ(still.frame.size(), 7u);

  (*backend)->close();
  EXPECT_FALSE(HasBanner(secure_)) << "the banner goes with the backend";
}

TEST_F(SecureWorkerX11, ASwitchAwayAndBackGivesANewEpochAndAFullPicture) {
  auto backend = newWindowsSecureBackend(kConfig, system_);
  ASSERT_TRUE(backend) << backend.error().message();
  secureEngine engine(**backend, true);
  const SecureResponse hello = engine.observe();
  SecureResponse shot = engine.handle(Op("capture"));
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  // A key held on the secure desktop when it goes.
  SecureResponse held = engine.handle(Input(Key("KeyA", true), shot.epoch));
  EXPECT_TRUE(held.error.empty()) << held.error;

  SwitchTo("Default");
  SecureResponse away = WaitActive(engine, false);
  ASSERT_FALSE(away.active);
  EXPECT_GT(away.epoch, hello.epoch);
  // Away from the secure desktop a capture answers no picture.
  SecureResponse refused = engine.handle(Op("capture"));
  EXPECT_FALSE(refused.active);
  EXPECT_TRUE(refused.frame.empty());
  // Input of the old epoch is not taken.
  SecureResponse stale = engine.handle(Input(Button(true), shot.epoch));
  EXPECT_EQ(stale.error, "stale_desktop");

  SwitchTo("Winlogon");
  SecureResponse back = WaitActive(engine, true);
  ASSERT_TRUE(back.active);
  EXPECT_GT(back.epoch, away.epoch);
  // The switch hook may count the switch a moment after the desktop reads as active: a capture
  // taken across that count is answered without a picture, and the next one has it.
  SecureResponse full;
  for (int i = 0; i < 100; ++i) {
    full = engine.handle(Op("capture"));
    if (!full.frame.empty() || !full.error.empty()) break;
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_TRUE(full.error.empty()) << full.error;
  EXPECT_GE(full.epoch, back.epoch);
  auto frame = protocol::ParseFrame(full.frame);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(Covered(*frame), ScreenPixels(secure_));
  (*backend)->close();
}

TEST_F(SecureWorkerX11, AClickReachesAWindowOnTheSecureDesktop) {
  xcb_connection_t* c = secure_.Connection();
  const xcb_window_t window = xcb_generate_id(c);
  const uint32_t values[] = {0x00FF00, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, secure_.Screen()->root, 0, 400, 300, 300, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, secure_.Screen()->root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
  xcb_map_window(c, window);
  Sync(c);

  auto backend = newWindowsSecureBackend(kConfig, system_);
  ASSERT_TRUE(backend) << backend.error().message();
  secureEngine engine(**backend, true);
  (void)engine.observe();
  SecureResponse shot = engine.handle(Op("capture"));
  ASSERT_TRUE(shot.error.empty()) << shot.error;
  // (150, 550) of 1024 x 768, on 0..65535 across the captured screen.
  ASSERT_TRUE(
      engine.handle(Input(Move(150 * 65535 / 1023, 550 * 65535 / 767), shot.epoch)).error.empty());
  ASSERT_TRUE(engine.handle(Input(Button(true), shot.epoch)).error.empty());
  ASSERT_TRUE(engine.handle(Input(Button(false), shot.epoch)).error.empty());

  bool pressed = false;
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!pressed && std::chrono::steady_clock::now() < until) {
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    ::poll(&p, 1, 100);
    while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
      if ((e->response_type & 0x7F) == XCB_BUTTON_PRESS) {
        auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
        pressed = b->event == window && b->detail == 1 && std::abs(b->event_x - 150) <= 1 &&
                  std::abs(b->event_y - 150) <= 1;
      }
      std::free(e);
    }
  }
  EXPECT_TRUE(pressed);
  (*backend)->close();
}

TEST_F(SecureWorkerX11, AUserLevelProcessCannotReachTheSecureDisplay) {
  const std::string display = secure_.Display();
  const std::string authority = secure_.AuthorityFile().string();
  // Root holds the cookie and is admitted.
  EXPECT_EQ(
      std::system(("XAUTHORITY=" + authority + " xdpyinfo -display " + display + " >/dev/null 2>&1")
                      .c_str()),
      0);
  // The session's user can read neither the cookie nor, without it, reach the server. Each
  // refusal is the command's own exit code 1, never the shell's 127 for a missing program nor
  // setpriv's own 127 for a switch it could not make, which would pass for a refusal.
  if (ExitCode("command -v setpriv >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "setpriv (util-linux) is missing: nothing can run as the session's user";
  }
  const std::string as_user = "setpriv --reuid=61001 --regid=61001 --clear-groups ";
  ASSERT_EQ(ExitCode(as_user + "true"), 0) << "setpriv cannot switch to the session's user";
  EXPECT_EQ(ExitCode(as_user + "cat " + authority + " >/dev/null 2>&1"), 1);
  EXPECT_EQ(ExitCode(as_user + "env XAUTHORITY=" + authority + " xdpyinfo -display " + display +
                     " >/dev/null 2>&1"),
            1);
  EXPECT_EQ(ExitCode(as_user + "env XAUTHORITY=/nonexistent xdpyinfo -display " + display +
                     " >/dev/null 2>&1"),
            1);
}

TEST_F(SecureWorkerX11, OnlyTheWorkerReachesAWindowOfHigherIntegrity) {
  // A program of high integrity on the user's desktop, holding the focus.
  const std::filesystem::path events = root_ / "xev.txt";
  platform::StartRequest request;
  request.application = "/usr/bin/stdbuf";
  request.command_line = "stdbuf -oL xev -display " + user_.Display() + " -geometry 300x300+0+0";
  request.output = [&events](std::string_view chunk) {
    std::ofstream(events, std::ios::app) << chunk;
  };
  auto processes = platform::NewLinuxProcesses();
  auto xev = processes->Start(request);
  ASSERT_TRUE(xev) << xev.error().message();
  xcb_connection_t* c = user_.Connection();
  // The only program with a window on the user's display: the first viewable one is xev's.
  xcb_window_t window = 0;
  for (int i = 0; i < 1000 && window == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(c, xcb_query_tree(c, user_.Screen()->root), nullptr);
    if (!tree) continue;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int k = 0; k < xcb_query_tree_children_length(tree) && window == 0; ++k) {
      xcb_get_window_attributes_reply_t* a =
          xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[k]), nullptr);
      if (a && a->map_state == XCB_MAP_STATE_VIEWABLE && !a->override_redirect) {
        window = children[k];
      }
      std::free(a);
    }
    std::free(tree);
  }
  ASSERT_NE(window, 0u);
  // The focus goes to a viewable window only.
  for (int i = 0; i < 1000; ++i) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    const bool viewable = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    if (viewable) break;
    std::this_thread::sleep_for(10ms);
  }
  xcb_set_input_focus(c, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
  Sync(c);
  platform::WriteFileForTests(platform::IntegrityLabelFile(root_, (*xev)->Id()), "0x3000");
  auto key_presses = [&events] {
    std::ifstream in(events);
    std::string line;
    int n = 0;
    while (std::getline(in, line)) n += line.rfind("KeyPress event", 0) == 0 ? 1 : 0;
    return n;
  };

  auto backend = newWindowsSecureBackend(kConfig, system_);
  ASSERT_TRUE(backend) << backend.error().message();
  auto* worker = static_cast<windowsSecureBackend*>(backend->get());
  SwitchTo("Default");

  // A process of medium integrity on the user's desktop, as the session helper is: its key
  // is held back.
  const uint32_t own = static_cast<uint32_t>(::getpid());
  platform::WriteFileForTests(platform::IntegrityLabelFile(root_, own), "0x2000");
  std::thread helper([this] {
    auto desk = system_.desktops->OpenDesktop("Default", kSecureDesktopAccess);
    ASSERT_TRUE(desk);
    ASSERT_FALSE(system_.desktops->SetThreadDesktop(*desk));
    const platform::InputRecord a{
        .type = platform::kInputKeyboard, .scan = 0x1E, .flags = platform::kKeyScanCode};
    platform::InputRecord up = a;
    up.flags |= platform::kKeyUp;
    const platform::InputRecord records[] = {a, up};
    system_.synthetic_input->SendInput(records);
    (void)system_.desktops->CloseDesktop(*desk);
  });
  helper.join();

  // The worker, LocalSystem, reaches it from its Default-desktop thread.
  platform::WriteFileForTests(platform::IntegrityLabelFile(root_, own), "0x4000");
  EXPECT_TRUE(worker->applyDefault(Key("KeyB", true), {0, 0, 800, 600}));
  EXPECT_TRUE(worker->applyDefault(Key("KeyB", false), {0, 0, 800, 600}));
  auto text_of = [&events] {
    std::ifstream in(events);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  // Until xev has printed the press and the release of b, each with its keysym line.
  auto b_lines = [&] {
    const std::string t = text_of();
    size_t n = 0;
    for (size_t at = t.find("(keysym 0x62, b)"); at != std::string::npos;
         at = t.find("(keysym 0x62, b)", at + 1)) {
      ++n;
    }
    return n;
  };
  for (int i = 0; i < 1000 && b_lines() < 2; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(key_presses(), 1) << "the helper's key never arrived, the worker's did";
  const std::string text = text_of();
  EXPECT_THAT(text, ::testing::HasSubstr("(keysym 0x62, b)"));
  EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("(keysym 0x61, a)")));

  (*backend)->close();
  EXPECT_FALSE((*xev)->Terminate(1));
  (void)(*xev)->Wait(base::Background());
}

TEST_F(SecureWorkerX11, TheWorkerProcessServesTheClient) {
  PaintRoot(secure_, kSecureBack);
  auto pipes = platform::NewLinuxNamedPipes(root_);
  auto pipe = NewHelperPipe(*pipes, "S-1-5-18");
  ASSERT_TRUE(pipe) << pipe.error().message();
  platform::StartRequest request;
  request.application = platform::OwnExecutableForTests();
  request.command_line = "child " + std::string(kBackendChildFlag) + " " + (*pipe)->Name + " " +
                         platform::EscapeArg(root_.string()) + " " + std::to_string(::getpid());
  std::string output;
  std::mutex mu;
  request.output = [&](std::string_view chunk) {
    std::lock_guard lock(mu);
    output.append(chunk);
  };
  auto processes = platform::NewLinuxProcesses();
  auto child = processes->Start(request);
  ASSERT_TRUE(child) << child.error().message();
  auto accepted = (*pipe)->Accept(base::Background(), (*child)->Id());
  ASSERT_TRUE(accepted) << accepted.error().message();
  (*pipe)->Close();
  auto client =
      NewSecureWorkerClient(std::make_unique<pipeSecureConn>(std::move(*accepted)), kConfig);
  ASSERT_TRUE(client) << client.error().message() << "\n" << output;
  EXPECT_TRUE(HasBanner(secure_));

  auto shot = (*client)->Call(base::Background(), Op("capture"));
  ASSERT_TRUE(shot) << shot.error().message();
  EXPECT_TRUE(shot->active);
  ASSERT_TRUE(shot->error.empty()) << shot->error;
  auto frame = protocol::ParseFrame(shot->frame);
  ASSERT_TRUE(frame) << frame.error().message();
  EXPECT_EQ(Covered(*frame), ScreenPixels(secure_));
  auto status = (*client)->Call(base::Background(), Op("status"));
  ASSERT_TRUE(status) << status.error().message();
  EXPECT_EQ(status->epoch, shot->epoch);

  EXPECT_FALSE((*client)->Close());
  auto code = (*child)->Wait(base::Background());
  ASSERT_TRUE(code) << code.error().message();
  EXPECT_EQ(*code, 1u) << output;  // its read failed at the pipe's end
  (void)(*child)->WaitOutput(base::Background());
  for (int i = 0; i < 200 && HasBanner(secure_); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(HasBanner(secure_)) << "the worker's banner went with it";
}

}  // namespace
}  // namespace vls::session
#endif
