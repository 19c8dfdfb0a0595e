/*
 * Carries one session's messages between the helper's pipe and the direct link. Run announces the
 * desktop, starts the tasks that serve the link if there is one, then reads the pipe itself until
 * something ends the session. Frames and marks share the bounded queue direct_, which keeps their
 * order and spares the pipe reader from waiting on the link. Each way out of Run offers one reason
 * to `ended`.
 */
#include "agent/internal/session/helper/bridge.hpp"

#include <array>

#include "agent/internal/session/desktop_routines.hpp"
#include "base/json.hpp"
#include "shared/protocol/stream_mark.hpp"

namespace vls::session {
namespace {

// The view borrows the bytes, so they must outlive its use.
std::string_view text(const LinkBytes& bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

std::span<const std::uint8_t> bytes(std::string_view text) {
  return std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

// The helper runs as the user: its "E" is taken only when it names one of the reasons, since it
// decides the resume grant and reaches the gateway.
std::string endReasonFrom(std::string_view payload) {
  constexpr std::array kReasons = {end_reason::kConnectTimeout, end_reason::kViewerDisconnected,
                                   end_reason::kExpired,        end_reason::kDeviceReboot,
                                   end_reason::kUserTerminated, end_reason::kAgentClosed,
                                   end_reason::kWindowsLogon};
  for (std::string_view reason : kReasons) {
    if (payload == reason) return std::string(reason);
  }
  return std::string(end_reason::kAgentClosed);
}

}  // namespace

const base::Error errDecisionExpected = base::New("décision attendue du helper");

HelperDecision ReadDecision(platform::PipeEnd& stream) {
  base::Result<helperMsg> msg = readMsg(stream);
  if (!msg) return {helper_decision::kFailure, msg.error()};
  // Rejecting an empty payload here is what makes reading its first byte valid below.
  if (msg->kind != helper_kind::kDecision || msg->payload.empty()) {
    return {helper_decision::kFailure, errDecisionExpected};
  }
  return {static_cast<uint8_t>(msg->payload[0]), base::Error()};
}

Bridge::~Bridge() {
  // Both must be closed before the wait: the pumps watch stopped_, while the sending task waits on
  // direct_ alone.
  stopped_.Close();
  direct_.Close();
  tasks_.Wait();
}

void Bridge::Run() {
  base::Result<std::string> info = base::json::Marshal(desktopInfo);
  // Written before any task starts, so no signal or input can precede it. The write yields an
  // error, so a true value means failure.
  if (!info || w.writeTimed(helper_kind::kDesktop, *info, kBridgeWriteTimeout)) {
    (void)ended.TrySend(std::string(end_reason::kAgentClosed));
    return;
  }
  if (link) {
    tasks_.Go("vers le helper : signaux",
              [this](const base::Context&) { pump(helper_kind::kSignal, link->Outbound()); });
    tasks_.Go("vers le helper : entrées",
              [this](const base::Context&) { pump(helper_kind::kInput, link->Inputs()); });
    tasks_.Go("vers le lien direct", [this](const base::Context&) { send(); });
  }
  readUntilEnd();
  // Lets the sending task finish once nothing more can be queued; the pumps run on until the link
  // is done or the destructor stops them.
  direct_.Close();
}

void Bridge::readUntilEnd() {
  // One message read into again and again: its memory serves the next one, unless a frame took
  // it away to the direct path.
  helperMsg msg;
  for (;;) {
    // A failed read leaves the loop for the shared ending below it.
    if (readMsgInto(rw, msg)) break;
    switch (msg.kind) {
      case helper_kind::kDesktopRequest:
        if (desktopCall(msg.payload)) {
          (void)ended.TrySend(std::string(end_reason::kAgentClosed));
          return;
        }
        break;
      case helper_kind::kEnd:
        (void)ended.TrySend(endReasonFrom(msg.payload));
        return;
      case helper_kind::kFrame:
        // The payload is moved out even when the queue is full, so that frame is gone; the next
        // read refills `msg`.
        if (link && !direct_.TrySend({true, std::move(msg.payload)})) link->Demote();
        break;
      case helper_kind::kMark:
        // Parsing serves only as a check, and the original text is what gets forwarded. A mark
        // that finds the queue full is dropped without demoting the link.
        if (link && protocol::ParseFrameMark(msg.payload)) {
          (void)direct_.TrySend({false, std::move(msg.payload)});
        }
        break;
      case helper_kind::kSignal:
        if (link) link->Signal(bytes(msg.payload));
        break;
      case helper_kind::kLeaveDirect:
        if (link) link->Demote();
        break;
      default:
        break;
    }
  }
  (void)ended.TrySend(std::string(end_reason::kAgentClosed));
}

base::Error Bridge::desktopCall(std::string_view payload) {
  DesktopReply reply;
  // This error stands unless the request parses and a broker is set, so a malformed request still
  // gets an answer.
  reply.error = std::string(kTextNoSecureModule);
  base::Result<DesktopRequest> request = parseDesktopRequest(payload);
  if (request && desktop) reply = desktop(*request);
  base::Result<std::string> json = base::json::Marshal(reply);
  base::Error err =
      json ? w.writeTimed(helper_kind::kDesktopReply, *json, kBridgeWriteTimeout) : json.error();
  // Runs even when encoding or writing failed, before the caller acts on the error.
  if (afterDesktopReply) afterDesktopReply();
  return err;
}

void Bridge::pump(char kind, base::Queue<LinkBytes>& source) {
  for (;;) {
    // Index 2 is the source; the other two mean the bridge or the link is finished.
    if (base::Select({&stopped_, &link->Done(), &source}) != 2) return;
    std::optional<LinkBytes> message = source.TryReceive();
    if (!message) {
      // Waking without a message means either a closed source, which ends the pump, or nothing to
      // take yet.
      if (source.IsClosed()) return;
      continue;
    }
    // The input has already left the queue, so it is discarded rather than kept for a later return
    // to direct.
    if (kind == helper_kind::kInput && !link->Direct()) continue;
    if (w.write(kind, text(*message))) return;
  }
}

void Bridge::send() {
  for (;;) {
    // The background context is never cancelled, so it is the closing of direct_ that ends this
    // loop.
    base::Result<directItem> item = direct_.Receive(base::Background());
    if (!item) return;
    if (item->frame) {
      (void)link->SendFrame(bytes(item->data));
    } else {
      link->SendMark(bytes(item->data));
    }
  }
}

}  // namespace vls::session
