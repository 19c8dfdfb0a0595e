// An X server of a test's own (Xvfb), and the pixels of its windows read back. Header-only, for
// the tests of the user interface on Linux; the tests link xcb and vls_platform_linux_ui.
//
//   XvfbForTests x({.width = 640, .height = 480, .dpi = 144});
//   ASSERT_TRUE(x.Started()) << x.Errors();
//   ... open windows on x.Display() ...
//   std::vector<uint32_t> pixels = x.ReadPixels(window, 0, 0, 10, 10);  // 0x00RRGGBB each
//
// The server takes the first free display number and tells it through -displayfd, so tests run
// side by side; -noreset keeps it up when its last client leaves, -nolisten tcp keeps it off
// the network. It is stopped (SIGTERM, then SIGKILL) and reaped when the object goes, and ends with
// the thread that made it when the object never goes (tied_child_for_tests.hpp). Without an
// authority file it admits every local client.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/platform/linux/tied_child_for_tests.hpp"
#include "agent/internal/platform/linux/ui/x11_authority.hpp"

extern char** environ;

namespace vls::platform {

// A monitor set on the screen with xrandr --setmonitor once the server runs (RandR 1.5).
struct XvfbMonitor {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool primary = false;
};

// The screen asked of the server. With `monitors`, the first one takes over the server's own
// output (so that it is not listed as a monitor of its own) and the others have none.
struct XvfbOptions {
  int width = 1280;
  int height = 800;
  int dpi = 96;
  std::vector<XvfbMonitor> monitors;
  // When set, the server admits only the clients that present its cookie (MIT-MAGIC-COOKIE-1),
  // as under a display manager: the cookie is written to this file in the Xauthority format,
  // for any client given it (XAUTHORITY, or a user's ~/.Xauthority); this object's own
  // connection presents it. The file is made readable by its owner only.
  std::filesystem::path authority;
  // False: the server runs without MIT-SHM, as a remote display would.
  bool shm = true;
};

class XvfbForTests {
 public:
  explicit XvfbForTests(XvfbOptions options = {}) : options_(options) { Start(); }
  ~XvfbForTests() {
    if (connection_) xcb_disconnect(connection_);
    Stop();
    std::error_code ec;
    if (!errors_.empty()) std::filesystem::remove(errors_, ec);
  }
  XvfbForTests(const XvfbForTests&) = delete;
  XvfbForTests& operator=(const XvfbForTests&) = delete;

  // Whether the server runs and this object is connected to it.
  bool Started() const { return connection_ != nullptr; }
  // ":N", for DISPLAY or xcb_connect.
  const std::string& Display() const { return display_; }
  // The authority file of the options (empty when the server admits every local client).
  const std::filesystem::path& AuthorityFile() const { return options_.authority; }
  // What the server wrote on its standard error (its start-up failures).
  std::string Errors() const {
    std::ifstream in(errors_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // The test's own connection to the server (its first screen is the one asked).
  xcb_connection_t* Connection() const { return connection_; }
  xcb_screen_t* Screen() const {
    return connection_ ? xcb_setup_roots_iterator(xcb_get_setup(connection_)).data : nullptr;
  }

  // The pixels of a rectangle of `window` (the root window when 0), row by row, each as
  // 0x00RRGGBB; empty when the server refused (a rectangle outside the window, an unmapped
  // window).
  std::vector<uint32_t> ReadPixels(xcb_window_t window, int x, int y, int width, int height) const {
    if (!connection_ || width <= 0 || height <= 0) return {};
    if (window == 0) window = Screen()->root;
    xcb_get_image_cookie_t cookie = xcb_get_image(
        connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<int16_t>(x),
        static_cast<int16_t>(y), static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u);
    xcb_get_image_reply_t* reply = xcb_get_image_reply(connection_, cookie, nullptr);
    if (!reply) return {};
    std::vector<uint32_t> pixels;
    const size_t expected = static_cast<size_t>(width) * static_cast<size_t>(height);
    // Depth 24 in 32-bit units, the server's byte order (the test's own: it runs on this host).
    if (reply->depth == 24 &&
        static_cast<size_t>(xcb_get_image_data_length(reply)) >= expected * 4) {
      pixels.resize(expected);
      std::memcpy(pixels.data(), xcb_get_image_data(reply), expected * 4);
      for (uint32_t& p : pixels) p &= 0x00FFFFFFu;
    }
    std::free(reply);
    return pixels;
  }

  // Whether the server shows `window` (mapped, and every ancestor too), as this connection asks.
  bool Viewable(xcb_window_t window) const {
    if (!connection_) return false;
    xcb_get_window_attributes_reply_t* a = xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, window), nullptr);
    const bool viewable = a != nullptr && a->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(a);
    return viewable;
  }

 private:
  // The cookie's Xauthority entry for any host of display `number` (an empty number while it is
  // not known yet: the server reads the cookies alone).
  bool WriteAuthority(const std::string& number) const {
    auto counted = [](std::string& out, std::string_view bytes) {
      out.push_back(static_cast<char>(bytes.size() >> 8));
      out.push_back(static_cast<char>(bytes.size() & 0xFF));
      out.append(bytes);
    };
    std::string entry = "\xFF\xFF";  // FamilyWild
    counted(entry, "");
    counted(entry, number);
    counted(entry, kCookieName);
    counted(entry, cookie_);
    // Readable by its owner only, as a display manager's authority file.
    const int fd =
        ::open(options_.authority.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool written =
        ::write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size());
    ::close(fd);
    return written;
  }

  bool MakeCookie() {
    std::ifstream random("/dev/urandom", std::ios::binary);
    cookie_.resize(16);
    return random.read(cookie_.data(), static_cast<std::streamsize>(cookie_.size())) &&
           WriteAuthority("");
  }

  xcb_connection_t* Connect() {
    if (options_.authority.empty()) return XcbConnect(display_.c_str(), nullptr);
    xcb_auth_info_t auth{static_cast<int>(std::strlen(kCookieName)), const_cast<char*>(kCookieName),
                         static_cast<int>(cookie_.size()), cookie_.data()};
    return xcb_connect_to_display_with_auth_info(display_.c_str(), &auth, nullptr);
  }

  void Start() {
    errors_ = std::filesystem::temp_directory_path() /
              ("vls-xvfb-" + std::to_string(::getpid()) + "-" +
               std::to_string(reinterpret_cast<uintptr_t>(this)) + ".txt");
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    // The server writes its display number on descriptor 3 of its own.
    const std::string screen =
        std::to_string(options_.width) + "x" + std::to_string(options_.height) + "x24";
    const std::string dpi = std::to_string(options_.dpi);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", "3",       "-noreset",
                                     "-nolisten",     "tcp",        "-screen", "0",
                                     screen,          "-dpi",       dpi};
    if (!options_.shm) args.insert(args.end(), {"-extension", "MIT-SHM"});
    if (!options_.authority.empty()) {
      if (!MakeCookie()) return;
      args.insert(args.end(), {"-auth", options_.authority.string()});
    }
    args = TiedToCallerForTests(std::move(args));
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    if (::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    // The number, then a line break, once the server accepts clients: 30 s at most, a safety
    // net against a broken server.
    std::string number;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (pid_ > 0 && number.find('\n') == std::string::npos &&
           std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char chunk[32];
      const ssize_t n = ::read(fds[0], chunk, sizeof chunk);
      if (n <= 0) break;
      number.append(chunk, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    if (number.find('\n') == std::string::npos) return;
    // Appended rather than concatenated: GCC 12 at -O3 warns about the concatenation (-Wrestrict).
    display_ = ":";
    display_.append(number, 0, number.find('\n'));
    if (!options_.authority.empty() && !WriteAuthority(display_.substr(1))) return;
    if (!SetMonitors()) return;
    xcb_connection_t* connection = Connect();
    if (xcb_connection_has_error(connection)) {
      xcb_disconnect(connection);
      return;
    }
    connection_ = connection;
  }

  // xrandr --setmonitor for each monitor of the options; false when one failed.
  bool SetMonitors() {
    for (size_t i = 0; i < options_.monitors.size(); ++i) {
      const XvfbMonitor& m = options_.monitors[i];
      // Sizes in millimetres at the server's DPI, as xrandr wants them.
      const int wmm = m.width * 254 / (options_.dpi * 10);
      const int hmm = m.height * 254 / (options_.dpi * 10);
      std::vector<std::string> args = {"/usr/bin/xrandr",
                                       "-display",
                                       display_,
                                       "--setmonitor",
                                       (m.primary ? "*M" : "M") + std::to_string(i),
                                       std::to_string(m.width) + "/" + std::to_string(wmm) + "x" +
                                           std::to_string(m.height) + "/" + std::to_string(hmm) +
                                           "+" + std::to_string(m.x) + "+" + std::to_string(m.y),
                                       i == 0 ? "screen" : "none"};
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      posix_spawn_file_actions_t actions;
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_addopen(&actions, 2, errors_.c_str(), O_WRONLY | O_APPEND, 0);
      pid_t pid = -1;
      std::vector<std::string> env;
      for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
      if (!options_.authority.empty()) env.push_back("XAUTHORITY=" + options_.authority.string());
      std::vector<char*> envp;
      for (std::string& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      const int spawned = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
      posix_spawn_file_actions_destroy(&actions);
      int status = 0;
      if (spawned != 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
          WEXITSTATUS(status) != 0) {
        return false;
      }
    }
    return true;
  }

  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 250; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(20000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }

  static constexpr const char* kCookieName = "MIT-MAGIC-COOKIE-1";

  XvfbOptions options_;
  std::string cookie_;
  pid_t pid_ = -1;
  std::filesystem::path errors_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
};

// Whether a top-level window whose WM_CLASS holds `class_name` is on the server's screen.
inline bool HasTopLevelOfClassForTests(const XvfbForTests& x, std::string_view class_name) {
  xcb_connection_t* c = x.Connection();
  xcb_query_tree_reply_t* tree =
      xcb_query_tree_reply(c, xcb_query_tree(c, x.Screen()->root), nullptr);
  if (!tree) return false;
  bool found = false;
  const xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        c, xcb_get_property(c, 0, children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
        nullptr);
    if (p) {
      const std::string value(static_cast<const char*>(xcb_get_property_value(p)),
                              static_cast<size_t>(xcb_get_property_value_length(p)));
      found = value.find(class_name) != std::string::npos;
    }
    std::free(p);
  }
  std::free(tree);
  return found;
}

}  // namespace vls::platform
