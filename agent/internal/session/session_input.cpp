// The technician's input and service messages, as the transport hands them over.
#include "agent/internal/session/session.hpp"
#include "shared/protocol/key_combos.hpp"

namespace vls::session {

// Takes the viewer's input under inputMu, settles which path input now comes over, and passes the
// message to input(), which answers stream requests (quality, keyframe, ack) even in a view-only
// session and everything else only with control. Service() takes the other kind of message and
// plays key combinations through the same input() under the same lock.
void Session::inputFrom(const protocol::InputMessage& msg, Link* link, bool viaDirect) {
  std::lock_guard lock(inputMu);
  if (inputEnded.load()) return;
  // Late input of a direct path that is gone.
  if (viaDirect && (link == nullptr || !link->Direct())) return;
  // A release over the relay while frames go direct: the viewer has fallen back.
  if (!viaDirect && control && msg.t == "rel" && link != nullptr && link->Direct()) {
    link->Demote();
  }
  if (link != nullptr && !link->Direct() && (direct.load() || inputDirect)) {
    // Input has moved from the direct path to the relay. What the direct path left pressed is let
    // go before this message is applied; a "rel" needs no extra release.
    if (control && msg.t != "rel") desktop->releaseInputs();
    inputDirect = false;
    direct.store(false);
  }
  if (viaDirect && control && !msg.IsControl()) inputDirect = msg.t != "rel";
  input(msg);
}

void Session::input(const protocol::InputMessage& msg) {
  // Tested again because Service looks at the flag before it waits for inputMu, and input may have
  // ended meanwhile.
  if (inputEnded.load()) return;
  if (msg.t == "quality") {
    flow->setMode(msg.m);
    videoWant.store(msg.v == 1);
    return;
  }
  if (msg.t == "keyframe") {
    keyframe.store(true);
    return;
  }
  if (msg.t == "ack") {
    if (flow->ack(msg.n)) retune();
    const bool local = msg.lc && control;
    const bool was = cap->LocalCursor();
    cap->SetLocalCursor(local);
    if (was != local) keyframe.store(true);
    localCursor.store(local);
    return;
  }
  if (!control) return;
  svc->NoteInput();
  if (!desktop->applyControl(msg)) return;
  if (msg.t == "pm" && msg.p > 0)
    probe.store(std::make_shared<const mouseProbe>(mouseProbe{msg.p}));
  (void)wake.Raise();
}

void Session::Service(const protocol::ServiceMessage& msg) {
  if (inputEnded.load()) return;
  if (msg.t == "sas") {
    desktop->requestSAS();
    return;
  }
  if (msg.t == "keys") {
    if (!control || !hasCap(kCapControlInput)) return;
    const protocol::KeyCombo* combo = protocol::FindKeyCombo(msg.combo);
    if (combo == nullptr) return;
    // Held for the whole combination, so that no other input gets in between its keys.
    std::lock_guard lock(inputMu);
    protocol::InputMessage key;
    key.e = msg.e;
    key.t = "kd";
    for (std::string_view code : combo->keys) {
      key.c = std::string(code);
      input(key);
    }
    key.t = "ku";
    for (auto it = combo->keys.rbegin(); it != combo->keys.rend(); ++it) {
      key.c = std::string(*it);
      input(key);
    }
    return;
  }
  if ((msg.t == "clip" || msg.t == "clipget") && desktop->onSecureDesktop()) return;
  svc->Handle(msg);
}

}  // namespace vls::session
