// The reboot prompt against fake trays (the `send` hook), a recording `restart` hook and a fake
// clock; the restart itself against a shutdown facility that only records (ShutdownForTests).
#include "agent/internal/core/commands/reboot_prompt.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "agent/internal/core/neighbours/neighbours.hpp"
#include "agent/internal/platform/fake/fake_shutdown.hpp"
#ifndef _WIN32
#include "agent/internal/platform/linux/shutdown_linux.hpp"
#endif
#include "agent/internal/platform/system_error.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "base/clock.hpp"
#include "base/environment_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/json.hpp"
#include "base/random.hpp"

namespace vls::core {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;

// The trays of the logged-on users: each frame handed to them is recorded, and `reach` says how
// many trays took it (0: nobody logged on).
class FakeTrays {
 public:
  // Atomic because the sink reads it on the thread that executes `run`, while the test may set it
  // from its own.
  std::atomic<int> reach{1};

  // Records the frame before answering, so a frame that reaches nobody (`reach` 0) still counts in
  // `count`. The lambda holds a bare `this`: the trays must outlive every call the prompt makes,
  // which the fixture ensures by joining its runner before its members go.
  rebootPrompt::frameSink sink() {
    return [this](const helpdesk::Frame& frame) {
      std::lock_guard lock(mu_);
      frames_.push_back(frame);
      return reach.load();
    };
  }
  size_t count() const {
    std::lock_guard lock(mu_);
    return frames_.size();
  }
  // Returns a copy, so the caller needs no lock while it looks at the frame. An index past the end
  // throws std::out_of_range rather than reading beyond the vector.
  helpdesk::Frame at(size_t i) const {
    std::lock_guard lock(mu_);
    return frames_.at(i);
  }
  // With no frame yet, or a last frame that carries no reboot part, the result is a default notice
  // instead of a dereferenced empty value.
  helpdesk::RebootNotice lastNotice() const {
    std::lock_guard lock(mu_);
    return frames_.empty() || !frames_.back().Reboot ? helpdesk::RebootNotice{}
                                                     : *frames_.back().Reboot;
  }

 private:
  mutable std::mutex mu_;
  std::vector<helpdesk::Frame> frames_;
};

struct RestartCall {
  base::Duration delay;
  std::string message;
};

class FakeRestarts {
 public:
  // The hook reads this under its lock but tests assign it without one, so it has to be set before
  // the run starts.
  base::Error result;  // what every restart returns

  rebootPrompt::restartFunc hook() {
    // The call is recorded first and the result returned afterwards, so a restart told to fail is
    // counted like one that succeeds.
    return [this](base::Duration delay, const std::string& message) {
      std::lock_guard lock(mu_);
      calls_.push_back({delay, message});
      return result;
    };
  }
  std::vector<RestartCall> calls() const {
    std::lock_guard lock(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<RestartCall> calls_;
};

// A help desk with no tray behind it: `broadcast` keeps the frame and answers 0, which leads the
// prompt down its "nobody logged on" path. The other overrides have no effect, and `startTrays`
// hands back a callable that does nothing.
class FakeHelpDesk final : public HelpDesk {
 public:
  void setState(const config::State&, bool) override {}
  void markRevoked() override {}
  std::function<void()> startTrays(const base::Context&) override {
    return [] {};
  }
  int broadcast(const helpdesk::Frame& frame) override {
    std::lock_guard lock(mu);
    frames.push_back(frame);
    return 0;
  }
  std::mutex mu;
  std::vector<helpdesk::Frame> frames;  // guarded by mu
};

// Keeps each report in order of arrival. A report carries the whole journal so far, not just the
// new line, so two equal entries in a row mean that time passed without anything being added.
class ProgressLog {
 public:
  rebootProgress hook() {
    return [this](const std::string& journal) {
      std::lock_guard lock(mu_);
      reports_.push_back(journal);
    };
  }
  std::vector<std::string> reports() const {
    std::lock_guard lock(mu_);
    return reports_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> reports_;
};

// The shutdown facility the prompt restarts through, which never restarts anything, and what it
// was asked. On Linux the Linux backend, which records into files under `root` and is steered by
// files there; on Windows the real call would restart the machine, so a recorder stands in.
class ShutdownForTests {
 public:
  using Request = platform::FakeShutdown::Request;

#ifdef _WIN32
  ShutdownForTests(const std::filesystem::path&, const base::Clock&) {}
  std::shared_ptr<platform::Shutdown> facility() const { return fake_; }
  base::Result<std::vector<Request>> requests() const { return fake_->Requests(); }
  void refusePrivilege(bool refused) {
    fake_->privilege_error = refused ? platform::ErrNotAllAssigned : base::Error();
  }
  // The number is wrapped as a platform error, so that `platform::CodeOf` gives the same number
  // back on both systems.
  void failShutdownWith(uint32_t code) { fake_->shutdown_error = platform::FromCode(code); }

 private:
  std::shared_ptr<platform::FakeShutdown> fake_ = std::make_shared<platform::FakeShutdown>();
#else
  ShutdownForTests(const std::filesystem::path& root, const base::Clock& clock)
      : root_(root), facility_(platform::NewLinuxShutdown(root, clock)) {}
  std::shared_ptr<platform::Shutdown> facility() const { return facility_; }
  // Reads the recorded files back and copies them field by field into the type the Windows
  // recorder uses, so the tests are written once for both systems. A failed read comes back as an
  // error, never as an empty list that would look like "no restart asked".
  base::Result<std::vector<Request>> requests() const {
    auto recorded = platform::ReadShutdownRequests(root_);
    if (!recorded) return base::Fail(recorded.error());
    std::vector<Request> out;
    for (const platform::ShutdownRequest& r : *recorded) {
      out.push_back({r.message, r.delay_seconds, r.force_apps_closed, r.reboot_after, r.reason});
    }
    return out;
  }
  // The service's token without the right to restart.
  void refusePrivilege(bool refused) {
    // The presence of this file is the refusal; it is written empty, and deleting it gives the
    // right back.
    const std::filesystem::path marker = platform::ShutdownFolder(root_) / "no-privilege";
    if (refused) {
      std::ofstream(marker) << "";
    } else {
      std::filesystem::remove(marker);
    }
  }
  void failShutdownWith(uint32_t code) {
    // The temporary stream is closed at the end of the statement, so the code is on disk before
    // the next restart is asked for. This class never deletes the file.
    std::ofstream(platform::ShutdownFolder(root_) / "fail") << code;
  }

 private:
  std::filesystem::path root_;
  std::shared_ptr<platform::Shutdown> facility_;
#endif
};

// 2024-03-12 13:00 UTC, which is 14:00 in the test's zone (UTC+1 all year).
base::Time At1400() { return base::Time::FromCivil({2024, 3, 12, 13, 0, 0, 0}); }

// Every request has the id "cmd-7", which a call to `choose` must repeat to be heard; only the
// delay and the right to postpone vary between tests.
rebootRequest Request(bool postponable, base::Duration delay) {
  return rebootRequest{.ID = "cmd-7",
                       .Technician = "Alice Martin",
                       .Reason = "Mises à jour",
                       .Message = "Enregistrez vos documents.",
                       .Delay = delay,
                       .Postponable = postponable,
                       .ShutdownMessage = "Redémarrage demandé par votre support."};
}

// Executes `run` on a second thread while the test thread drives the fake clock and the users'
// choices. The usual order is Start, Settle, then an event (a choice, a clock advance or a
// cancel), then Settle again or Finish. Moving the clock before Settle has seen the timers armed
// would race with the prompt arming them.
class RebootPromptTest : public ::testing::Test {
 protected:
  // The HH:MM texts are local times: run the suite in a fixed zone without daylight saving.
  static void SetUpTestSuite() { zone_.emplace("CET-1"); }
  static void TearDownTestSuite() { zone_.reset(); }

  // The prompt gets both a shutdown facility and a `restart` hook; the hook takes the restarts
  // made by `run`, and a test that wants the facility instead sets the hook to null.
  RebootPromptTest()
      : clock_(At1400()),
        shutdown_(dir_.path() / "platform", clock_),
        prompt_(clock_, shutdown_.facility()) {
    std::tie(ctx_, cancel_) = base::WithCancel(base::Background());
    prompt_.send = trays_.sink();
    prompt_.restart = restarts_.hook();
  }
  // Also covers a test that left early on a failed ASSERT: the cancel wakes a `run` still waiting
  // on a clock nobody will advance, and the join follows because destroying a joinable std::thread
  // ends the process. After Finish the thread is no longer joinable and only the cancel remains.
  ~RebootPromptTest() override {
    cancel_();
    if (runner_.joinable()) runner_.join();
  }

  // Starts `run` on a task of its own, as the command runner would.
  void Start(const rebootRequest& request) {
    // The request is captured by value, since the caller passes a temporary that is gone before
    // the thread is done with it.
    runner_ = std::thread([this, request] {
      auto [journal, err] = prompt_.run(ctx_, progress_.hook(), request);
      std::lock_guard lock(resultMu_);
      journal_ = journal;
      err_ = err;
      done_ = true;
    });
  }
  // Waits for the end of `run`.
  void Finish() {
    ASSERT_TRUE(Eventually([this] {
      std::lock_guard lock(resultMu_);
      return done_;
    }));
    // Once joined, the runner can no longer write, so the tests read `journal_` and `err_` without
    // taking the lock. On a timeout the ASSERT above returns first and the join is left to the
    // destructor.
    runner_.join();
  }
  // Waits until the prompt has handed out `frames` frames in all and armed `timers` timers (the
  // ticker, the deadline and, while the notice is hidden, the reminder): it then waits for the
  // next event.
  void Settle(size_t frames, size_t timers) {
    // The wait accepts "at least" so that it ends even when too many frames were sent; the exact
    // count is checked only after the timers are armed, which catches a surplus frame sent in
    // between.
    ASSERT_TRUE(Eventually([&] { return trays_.count() >= frames; })) << trays_.count();
    ASSERT_TRUE(clock_.WaitForTimers(timers));
    EXPECT_EQ(trays_.count(), frames);
  }

  // The order of these first members matters: the folder and the clock are used to build
  // `shutdown_`, whose facility is then used to build `prompt_`. The recorders come after the
  // prompt and are destroyed before it, which is why the destructor body joins the runner first.
  platform::TempDirForTests dir_;
  base::FakeClock clock_;
  ShutdownForTests shutdown_;
  base::Context ctx_;
  base::CancelFunc cancel_;
  rebootPrompt prompt_;
  FakeTrays trays_;
  FakeRestarts restarts_;
  ProgressLog progress_;

  std::thread runner_;
  std::mutex resultMu_;
  bool done_ = false;    // guarded by resultMu_
  std::string journal_;  // guarded by resultMu_
  base::Error err_;      // guarded by resultMu_

  // Optional so that the zone lasts exactly as long as the suite. In the POSIX notation the offset
  // counts hours west of UTC, so "CET-1" is one hour ahead of it: 13:00 UTC reads 14:00.
  static inline std::optional<base::ScopedTimeZone> zone_;
};

TEST_F(RebootPromptTest, ANoticeIsShownWithItsDeadlineAndReplayedToNewTrays) {
  // With no notice pending there is nothing to replay to a tray that connects.
  EXPECT_FALSE(prompt_.frame());
  Start(Request(/*postponable=*/true, 10min));
  Settle(1, 2);

  const helpdesk::Frame first = trays_.at(0);
  // Compares the full text, so a renamed, reordered or added field fails here. The deadline is
  // 14:00 plus 10 minutes, written with the local offset, and a new notice starts with three
  // postponements left.
  EXPECT_EQ(*base::json::Marshal(first),
            R"({"type":"reboot","reboot":{"id":"cmd-7","show":true,"technician":"Alice Martin",)"
            R"("reason":"Mises à jour","message":"Enregistrez vos documents.",)"
            R"("deadline":"2024-03-12T14:10:00+01:00","postpone":[15,60,240],"left":3}})");
  std::optional<helpdesk::Frame> replay = prompt_.frame();
  ASSERT_TRUE(replay);
  EXPECT_EQ(*replay, first);

  // The deadline is ten fake minutes away and the clock stands still, so the cancel is what lets
  // `run` return.
  cancel_();
  Finish();
}

TEST_F(RebootPromptTest, ASecondRequestWhilePendingStartsNothing) {
  Start(Request(true, 30min));
  Settle(1, 2);

  // Called directly on the test thread: with a notice pending it has to return at once, or the
  // test would hang. The text names 14:30, the first notice's deadline, not the 14:01 that this
  // request's one minute would give, and being turned away is not an error.
  auto [text, err] = prompt_.run(ctx_, nullptr, Request(false, 1min));
  EXPECT_EQ(text, "Un redémarrage est déjà prévu sur ce poste à 14:30.");
  EXPECT_FALSE(err);
  EXPECT_EQ(trays_.count(), 1u);
  EXPECT_EQ(prompt_.frame()->Reboot->Deadline.Format3339Nano(), "2024-03-12T14:30:00+01:00");

  cancel_();
  Finish();
  EXPECT_TRUE(restarts_.calls().empty());
}

TEST_F(RebootPromptTest, NobodyLoggedOnRestartsAtOnceWithTheWholeDelay) {
  trays_.reach = 0;
  restarts_.result = base::New("échec simulé");
  // No second thread is needed, because with no tray reached `run` does not wait for the clock.
  // The restart gets the full 60 s, since nobody has seen a notice, and 14:00 plus 60 s gives the
  // 14:01 of the text.
  auto [text, err] = prompt_.run(ctx_, progress_.hook(), Request(true, 60s));

  EXPECT_EQ(text, "Aucune session ouverte : redémarrage à 14:01, après le préavis Windows.");
  EXPECT_TRUE(base::Is(err, restarts_.result));
  ASSERT_EQ(restarts_.calls().size(), 1u);
  EXPECT_EQ(restarts_.calls()[0].delay, 60s);
  EXPECT_EQ(restarts_.calls()[0].message, "Redémarrage demandé par votre support.");
  // The notice is withdrawn even though no tray took it: one frame shows it and a second hides it.
  ASSERT_EQ(trays_.count(), 2u);
  EXPECT_TRUE(trays_.at(0).Reboot->Show);
  EXPECT_FALSE(trays_.at(1).Reboot->Show);
  EXPECT_TRUE(progress_.reports().empty());
  EXPECT_FALSE(prompt_.frame());
}

TEST_F(RebootPromptTest, APostponementHidesTheNoticeUntilTheReminderThenRestartsAtTheDeadline) {
  Start(Request(true, 10min));
  Settle(1, 2);

  // The new deadline counts from the moment of the choice, not from the old deadline: 14:00 plus
  // 60 minutes is 15:00, where 14:10 plus 60 would be 15:10. The domain is dropped from the name
  // in the journal.
  prompt_.choose("CORP\\alice", "cmd-7", 60);
  Settle(2, 3);  // hidden: the reminder is armed
  helpdesk::RebootNotice hidden = trays_.lastNotice();
  EXPECT_FALSE(hidden.Show);
  EXPECT_EQ(hidden.Left, 2);
  EXPECT_EQ(hidden.Deadline.Format3339Nano(), "2024-03-12T15:00:00+01:00");
  EXPECT_FALSE(prompt_.frame()) << "a tray connecting now waits for the reminder";
  const std::string postponed =
      "14:00 \u2014 Préavis affiché : redémarrage prévu à 14:10.\n"
      "14:00 \u2014 Reporté de 1 h par alice : redémarrage prévu à 15:00.";
  // The postponement is reported at once, without waiting for the half-hourly ticker, and the
  // report holds both journal lines.
  EXPECT_EQ(progress_.reports(), std::vector<std::string>{postponed});

  clock_.Advance(30min);  // 14:30: the progress ticker
  Settle(2, 3);
  EXPECT_EQ(progress_.reports(), (std::vector<std::string>{postponed, postponed}));

  // Stops at 14:54:59.999. All three timers must still be armed and no frame sent, so the next
  // millisecond shows that the reminder falls exactly five minutes before 15:00.
  clock_.Advance(25min - 1ms);
  ASSERT_TRUE(clock_.WaitForTimers(3));
  EXPECT_EQ(trays_.count(), 2u);
  clock_.Advance(1ms);  // 14:55: shown again with one postponement less
  Settle(3, 2);
  helpdesk::RebootNotice shown = trays_.lastNotice();
  EXPECT_TRUE(shown.Show);
  // Showing the notice again costs nothing: the count went from 3 to 2 when the user postponed and
  // stays there.
  EXPECT_EQ(shown.Left, 2);
  EXPECT_EQ(shown.Postpone, (std::vector<int>{15, 60, 240}));
  EXPECT_EQ(shown.Deadline.Format3339Nano(), "2024-03-12T15:00:00+01:00");
  ASSERT_TRUE(prompt_.frame());
  EXPECT_EQ(*prompt_.frame()->Reboot, shown);

  clock_.Advance(5min);  // 15:00
  Finish();
  EXPECT_EQ(journal_, postponed + "\n15:00 \u2014 Redémarrage à l'heure prévue.");
  EXPECT_FALSE(err_);
  ASSERT_EQ(restarts_.calls().size(), 1u);
  // After a displayed notice the restart gets a fixed short delay of 10 s, not the 10 minutes of
  // the request.
  EXPECT_EQ(restarts_.calls()[0].delay, 10s);
  EXPECT_EQ(restarts_.calls()[0].message, "Redémarrage demandé par votre support.");
  EXPECT_FALSE(trays_.lastNotice().Show);
  EXPECT_FALSE(prompt_.frame());
}

TEST_F(RebootPromptTest, AFourthPostponementIsIgnored) {
  // Set before Start, because `run` reads it on the other thread. The new deadline is 14:00:15,
  // while the journal still says "15 min" and "14:00": its text uses the number chosen, and times
  // carry no seconds.
  prompt_.unit = 1s;  // a postponement of 15 is 15 s: shown again at once (within the reminder)
  Start(Request(true, 10min));
  Settle(1, 2);

  // Each accepted choice adds two frames, one hiding and one showing, so the totals are 3, 5 and 7
  // as `left` goes 2, 1, 0. Two timers suffice because the notice ends up visible, with no
  // reminder armed.
  for (int left = 2; left >= 0; --left) {
    prompt_.choose("bob", "cmd-7", 15);
    // Hidden, then at once shown again since the deadline is nearer than the reminder.
    Settle(1 + 2 * (3 - left), 2);
    const size_t n = trays_.count();
    EXPECT_FALSE(trays_.at(n - 2).Reboot->Show);
    EXPECT_TRUE(trays_.at(n - 1).Reboot->Show);
    EXPECT_EQ(trays_.at(n - 1).Reboot->Left, left);
  }
  const base::Time deadline = trays_.lastNotice().Deadline;

  prompt_.choose("bob", "cmd-7", 15);  // none left
  prompt_.choose("bob", "cmd-7", 0);   // queued behind it: restart now
  Finish();
  // One first frame, three pairs and the final hiding frame make 8. Had the fourth postponement
  // been accepted, its pair would have made 10, since it was queued ahead of the immediate
  // restart.
  EXPECT_EQ(trays_.count(), 8u) << "the ignored choice sends nothing";
  EXPECT_EQ(trays_.at(6).Reboot->Deadline, deadline);
  EXPECT_EQ(journal_,
            "14:00 \u2014 Préavis affiché : redémarrage prévu à 14:10.\n"
            "14:00 \u2014 Reporté de 15 min par bob : redémarrage prévu à 14:00.\n"
            "14:00 \u2014 Reporté de 15 min par bob : redémarrage prévu à 14:00.\n"
            "14:00 \u2014 Reporté de 15 min par bob : redémarrage prévu à 14:00.\n"
            "14:00 \u2014 Redémarrage lancé par bob.");
  ASSERT_EQ(restarts_.calls().size(), 1u);
  EXPECT_EQ(restarts_.calls()[0].delay, 10s);
}

TEST_F(RebootPromptTest, ChoicesNotOfferedAreIgnoredAndNowRestartsEvenWhenNotPostponable) {
  Start(Request(/*postponable=*/false, 2h));
  Settle(1, 2);
  const std::string json = *base::json::Marshal(trays_.at(0));
  // A notice that cannot be postponed leaves both fields out of the JSON rather than sending an
  // empty list and a zero.
  EXPECT_EQ(json.find("postpone"), std::string::npos) << json;
  EXPECT_EQ(json.find("left"), std::string::npos) << json;

  // The choices are sent in order and only the last may have an effect. The 60 would be valid on a
  // postponable notice, so it is the request's flag that rules it out here, while 0 (restart now)
  // is accepted whatever the flag.
  prompt_.choose("CORP\\carol", "cmd-7", 30);   // not offered
  prompt_.choose("CORP\\carol", "cmd-7", 60);   // nothing is offered at all
  prompt_.choose("CORP\\carol", "another", 0);  // another notice
  prompt_.choose("CORP\\carol", "cmd-7", -1);   // negative
  prompt_.choose("CORP\\", "cmd-7", 0);         // now, by a user without a short name
  Finish();

  EXPECT_EQ(journal_,
            "14:00 \u2014 Préavis affiché : redémarrage prévu à 16:00.\n"
            "14:00 \u2014 Redémarrage lancé par l'utilisateur.");
  EXPECT_FALSE(err_);
  ASSERT_EQ(restarts_.calls().size(), 1u);
  EXPECT_EQ(restarts_.calls()[0].delay, 10s);
  ASSERT_EQ(trays_.count(), 2u);
  EXPECT_FALSE(trays_.at(1).Reboot->Show);
  // Neither the first display nor the immediate restart reports progress; the journal reaches the
  // caller through the return value.
  EXPECT_TRUE(progress_.reports().empty());
}

TEST_F(RebootPromptTest, TheRestartErrorComesBackWithTheJournal) {
  restarts_.result = base::New("échec simulé");
  Start(Request(true, 1min));
  Settle(1, 2);
  clock_.Advance(1min);
  Finish();
  // The hook's error is passed on, and the journal reads just as it would after a successful
  // restart.
  EXPECT_TRUE(base::Is(err_, restarts_.result));
  EXPECT_EQ(journal_,
            "14:00 \u2014 Préavis affiché : redémarrage prévu à 14:01.\n"
            "14:01 \u2014 Redémarrage à l'heure prévue.");
}

TEST_F(RebootPromptTest, ProgressEveryThirtyMinutesThenTheServiceStopsWithoutRestart) {
  Start(Request(false, 2h));
  Settle(1, 2);
  const std::string first = "14:00 \u2014 Préavis affiché : redémarrage prévu à 16:00.";

  // The ticks fall at 14:30, 15:00 and 15:30. Each repeats the unchanged journal and sends no
  // frame to the trays.
  for (size_t tick = 1; tick <= 3; ++tick) {
    clock_.Advance(30min);
    Settle(1, 2);
    ASSERT_EQ(progress_.reports().size(), tick);
    EXPECT_EQ(progress_.reports().back(), first);
  }
  // Now 15:59, one minute short of both the fourth tick and the deadline, so the cancel below
  // meets a notice that is still pending.
  clock_.Advance(29min);
  ASSERT_TRUE(clock_.WaitForTimers(2));
  EXPECT_EQ(progress_.reports().size(), 3u);

  cancel_();
  Finish();
  EXPECT_TRUE(base::Is(err_, errRebootStopped));
  EXPECT_EQ(err_.message(), "agent arrêté avant le redémarrage");
  EXPECT_EQ(journal_, first + "\n15:59 \u2014 Agent arrêté avant le redémarrage.");
  EXPECT_TRUE(restarts_.calls().empty());
  ASSERT_EQ(trays_.count(), 2u);
  EXPECT_FALSE(trays_.at(1).Reboot->Show);
  EXPECT_EQ(trays_.at(1).Reboot->ID, "cmd-7");

  // The notice is over: its choices are ignored and a new one may start.
  prompt_.choose("bob", "cmd-7", 0);
  EXPECT_FALSE(prompt_.frame());
  trays_.reach = 0;
  // Uses a fresh context because `ctx_` is already cancelled. The clock still reads 15:59, so five
  // minutes lead to 16:04.
  auto [text, err] = prompt_.run(base::Background(), nullptr, Request(false, 5min));
  EXPECT_EQ(text, "Aucune session ouverte : redémarrage à 16:04, après le préavis Windows.");
}

TEST_F(RebootPromptTest, FramesGoToTheHelpDeskAndWithoutAHookTheRestartToWindows) {
  auto help = std::make_shared<FakeHelpDesk>();  // reaches no tray
  prompt_.send = [help](const helpdesk::Frame& f) { return help->broadcast(f); };
  // With the hook empty, `run` falls back to the shutdown facility given to the constructor.
  prompt_.restart = nullptr;

  auto [text, err] = prompt_.run(ctx_, nullptr, Request(true, 90s));
  // 14:00 plus 90 s is 14:01:30, shown as 14:01: the seconds are cut, not rounded. The facility
  // below still gets the full 90 s.
  EXPECT_EQ(text, "Aucune session ouverte : redémarrage à 14:01, après le préavis Windows.");
  EXPECT_FALSE(err) << err.message();
  {
    std::lock_guard lock(help->mu);
    ASSERT_EQ(help->frames.size(), 2u);
    EXPECT_EQ(help->frames[0].Type, "reboot");
    EXPECT_TRUE(help->frames[0].Reboot->Show);
    EXPECT_FALSE(help->frames[1].Reboot->Show);
  }
  auto requests = shutdown_.requests();
  ASSERT_TRUE(requests) << requests.error().message();
  ASSERT_EQ(requests->size(), 1u);
  EXPECT_EQ((*requests)[0].delay_seconds, 90u);
  EXPECT_EQ((*requests)[0].message, "Redémarrage demandé par votre support.");
}

TEST_F(RebootPromptTest, RebootDeviceAsksForAForcedPlannedRestartInWholeSeconds) {
  // 30.9 s becomes 30: the fraction is dropped because the facility takes whole seconds.
  ASSERT_FALSE(prompt_.rebootDevice(30s + 900ms, "Ouverture de session à distance."));
  auto requests = shutdown_.requests();
  ASSERT_TRUE(requests) << requests.error().message();
  ASSERT_EQ(requests->size(), 1u);
  const ShutdownForTests::Request& r = (*requests)[0];
  EXPECT_EQ(r.message, "Ouverture de session à distance.");
  EXPECT_EQ(r.delay_seconds, 30u);
  EXPECT_TRUE(r.force_apps_closed);
  EXPECT_TRUE(r.reboot_after);
  EXPECT_EQ(r.reason, 0x80040001u);

  // The service's token without the right to restart.
  shutdown_.refusePrivilege(true);
  base::Error err = prompt_.rebootDevice(10s, "x");
  EXPECT_TRUE(base::Is(err, errNoRebootRight));
  EXPECT_EQ(err.message(), "droit de redémarrer absent");
  // The right is given back first, so that the next failure can only come from the shutdown call
  // itself.
  shutdown_.refusePrivilege(false);

  // The shutdown call itself refused: its own error.
  shutdown_.failShutdownWith(1115);
  err = prompt_.rebootDevice(10s, "x");
  ASSERT_TRUE(err);
  EXPECT_EQ(platform::CodeOf(err), 1115u);
  // Still the one request from the start: neither refused attempt left a record.
  EXPECT_EQ(shutdown_.requests()->size(), 1u);

  // A prompt built without a facility reports an error instead of dereferencing the null pointer.
  rebootPrompt without(clock_, nullptr);
  EXPECT_TRUE(without.rebootDevice(10s, "x"));
}

// Both "\" and "/" separate, and the last of either wins: "a/b\c" gives "c". When nothing follows
// the separator, or the name is empty, the journal's generic wording for a user is returned.
TEST(ShortUserTest, ThePartAfterTheLastSeparator) {
  struct Case {
    const char* name;
    const char* short_name;
  };
  const Case cases[] = {
      {"CORP\\alice", "alice"},         {"alice", "alice"},          {"a/b\\c", "c"},
      {"AzureAD/Bob Roux", "Bob Roux"}, {"CORP\\", "l'utilisateur"}, {"", "l'utilisateur"}};
  for (const Case& c : cases) EXPECT_EQ(shortUser(c.name), c.short_name) << c.name;
}

}  // namespace
}  // namespace vls::core
