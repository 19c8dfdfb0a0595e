// The requests window's paint: the header and its device pill, the tab strip, the conversation
// list, the selected conversation's heading and entries, the rating or job-sheet panel, the
// status line and the reply field's frame. Only the stored layout is used: nothing is measured
// here but the pill's text.
#include "agent/internal/helpdesk/chats_window.hpp"
#include "agent/internal/helpdesk/desk_header.hpp"
#include "agent/internal/helpdesk/duration_label.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::helpdesk {
namespace {

using namespace winui;

// Whether an entry moved to `box` lies outside the viewport `view`, allowing `below` more pixels
// under its bottom.
bool outside(const Rect& box, const Rect& view, double below) {
  return box.Y + box.H < view.Y || box.Y > view.Y + view.H + below;
}

}  // namespace

// Draws backgrounds and frames only; paintTexts() places the words over the same coordinates, so a
// position changed in one must be changed in the other.
void ChatsWindow::paintShapes(Canvas& c) {
  const DevicePill pill = devicePill(desk_.kit(), fSmall, info, 820 * s, s);
  const int total = unread();
  paintHeaderBand(c, s);
  paintTabBar(c, kChatsTab, total, 820 * s, s, tabs());
  paintPillShapes(c, pill, info.Connected, s);
  Card(c, scaled(kListCard), s);
  Card(c, scaled(kChatCard), s);

  c.SetClip(scaled(kListView));
  for (std::size_t i = 0; i < chats.size(); ++i) {
    // listScroll is in pixels, so it is divided by s before being mixed with units. With s at 1.5
    // and listScroll at 84, row 2 lands at (196 + 112 - 56) * 1.5 = 378.
    const double y = (196 + kRowPitch * static_cast<double>(i) - listScroll / s) * s;
    if (chats[i].RequestID == sel) {
      c.FillRoundRect(InfoBg, {24 * s, y, 216 * s, 50 * s}, 10 * s);
      c.FillRoundRect(Accent, {24 * s, y + 10 * s, 3 * s, 30 * s}, 1.5 * s);
    }
    // The circle spans 217 to 235 across and y + 7 to y + 25 down, in units, which is exactly the
    // box where paintTexts() centres the count.
    if (chats[i].Unread > 0) c.FillCircle(Accent, 226 * s, y + 16 * s, 9 * s);
  }
  c.SetClip(std::nullopt);

  // Without a conversation the reply field's frame is not drawn either, in step with refresh(),
  // which hides the edit control.
  if (!current()) {
    InfoBadge(c, 532 * s, 334 * s, 24 * s);
    return;
  }
  c.FillRectFn({260 * s, 240 * s, 544 * s, 1}, solid(Line));
  c.FillRectFn({260 * s, 580 * s, 544 * s, 1}, solid(Line));
  const Rect view = viewport();
  c.SetClip(view);
  for (const Bubble& b : items) {
    // Stored boxes count Y from the top of the content, while X is already in client pixels. At 96
    // DPI, with the view at 248 and a scroll of 56, an entry at 100 is drawn at 292.
    const Rect box = b.box.Offset(0, view.Y - scroll);
    if (outside(box, view, 0)) continue;
    switch (b.kind) {
      case BubbleKind::kOwn:
        c.FillRoundRect(kOwnBubble, box, 14 * s);
        break;
      case BubbleKind::kTechnician:
        c.FillRoundRect(kTechnicianBubble, box, 14 * s);
        break;
      case BubbleKind::kEvent:
        // A radius of half the height gives event entries fully rounded ends.
        c.FillRoundRect(kEventEntry, box, box.H / 2);
        c.StrokeRoundRect(Line, box, box.H / 2, 1);
        break;
    }
  }
  c.SetClip(std::nullopt);
  if (rating() || validating()) c.FillRoundRect(InfoBg, scaled(kRatingPanel), 10 * s);
  winui::Field(c, editFocused, false, false, scaled(kReplyField), s);
}

// The clip must be restored before returning, because paintTexts() goes on to draw the panel and
// the status line outside the viewport.
void ChatsWindow::paintEntries(platform::Hdc dc) {
  Kit& kit = desk_.kit();
  const Rect view = viewport();
  const std::function<void()> restore = kit.Clip(dc, view);
  for (const Bubble& b : items) {
    const double dy = view.Y - scroll;
    // The extra 20 units merely let some entries just under the view through; the clip cuts off
    // whatever falls outside.
    if (outside(b.box.Offset(0, dy), view, 20 * s)) continue;
    const Rect text = b.textR.Offset(0, dy), meta = b.metaR.Offset(0, dy);
    switch (b.kind) {
      case BubbleKind::kOwn:
        kit.Text(dc, fText, b.text, White, kTextWordBreak, text);
        kit.Text(dc, fSmall, b.meta, b.error ? Danger : Muted,
                 kTextRight | kTextSingleLine | kTextEndEllipsis, meta);
        break;
      case BubbleKind::kTechnician:
        kit.Text(dc, fText, b.text, Ink, kTextWordBreak, text);
        kit.Text(dc, fSmall, b.meta, Muted, kTextSingleLine | kTextEndEllipsis, meta);
        break;
      case BubbleKind::kEvent:
        kit.Text(dc, fSmall, b.text, InkSoft, kTextWordBreak | kTextCenter, text);
        break;
    }
  }
  restore();
}

void ChatsWindow::paintTexts(platform::Hdc dc) {
  Kit& kit = desk_.kit();
  const TextFormat line = kTextSingleLine;
  const TextFormat cut = kTextSingleLine | kTextEndEllipsis;
  // The pill is computed with the same arguments as in paintShapes(), so its text falls inside the
  // shape drawn there.
  const DevicePill pill = devicePill(kit, fSmall, info, 820 * s, s);
  const int total = unread();
  paintBrandLine(kit, dc, fSmall, 260, s);
  paintPillText(kit, dc, fSmall, pill, s);
  paintTabText(kit, dc, fButton, fSmall, kChatsTab, total, s, tabs());
  kit.Text(dc, fTitle, "Mes demandes", Ink, line, scaled({24, 128, 500, 30}));
  kit.Text(dc, fSmall, subtitleText(total), Muted, cut, scaled({24, 158, 760, 18}));

  {
    const std::function<void()> restore = kit.Clip(dc, scaled(kListView));
    for (std::size_t i = 0; i < chats.size(); ++i) {
      const Chat& chat = chats[i];
      // This must stay the same formula as in paintShapes(), or the titles would drift from their
      // highlight and badge while the list scrolls.
      const double y = (196 + kRowPitch * static_cast<double>(i) - listScroll / s) * s;
      kit.Text(dc, fLabel, chat.Title, chat.RequestID == sel ? Ink : InkSoft, cut,
               {36 * s, y + 7 * s, 176 * s, 20 * s});
      kit.Text(dc, fSmall, rowSubtitle(chat), Muted, cut, {36 * s, y + 28 * s, 192 * s, 18 * s});
      if (chat.Unread > 0) {
        kit.Text(dc, fSmall, badgeText(chat.Unread), White, line | kTextCenter | kTextVCenter,
                 {217 * s, y + 7 * s, 18 * s, 18 * s});
      }
    }
    restore();
  }
  if (chats.empty()) {
    kit.Text(dc, fSmall, "Aucune demande pour l'instant.", Muted, kTextWordBreak,
             scaled({28, 196, 208, 40}));
  }

  const Chat* chat = current();
  if (!chat) {
    kit.Text(dc, fHead, "Aucune demande en cours", Ink, line | kTextCenter,
             scaled({260, 376, 544, 26}));
    kit.Text(dc, fText,
             "Un problème informatique ? Cliquez sur « Nouvelle demande » ou appuyez sur Ctrl + "
             "Alt + A.\nLes réponses de vos techniciens s'afficheront ici.",
             InkSoft, kTextWordBreak | kTextCenter, scaled({300, 410, 464, 80}));
    return;
  }
  kit.Text(dc, fHead, chat->Title, Ink, cut, scaled({276, 196, 508, 24}));
  kit.Text(dc, fSmall, headingMeta(*chat), Muted, cut, scaled({276, 220, 508, 18}));
  paintEntries(dc);
  if (rating()) {
    kit.Text(dc, fLabel, "Votre avis :", Ink, line | kTextVCenter, scaled({288, 532, 86, 44}));
    // The star under the pointer takes precedence over the chosen one, which previews a rating
    // without changing stars.
    const int n = hoverStar > 0 ? hoverStar : stars;
    for (int j = 0; j < 5; ++j) {
      // Stars are 32 units apart: the fourth (j = 3) runs from 472 to 504, so its centre is at
      // 488.
      kit.Text(dc, fStar, "★", j < n ? kStarLit : kStarUnlit, line | kTextCenter | kTextVCenter,
               scaled({376.0 + 32 * j, 535, 32, 38}));
    }
  }
  // This text fills the panel area left free by the rating, since rating() is false whenever a
  // validation is present.
  if (chat->Validate) {
    kit.Text(dc, fLabel, "Intervention à valider", Ink, cut, scaled({288, 537, 288, 18}));
    kit.Text(dc, fSmall,
             "Bon " + chat->Validate->Number + " · " + DurationLabel(chat->Validate->Minutes),
             Muted, cut, scaled({288, 555, 288, 16}));
  }
  // The line occupies 581 to 593 units, inside the kStatusArea that setStatus() repaints. Text
  // drawn beyond that area would leave remains when the status changes.
  if (!status.empty()) kit.Text(dc, fSmall, status, Danger, cut, scaled({276, 581, 516, 12}));
}

}  // namespace vls::helpdesk
