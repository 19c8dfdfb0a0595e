// Tests' window into a flow: its record, and its internal rules called as the operations call
// them. Tests only.
//
// The rules take `mu` for their call; the references to the record are for a test that drives
// the flow alone, between operations.
#pragma once

#include <mutex>

#include "agent/internal/session/flow/flow.hpp"

namespace vls::session {

struct flowTestPeer {
  explicit flowTestPeer(flow& fl) : f(&fl) {}

  // Runs `fn` with `mu` held.
  template <typename Fn>
  auto locked(Fn fn) {
    std::lock_guard lock(f->mu);
    return fn();
  }

  // The flow's clock reading, as the operations take it.
  instant now() const { return f->clockNow(); }

  // The record.
  bool& active() { return f->active; }
  std::int64_t& lostStreak() { return f->lostStreak; }
  std::int64_t& seq() { return f->seq; }
  std::deque<sentMark>& marks() { return f->marks; }
  instant& lastAck() { return f->lastAck; }
  Duration& baseCur() { return f->baseCur; }
  Duration& basePrev() { return f->basePrev; }
  instant& baseAt() { return f->baseAt; }
  Duration& estCur() { return f->estCur; }
  Duration& estPrev() { return f->estPrev; }
  instant& estAt() { return f->estAt; }
  instant& drainAt() { return f->drainAt; }
  bool& draining() { return f->draining; }
  Duration& delay() { return f->delay; }
  double& bw() { return f->bw; }
  double& kfRef() { return f->kfRef; }
  std::string& mode() { return f->mode; }
  int& level() { return f->level; }
  instant& changed() { return f->changed; }
  bool& keyframe() { return f->keyframe; }
  instant& sampleAt() { return f->sampleAt; }
  bool& probing() { return f->probing; }
  Duration& probeWait() { return f->probeWait; }
  int& fps() { return f->fps; }
  bool& fpsDirty() { return f->fpsDirty; }
  instant& goodSince() { return f->goodSince; }
  instant& highAt() { return f->highAt; }
  Duration& highWait() { return f->highWait; }
  double& starve() { return f->starve; }
  instant& starveAt() { return f->starveAt; }
  double& rate() { return f->rate; }
  double& sentFPS() { return f->sentFPS; }
  instant& rateAt() { return f->rateAt; }
  Duration& captureCost() { return f->captureCost; }
  instant& kfAt() { return f->kfAt; }
  std::int64_t& sentTotal() { return f->sentTotal; }
  std::int64_t& blockedTotal() { return f->blockedTotal; }
  std::int64_t& lostTotal() { return f->lostTotal; }
  videoFlow& v() { return f->v; }

  // The internal rules, each under `mu`, at the flow's current reading.
  Duration base() {
    return locked([&] { return f->base(); });
  }
  Duration keyframeTime(int l) {
    return locked([&] { return f->keyframeTime(l); });
  }
  int bestLevel() {
    return locked([&] { return f->bestLevel(); });
  }
  int window() {
    return locked([&] { return f->window(); });
  }
  std::int64_t inFlightBytes() {
    return locked([&] { return f->inFlightBytes(); });
  }
  bool room() {
    return locked([&] { return f->room(); });
  }
  bool heavy() {
    return locked([&] { return f->heavy(); });
  }
  bool settling() {
    return locked([&] { return f->settling(f->clockNow()); });
  }
  Duration lostAfter() {
    return locked([&] { return f->lostAfter(); });
  }
  bool starved() {
    return locked([&] { return f->starved(f->clockNow()); });
  }
  int fitLevel() {
    return locked([&] { return f->fitLevel(f->clockNow()); });
  }
  std::int64_t maxKbps() {
    return locked([&] { return f->maxKbps(); });
  }
  void decide() {
    locked([&] {
      f->decide(f->clockNow());
      return 0;
    });
  }

 private:
  flow* f;
};

}  // namespace vls::session
