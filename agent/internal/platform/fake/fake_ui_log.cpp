/*
 * Keeps the calls as plain texts and the injected failures as a map from function name to code,
 * both behind one lock. The readers return copies, so a test can go through them while other
 * threads still record. A failure is only stored here: the code that makes a call has to ask
 * FailureOf and act on it.
 */
#include "agent/internal/platform/fake/fake_ui_log.hpp"

#include <fmt/format.h>

namespace vls::platform {
namespace {

// The name must end the text or be followed by a space; otherwise "LoadIcon" would also match
// "LoadIconSized 4194304".
bool IsCallOf(std::string_view call, std::string_view name) {
  return call.starts_with(name) && (call.size() == name.size() || call[name.size()] == ' ');
}

}  // namespace

std::string RectText(const WinRect& r) {
  return fmt::format("({},{},{},{})", r.Left, r.Top, r.Right, r.Bottom);
}

std::string ColourText(std::uint32_t colorref) { return fmt::format("0x{:06X}", colorref); }

std::string HexText(std::uint32_t flags) { return fmt::format("0x{:X}", flags); }

std::string QuotedText(std::string_view text) { return fmt::format("\"{}\"", text); }

void FakeUiLog::Record(std::string call) {
  std::function<void(const std::string&)> watcher;
  {
    std::lock_guard<std::mutex> lock(mu_);
    calls_.push_back(call);
    // Copied so that it can run after the lock is released: a watcher that calls Calls() or
    // OnRecord() would otherwise deadlock on this mutex.
    watcher = watcher_;
  }
  if (watcher) watcher(call);
}

void FakeUiLog::OnRecord(std::function<void(const std::string& call)> watcher) {
  std::lock_guard<std::mutex> lock(mu_);
  watcher_ = std::move(watcher);
}

std::vector<std::string> FakeUiLog::Calls() const {
  std::lock_guard<std::mutex> lock(mu_);
  return calls_;
}

std::vector<std::string> FakeUiLog::CallsOf(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const std::string& call : calls_) {
    if (IsCallOf(call, name)) out.push_back(call);
  }
  return out;
}

// Takes no lock of its own, since CallsOf takes it and the mutex is not recursive.
int FakeUiLog::Count(std::string_view name) const { return static_cast<int>(CallsOf(name).size()); }

void FakeUiLog::ClearCalls() {
  std::lock_guard<std::mutex> lock(mu_);
  calls_.clear();
}

void FakeUiLog::FailOn(std::string_view name, std::uint32_t code) {
  std::lock_guard<std::mutex> lock(mu_);
  failures_[std::string(name)] = code;
}

void FakeUiLog::ClearFailures() {
  std::lock_guard<std::mutex> lock(mu_);
  failures_.clear();
}

std::optional<std::uint32_t> FakeUiLog::FailureOf(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = failures_.find(name);
  // No entry differs from an entry with code 0, which is still a failure; callers must test the
  // optional and not the code.
  if (it == failures_.end()) return std::nullopt;
  return it->second;
}

}  // namespace vls::platform
