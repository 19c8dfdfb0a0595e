#include "agent/internal/netpath/connect_via.hpp"

#include <openssl/evp.h>

#include <array>
#include <vector>

#include "agent/internal/netpath/proxy_rules.hpp"
#include "agent/internal/netpath/tcp.hpp"

namespace vls::netpath {
namespace {

constexpr size_t kReplyBuffer = 4096;
constexpr base::Duration kDefaultDeadline = std::chrono::seconds(30);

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

struct StatusLine {
  int code = 0;
  std::string text;  // "407 Proxy Authentication Required"
};

// Parses "HTTP/1.x <3 digits> <reason>".
base::Result<StatusLine> ParseStatusLine(std::string_view line) {
  auto malformed = [&] { return base::Fail(base::Errorf("malformed HTTP response \"{}\"", line)); };
  size_t sp = line.find(' ');
  if (sp == std::string_view::npos) return malformed();
  std::string_view proto = line.substr(0, sp);
  if (proto.size() != 8 || proto.substr(0, 7) != "HTTP/1." || proto[7] < '0' || proto[7] > '9') {
    return base::Fail(base::Errorf("malformed HTTP version \"{}\"", proto));
  }
  std::string_view status = line.substr(sp + 1);
  while (!status.empty() && status.front() == ' ') status.remove_prefix(1);
  std::string_view code = status.substr(0, status.find(' '));
  if (code.size() != 3 || code.find_first_not_of("0123456789") != std::string_view::npos) {
    return base::Fail(base::Errorf("malformed HTTP status code \"{}\"", code));
  }
  StatusLine out;
  out.code = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  out.text = std::string(status);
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
  auto [ctx, cancel] = parent.Deadline() ? base::WithCancel(parent)
                                         : base::WithTimeout(parent, kDefaultDeadline, clock);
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
  size_t head_end = std::string::npos;
  std::array<char, kReplyBuffer> chunk{};
  while (head_end == std::string::npos) {
    if (buffer.size() >= 64 * kReplyBuffer) {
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
    head_end = buffer.find("\r\n\r\n");
    size_t lf = buffer.find("\n\n");
    if (lf != std::string::npos && (head_end == std::string::npos || lf < head_end)) {
      head_end = lf;
      buffer.replace(lf, 2, "\r\n\r\n");
    }
  }
  std::string_view head(buffer.data(), head_end);
  std::string_view first_line = head.substr(0, head.find('\n'));
  if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
  auto status = ParseStatusLine(first_line);
  if (!status) {
    conn->Close();
    return base::Fail(status.error());
  }
  if (status->code != 200) {
    conn->Close();
    return base::Fail(
        base::Errorf("proxy {} : {}", std::string(proxy.encoded_host_and_port()), status->text));
  }
  std::string rest = buffer.substr(head_end + 4);
  return Conn(NewBufferedStream(conn->stream(), std::move(rest)));
}

}  // namespace vls::netpath
