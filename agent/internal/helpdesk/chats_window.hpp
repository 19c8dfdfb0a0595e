// The requests window as built: its record (read by its paint and by the tests), its controls,
// its selection, the replies, ratings and validations it sends, the scrolling of its entries and
// list, its hit tests and its window procedure. The tray sees it as a RequestsWindow.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/helpdesk/chat_entries.hpp"
#include "agent/internal/helpdesk/requests_window.hpp"
#include "agent/internal/winui/button_registry.hpp"
#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/font.hpp"

namespace vls::helpdesk {

inline constexpr std::string_view kChatsTitle = "ORVANE — Mes demandes";
inline constexpr std::string_view kChatsCannotOpen =
    "La fenêtre ne peut pas s'ouvrir. Appelez ORVANE au 01 99 00 41 27.";
inline constexpr std::string_view kReplyCue = "Votre message à ORVANE… (Entrée pour envoyer)";
inline constexpr std::string_view kRetryLater =
    "Le service VELISTO ne répond pas. Réessayez dans un instant.";
// A refusal that came without its sentence still has to say that the message did not go.
inline constexpr std::string_view kRefusedWithoutReason = "Message invalide.";

// Control ids.
inline constexpr std::uintptr_t kReplySendId = 300;
inline constexpr std::uintptr_t kRateId = 301;
inline constexpr std::uintptr_t kNewRequestId = 302;
inline constexpr std::uintptr_t kValidateId = 303;

// The fixed areas, in 96-DPI units.
inline constexpr winui::Rect kListCard{16, 184, 232, 484};
inline constexpr winui::Rect kListView{16, 190, 232, 416};
inline constexpr winui::Rect kListHitArea{16, 196, 232, 410};
inline constexpr winui::Rect kChatCard{260, 184, 544, 484};
inline constexpr winui::Rect kRatingPanel{272, 532, 312, 44};
inline constexpr winui::Rect kStatusArea{260, 580, 544, 14};
inline constexpr winui::Rect kReplyField{276, 592, 404, 64};
inline constexpr winui::Rect kStarsArea{372, 532, 170, 44};
inline constexpr double kRowPitch = 56;

class ChatsWindow final : public RequestsWindow {
 public:
  ChatsWindow(Desk& desk, int dpi, SendFn send, std::optional<TabNav> nav, Info info);

  void setChats(std::vector<Chat> chats) override;
  bool onResult(std::string_view id, std::string_view status, std::string_view reference,
                std::string_view message) override;

  platform::LResult wndProc(platform::Hwnd hwnd, std::uint32_t message, platform::WParam w,
                            platform::LParam l) override;
  bool preFilter(platform::Msg& msg) override;

  // The record's operations (public for the tray's opener and the tests).
  base::Error create() override;
  void selectChat(const std::string& id);
  void markRead();
  void refresh();
  void onSend();
  void onRate();
  void onValidate();
  void setStatus(std::string text);
  bool onWheel(platform::WParam w);
  int hitList(double x, double y) const;
  int hitStar(double x, double y) const;
  int hitTab(double x, double y);
  void layout();
  winui::Rect viewport() const;  // client pixels

  // Derived states.
  const Chat* current() const;
  bool rating() const;
  bool validating() const;
  int unread() const;
  double scrollMax() const;
  double listScrollMax() const;
  TabRects tabs();

  std::vector<Chat> chats;
  std::string sel;
  platform::Hwnd edit{};
  winui::Button sendBtn, rateBtn, newBtn, validBtn;
  bool editFocused = false;
  std::vector<Bubble> items;
  double content = 0;
  double scroll = 0;
  bool stick = true;
  double listScroll = 0;
  int stars = 0;
  int hoverStar = 0;
  std::string status;
  std::string pendingID;
  // The id of the queued rating: its button waits for the service's refusal or the next refresh.
  std::string ratingID;

 private:
  base::Error build();
  // Queues a "reply" frame; whether it was queued.
  bool sendReply(const Reply& reply);
  void toHelpForm();
  bool onClick(int x, int y) override;
  void onEditNotice(std::uint16_t code);
  void paintShapes(winui::Canvas& c) override;
  void paintTexts(platform::Hdc dc) override;
  void paintEntries(platform::Hdc dc);

  SendFn send_;
  std::optional<TabNav> nav_;
  winui::Font fTitle, fHead, fText, fSmall, fLabel, fButton, fStar;
};

}  // namespace vls::helpdesk
