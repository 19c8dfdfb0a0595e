// The requests window's entries: how each message of a conversation reads (own bubbles, the
// technicians' bubbles, event lines), where the laid-out entries go in the scrolled viewport,
// and the small texts of the list and the heading. Pure; any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/helpdesk/frames.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/kit.hpp"
#include "base/time.hpp"

namespace vls::helpdesk {

enum class BubbleKind : int { kOwn = 0, kTechnician = 1, kEvent = 2 };

// What one message shows: its kind of entry, its text and the small line under a bubble
// (empty for events; `error` when it reports a failure).
struct Entry {
  BubbleKind kind = BubbleKind::kEvent;
  std::string text;
  std::string meta;
  bool error = false;

  friend bool operator==(const Entry&, const Entry&) = default;
};

// One laid-out entry: rectangles in client pixels across, and from the top of the laid-out
// entries down (the paint moves them by the viewport's top minus the scroll offset).
struct Bubble {
  BubbleKind kind = BubbleKind::kEvent;
  std::string text;
  std::string meta;
  bool error = false;
  winui::Rect box;
  winui::Rect textR;
  winui::Rect metaR;
};

// The time of an entry in the PC's local zone: "HH:MM" on the day of `now`, else
// "DD/MM HH:MM" (the same day of another year included).
std::string clockText(base::Time at, base::Time now);

// n times "★" then 5 − n times "☆" (none from 5 on).
std::string starsText(int n);

// A job sheet as its entry reads: the number to validate, the time spent and the technician,
// then the work done.
std::string validationText(const Validation& v);

// The entry of one message; `now` tells which times are today's.
Entry entryOf(const ChatMessage& m, base::Time now);

// The subtitle under the window's title: the unread count in a sentence, or the invitation.
std::string subtitleText(int unread);

// A list row's second line: the ticket, else the reference, then " · " and the status.
std::string rowSubtitle(const Chat& chat);

// The conversation heading's second line: "Demande " + reference, the ticket, the status.
std::string headingMeta(const Chat& chat);

// Measures text in the window's small font (events) or its text font (bubbles), word-wrapped
// at max_width.
using MeasureFn =
    std::function<winui::TextExtent(BubbleKind kind, std::string_view text, int max_width)>;

struct EntriesLayout {
  std::vector<Bubble> items;
  double content = 0;  // the height of all entries, the last one's spacing included
};

// Lays the messages out, oldest first, in the viewport (client pixels) of a window of scale s.
EntriesLayout layoutEntries(const std::vector<ChatMessage>& messages, base::Time now,
                            const winui::Rect& viewport, double s, const MeasureFn& measure);

// How far entries of height `content` may scroll in a viewport `height` high.
double scrollMaximum(double content, double height);

}  // namespace vls::helpdesk
