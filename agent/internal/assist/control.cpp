/*
 * Runs a background reader over one WebSocket and passes what it finds to the run through two
 * queues, one for messages and one for the error that ends reading. The reader's ping replies and
 * the run's own messages go out through the same write method.
 */
#include "agent/internal/assist/control.hpp"

#include "base/json.hpp"

namespace vls::assist {

controlLink::controlLink(const base::Context& ctx, netpath::WebSocket ws, const base::Clock& clock)
    : ws_(std::move(ws)), clock_(clock), tasks_(ctx) {
  tasks_.Go("lecture du contrôle", [this](const base::Context& c) { read(c); });
}

controlLink::~controlLink() {
  // Wait comes last because the reader may be blocked: the cancel ends a wait on the full message
  // queue, the abort a pending read.
  tasks_.Cancel();
  ws_.Abort();
  tasks_.Wait();
}

void controlLink::write(const base::Context& ctx, const protocol::AssistedMessage& message) {
  base::Result<std::string> text = base::json::Marshal(message);
  if (!text) return;
  auto [bounded, cancel] = base::WithTimeout(ctx, kControlWriteTimeout, clock_);
  (void)ws_.WriteText(bounded, *text);
  cancel();
}

void controlLink::read(const base::Context& ctx) {
  for (;;) {
    base::Result<netpath::WebSocket::Message> got = ws_.Read(ctx);
    if (!got) {
      (void)errors_.TrySend(got.error());
      return;
    }
    if (got->binary) continue;
    base::Result<protocol::AssistedMessage> message =
        base::json::Unmarshal<protocol::AssistedMessage>(got->data);
    if (!message) continue;
    if (message->t == "ping") {
      write(ctx, protocol::AssistedMessage{.t = "ping"});
      continue;
    }
    if (message->t != "offer" && message->t != "close") continue;
    if (messages_.Send(ctx, std::move(*message))) return;  // the run has ended
  }
}

}  // namespace vls::assist
