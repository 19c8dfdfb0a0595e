/*
 * Checks the logger from the outside: records go in, and the text that in-memory writers received
 * is compared with what is expected. A fake clock and a scoped time zone fix the time member where
 * it is compared literally. Where several writers take part, they push their names into one shared
 * vector, which shows who was called and in what sequence. Other cases cover levels, inherited
 * attributes, short writes, many threads and a logger built without writers.
 */
#include "agent/internal/logging/logger.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/environment_for_tests.hpp"
#include "base/json.hpp"

namespace vls::logging {
namespace {

using base::ScopedTimeZone;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// Keeps every Write call, and the order of calls across several writers.
class RecordingWriter final : public Writer {
 public:
  RecordingWriter(std::string name = "", std::vector<std::string>* order = nullptr,
                  base::Error fail = {})
      : name_(std::move(name)), order_(order), fail_(std::move(fail)) {}

  WriteResult Write(std::string_view data) override {
    // exchange returns the old value, so true means another call has not yet reached the reset
    // below. This happens before mu_ is taken because the lock would make a second caller wait and
    // hide the overlap.
    if (busy_.exchange(true)) overlapped_ = true;
    std::string copy(data);
    {
      std::lock_guard<std::mutex> lock(mu_);
      writes_.push_back(copy);
      if (order_) order_->push_back(name_);
    }
    busy_ = false;
    // A failing writer has already recorded the data and its name by now, so tests can see that it
    // was reached.
    if (fail_) return {0, fail_};
    return {data.size(), base::Error()};
  }

  std::vector<std::string> writes() const {
    std::lock_guard<std::mutex> lock(mu_);
    return writes_;
  }
  bool overlapped() const { return overlapped_; }

 private:
  std::string name_;
  // Borrowed, so it must outlive the writer. Each writer locks just its own mu_, so sharing the
  // vector relies on the writers being called one after another.
  std::vector<std::string>* order_;
  base::Error fail_;
  mutable std::mutex mu_;
  std::vector<std::string> writes_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> overlapped_{false};
};

// 08:30:00.12 UTC; the last field counts nanoseconds, so 120000000 gives the .12 of the expected
// lines.
base::Time Moment() { return base::Time::FromCivil({2026, 3, 1, 8, 30, 0, 120000000}); }

TEST(Logger, WritesOneJsonLinePerRecordWithTheMembersInOrder) {
  // POSIX zone strings count hours west of UTC as positive, hence the minus sign for an eastern
  // zone: 08:30 UTC prints as 10:00+01:30.
  ScopedTimeZone tz("XYZ-01:30");  // 90 minutes east of UTC
  base::FakeClock clock(Moment());
  auto out = std::make_shared<RecordingWriter>();
  Logger log = New(Level::kInfo, {out}, clock).With({Str("mode", "service")});

  // Several values sit at edges of the encoding: the largest uint64 does not fit a signed integer,
  // the error text needs its quotes and newline escaped, and NaN has no JSON number and becomes a
  // string. The angle brackets and ampersand must come through unescaped.
  log.Info("démarrage <agent> & co",
           {Str("version", "1.2.3"), Int("n", -3), Uint("u", std::numeric_limits<uint64_t>::max()),
            Bool("ok", true), Err(base::New("boom \"x\"\n")), Float("f", 1.5), Dur("took", 90s),
            Float("bad", std::numeric_limits<double>::quiet_NaN())});
  // 0.12 s plus 0.88 s is a whole second, so the second line shows 10:00:01 with no fraction.
  clock.Advance(880ms);
  log.Warn("sans attribut");

  EXPECT_THAT(
      out->writes(),
      ElementsAre(
          "{\"time\":\"2026-03-01T10:00:00.12+01:30\",\"level\":\"INFO\","
          "\"msg\":\"démarrage <agent> & co\",\"mode\":\"service\",\"version\":\"1.2.3\","
          "\"n\":-3,\"u\":18446744073709551615,\"ok\":true,\"err\":\"boom \\\"x\\\"\\n\","
          "\"f\":1.5,\"took\":\"1m30s\",\"bad\":\"NaN\"}\n",
          "{\"time\":\"2026-03-01T10:00:01+01:30\",\"level\":\"WARN\",\"msg\":\"sans attribut\","
          "\"mode\":\"service\"}\n"));
}

TEST(Logger, UsesTheLocalOffsetOfTheMachine) {
  base::FakeClock clock(Moment());
  auto out = std::make_shared<RecordingWriter>();
  // Built before either zone is set, so the test passes only if the offset is looked up for each
  // record.
  Logger log = New(Level::kInfo, {out}, clock);
  {
    ScopedTimeZone tz("UTC0");
    log.Info("a");
  }
  {
    ScopedTimeZone tz("ABC+05");  // five hours west of UTC
    log.Info("b");
  }
  EXPECT_THAT(out->writes(),
              ElementsAre(::testing::StartsWith("{\"time\":\"2026-03-01T08:30:00.12Z\""),
                          ::testing::StartsWith("{\"time\":\"2026-03-01T03:30:00.12-05:00\"")));
}

TEST(Logger, DropsRecordsBelowTheMinimumLevel) {
  auto out = std::make_shared<RecordingWriter>();
  Logger log = New(Level::kWarn, {out});
  EXPECT_FALSE(log.Enabled(Level::kInfo));
  EXPECT_TRUE(log.Enabled(Level::kWarn));
  log.Info("dropped");
  log.Warn("kept");
  log.Error("kept too");
  ASSERT_EQ(out->writes().size(), 2u);
  EXPECT_THAT(out->writes()[0], ::testing::HasSubstr("\"level\":\"WARN\""));
  EXPECT_THAT(out->writes()[1], ::testing::HasSubstr("\"level\":\"ERROR\""));
}

TEST(Logger, ChildrenAddTheirFixedAttributesAfterTheParents) {
  base::FakeClock clock(Moment());
  auto out = std::make_shared<RecordingWriter>();
  Logger root = New(Level::kInfo, {out}, clock);
  Logger child = root.With({Str("mode", "service")});
  Logger grandchild = child.With({Str("session", "s1"), Int("n", 1)});
  // The key repeats one fixed by the child: both are written, the fixed one first, and neither
  // replaces the other.
  grandchild.Info("m", {Str("mode", "again")});
  // Logging through the ancestors last shows that With left them unchanged.
  child.Info("m");
  root.Info("m");
  std::vector<std::string> tails;
  for (const std::string& line : out->writes()) tails.push_back(line.substr(line.find("\"msg\"")));
  EXPECT_THAT(tails, ElementsAre("\"msg\":\"m\",\"mode\":\"service\",\"session\":\"s1\",\"n\":1,"
                                 "\"mode\":\"again\"}\n",
                                 "\"msg\":\"m\",\"mode\":\"service\"}\n", "\"msg\":\"m\"}\n"));
}

TEST(Logger, AFanOutGivenAmongTheWritersIsFlattenedSoEachWriterGetsEveryRecordOnce) {
  std::vector<std::string> order;
  auto a = std::make_shared<RecordingWriter>("a", &order);
  auto b = std::make_shared<RecordingWriter>("b", &order);
  auto c = std::make_shared<RecordingWriter>("c", &order);
  auto fanout = std::make_shared<MultiWriter>(std::vector<std::shared_ptr<Writer>>{a, b});
  Logger log = New(Level::kInfo, fanout, c);
  log.Info("one");
  log.Info("two");
  EXPECT_THAT(order, ElementsAre("a", "b", "c", "a", "b", "c"));
  for (const auto& w : {a, b, c}) {
    ASSERT_EQ(w->writes().size(), 2u);
    EXPECT_THAT(w->writes()[0], ::testing::HasSubstr("\"msg\":\"one\""));
  }
}

TEST(Logger, TheFanOutStopsAtTheFirstWriterThatFails) {
  std::vector<std::string> order;
  auto a = std::make_shared<RecordingWriter>("a", &order);
  auto broken = std::make_shared<RecordingWriter>("broken", &order, base::New("disque plein"));
  auto c = std::make_shared<RecordingWriter>("c", &order);
  Logger log = New(Level::kInfo, a, broken, c);
  log.Error("x");
  EXPECT_THAT(order, ElementsAre("a", "broken"));
  EXPECT_TRUE(c->writes().empty());
}

TEST(MultiWriter, ReportsAShortWrite) {
  class Short final : public Writer {
   public:
    // Reports half the bytes without an error, 2 of the 4 in "abcd"; the fan-out has to turn that
    // into ErrShortWrite itself.
    WriteResult Write(std::string_view data) override { return {data.size() / 2, {}}; }
  };
  auto after = std::make_shared<RecordingWriter>();
  MultiWriter multi({std::make_shared<Short>(), after});
  WriteResult result = multi.Write("abcd");
  EXPECT_EQ(result.count, 2u);
  EXPECT_TRUE(base::Is(result.err, ErrShortWrite));
  EXPECT_TRUE(after->writes().empty());
}

TEST(Logger, RecordsFromManyThreadsAreWrittenWholeOneAtATime) {
  auto out = std::make_shared<RecordingWriter>();
  Logger log = New(Level::kInfo, {out}).With({Str("mode", "run")});
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    // Each thread captures its own copy of the logger, so whole lines depend on the copies sharing
    // whatever serialises the writes.
    threads.emplace_back([log, t] {
      for (int i = 0; i < 200; ++i) log.Info("ligne", {Int("thread", t), Int("i", i)});
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(out->overlapped());
  const std::vector<std::string> writes = out->writes();
  ASSERT_EQ(writes.size(), 1600u);
  for (const std::string& line : writes) {
    // One final newline plus one valid JSON value rules out both cut lines and two records joined
    // in a single Write.
    ASSERT_EQ(line.back(), '\n');
    ASSERT_TRUE(base::json::Valid(line)) << line;
  }
}

TEST(Logger, ADefaultLoggerDropsEverything) {
  Logger log;
  // Even an error record is refused, and a child made by With must stay just as silent.
  EXPECT_FALSE(log.Enabled(Level::kError));
  log.Error("nothing", {Str("k", "v")});
  Logger child = log.With({Str("mode", "x")});
  EXPECT_FALSE(child.Enabled(Level::kError));
}

TEST(Attr, ANoErrorIsWrittenAsNil) {
  EXPECT_EQ(std::get<std::string>(Err(base::Error()).value), "<nil>");
  EXPECT_EQ(Err(base::New("x")).key, "err");
}

}  // namespace
}  // namespace vls::logging
