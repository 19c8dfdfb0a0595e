/*
 * Runs the shared ProxySettingsSuite on the WinHTTP backend and then resolves real URLs through a
 * proxy script. A small HTTP server on a loopback port hands out the script from its own thread,
 * WinHTTP downloads and evaluates it, and the test compares the answers for a proxied and a direct
 * host.
 */
#include <winsock2.h>
// After winsock2.h, which must come before windows.h:
#include <windows.h>
#include <ws2tcpip.h>

#include <string>
#include <thread>

#include "agent/internal/platform/suites/proxy_settings_suite.hpp"
#include "agent/internal/platform/windows/proxy_settings_windows.hpp"

namespace vls::platform {
namespace {

// The suite's factory signature passes a path; this backend has no use for it.
std::shared_ptr<ProxySettings> MakeWindowsProxySettings(const std::filesystem::path&) {
  return NewWindowsProxySettings();
}

INSTANTIATE_TEST_SUITE_P(Windows, ProxySettingsSuite,
                         ::testing::Values(ProxySettingsBackend{"Windows",
                                                                MakeWindowsProxySettings}));

// Owns one socket and cannot be copied, so no two objects close the same handle.
class OwnedSocket {
 public:
  explicit OwnedSocket(SOCKET socket) : socket_(socket) {}
  OwnedSocket(const OwnedSocket&) = delete;
  OwnedSocket& operator=(const OwnedSocket&) = delete;
  ~OwnedSocket() { Close(); }

  SOCKET get() const { return socket_; }
  void Close() {
    // The exchange makes a second Close do nothing: after ScriptServer's destructor has closed the
    // listener, the member's own destructor finds INVALID_SOCKET.
    if (socket_ != INVALID_SOCKET) closesocket(std::exchange(socket_, INVALID_SOCKET));
  }

 private:
  SOCKET socket_;
};

// Serves one proxy auto-configuration script over HTTP on a loopback port, to every request,
// until it goes.
class ScriptServer {
 public:
  explicit ScriptServer(std::string script) : script_(std::move(script)) {
    // The port stays zero, so the system picks a free one; getsockname then tells which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    if (bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_.get(), 4) != 0 ||
        getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      // Leaves port_ at zero and no thread running, which is why the destructor asks joinable()
      // first.
      return;
    }
    port_ = ntohs(address.sin_port);
    // Started last, when the socket listens and port_ is set. Connections that arrive before the
    // first accept wait in the listen queue.
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptServer() {
    listener_.Close();  // ends the accept loop
    if (thread_.joinable()) thread_.join();
  }

  // Zero when the server could not listen.
  int port() const { return port_; }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/proxy.pac"; }

 private:
  struct WinsockSession {
    WinsockSession() {
      WSADATA data;
      WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockSession() { WSACleanup(); }
  };

  void Serve() {
    for (;;) {
      // Clients are served one at a time; each socket closes at the end of its turn of the loop.
      OwnedSocket client(accept(listener_.get(), nullptr, nullptr));
      if (client.get() == INVALID_SOCKET) return;
      std::string request;
      char buffer[1024];
      // The header may arrive in several pieces, so reading goes on to the blank line that ends
      // it. What was asked for is not examined.
      while (request.find("\r\n\r\n") == std::string::npos) {
        int n = recv(client.get(), buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, n);
      }
      std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
          "Content-Length: " +
          std::to_string(script_.size()) + "\r\nConnection: close\r\n\r\n" + script_;
      // send may take only part of the data; the loop continues from the first unsent byte.
      for (size_t sent = 0; sent < reply.size();) {
        int n = send(client.get(), reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
        if (n <= 0) break;
        sent += n;
      }
      // Signals the end of the reply after the data already queued.
      shutdown(client.get(), SD_SEND);
    }
  }

  // Declared before listener_: Winsock must be started before socket() is called, and members are
  // destroyed in reverse order, so WSACleanup comes after the socket is closed.
  WinsockSession winsock_;
  const std::string script_;
  OwnedSocket listener_{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  int port_ = 0;
  std::thread thread_;
};

// Asks twice with the same script, so the differing answers can come only from the URL's host:
// gw.example.test falls through to the PROXY line, direct.example.test takes the DIRECT branch.
TEST(ProxySettingsWindowsTest, ScriptAnswersForEachUrl) {
  ScriptServer server(
      "function FindProxyForURL(url, host) {\n"
      "  if (host == \"direct.example.test\") return \"DIRECT\";\n"
      "  return \"PROXY pac.example.test:3128\";\n"
      "}\n");
  ASSERT_NE(server.port(), 0);
  auto settings = NewWindowsProxySettings();
  AutoProxyOptions options;
  // Only the script's URL is used; without the auto-detect flag the result does not depend on the
  // network the test runs in.
  options.flags = AutoProxyOptions::kConfigUrl;
  options.auto_config_url = server.Url();
  const ProxyTimeouts timeouts{5000, 5000, 5000, 5000};

  auto proxied = settings->ProxyForUrl("VELISTO", "https://gw.example.test/", options, timeouts);
  ASSERT_TRUE(proxied) << proxied.error().message();
  EXPECT_EQ(proxied->access_type, ProxyInfo::kAccessTypeNamedProxy);
  EXPECT_EQ(proxied->proxy.value_or(""), "pac.example.test:3128");

  auto direct = settings->ProxyForUrl("VELISTO", "https://direct.example.test/", options, timeouts);
  ASSERT_TRUE(direct) << direct.error().message();
  EXPECT_EQ(direct->access_type, ProxyInfo::kAccessTypeNoProxy);
  // A direct answer carries no proxy text, which is nullopt and not an empty string.
  EXPECT_FALSE(direct->proxy);
}

}  // namespace
}  // namespace vls::platform
