/*
 * Asks an HTTP proxy for a tunnel and hands back the connection once the proxy agrees. connectVia
 * dials the address that proxyHostPort derives, sends the request and feeds what it reads to
 * parseProxyReply until a complete head is there. The exchange runs under one context, and each
 * failure after the dial closes the connection before the error is returned.
 */
#include "agent/internal/netpath/connect_via.hpp"

#include <openssl/evp.h>

#include <array>
#include <optional>

#include "agent/internal/netpath/proxy_reply.hpp"
#include "agent/internal/netpath/proxy_rules.hpp"
#include "agent/internal/netpath/tcp.hpp"

namespace vls::netpath {
namespace {

constexpr size_t kReplyBuffer = 4096;
constexpr base::Duration kDefaultDeadline = std::chrono::seconds(30);

// Four characters for each group of three bytes begun, plus one for the NUL that EVP_EncodeBlock
// writes after them: the 12 bytes of "agent:s3cret" take 16 + 1. The call returns the length
// without the NUL, so the resize cuts it off.
std::string Base64(std::string_view data) {
  std::string out(4 * ((data.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(data.data()),
                          static_cast<int>(data.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::string proxyHostPort(const boost::urls::url& proxy) {
  std::string port = proxy.has_port() && !proxy.port().empty()
                         ? std::string(proxy.port())
                         : (Lower(proxy.scheme()) == "https" ? "443" : "80");
  std::string host(proxy.encoded_host_address());
  if (proxy.host_type() == boost::urls::host_type::ipv6) host = proxy.host_address();
  return JoinHostPort(host, port);
}

base::Result<Conn> connectVia(const base::Context& parent, const boost::urls::url& proxy,
                              std::string_view address, const platform::HostNames* host_names,
                              const base::Clock& clock) {
  std::string host, port;
  if (base::Error err = SplitHostPort(proxyHostPort(proxy), &host, &port)) {
    return base::Fail(err);
  }
  // A caller's own deadline stands and gets no second timer; without one the 30 s start here,
  // before the dial, so they cover connecting as well.
  auto [ctx, cancel] = parent.Deadline() ? base::WithCancel(parent)
                                         : base::WithTimeout(parent, kDefaultDeadline, clock);
  // Cancels on each way out, success included, so the returned stream must not depend on ctx; its
  // reads and writes take a context of their own.
  struct Release {
    base::CancelFunc f;
    ~Release() { f(); }
  } release{cancel};

  auto conn = DialTcp(ctx, host_names, host, port);
  if (!conn) return base::Fail(conn.error());

  std::string request =
      "CONNECT " + std::string(address) + " HTTP/1.1\r\nHost: " + std::string(address) + "\r\n";
  if (proxy.has_userinfo()) {
    std::string credentials = proxy.user() + ":" + proxy.password();
    request += "Proxy-Authorization: Basic " + Base64(credentials) + "\r\n";
  }
  request += "\r\n";
  if (base::Error err = conn->Write(ctx, request)) {
    conn->Close();
    return base::Fail(err);
  }

  // The reply's head: status line and headers up to the empty line. Bytes after it belong to
  // the destination.
  std::string buffer;
  std::optional<ProxyReply> reply;
  std::array<char, kReplyBuffer> chunk{};
  while (!reply) {
    // Tested before each read, so the buffer can pass kMaxReplyHead by less than one chunk.
    if (buffer.size() >= kMaxReplyHead) {
      conn->Close();
      return base::Fail(base::New("réponse du proxy trop longue"));
    }
    auto n = conn->Read(ctx, chunk);
    if (!n) {
      conn->Close();
      if (base::Is(n.error(), ErrEOF)) return base::Fail(base::New("unexpected EOF"));
      return base::Fail(n.error());
    }
    buffer.append(chunk.data(), *n);
    // Parses again from the first byte after each read; an empty result without an error means the
    // head is still incomplete.
    auto parsed = parseProxyReply(buffer);
    if (!parsed) {
      conn->Close();
      return base::Fail(parsed.error());
    }
    reply = std::move(*parsed);
  }
  if (reply->code != 200) {
    conn->Close();
    return base::Fail(
        base::Errorf("proxy {} : {}", std::string(proxy.encoded_host_and_port()), reply->text));
  }
  return Conn(NewBufferedStream(conn->stream(), std::move(reply->rest)));
}
}  // namespace vls::netpath
