// The command journal: one record per remote command, kept in "commandes.json" of the state
// directory so that a final result that could not be delivered is sent again on the next
// connection, and so that a restart can tell which command was interrupted.
//
// The file is a compact JSON array of records, oldest first, at most kJournalLimit records.
// Pure functions over plain values; any thread. The command runner owns the journal and calls
// these under its own mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "base/time.hpp"
#include "shared/protocol/agentv1/agentv1.hpp"

namespace vls::core {

// The journal file's name in the state directory.
inline constexpr std::string_view kJournalFile = "commandes.json";
// The most records the journal keeps.
inline constexpr std::size_t kJournalLimit = 40;
// The error of a command found "running" when the service starts again.
inline constexpr std::string_view kInterruptedText =
    "Exécution interrompue : le poste a redémarré ou l'agent s'est arrêté.";

// Where a command stands: waiting in the queue, being executed, or finished with a result.
enum class cmdState { queued, running, done };
constexpr auto DescribeJson(base::json::Tag<cmdState>) {
  return base::json::Enum<cmdState>(
      "cmdState",
      {{cmdState::queued, "queued"}, {cmdState::running, "running"}, {cmdState::done, "done"}});
}

// One journal record. Status, exit code, output, truncation and error are set once the command
// is done; `At` is the time the record was made, replaced by the time it became done.
struct cmdRecord {
  std::string ID;    // the command id, 1 to 64 bytes
  std::string Type;  // the command type as received
  cmdState State = cmdState::queued;
  int32_t Status = 0;  // the CommandStatus number once done: 2, 3 or 4
  int32_t ExitCode = 0;
  std::string Output;  // as cut by TruncateOutput
  bool Truncated = false;
  std::string Error;  // the French error text
  base::Time At;

  friend bool operator==(const cmdRecord&, const cmdRecord&) = default;
};
constexpr auto DescribeJson(base::json::Tag<cmdRecord>) {
  namespace json = base::json;
  using R = cmdRecord;
  return json::Record<R>(
      "cmdRecord", json::Member("id", &R::ID), json::Member("type", &R::Type),
      json::Member("state", &R::State), json::Member("status", &R::Status, json::kOmitEmpty),
      json::Member("exit_code", &R::ExitCode, json::kOmitEmpty),
      json::Member("output", &R::Output, json::kOmitEmpty),
      json::Member("truncated", &R::Truncated, json::kOmitEmpty),
      json::Member("error", &R::Error, json::kOmitEmpty), json::Member("at", &R::At));
}

// Brings `journal` down to at most kJournalLimit records, keeping the order of those it keeps.
// Finished records go first, oldest first: a command still queued or running is never dropped
// while a finished one could go instead, so it is still run and answered. Only when more than
// kJournalLimit commands are unfinished do the oldest of them go as well.
void trimJournal(std::vector<cmdRecord>& journal);

// The journal as the file holds it: a compact JSON array. Fails only for a record that has no
// JSON form (a time outside the years 0 to 9999).
base::Result<std::string> encodeJournal(const std::vector<cmdRecord>& journal);

// The records of a journal file; an error when the text is not a JSON array of records.
base::Result<std::vector<cmdRecord>> decodeJournal(std::string_view text);

// The journal as a new start of the service finds it: queued commands are forgotten without a
// result (they never started); running ones become done as FAILED, -1, kInterruptedText, at
// `now`; the others are kept unchanged and in order.
std::vector<cmdRecord> recoverJournal(std::vector<cmdRecord> journal, base::Time now);

// The final result a done record stands for.
agentv1::CommandResult resultOf(const cmdRecord& record);

}  // namespace vls::core
