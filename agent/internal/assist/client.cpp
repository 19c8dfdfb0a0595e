/*
 * Turns a typed code into a ticket with one bounded HTTPS POST, then holds a WebSocket opened with
 * that ticket until one event ends the run. Join and Run share the transport that http() builds on
 * first use. Run loops over two sources, messages and connection errors, hands the first offer to
 * serve and leaves the loop when it returns. Progress goes out through state(), while errors come
 * back as sentences ready to display.
 */
#include "agent/internal/assist/client.hpp"

#include <openssl/ssl.h>

#include <boost/url/parse.hpp>

#include "agent/internal/assist/control.hpp"
#include "agent/internal/assist/offer.hpp"
#include "agent/internal/assist/texts.hpp"
#include "base/json.hpp"
#include "shared/protocol/codes.hpp"

namespace vls::assist {
namespace {

Joined failed(std::string_view text) { return Joined{.err = base::New(std::string(text))}; }

}  // namespace

netpath::Transport& Client::http() {
  // Join and Run may come from different threads, so call_once guards the creation. Pool and
  // Dialer are read here, at the first request, and must be set before it.
  std::call_once(httpOnce_, [this] {
    netpath::TLSConfig tls;
    tls.min_version = TLS1_3_VERSION;
    tls.roots = Pool;
    http_ = netpath::NewTransport(*Dialer, std::move(tls));
  });
  return *http_;
}

void Client::state(int state, const std::string& text) const {
  if (OnState) OnState(state, text);
}

std::string Client::hostName() const {
  // A missing or failing name gives an empty host, and the join goes ahead without it.
  if (!System.system_info) return {};
  base::Result<std::string> name = System.system_info->ComputerName();
  return name ? *name : std::string();
}

std::string Client::userName() const {
  if (!System.environment) return {};
  std::string name = System.environment->Get("USERNAME");
  return name.empty() ? System.environment->Get("USER") : name;
}

Joined Client::Join(const base::Context& ctx, const std::string& code) {
  std::optional<std::string> digits = protocol::NormalizeAssistedCode(code);
  if (!digits) return failed(kTextBadCode);

  base::Result<std::string> body = base::json::Marshal(
      protocol::AssistedJoinRequest{.code = *digits, .host = hostName(), .user = userName()});
  if (!body) return Joined{.err = body.error()};
  netpath::HttpRequest request;
  request.method = "POST";
  request.url = endpointURL(Base, "https", kJoinPath);
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::move(*body);

  // The limit covers the whole round trip. Running out of time, a refused TLS handshake and a dead
  // address all come back as a failed answer and share the unreachable text.
  auto [bounded, cancel] = base::WithTimeout(ctx, kClientTimeout, *Clock);
  // The answer is read whole here and its connection closed by the transport, on every way out.
  base::Result<netpath::HttpResponse> answer = http().RoundTrip(bounded, request, kJoinMaxBody);
  cancel();
  if (!answer) return failed(kTextUnreachable);
  switch (answer->status) {
    case 200:
      break;
    case 401:
      return failed(kTextWrongCode);
    case 429:
      return failed(kTextTooManyTries);
    default:
      return failed(refusedText(answer->status));
  }
  protocol::AssistedJoinResponse joined;
  // Truncation is tested first, so a body cut at kJoinMaxBody is not parsed. An empty ticket
  // counts as unreadable, but an empty technician is let through.
  if (answer->truncated || base::json::Unmarshal(answer->body, joined) || joined.ticket.empty()) {
    return failed(kTextUnreadable);
  }
  return Joined{.ticket = std::move(joined.ticket), .technician = std::move(joined.technician)};
}

base::Error Client::Run(const base::Context& parent, const std::string& ticket) {
  auto [ctx, cancel] = base::WithCancel(parent);
  const std::string address = endpointURL(Base, "wss", kConnectPath);
  auto url = boost::urls::parse_uri(address);
  if (!url) return base::New(std::string(kTextNoControl));

  // A child of ctx with its own limit, shared by the connection and the handshake. Ending it
  // leaves ctx alive for the control link.
  auto [opening, stopOpening] = base::WithTimeout(ctx, kControlOpenTimeout, *Clock);
  base::Result<netpath::Conn> conn = http().Connect(opening, *url);
  std::optional<netpath::WebSocket> ws;
  if (conn) {
    ws.emplace(*conn, kControlReadLimit);
    base::Result<std::string> chosen =
        ws->Handshake(opening, url->encoded_host_and_port(), url->encoded_target(), "",
                      {{"Authorization", "Bearer " + ticket}});
    if (!chosen) ws.reset();
  }
  stopOpening();
  if (!ws) {
    cancel();
    return base::New(std::string(kTextNoControl));
  }

  // Declared after the contexts it uses: closed at once, its reader joined, on every return.
  controlLink control(ctx, std::move(*ws), *Clock);
  state(StateConnected, "");
  for (;;) {
    enum class Ready { kMessage, kLost };
    // Messages first: a "close" that came before the connection failed keeps its own text.
    base::Result<Ready> ready = base::Select<Ready>(
        ctx, {{Ready::kMessage, &control.messages()}, {Ready::kLost, &control.errors()}});
    // The context ended: leave without a report.
    if (!ready) break;
    if (*ready == Ready::kLost) {
      state(StateEnded, std::string(kTextLost));
      break;
    }
    // A ready queue that yields nothing sends the loop back to wait. Message types other than
    // "close" and "offer" are dropped the same way.
    std::optional<protocol::AssistedMessage> message = control.messages().TryReceive();
    if (!message) continue;
    if (message->t == "close") {
      state(StateEnded, endText(message->reason));
      break;
    }
    if (message->t == "offer") {
      serve(ctx, control, *message);
      break;
    }
  }
  cancel();
  return base::Error();
}

}  // namespace vls::assist
