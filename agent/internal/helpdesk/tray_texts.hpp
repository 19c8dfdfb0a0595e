// What the tray shows in words: the icon's tip, the requests entry of its menu, its balloons and
// the information box about the PC. Plain functions of the tray's state.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/helpdesk/frames.hpp"

namespace vls::helpdesk {

// The maker's web-site domain that ends the information box (a setting of the build).
inline constexpr std::string_view kWebDomain = "www.orvane.fr";
// The support telephone number built into the program.
inline constexpr std::string_view kSupportPhone = "01 99 00 41 27";

// The sum of the conversations' unread counts.
int unreadSum(const std::vector<Chat>& chats);

// The tip: the unread text when `unread` is above 0, else the offline text when the info says
// not connected and names the device, else the connected text (also before any info). Cut to
// 127 UTF-16 units, never inside a surrogate pair.
std::string tipText(const Info& info, int unread);

// The menu's requests entry for the unread sum.
std::string requestsMenuLabel(int unread);

// The information box's text; `info.Phone` is not used (the built-in number is).
std::string infoBoxText(const Info& info);

struct Balloon {
  std::string Title;
  std::string Text;
  friend bool operator==(const Balloon&, const Balloon&) = default;
};

// The welcome balloon shown once per user.
Balloon welcomeBalloon();

// The balloon of a result no window took: "sent" and "refused" have one, anything else none.
std::optional<Balloon> resultBalloon(const Result& result);

}  // namespace vls::helpdesk
