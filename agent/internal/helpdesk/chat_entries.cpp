/*
 * Turns chat messages into the French texts of the window and then into rectangles, keeping no
 * state between calls. layoutEntries sends each message through entryOf, which picks the bubble
 * kind and the wording from m.Kind, has the caller's measure function size the text, and stacks
 * the boxes down one running y. The current time comes in as an argument, so no clock is read
 * here. The subtitle and heading helpers work apart from that path, on an unread count or a Chat.
 */
#include "agent/internal/helpdesk/chat_entries.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "agent/internal/helpdesk/duration_label.hpp"

namespace vls::helpdesk {
namespace {

constexpr std::string_view kDot = " · ";

std::string technicianMeta(const ChatMessage& m, std::string_view time) {
  return (m.Author.empty() ? std::string("ORVANE") : m.Author) + std::string(kDot) +
         std::string(time);
}

// Also words each kind that entryOf does not recognise: Status "S" with Text "t" gives "État : S —
// t", and with both empty the line is "Mise à jour".
std::string eventText(const ChatMessage& m) {
  if (m.Kind == "claimed") {
    return m.Author.empty() ? std::string("Demande prise en charge")
                            : "Prise en charge par " + m.Author;
  }
  if (m.Kind == "mode") return m.Text.empty() ? std::string("Intervention planifiée") : m.Text;
  if (m.Kind == "resolved") {
    return m.Author.empty() ? std::string("Demande résolue") : "Demande résolue par " + m.Author;
  }
  std::string text = m.Status.empty() ? std::string("Mise à jour") : "État : " + m.Status;
  if (!m.Text.empty()) text += " — " + m.Text;
  return text;
}

}  // namespace

std::string clockText(base::Time at, base::Time now) {
  const base::Time::Civil t = at.Local().ToCivil();
  const base::Time::Civil today = now.Local().ToCivil();
  const std::string hour = fmt::format("{:02d}:{:02d}", t.hour, t.minute);
  // Both sides are already local dates, so the PC's midnight decides what counts as today, not the
  // UTC one.
  if (t.year == today.year && t.month == today.month && t.day == today.day) return hour;
  return fmt::format("{:02d}/{:02d} {}", t.day, t.month, hour);
}

std::string starsText(int n) {
  std::string text;
  // The loop is bound to 5, not to n, so the text has five stars even for a negative or too large
  // rating.
  for (int i = 0; i < 5; ++i) text += i < n ? "★" : "☆";
  return text;
}

std::string validationText(const Validation& v) {
  std::string text = "Intervention terminée : bon " + v.Number +
                     " à valider\nTemps passé : " + DurationLabel(v.Minutes);
  if (!v.Technician.empty()) text += " · Technicien : " + v.Technician;
  return text + "\n\nTravail fait :\n" + v.WorkDone;
}

Entry entryOf(const ChatMessage& m, base::Time now) {
  const std::string time = clockText(m.At, now);
  Entry e;
  if (m.Kind == "request" || m.Kind == "reply" || m.Kind == "rating" || m.Kind == "validated") {
    e.kind = BubbleKind::kOwn;
    e.meta = (m.Kind == "request" ? "Votre demande" : "Vous") + std::string(kDot) + time;
    if (m.Kind == "rating") {
      e.text = starsText(m.Rating) + "  Mon avis";
      if (!m.Text.empty()) e.text += "\n" + m.Text;
    } else if (m.Kind == "validated") {
      e.text = "✓  " + m.Text;
    } else {
      e.text = m.Text;
    }
    // A failure wins over Pending and replaces the whole line, time included, while a pending
    // message keeps its time and gains a suffix.
    if (!m.Failed.empty()) {
      e.meta = "Non transmis : " + m.Failed;
      e.error = true;
    } else if (m.Pending) {
      e.meta += " · envoi…";
    }
    return e;
  }
  if (m.Kind == "message" || m.Kind == "validate") {
    e.kind = BubbleKind::kTechnician;
    e.meta = technicianMeta(m, time);
    e.text = m.Text;
    // A "validate" message that carries no sheet keeps the plain m.Text set just above.
    if (m.Kind == "validate" && m.Validation) {
      e.text = validationText(*m.Validation);
      if (m.Validation->Done) e.meta += " · validé";
    }
    return e;
  }
  // Whatever matched neither group above becomes an event line, so a new kind needs its own branch
  // to get a bubble.
  e.kind = BubbleKind::kEvent;
  e.text = eventText(m) + std::string(kDot) + time;
  return e;
}

std::string subtitleText(int unread) {
  if (unread <= 0) return "Vos demandes d'aide et les réponses de vos techniciens ORVANE.";
  const bool many = unread > 1;
  return fmt::format("{} nouveau{} message{} d'ORVANE.", unread, many ? "x" : "", many ? "s" : "");
}

std::string rowSubtitle(const Chat& chat) {
  std::string text = chat.Ticket.empty() ? chat.Reference : chat.Ticket;
  if (!chat.Status.empty()) text += std::string(kDot) + chat.Status;
  return text;
}

std::string headingMeta(const Chat& chat) {
  std::string text = "Demande " + chat.Reference;
  if (!chat.Ticket.empty()) text += " · Ticket " + chat.Ticket;
  if (!chat.Status.empty()) text += std::string(kDot) + chat.Status;
  return text;
}

EntriesLayout layoutEntries(const std::vector<ChatMessage>& messages, base::Time now,
                            const winui::Rect& viewport, double s, const MeasureFn& measure) {
  const double X = viewport.X, W = viewport.W;
  EntriesLayout out;
  double y = 10 * s;
  const int event_width = static_cast<int>(0.82 * W);
  // The 22 * s are the two side paddings of 11 * s, so the widest box, padding included, stays
  // within 0.74 W. For W = 520 and s = 1 the text wraps at 362 pixels.
  const int bubble_width = static_cast<int>(0.74 * W - 22 * s);
  for (const ChatMessage& m : messages) {
    Entry e = entryOf(m, now);
    Bubble b{
        .kind = e.kind, .text = std::move(e.text), .meta = std::move(e.meta), .error = e.error};
    if (b.kind == BubbleKind::kEvent) {
      const winui::TextExtent t = measure(b.kind, b.text, event_width);
      const double bw = t.W + 24 * s;
      b.box = {X + (W - bw) / 2, y, bw, t.H + 10 * s};
      b.textR = {b.box.X + 12 * s, y + 5 * s, t.W + 2.0, t.H + 2.0};
      y += t.H + 10 * s + 12 * s;
    } else {
      const bool own = b.kind == BubbleKind::kOwn;
      const winui::TextExtent t = measure(b.kind, b.text, bubble_width);
      const double bw = t.W + 22 * s, bh = t.H + 17.6 * s;
      const double bx = own ? X + W - bw - 6 * s : X + 6 * s;
      b.box = {bx, y, bw, bh};
      b.textR = {bx + 11 * s, y + 8.8 * s, t.W + 2.0, t.H + 2.0};
      // The meta line gets the full 0.74 W, so a short bubble does not cut it; for an own bubble
      // its right edge still meets the box's, at X + W - 6 * s.
      b.metaR = {own ? X + W - 0.74 * W - 6 * s : bx, y + bh + 3 * s, 0.74 * W, 16 * s};
      // The meta line ends 19 * s below the box, which leaves 9 * s clear before the next entry.
      y += bh + 16 * s + 12 * s;
    }
    out.items.push_back(std::move(b));
  }
  // With no messages this is just the top margin, 10 * s.
  out.content = y;
  return out;
}

double scrollMaximum(double content, double height) { return std::max(0.0, content - height); }

}  // namespace vls::helpdesk
