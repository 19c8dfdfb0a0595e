// The requests window's state: the selection, new lists, the controls that follow the current
// conversation, read marks, the replies, ratings and validations it sends, their results, the
// status line and the wheel.
#include <algorithm>

#include "agent/internal/helpdesk/chats_window.hpp"
#include "agent/internal/helpdesk/help_form_texts.hpp"
#include "agent/internal/helpdesk/window_text.hpp"
#include "base/uuid.hpp"
#include "shared/protocol/help_error.hpp"
#include "shared/protocol/help_text.hpp"

namespace vls::helpdesk {

const Chat* ChatsWindow::current() const {
  if (sel.empty()) return nullptr;
  for (const Chat& c : chats) {
    if (c.RequestID == sel) return &c;
  }
  return nullptr;
}

// A job sheet waiting for validation takes precedence, so rating() and validating() are never true
// together and both can use the same panel area.
bool ChatsWindow::rating() const {
  const Chat* c = current();
  return c && c->Resolved && !c->Rated && !c->Validate;
}

bool ChatsWindow::validating() const {
  const Chat* c = current();
  return c && c->Validate.has_value();
}

int ChatsWindow::unread() const {
  int sum = 0;
  for (const Chat& c : chats) sum += c.Unread;
  return sum;
}

TabRects ChatsWindow::tabs() { return tabRects(desk_.kit(), fButton, unread(), s); }

// The panel starts at 532 units, so the entries stop at 526 while it is shown: 278 units high
// instead of 324. The scroll limit changes with it, which is why layout() has to run again when
// either state changes.
winui::Rect ChatsWindow::viewport() const {
  const double bottom = rating() || validating() ? 526 : 572;
  return scaled({272, 248, 520, bottom - 248});
}

double ChatsWindow::scrollMax() const { return scrollMaximum(content, viewport().H); }

// Ten rows of 56 units need 560 and 410 are shown, which leaves 150 units, times s for pixels.
// Seven rows give -18, and the floor of 0 keeps the bounds of the clamp in onWheel() in order.
double ChatsWindow::listScrollMax() const {
  return std::max(0.0, (kRowPitch * static_cast<double>(chats.size()) - 410) * s);
}

// Choosing the same id again keeps the stars and the status but still refreshes and marks as read.
// An id absent from the list is stored as given, and current() is then null.
void ChatsWindow::selectChat(const std::string& id) {
  if (id != sel) {
    stars = 0;
    status.clear();
    stick = true;
  }
  sel = id;
  refresh();
  markRead();
}

// Replacing the vector invalidates pointers obtained from current(), so the selection is held as
// an id and looked up again.
void ChatsWindow::setChats(std::vector<Chat> list) {
  chats = std::move(list);
  if (!current()) {
    sel = chats.empty() ? std::string() : chats.front().RequestID;
    stick = true;
  }
  refresh();
  markRead();
}

void ChatsWindow::refresh() {
  platform::UserInterface& ui = desk_.ui();
  const auto show = [&ui](platform::Hwnd h, bool on) {
    ui.ShowWindow(h, on ? platform::kSwShow : platform::kSwHide);
  };
  const bool has = current() != nullptr;
  // Forgetting the queued rating lets onRate() send again if the conversation still asks for one.
  ratingID.clear();
  show(edit, has);
  show(sendBtn.Hwnd, has);
  show(rateBtn.Hwnd, rating());
  ui.EnableWindow(rateBtn.Hwnd, stars > 0);
  show(validBtn.Hwnd, validating());
  ui.EnableWindow(validBtn.Hwnd, true);
  show(newBtn.Hwnd, true);
  layout();
  desk_.kit().Invalidate(hwnd);
  buttons_.InvalidateAll(desk_.kit());
}

void ChatsWindow::layout() {
  items.clear();
  const Chat* c = current();
  if (!c) {
    content = 0;
    scroll = 0;
    return;
  }
  winui::Kit& kit = desk_.kit();
  EntriesLayout laid =
      layoutEntries(c->Messages, desk_.clock->Now(), viewport(), s,
                    [&](BubbleKind kind, std::string_view text, int width) {
                      return kit.TextSize(kind == BubbleKind::kEvent ? fSmall : fText, text, width);
                    });
  items = std::move(laid.items);
  content = laid.content;
  const double most = scrollMax();
  // While stuck, the view follows new entries to the bottom. Otherwise the offset is lowered only
  // when it exceeds what the content now allows.
  if (stick || scroll > most) scroll = most;
}

// Unread is not lowered here, so a mark that could not be queued is sent again by a later call,
// until a new list brings 0.
void ChatsWindow::markRead() {
  const Chat* c = current();
  if (!c || c->Unread == 0 || hwnd == platform::Hwnd{}) return;
  if (desk_.ui().GetForegroundWindow() != hwnd) return;
  if (send_) (void)send_(Frame{.Type = std::string(kFrameRead), .Read = c->RequestID});
}

bool ChatsWindow::sendReply(const Reply& reply) {
  if (!send_) return false;
  // An empty error means the frame was queued, hence the negation.
  return !send_(Frame{.Type = std::string(kFrameReply), .Reply = reply});
}

void ChatsWindow::onSend() {
  const Chat* c = current();
  if (!c) return;
  base::Result<std::string> clean = protocol::CleanHelpReply(getText(desk_.ui(), edit), 0);
  if (!clean) {
    if (const auto* refusal = base::As<protocol::HelpError>(clean.error())) {
      setStatus(std::string(refusal->Msg()));
    }
    return;
  }
  const Reply reply{.ID = base::NewUUID(), .RequestID = c->RequestID, .Text = *clean};
  if (!sendReply(reply)) {
    setStatus(std::string(kServiceSilent));
    return;
  }
  // There is one pending id: a newer reply replaces it, and onResult() then no longer takes the
  // older one's result.
  pendingID = reply.ID;
  stick = true;
  // The field is emptied only once the reply is queued, so a failure leaves the text ready to send
  // again.
  setText(desk_.ui(), edit, "");
  setStatus("");
}

void ChatsWindow::onRate() {
  const Chat* c = current();
  if (!c || stars == 0 || !rating() || !ratingID.empty()) return;
  const Reply reply{.ID = base::NewUUID(), .RequestID = c->RequestID, .Rating = stars};
  if (!sendReply(reply)) {
    setStatus(std::string(kRetryLater));
    return;
  }
  pendingID = reply.ID;
  stick = true;
  // One rating per refresh: a second one would only come back refused.
  ratingID = reply.ID;
  desk_.ui().EnableWindow(rateBtn.Hwnd, false);
  desk_.kit().Invalidate(rateBtn.Hwnd);
}

void ChatsWindow::onValidate() {
  const Chat* c = current();
  if (!c || !c->Validate) return;
  const Reply reply{.ID = base::NewUUID(), .RequestID = c->RequestID, .Validate = c->Validate->ID};
  if (!sendReply(reply)) {
    setStatus(std::string(kRetryLater));
    return;
  }
  desk_.ui().EnableWindow(validBtn.Hwnd, false);
  desk_.kit().Invalidate(validBtn.Hwnd);
  pendingID = reply.ID;
  stick = true;
}

// The rating is checked before pendingID because a message sent after it takes that slot over. Its
// refusal must still free the button, even though the call then returns false.
bool ChatsWindow::onResult(std::string_view id, std::string_view result_status, std::string_view,
                           std::string_view message) {
  if (id.empty()) return false;
  const bool refused = result_status == kResultRefused;
  // No new list follows a refusal: the rating may be made again at once.
  if (refused && id == ratingID) {
    ratingID.clear();
    desk_.ui().EnableWindow(rateBtn.Hwnd, stars > 0);
    desk_.kit().Invalidate(rateBtn.Hwnd);
  }
  if (id != pendingID) return false;
  pendingID.clear();
  if (refused) setStatus(std::string(message.empty() ? kRefusedWithoutReason : message));
  return true;
}

void ChatsWindow::setStatus(std::string text) {
  status = std::move(text);
  desk_.kit().InvalidateArea(hwnd, scaled(kStatusArea));
}

bool ChatsWindow::onWheel(platform::WParam w) {
  platform::UserInterface& ui = desk_.ui();
  const platform::WinPoint at = ui.ScreenToClient(hwnd, ui.GetCursorPos());
  // A full notch is 120 and moves one row pitch: 56 pixels at 96 DPI, 84 at a scale of 1.5.
  const double delta = platform::WheelDeltaOf(w) / 120.0 * kRowPitch * s;
  const winui::Rect view = viewport();
  if (view.Contains(at.X, at.Y)) {
    const double most = scrollMax();
    scroll = std::clamp(scroll - delta, 0.0, most);
    // Being within 2 pixels of the bottom counts as being there, so new entries are followed
    // again.
    stick = scroll >= most - 2;
    desk_.kit().InvalidateArea(hwnd, view);
    return true;
  }
  if (scaled(kListCard).Contains(at.X, at.Y)) {
    listScroll = std::clamp(listScroll - delta, 0.0, listScrollMax());
    desk_.kit().InvalidateArea(hwnd, scaled(kListCard));
    return true;
  }
  return false;
}

}  // namespace vls::helpdesk
