// The broker's texts: the refusals a tray hears, the tables of urgencies and update kinds, and
// the pure functions that make titles, balloons and short texts, and match a tray's user.
//
// Lengths count Unicode characters (code points). Pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/helpdesk/frames.hpp"
#include "base/errors.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core {

// Refusals of a submission ("result" frames with status "refused").
inline constexpr std::string_view kHelpInvalid = "Demande invalide.";
inline constexpr std::string_view kHelpUrgency =
    "Indiquez si le problème vous empêche de travailler.";
inline constexpr std::string_view kHelpRevoked =
    "Ce poste n'est plus suivi par ORVANE. Appelez le 01 99 00 41 27.";
inline constexpr std::string_view kHelpQueueFull =
    "Plusieurs demandes attendent déjà de partir depuis ce poste. Appelez ORVANE au 01 99 00 41 "
    "27.";
// Refusals of a reply, a rating or a validation.
inline constexpr std::string_view kReplyInvalid = "Message invalide.";
inline constexpr std::string_view kReplyNoChat = "Conversation introuvable.";
inline constexpr std::string_view kReplyNotRateable =
    "Vous pourrez donner votre avis une fois la demande résolue.";
inline constexpr std::string_view kReplyQueueFull =
    "Plusieurs messages attendent déjà de partir. Appelez ORVANE au 01 99 00 41 27.";
inline constexpr std::string_view kReplyNoSheet = "Ce bon d'intervention n'est plus à valider.";

// The title of a conversation opened without one.
inline constexpr std::string_view kDefaultHelpTitle = "Demande d'aide";

// The urgency of the help form's text ("BLOCKED", "HINDERED", "QUESTION", compared exactly);
// none for any other text.
std::optional<agentv1::HelpUrgency> helpUrgency(std::string_view text);
// The message kind of an update kind ("claimed" ... "validate"); none for an unknown value,
// HELP_UPDATE_KIND_UNSPECIFIED included.
std::optional<std::string> helpUpdateKind(agentv1::HelpUpdateKind kind);

// The sentence of the HelpError in `err`, else `otherwise`.
std::string_view userFacing(const base::Error& err, std::string_view otherwise);

// A tray's account name as the stored users are written: cleaned as a line and cut to 120
// characters, so that both sides are compared in the same form.
std::string cleanTrayUser(std::string_view user);
// Whether a conversation's or a subscription's user `a` is the user `b`: both non-empty and
// equal under simple case folding.
bool sameUser(std::string_view a, std::string_view b);

// Runs of white space become one blank, the ends are trimmed; a result longer than `n`
// characters is cut to its first n - 1 followed by "…".
std::string clip(std::string_view text, size_t n);

// The first line of `description` holding text, trimmed, cut to 87 characters and "…" when it
// is longer than 88; kDefaultHelpTitle when no line holds text.
std::string helpTitle(std::string_view description);

// The balloon for `fresh`, the new technician messages of one conversation (not empty).
helpdesk::Notice noticeFor(const std::string& requestID, const std::string& title,
                           const std::string& ticket,
                           const std::vector<helpdesk::ChatMessage>& fresh);

}  // namespace vls::core
