// The journal's file form, its trimming and its recovery at start-up.
#include "agent/internal/core/commands/command_journal.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vls::core {
namespace {

using namespace std::chrono_literals;

// A fixed instant instead of the real clock, so the encoded text and the recovered times can be
// compared with exact literals.
const base::Time kNow = base::Time::Unix(1767225600);  // 2026-01-01T00:00:00Z

// Builds a record with everything at its default except id, type, state and time. A done one also
// gets a status, because status 0 is left out of the JSON and stands for a command without an
// outcome; tests needing another outcome overwrite it.
cmdRecord Record(std::string id, cmdState state) {
  cmdRecord r;
  r.ID = std::move(id);
  r.Type = "RUN_SCRIPT";
  r.State = state;
  r.At = kNow;
  if (state == cmdState::done) {
    r.Status = agentv1::COMMAND_STATUS_SUCCEEDED;
  }
  return r;
}

TEST(CommandJournalTest, EncodesCompactRecordsWithEmptyFieldsLeftOut) {
  cmdRecord queued = Record("c1", cmdState::queued);
  cmdRecord done = Record("c2", cmdState::done);
  done.Type = "REBOOT";
  done.Status = agentv1::COMMAND_STATUS_FAILED;
  done.ExitCode = -1;
  done.Output = "journal <ok>";
  done.Truncated = true;
  done.Error = "Redémarrage impossible : refus";
  done.At = kNow.Add(1500ms);

  base::Result<std::string> text = encodeJournal({queued, done});
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text,
            "[{\"id\":\"c1\",\"type\":\"RUN_SCRIPT\",\"state\":\"queued\","
            "\"at\":\"2026-01-01T00:00:00Z\"},"
            "{\"id\":\"c2\",\"type\":\"REBOOT\",\"state\":\"done\",\"status\":3,\"exit_code\":-1,"
            "\"output\":\"journal \\u003cok\\u003e\",\"truncated\":true,"
            "\"error\":\"Redémarrage impossible : refus\",\"at\":\"2026-01-01T00:00:01.5Z\"}]");

  // Decoding must undo both the omission and the escaping: the left-out members come back as
  // defaults, so the defaulted operator== finds the records equal to the originals.
  base::Result<std::vector<cmdRecord>> back = decodeJournal(*text);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, (std::vector<cmdRecord>{queued, done}));
}

TEST(CommandJournalTest, EmptyJournalIsAnEmptyArray) {
  EXPECT_EQ(encodeJournal({}).value_or("?"), "[]");
  base::Result<std::vector<cmdRecord>> back = decodeJournal("[]");
  ASSERT_TRUE(back);
  EXPECT_TRUE(back->empty());
}

// The decoder is strict: "null" is not taken for an empty journal, an unknown state name or an
// unparsable time refuses the whole text, and so does anything that follows a valid array. No
// partial list is returned.
TEST(CommandJournalTest, RefusesWhatIsNotAnArrayOfRecords) {
  for (const char* text : {"", "pas du json", "null", "{}", "{\"id\":\"c1\"}", "[1]",
                           "[{\"id\":\"c1\",\"state\":\"perdu\"}]", "[{\"at\":\"hier\"}]",
                           "[{\"id\":\"c1\"}] reste"}) {
    EXPECT_FALSE(decodeJournal(text)) << text;
  }
}

// Ids of the records, for readable comparisons.
std::string Ids(const std::vector<cmdRecord>& journal) {
  std::string ids;
  for (const cmdRecord& r : journal) ids += (ids.empty() ? "" : " ") + r.ID;
  return ids;
}

// Each case builds done records d0.., then unfinished u0.., then done e0.., and checks the two
// ends, the size and the number of unfinished records left.
TEST(CommandJournalTest, TrimDropsFinishedRecordsFirstAndKeepsOrder) {
  struct Case {
    const char* name;
    int doneBefore;  // done records, oldest first
    int unfinished;  // then these, alternating queued and running
    int doneAfter;   // then done records again
    std::string wantFirst;
    std::string wantLast;
    size_t wantUnfinished;
  };
  // In the last case 2 + 42 = 44 records are 4 too many: d0 and d1 go first, then u0 and u1,
  // leaving u2 to u41. In the one before, 43 records are 3 too many and d0 to d2 suffice, so the
  // 30 unfinished stay although they are older than e0.
  const Case cases[] = {
      {"under the limit: nothing goes", 10, 5, 0, "d0", "u4", 5},
      {"exactly 40: nothing goes", 35, 5, 0, "d0", "u4", 5},
      {"45 finished: the 5 oldest go", 45, 0, 0, "d5", "d44", 0},
      {"30 finished, 15 unfinished: 5 finished go", 30, 15, 0, "d5", "u14", 15},
      {"finished after unfinished: the oldest finished go", 3, 30, 10, "u0", "e9", 30},
      {"42 unfinished: every finished and the 2 oldest unfinished go", 2, 42, 0, "u2", "u41", 40},
  };
  for (const Case& c : cases) {
    std::vector<cmdRecord> journal;
    for (int i = 0; i < c.doneBefore; ++i)
      journal.push_back(Record("d" + std::to_string(i), cmdState::done));
    for (int i = 0; i < c.unfinished; ++i) {
      journal.push_back(
          Record("u" + std::to_string(i), i % 2 ? cmdState::running : cmdState::queued));
    }
    for (int i = 0; i < c.doneAfter; ++i)
      journal.push_back(Record("e" + std::to_string(i), cmdState::done));
    const size_t total = journal.size();

    trimJournal(journal);

    EXPECT_EQ(journal.size(), std::min<size_t>(total, kJournalLimit)) << c.name;
    EXPECT_EQ(journal.front().ID, c.wantFirst) << c.name << ": " << Ids(journal);
    EXPECT_EQ(journal.back().ID, c.wantLast) << c.name << ": " << Ids(journal);
    size_t unfinished = 0;
    for (const cmdRecord& r : journal) unfinished += r.State != cmdState::done;
    EXPECT_EQ(unfinished, c.wantUnfinished) << c.name;
  }
}

// 41 records are one too many. The oldest is queued, so the trim has to pass over it and take "1"
// from the middle without moving the others.
TEST(CommandJournalTest, TrimKeepsTheOrderOfWhatStays) {
  std::vector<cmdRecord> journal;
  for (int i = 0; i < 41; ++i) {
    journal.push_back(Record(std::to_string(i), i == 0 ? cmdState::queued : cmdState::done));
  }
  trimJournal(journal);
  ASSERT_EQ(journal.size(), kJournalLimit);
  EXPECT_EQ(journal[0].ID, "0");  // the queued one stays, in its place
  EXPECT_EQ(journal[1].ID, "2");  // the oldest finished one went
  EXPECT_EQ(journal[39].ID, "40");
}

TEST(CommandJournalTest, RecoveryForgetsQueuedAndClosesRunningAsInterrupted) {
  cmdRecord done = Record("fini", cmdState::done);
  done.Output = "sortie";
  cmdRecord running = Record("en-cours", cmdState::running);
  // Started an hour before, so that the check on `At` below can tell the recovery time from the
  // original one.
  running.At = kNow.Add(-1h);
  std::vector<cmdRecord> journal = {Record("attente-1", cmdState::queued), done, running,
                                    Record("attente-2", cmdState::queued)};

  std::vector<cmdRecord> got = recoverJournal(journal, kNow.Add(1min));

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], done);
  EXPECT_EQ(got[1].ID, "en-cours");
  EXPECT_EQ(got[1].State, cmdState::done);
  EXPECT_EQ(got[1].Status, agentv1::COMMAND_STATUS_FAILED);
  EXPECT_EQ(got[1].ExitCode, -1);
  EXPECT_EQ(got[1].Error, "Exécution interrompue : le poste a redémarré ou l'agent s'est arrêté.");
  EXPECT_EQ(got[1].At, kNow.Add(1min));
}

// The fields are set away from their defaults, so one that resultOf forgot to copy would show up
// here.
TEST(CommandJournalTest, ResultOfCarriesEveryField) {
  cmdRecord r = Record("c9", cmdState::done);
  r.Status = agentv1::COMMAND_STATUS_REJECTED;
  r.ExitCode = -1;
  r.Output = "o";
  r.Truncated = true;
  r.Error = "refus";
  agentv1::CommandResult got = resultOf(r);
  EXPECT_EQ(got.command_id(), "c9");
  EXPECT_EQ(got.status(), agentv1::COMMAND_STATUS_REJECTED);
  EXPECT_EQ(got.exit_code(), -1);
  EXPECT_EQ(got.output(), "o");
  EXPECT_TRUE(got.output_truncated());
  EXPECT_EQ(got.error(), "refus");
}

}  // namespace
}  // namespace vls::core
