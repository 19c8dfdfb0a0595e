/*
 * Finds the end of a reply's head in the bytes gathered so far, then parses its first line only;
 * the headers are not looked at. No state is kept between calls, so the bytes must be passed from
 * the start of the reply each time. An empty optional asks for more bytes, while an error is
 * final.
 */
#include "agent/internal/netpath/proxy_reply.hpp"

namespace vls::netpath {
namespace {

struct StatusLine {
  int code = 0;
  std::string text;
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
  // Without a reason phrase the whole remainder is the code, so "HTTP/1.1 200" is accepted with
  // the text "200".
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

base::Result<std::optional<ProxyReply>> parseProxyReply(std::string_view received) {
  size_t head_end = received.find("\r\n\r\n");
  size_t rest_at = head_end + 4;
  size_t lf = received.find("\n\n");
  // The earlier ending wins: after a head in bare LF, a "\r\n\r\n" belongs to the destination's
  // bytes. When neither is found, the wrapped `rest_at` is never used.
  if (lf != std::string_view::npos && (head_end == std::string_view::npos || lf < head_end)) {
    head_end = lf;
    rest_at = lf + 2;
  }
  if (head_end == std::string_view::npos) return std::optional<ProxyReply>();

  std::string_view head = received.substr(0, head_end);
  std::string_view first_line = head.substr(0, head.find('\n'));
  if (!first_line.empty() && first_line.back() == '\r') first_line.remove_suffix(1);
  auto status = ParseStatusLine(first_line);
  if (!status) return base::Fail(status.error());
  return std::optional<ProxyReply>(
      ProxyReply{status->code, std::move(status->text), std::string(received.substr(rest_at))});
}

}  // namespace vls::netpath
