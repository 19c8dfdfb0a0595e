/*
 * Chooses and shortens the French texts a tray shows, and converts or compares the small values
 * around them; no state is kept. For a balloon, noticeFor quotes the clipped conversation title,
 * lets noticeWords pick the words from the last message's kind, then adjusts them and clips again.
 * Shortening goes through cut, which counts code points, so an accented letter is never split.
 */
#include "agent/internal/core/helpdesk_broker/help_texts.hpp"

#include "agent/internal/helpdesk/duration_label.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"
#include "shared/protocol/help_error.hpp"
#include "shared/protocol/help_text.hpp"

namespace vls::core {

namespace {

constexpr size_t kUserLimit = 120;
constexpr size_t kTitleLimit = 88;
constexpr size_t kNoticeTitleLimit = 60;
constexpr size_t kNoticeTextLimit = 250;
constexpr std::string_view kEllipsis = "…";

// The ellipsis counts towards `n`: with n = 6, "abcdefg" becomes "abcde…", while "abcdef" is
// returned whole.
std::string cut(std::string_view text, size_t n) {
  if (base::RuneCount(text) <= n) return std::string(text);
  // Without this case n - 1 would wrap round to the largest size_t.
  if (n == 0) return "";
  std::string out(base::FirstRunes(text, n - 1));
  out += kEllipsis;
  return out;
}

// The base title and text of a balloon, by the kind of the last new message.
std::pair<std::string, std::string> noticeWords(const helpdesk::ChatMessage& last,
                                                const std::string& subject) {
  const std::string& kind = last.Kind;
  if (kind == "claimed") {
    std::string who = last.Author.empty() ? "Un technicien ORVANE" : last.Author;
    return {"Votre demande est prise en charge", who + " s'occupe de " + subject + "."};
  }
  if (kind == "mode") return {"Intervention prévue", last.Text};
  if (kind == "message") {
    return {last.Author.empty() ? "Message d'ORVANE" : "Message de " + last.Author, last.Text};
  }
  if (kind == "resolved") {
    return {"Votre demande est résolue",
            subject + " : comment s'est passée l'intervention ? Cliquez pour donner votre avis."};
  }
  if (kind == "validate") {
    std::string text = subject + " : vérifiez le travail fait et validez l'intervention.";
    // With a sheet the text starts with its number and duration, for example "Bon BI-0042 (2 h 15)
    // pour « Imprimante » : ..." for 135 minutes.
    if (last.Validation) {
      text = "Bon " + last.Validation->Number + " (" +
             helpdesk::DurationLabel(last.Validation->Minutes) + ") pour " + text;
    }
    return {"Intervention à valider", text};
  }
  // Reached by "status" and by any kind not handled above; the subject stands in for an empty
  // text.
  return {"Votre demande : " + last.Status, last.Text.empty() ? subject : last.Text};
}

}  // namespace

std::optional<agentv1::HelpUrgency> helpUrgency(std::string_view text) {
  if (text == "BLOCKED") return agentv1::HELP_URGENCY_BLOCKED;
  if (text == "HINDERED") return agentv1::HELP_URGENCY_HINDERED;
  if (text == "QUESTION") return agentv1::HELP_URGENCY_QUESTION;
  return std::nullopt;
}

std::optional<std::string> helpUpdateKind(agentv1::HelpUpdateKind kind) {
  switch (kind) {
    case agentv1::HELP_UPDATE_KIND_CLAIMED:
      return "claimed";
    case agentv1::HELP_UPDATE_KIND_MODE:
      return "mode";
    case agentv1::HELP_UPDATE_KIND_MESSAGE:
      return "message";
    case agentv1::HELP_UPDATE_KIND_STATUS:
      return "status";
    case agentv1::HELP_UPDATE_KIND_RESOLVED:
      return "resolved";
    case agentv1::HELP_UPDATE_KIND_VALIDATE:
      return "validate";
    // A protobuf enum field can carry a number without a name here, so unknown values must end in
    // "none" too.
    default:
      return std::nullopt;
  }
}

std::string_view userFacing(const base::Error& err, std::string_view otherwise) {
  // Other errors are replaced by `otherwise`, which keeps technical wording away from the user.
  // The view owns nothing: use it while both arguments are alive.
  const auto* help = base::As<protocol::HelpError>(err);
  return help ? std::string_view(help->Msg()) : otherwise;
}

std::string cleanTrayUser(std::string_view user) {
  return protocol::CleanHelpUpdateText(user, kUserLimit, true);
}

bool sameUser(std::string_view a, std::string_view b) {
  // Two empty names must not match, or a conversation without a user would belong to a tray
  // without one.
  return !a.empty() && !b.empty() && base::EqualFold(a, b);
}

std::string clip(std::string_view text, size_t n) {
  std::string joined;
  for (std::string_view word : base::Fields(text)) {
    if (!joined.empty()) joined += ' ';
    joined += word;
  }
  // Cut after joining, so repeated white space does not use up the limit.
  return cut(joined, n);
}

std::string helpTitle(std::string_view description) {
  while (!description.empty()) {
    size_t end = description.find('\n');
    std::string_view line = base::TrimSpace(description.substr(0, end));
    if (!line.empty()) return cut(line, kTitleLimit);
    // On the last line `end` is npos and end + 1 would wrap to 0, so the loop would never advance.
    if (end == std::string_view::npos) break;
    description.remove_prefix(end + 1);
  }
  return std::string(kDefaultHelpTitle);
}

helpdesk::Notice noticeFor(const std::string& requestID, const std::string& title,
                           const std::string& ticket,
                           const std::vector<helpdesk::ChatMessage>& fresh) {
  // `fresh` must hold at least one message: back() on an empty vector is undefined.
  const helpdesk::ChatMessage& last = fresh.back();
  // The title is clipped before it is quoted, so the closing mark and the ticket number are kept.
  std::string subject = "« " + clip(title, kNoticeTitleLimit) + " »";
  if (!ticket.empty()) subject += " (" + ticket + ")";
  auto [head, body] = noticeWords(last, subject);
  // Only the heading changes to the count; the body still comes from the last message.
  if (fresh.size() > 1) head = std::to_string(fresh.size()) + " nouveaux messages d'ORVANE";

  helpdesk::Notice notice;
  notice.RequestID = requestID;
  notice.Title = clip(head, kNoticeTitleLimit);
  notice.Text = clip(body + " Cliquez pour répondre.", kNoticeTextLimit);
  if (last.Kind == "validate" && fresh.size() == 1) {
    notice.Text = clip(body + " Cliquez pour valider.", kNoticeTextLimit);
  }
  // Rebuilt from the subject, because the body for this kind already ends with its own invitation
  // to click.
  if (last.Kind == "resolved") {
    notice.Text =
        clip(subject + " : comment s'est passée l'intervention ? Cliquez pour donner votre avis.",
             kNoticeTextLimit);
  }
  return notice;
}

}  // namespace vls::core
