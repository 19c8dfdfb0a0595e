#include "agent/internal/core/commands/command_journal.hpp"

#include <algorithm>

namespace vls::core {

namespace {

// Drops the oldest records that `droppable` accepts until `journal` holds no more than `limit`
// records or none of them is left to drop.
template <typename Pred>
void dropOldest(std::vector<cmdRecord>& journal, std::size_t limit, Pred droppable) {
  if (journal.size() <= limit) return;
  std::size_t excess = journal.size() - limit;
  std::vector<cmdRecord> kept;
  kept.reserve(limit);
  for (cmdRecord& r : journal) {
    if (excess > 0 && droppable(r)) {
      --excess;
      continue;
    }
    kept.push_back(std::move(r));
  }
  journal = std::move(kept);
}

}  // namespace

void trimJournal(std::vector<cmdRecord>& journal) {
  dropOldest(journal, kJournalLimit, [](const cmdRecord& r) { return r.State == cmdState::done; });
  dropOldest(journal, kJournalLimit, [](const cmdRecord&) { return true; });
}

base::Result<std::string> encodeJournal(const std::vector<cmdRecord>& journal) {
  return base::json::Marshal(journal);
}

base::Result<std::vector<cmdRecord>> decodeJournal(std::string_view text) {
  boost::json::monotonic_resource arena;
  base::Result<boost::json::value> value = base::json::Parse(text, {}, &arena);
  if (!value) return base::Fail(value.error());
  // A null would decode as an empty list; the file is only a journal when it is an array.
  if (!value->is_array()) return base::Fail(base::New("le journal n'est pas un tableau"));
  std::vector<cmdRecord> journal;
  if (base::Error err = base::json::Decode(*value, journal)) return base::Fail(err);
  return journal;
}

std::vector<cmdRecord> recoverJournal(std::vector<cmdRecord> journal, base::Time now) {
  std::erase_if(journal, [](const cmdRecord& r) { return r.State == cmdState::queued; });
  for (cmdRecord& r : journal) {
    if (r.State != cmdState::running) continue;
    r.State = cmdState::done;
    r.Status = agentv1::COMMAND_STATUS_FAILED;
    r.ExitCode = -1;
    r.Error = std::string(kInterruptedText);
    r.At = now;
  }
  return journal;
}

agentv1::CommandResult resultOf(const cmdRecord& record) {
  agentv1::CommandResult result;
  result.set_command_id(record.ID);
  result.set_status(static_cast<agentv1::CommandStatus>(record.Status));
  result.set_exit_code(record.ExitCode);
  result.set_output(record.Output);
  result.set_output_truncated(record.Truncated);
  result.set_error(record.Error);
  return result;
}

}  // namespace vls::core
