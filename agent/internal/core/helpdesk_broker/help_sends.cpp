/*
 * Turns the broker's records into protobuf messages and sends each one in an Envelope of its own
 * through the connection. The conversions only copy and adapt fields, and the send functions wrap
 * the result. Nothing is kept between calls and the link's error is returned unchanged, so
 * queueing and retrying are up to the caller.
 */
#include "agent/internal/core/helpdesk_broker/help_sends.hpp"

#include <algorithm>

#include "agent/internal/core/helpdesk_broker/help_texts.hpp"

namespace vls::core {

namespace {

// Splits a time into whole seconds and the part below a second, the two fields of a protobuf
// Timestamp.
void stamp(google::protobuf::Timestamp& ts, base::Time t) {
  ts.set_seconds(t.Unix());
  ts.set_nanos(t.Nanosecond());
}

}  // namespace

agentv1::HelpRequest helpRequestOf(const helpItem& item) {
  agentv1::HelpRequest r;
  r.set_request_id(item.Sub.ID);
  r.set_first_name(item.Sub.FirstName);
  r.set_last_name(item.Sub.LastName);
  r.set_phone(item.Sub.Phone);
  r.set_email(item.Sub.Email);
  // An urgency text outside the table does not stop the send; it goes out as UNSPECIFIED.
  r.set_urgency(helpUrgency(item.Sub.Urgency).value_or(agentv1::HELP_URGENCY_UNSPECIFIED));
  r.set_description(item.Sub.Description);
  r.set_windows_user(item.WindowsUser);
  stamp(*r.mutable_created_at(), item.CreatedAt);
  return r;
}

agentv1::HelpReply helpReplyOf(const pendingReply& reply) {
  agentv1::HelpReply r;
  r.set_reply_id(reply.ID);
  r.set_request_id(reply.RequestID);
  r.set_text(reply.Text);
  // The field is unsigned: without the clamp a rating of -1 would be sent as 4294967295.
  r.set_rating(static_cast<uint32_t>(std::max(0, reply.Rating)));
  r.set_windows_user(reply.WindowsUser);
  stamp(*r.mutable_created_at(), reply.CreatedAt);
  r.set_validate_id(reply.Validate);
  return r;
}

base::Error sendHelp(const base::Context& ctx, GatewayLink& link, const helpItem& item) {
  agentv1::Envelope envelope;
  *envelope.mutable_help_request() = helpRequestOf(item);
  return link.send(ctx, std::move(envelope));
}

base::Error sendHelpReply(const base::Context& ctx, GatewayLink& link, const pendingReply& reply) {
  agentv1::Envelope envelope;
  *envelope.mutable_help_reply() = helpReplyOf(reply);
  return link.send(ctx, std::move(envelope));
}

base::Error sendHelpUpdateAck(const base::Context& ctx, GatewayLink& link,
                              const std::string& messageID) {
  agentv1::Envelope envelope;
  envelope.mutable_help_update_ack()->set_message_id(messageID);
  return link.send(ctx, std::move(envelope));
}

}  // namespace vls::core
