// The desktop facilities for tests: an input desktop the test names, synthetic input that
// records each call's records, a clipboard in memory, and windows with their processes as the
// test lays them out. Each counts what the code under test asked.
//
// Thread safety: every call locks; fill the fields under Lock() once other threads run.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "agent/internal/platform/clipboard.hpp"
#include "agent/internal/platform/input_desktop.hpp"
#include "agent/internal/platform/synthetic_input.hpp"
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/window_processes.hpp"

namespace vls::platform {

class FakeInputDesktop final : public InputDesktop {
 public:
  base::Result<std::string> Name() const override {
    std::lock_guard lock(mu_);
    if (error) return base::Fail(error);
    return name;
  }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  std::string name = std::string(kDefaultDesktop);
  base::Error error;  // set: Name fails with it

 private:
  mutable std::mutex mu_;
};

class FakeSyntheticInput final : public SyntheticInput {
 public:
  uint32_t SendInput(std::span<const InputRecord> records) override {
    std::lock_guard lock(mu_);
    calls_.emplace_back(records.begin(), records.end());
    return refuse ? 0 : static_cast<uint32_t>(records.size());
  }
  // Every call's records, in order.
  std::vector<std::vector<InputRecord>> Calls() {
    std::lock_guard lock(mu_);
    return calls_;
  }
  void Clear() {
    std::lock_guard lock(mu_);
    calls_.clear();
  }

  bool refuse = false;  // answers 0, as a blocked SendInput does

 private:
  std::mutex mu_;
  std::vector<std::vector<InputRecord>> calls_;
};

class FakeClipboard final : public Clipboard {
 public:
  bool Open() override {
    std::lock_guard lock(mu_);
    ++opens;
    if (held_by_other || open_) return false;
    open_ = true;
    return true;
  }
  void Close() override {
    std::lock_guard lock(mu_);
    ++closes;
    open_ = false;
  }
  bool HasText() override {
    std::lock_guard lock(mu_);
    return text.has_value();
  }
  base::Result<std::optional<std::u16string>> Text(size_t max_units) override {
    std::lock_guard lock(mu_);
    if (!open_ || !text) return std::optional<std::u16string>();
    if (lock_fails) return base::Fail(ErrClipboardLock);
    std::u16string units = text->substr(0, text->find(u'\0'));
    if (units.size() > max_units) units.resize(max_units);
    return std::optional<std::u16string>(std::move(units));
  }
  base::Error Replace(std::u16string_view units) override {
    std::lock_guard lock(mu_);
    if (replace_error) return replace_error;
    if (!open_) return ErrClipboardSet;
    text = std::u16string(units);
    ++sequence;
    return {};
  }
  uint32_t SequenceNumber() override {
    std::lock_guard lock(mu_);
    return sequence;
  }
  bool IsOpen() {
    std::lock_guard lock(mu_);
    return open_;
  }
  // Another program's copy: the text (without its NUL) and a new sequence number.
  void UserCopies(std::u16string units) {
    std::lock_guard lock(mu_);
    text = std::move(units);
    ++sequence;
  }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  std::optional<std::u16string> text;  // what the clipboard holds as CF_UNICODETEXT
  uint32_t sequence = 1;
  bool held_by_other = false;  // Open fails
  bool lock_fails = false;     // Text fails as GlobalLock would
  base::Error replace_error;   // Replace fails with it
  int opens = 0;
  int closes = 0;

 private:
  std::mutex mu_;
  bool open_ = false;
};

class FakeWindowProcesses final : public WindowProcesses {
 public:
  WindowHandle WindowFromPoint(ScreenPoint point) override {
    std::lock_guard lock(mu_);
    points_asked.push_back(point);
    auto it = at_point.find({point.x, point.y});
    return it == at_point.end() ? default_window : it->second;
  }
  WindowHandle RootAncestor(WindowHandle window) override {
    std::lock_guard lock(mu_);
    auto it = ancestors.find(window);
    return it == ancestors.end() ? 0 : it->second;
  }
  WindowHandle ForegroundWindow() override {
    std::lock_guard lock(mu_);
    return foreground;
  }
  std::optional<ScreenPoint> CursorPos() override {
    std::lock_guard lock(mu_);
    return cursor;
  }
  uint32_t WindowProcessId(WindowHandle window) override {
    std::lock_guard lock(mu_);
    auto it = processes.find(window);
    return it == processes.end() ? 0 : it->second;
  }
  base::Result<uint32_t> ProcessIntegrity(uint32_t pid) override {
    std::lock_guard lock(mu_);
    ++integrity_reads;
    auto it = integrity.find(pid);
    if (it == integrity.end()) return base::Fail(ErrAccessDenied);
    return it->second;
  }
  base::Result<uint32_t> OwnIntegrity() override {
    std::lock_guard lock(mu_);
    if (!own_integrity) return base::Fail(ErrAccessDenied);
    return *own_integrity;
  }
  uint32_t OwnProcessId() override { return own_pid; }
  WindowHandle NextTopLevelWindow(WindowHandle after, std::string_view class_name) override {
    std::lock_guard lock(mu_);
    ++listing_steps;
    bool passed = after == 0;
    for (const auto& [window, cls] : top_levels) {
      if (passed && cls == class_name) return window;
      if (window == after) passed = true;
    }
    return 0;
  }
  bool IsWindowVisible(WindowHandle window) override {
    std::lock_guard lock(mu_);
    return visible.count(window) > 0;
  }
  WindowHandle DialogItem(WindowHandle parent, int32_t id) override {
    std::lock_guard lock(mu_);
    auto it = dialog_items.find({parent, id});
    return it == dialog_items.end() ? 0 : it->second;
  }
  int IntegrityReads() {
    std::lock_guard lock(mu_);
    return integrity_reads;
  }
  std::unique_lock<std::mutex> Lock() { return std::unique_lock(mu_); }

  std::map<std::pair<int32_t, int32_t>, WindowHandle> at_point;  // WindowFromPoint's answers
  WindowHandle default_window = 0;                               // elsewhere
  std::map<WindowHandle, WindowHandle> ancestors;                // GA_ROOT; none: 0
  WindowHandle foreground = 0;
  std::optional<ScreenPoint> cursor;
  std::map<WindowHandle, uint32_t> processes;  // window -> process id
  std::map<uint32_t, uint32_t> integrity;      // process id -> level; none: unreadable
  std::optional<uint32_t> own_integrity = kIntegrityMedium;
  uint32_t own_pid = 100;
  std::vector<ScreenPoint> points_asked;
  int integrity_reads = 0;
  // The top-level windows from the top down, with their classes (compared exactly here).
  std::vector<std::pair<WindowHandle, std::string>> top_levels;
  std::set<WindowHandle> visible;
  std::map<std::pair<WindowHandle, int32_t>, WindowHandle> dialog_items;  // (parent, id) -> child
  int listing_steps = 0;  // NextTopLevelWindow calls

 private:
  std::mutex mu_;
};

}  // namespace vls::platform
