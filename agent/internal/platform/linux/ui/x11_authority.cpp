#include "agent/internal/platform/linux/ui/x11_authority.hpp"

#include <signal.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>

namespace vls::platform {
namespace {

constexpr std::string_view kCookieName = "MIT-MAGIC-COOKIE-1";

// xcb writes to the server with writev and sendmsg, without MSG_NOSIGNAL: a server gone between
// xcb's poll and its write (a display that ends, a client it drops) raises SIGPIPE, which would
// end the whole process. Ignored from the first connection on, the write fails with EPIPE and
// xcb marks the connection broken, which every facility of this backend handles. A handler the
// program set is kept; the processes it starts get every default back (processes_linux.cpp).
void IgnoreBrokenPipes() {
  static std::once_flag once;
  std::call_once(once, [] {
    struct sigaction current {};
    if (::sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) {
      ::signal(SIGPIPE, SIG_IGN);
    }
  });
}

std::mutex& TableMutex() {
  static std::mutex mu;
  return mu;
}

std::map<std::string, std::filesystem::path>& Table() {
  static std::map<std::string, std::filesystem::path> table;
  return table;
}

// ":7", "unix:7.0", "host:7": the display number "7".
std::string DisplayNumber(const std::string& display) {
  const size_t colon = display.rfind(':');
  if (colon == std::string::npos) return {};
  const std::string rest = display.substr(colon + 1);
  return rest.substr(0, rest.find('.'));
}

// One counted field of an entry: a 16-bit big-endian length, then that many bytes.
bool ReadField(const std::string& data, size_t& at, std::string& out) {
  if (at + 2 > data.size()) return false;
  const size_t length = (static_cast<uint8_t>(data[at]) << 8) | static_cast<uint8_t>(data[at + 1]);
  at += 2;
  if (at + length > data.size()) return false;
  out = data.substr(at, length);
  at += length;
  return true;
}

}  // namespace

void SetX11Authority(const std::string& display, const std::filesystem::path& file) {
  std::lock_guard lock(TableMutex());
  Table()[display] = file;
}

std::optional<std::filesystem::path> X11AuthorityOf(const std::string& display) {
  std::lock_guard lock(TableMutex());
  auto it = Table().find(display);
  if (it == Table().end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> ReadX11Cookie(const std::filesystem::path& file,
                                         const std::string& display) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string number = DisplayNumber(display);
  size_t at = 0;
  // Each entry: the family (2 bytes), then the address, number, name and data fields.
  while (at + 2 <= data.size()) {
    at += 2;
    std::string address, entry_number, name, cookie;
    if (!ReadField(data, at, address) || !ReadField(data, at, entry_number) ||
        !ReadField(data, at, name) || !ReadField(data, at, cookie)) {
      break;
    }
    if (name == kCookieName && (entry_number.empty() || entry_number == number)) return cookie;
  }
  return std::nullopt;
}

xcb_connection_t* XcbConnect(const char* display, int* screen) {
  static std::mutex connecting;
  std::lock_guard lock(connecting);
  return xcb_connect(display, screen);
}

xcb_connection_t* ConnectX11(const std::string& display, int* screen) {
  IgnoreBrokenPipes();
  const char* name = display.empty() ? nullptr : display.c_str();
  std::optional<std::filesystem::path> file = X11AuthorityOf(display);
  if (!file) return XcbConnect(name, screen);
  std::string cookie = ReadX11Cookie(*file, display).value_or(std::string());
  std::string method(kCookieName);
  xcb_auth_info_t auth = {static_cast<int>(method.size()), method.data(),
                          static_cast<int>(cookie.size()), cookie.data()};
  return xcb_connect_to_display_with_auth_info(name, &auth, screen);
}

}  // namespace vls::platform
