// The broker's messages to the gateway: the HelpRequest of a queued item, the HelpReply of a
// pending reply and the HelpUpdateAck of an update, each sent through the connection's `send`
// (an error: not delivered).
#pragma once

#include "agent/internal/core/helpdesk_broker/help_records.hpp"
#include "agent/internal/core/neighbours/neighbours.hpp"

namespace vls::core {

agentv1::HelpRequest helpRequestOf(const helpItem& item);
agentv1::HelpReply helpReplyOf(const pendingReply& reply);

base::Error sendHelp(const base::Context& ctx, GatewayLink& link, const helpItem& item);
base::Error sendHelpReply(const base::Context& ctx, GatewayLink& link, const pendingReply& reply);
base::Error sendHelpUpdateAck(const base::Context& ctx, GatewayLink& link,
                              const std::string& messageID);

}  // namespace vls::core
