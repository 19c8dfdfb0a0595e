// A log writer for tests: it keeps every record written to it and finds them by message.
// Header-only, for the tests of every package that hands a Logger to the code under test.
//
//   auto log = std::make_shared<logging::testing::CapturedLog>();
//   Thing thing(logging::New(logging::Level::kInfo, {log}));
//   ASSERT_TRUE(log->WaitFor("connexion au serveur perdue"));
//   EXPECT_NE(log->With("connexion au serveur perdue")[0].find("\"retry_in\""), std::string::npos);
//
// Any thread may write and look. A wait ends as soon as a record makes it true, or at the limit
// given at construction: real time, a safety net as in base/eventually_for_tests.hpp.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "agent/internal/logging/writer.hpp"
#include "base/eventually_for_tests.hpp"

namespace vls::logging::testing {

class CapturedLog final : public Writer {
 public:
  explicit CapturedLog(std::chrono::milliseconds limit = base::testing::kInProcess.limit)
      : limit_(limit) {}

  // Keeps `data` as one record (the logger writes each record in one call).
  WriteResult Write(std::string_view data) override {
    std::lock_guard lock(mu_);
    records_.emplace_back(data);
    changed_.notify_all();
    return {data.size(), {}};
  }

  // Everything written so far, in order.
  std::string Text() const {
    std::lock_guard lock(mu_);
    return TextLocked();
  }

  // The records whose message is `msg` (whole, with their line break), oldest first.
  std::vector<std::string> With(std::string_view msg) const {
    std::lock_guard lock(mu_);
    std::vector<std::string> out;
    for (const std::string& record : records_) {
      if (HasMessage(record, msg)) out.push_back(record);
    }
    return out;
  }

  // How many times `part` occurs in the text, overlaps included.
  int Count(std::string_view part) const {
    std::lock_guard lock(mu_);
    return CountLocked(part);
  }

  // Waits until `n` records have the message `msg`; false at the limit.
  bool WaitFor(std::string_view msg, size_t n = 1) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit_, [&] {
      size_t count = 0;
      for (const std::string& record : records_) {
        if (HasMessage(record, msg)) ++count;
      }
      return count >= n;
    });
  }

  // Waits until `part` occurs `n` times in the text; false at the limit.
  bool WaitForText(std::string_view part, int n = 1) const {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, limit_, [&] { return CountLocked(part) >= n; });
  }

 private:
  static bool HasMessage(const std::string& record, std::string_view msg) {
    std::string member = "\"msg\":\"";
    member.append(msg);
    member += '"';
    return record.find(member) != std::string::npos;
  }

  std::string TextLocked() const {
    std::string text;
    for (const std::string& record : records_) text += record;
    return text;
  }

  int CountLocked(std::string_view part) const {
    const std::string text = TextLocked();
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  const std::chrono::milliseconds limit_;
  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<std::string> records_;  // guarded by mu_
};

}  // namespace vls::logging::testing
