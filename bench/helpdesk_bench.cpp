// The help-desk broker's store: one technician update applied and saved on a full store (20
// conversations of 200 messages of 4,000 characters), against WriteFileAtomic of the same
// bytes.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/internal/config/files.hpp"
#include "agent/internal/config/paths.hpp"
#include "agent/internal/core/helpdesk_broker/help_desk.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/random.hpp"
#include "base/uuid.hpp"

namespace {

using namespace vls;

const base::Time kStart = base::Time::Unix(1'800'000'000);
constexpr char kUser[] = "PC\\marie";

// Builds the JSON of 20 conversations of 200 messages, 20 × 200 × 4,000 = 16,000,000 characters of
// message text before ids and keys.
std::string FullStore() {
  core::chatState state;
  for (int c = 0; c < 20; ++c) {
    core::chatRecord r;
    r.RequestID = base::NewUUID();
    r.Reference = "REF";
    r.Title = "Demande";
    r.WindowsUser = kUser;
    for (int i = 0; i < 200; ++i) {
      helpdesk::ChatMessage m;
      m.ID = base::NewUUID();
      m.Kind = "message";
      m.Text = std::string(4000, 'z');
      m.At = kStart;
      // All messages of conversation c share one time, kStart + c seconds, so later conversations
      // are newer.
      r.add(std::move(m), kStart.Add(std::chrono::seconds(c)));
    }
    // Every message counts as read and notified, so the store starts with nothing pending.
    r.Read = r.Notified = r.count();
    // Inserting at the front puts the newest first: Chats[0] is the one made with c = 19.
    state.Chats.insert(state.Chats.begin(), std::move(r));
  }
  return base::json::Marshal(state).value();
}

struct Store {
  Store() : clock(kStart) {
    basics =
        core::AgentBasics{config::NewPaths(dir.path()), logging::Logger(), &clock, &random, true};
    text = FullStore();
    (void)config::WriteFileAtomic(basics.paths.StateDir / core::kHelpChatsFile, text);
    // The ids are generated afresh for each store, so the id to update is read back from the text.
    first = base::json::Unmarshal<core::chatState>(text).value().Chats[0].RequestID;
  }
  platform::TempDirForTests dir;
  base::FakeClock clock;
  base::FakeRandom random;
  // Holds pointers to clock and random above, so a Store must stay where it was built.
  core::AgentBasics basics;
  std::string text;
  std::string first;
};

void UpdateOnFullStore(benchmark::State& state) {
  Store store;
  core::helpDesk desk(store.basics, "0.3.21", "01 99 00 41 27");
  agentv1::HelpUpdate update;
  update.set_request_id(store.first);
  update.set_kind(agentv1::HELP_UPDATE_KIND_MESSAGE);
  update.set_text(std::string(4000, 'y'));
  update.set_windows_user(kUser);
  int n = 0;
  for (auto _ : state) {
    // Each iteration has its own id (m-0, m-1, ...), so no update repeats an earlier one.
    update.set_message_id("m-" + std::to_string(n++));
    benchmark::DoNotOptimize(desk.applyUpdate(update));
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("baseline=helpdesk/write_file_atomic");
}
BENCHMARK(UpdateOnFullStore)->Name("helpdesk/update_full_store")->UseRealTime();

void WriteSameBytes(benchmark::State& state) {
  Store store;
  // Written beside the store's own file, so both benchmarks use the same directory.
  const auto path = store.basics.paths.StateDir / "copy.json";
  for (auto _ : state) benchmark::DoNotOptimize(config::WriteFileAtomic(path, store.text));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(WriteSameBytes)->Name("helpdesk/write_file_atomic")->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
