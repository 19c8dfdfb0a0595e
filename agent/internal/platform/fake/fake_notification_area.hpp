// The notification area for tests: icons and hot keys kept in tables, every call recorded as one
// line, a shell that is there or not, hot keys that another program holds.
//
// Lines: "add 1 tip=<tip>", "modify 1 tip=<tip>" (with " balloon=<title>|<text> flags=0x24"
// when it shows a balloon), "delete 1", "hotkey 1 0x4003 0x41", "unhotkey 1". A failed call is
// recorded with " failed" at its end.
//
// Thread safety: any thread.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/platform/notification_area.hpp"
#include "agent/internal/platform/system_error.hpp"

namespace vls::platform {

class FakeNotificationArea final : public NotificationArea {
 public:
  bool ShellNotifyIcon(std::uint32_t operation, const NotifyIconData& data) override {
    std::lock_guard<std::mutex> lock(mu_);
    const auto key = std::make_pair(data.Window, data.Id);
    const bool exists = icons_.count(key) > 0;
    std::string line;
    bool ok = false;
    if (operation == kNimAdd) {
      line = "add " + std::to_string(data.Id) + " tip=" + data.Tip;
      ok = shell_ready_ && !exists;
      if (ok) icons_[key] = data;
    } else if (operation == kNimModify) {
      line = "modify " + std::to_string(data.Id) + " tip=" + data.Tip;
      if ((data.Flags & kNifInfo) != 0) {
        char flags[16];
        std::snprintf(flags, sizeof flags, "0x%X", data.InfoFlags);
        line += " balloon=" + data.InfoTitle + "|" + data.InfoText + " flags=" + flags;
      }
      ok = exists;
      if (ok) icons_[key] = data;
    } else if (operation == kNimDelete) {
      line = "delete " + std::to_string(data.Id);
      ok = exists;
      icons_.erase(key);
    }
    calls_.push_back(ok ? line : line + " failed");
    return ok;
  }

  base::Error RegisterHotKey(Hwnd hwnd, int id, std::uint32_t modifiers,
                             std::uint32_t virtual_key) override {
    std::lock_guard<std::mutex> lock(mu_);
    char line[64];
    std::snprintf(line, sizeof line, "hotkey %d 0x%X 0x%X", id, modifiers, virtual_key);
    const std::uint32_t combination = (modifiers & ~kModNoRepeat) << 16 | virtual_key;
    if (taken_.count(combination) > 0 || hot_keys_.count({hwnd, id}) > 0) {
      calls_.push_back(std::string(line) + " failed");
      return FromCode(kErrorHotkeyAlreadyRegistered);
    }
    hot_keys_[{hwnd, id}] = combination;
    calls_.push_back(line);
    return {};
  }

  base::Error UnregisterHotKey(Hwnd hwnd, int id) override {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string line = "unhotkey " + std::to_string(id);
    if (hot_keys_.erase({hwnd, id}) == 0) {
      calls_.push_back(line + " failed");
      return FromCode(kErrorHotkeyNotRegistered);
    }
    calls_.push_back(line);
    return {};
  }

  std::uint32_t RegisterWindowMessage(std::string_view name) override {
    std::lock_guard<std::mutex> lock(mu_);
    std::string key(name);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    auto [it, added] =
        messages_.emplace(key, 0xC000 + static_cast<std::uint32_t>(messages_.size()));
    return it->second;
  }

  // The shell takes icons (true at first); false: every NIM_ADD fails.
  void SetShellReady(bool ready) {
    std::lock_guard<std::mutex> lock(mu_);
    shell_ready_ = ready;
  }
  // The shell restarted: its icons are gone (the program hears of it by "TaskbarCreated").
  void ForgetIcons() {
    std::lock_guard<std::mutex> lock(mu_);
    icons_.clear();
  }
  // Another program holds this combination (modifiers without kModNoRepeat).
  void TakeHotKey(std::uint32_t modifiers, std::uint32_t virtual_key) {
    std::lock_guard<std::mutex> lock(mu_);
    taken_.insert(modifiers << 16 | virtual_key);
  }

  std::vector<std::string> Calls() const {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.clear();
  }
  // The icon as last set; none when it is not there.
  std::optional<NotifyIconData> Icon(Hwnd hwnd, std::uint32_t id) const {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = icons_.find({hwnd, id});
    if (it == icons_.end()) return std::nullopt;
    return it->second;
  }
  std::size_t HotKeyCount() const {
    std::lock_guard<std::mutex> lock(mu_);
    return hot_keys_.size();
  }

 private:
  mutable std::mutex mu_;
  bool shell_ready_ = true;
  std::map<std::pair<Hwnd, std::uint32_t>, NotifyIconData> icons_;
  std::map<std::pair<Hwnd, int>, std::uint32_t> hot_keys_;
  std::set<std::uint32_t> taken_;
  std::map<std::string, std::uint32_t> messages_;
  std::vector<std::string> calls_;
};

}  // namespace vls::platform
