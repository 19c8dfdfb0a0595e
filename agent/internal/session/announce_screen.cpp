// The announcer: the screen state ("st") whenever the capture loop puts a new one, and the
// session statistics ("ast") every 10 s.
#include <cstdint>
#include <optional>
#include <string>

#include "agent/internal/session/session.hpp"
#include "base/json.hpp"

namespace vls::session {

namespace {

// The statistics as written.
struct statsMessage {
  std::string t{"ast"};
  std::string cap;
  double cm = 0;
  int fps = 0;
  int lv = 0;
  std::int64_t fr = 0, bl = 0, lo = 0;
  std::int32_t ps = 0, gf = 0;
  std::string vc;
  std::int64_t kb = 0;
};

constexpr auto DescribeJson(base::json::Tag<statsMessage>) {
  namespace json = base::json;
  using M = statsMessage;
  return json::Record<M>(
      "AgentStats", json::Member("t", &M::t), json::Member("cap", &M::cap),
      json::Member("cm", &M::cm), json::Member("fps", &M::fps), json::Member("lv", &M::lv),
      json::Member("fr", &M::fr), json::Member("bl", &M::bl), json::Member("lo", &M::lo),
      json::Member("ps", &M::ps), json::Member("gf", &M::gf),
      json::Member("vc", &M::vc, json::kOmitEmpty), json::Member("kb", &M::kb, json::kOmitEmpty));
}

}  // namespace

base::Result<std::string> statsJson(const AgentStats& a) {
  // The division drops what is below a microsecond, so the double below has at most three
  // decimals: 1,234,567 ns gives 1234 µs and is written as 1.234 ms.
  const std::int64_t micros =
      std::chrono::duration_cast<std::chrono::nanoseconds>(a.cm).count() / 1000;
  statsMessage m;
  m.cap = a.cap;
  m.cm = static_cast<double>(micros) / 1000.0;
  m.fps = a.fps;
  m.lv = a.lv;
  m.fr = a.fr;
  m.bl = a.bl;
  m.lo = a.lo;
  m.ps = a.ps;
  m.gf = a.gf;
  m.vc = a.vc;
  // Without a codec label the rate is zeroed too, so kOmitEmpty leaves both members out of the
  // message together.
  m.kb = a.vc.empty() ? 0 : a.kb;
  return base::json::Marshal(m);
}

// Loops until the stop signal, waiting on three sources at once; the ticker is owned here and
// stopped on the way out.
void Session::announceScreen(base::Timer ticker) {
  enum class Ready { kStop, kTick, kState };
  for (;;) {
    const Ready ready = base::Select<Ready>(
        {{Ready::kStop, &stop}, {Ready::kTick, &ticker}, {Ready::kState, &screenSt}});
    if (ready == Ready::kStop) break;
    if (ready == Ready::kTick) {
      // The timer is armed again at each tick, before the statistics are built, so a failure to
      // write them does not end the series.
      ticker.Reset(kStatsEvery);
      base::Result<std::string> json = statsJson(stats());
      // Statistics that cannot be written or sent are dropped; the next tick brings fresh ones.
      if (json) (void)svc->Out().Send(stopCtx_, OutMsg{false, std::move(*json)});
      continue;
    }
    // Select only tells that a state is ready; it is taken here, and if none is there the loop
    // goes back to waiting.
    std::optional<std::string> state = screenSt.TryReceive();
    if (!state) continue;
    protocol::ServiceMessage m;
    m.t = "st";
    m.state = std::move(*state);
    emitWaiting(m);
  }
  ticker.Stop();
}

}  // namespace vls::session
