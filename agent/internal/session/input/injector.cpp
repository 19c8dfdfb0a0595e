/*
 * Turns input events into synthetic keyboard and mouse records and passes them to the platform's
 * SendInput. Apply picks the step by message type. Button and Key update the held state and send
 * under one lock, and ReleaseAll builds its releases from that state before clearing it. Moves,
 * wheel turns and text hold nothing, so they are sent without the lock.
 */
#include "agent/internal/session/input/injector.hpp"

#include "base/utf16.hpp"

namespace vls::session {
namespace {

using platform::InputRecord;

// `held` is the button's bit in buttons_, while `down` and `up` are event flags. x1 and x2 share
// both event flags, so only `data` tells them apart.
struct ButtonFlags {
  std::string_view name;
  uint32_t held;
  uint32_t down;
  uint32_t up;
  int32_t data;
};

// In the order releases are sent.
constexpr ButtonFlags kButtons[] = {
    {"left", kHeldLeft, platform::kMouseLeftDown, platform::kMouseLeftUp, 0},
    {"right", kHeldRight, platform::kMouseRightDown, platform::kMouseRightUp, 0},
    {"middle", kHeldMiddle, platform::kMouseMiddleDown, platform::kMouseMiddleUp, 0},
    {"x1", kHeldX1, platform::kMouseXDown, platform::kMouseXUp, platform::kXButton1},
    {"x2", kHeldX2, platform::kMouseXDown, platform::kMouseXUp, platform::kXButton2},
};

// The extended flag must go with the release as well as the press, or the release would name
// another key: scan 0x48 extended is 0x9 down and 0xB up.
InputRecord KeyRecord(Scan scan, bool down) {
  InputRecord r;
  r.type = platform::kInputKeyboard;
  r.scan = scan.code;
  r.flags = platform::kKeyScanCode | (down ? 0 : platform::kKeyUp) |
            (scan.ext ? platform::kKeyExtended : 0);
  return r;
}

InputRecord MouseRecord(uint32_t flags, int32_t data) {
  InputRecord r;
  r.type = platform::kInputMouse;
  r.flags = flags;
  r.mouse_data = data;
  return r;
}

}  // namespace

Injector::Injector(platform::SyntheticInput& input, VirtualDeskMapping to_virtual_desk)
    : input_(input), to_virtual_desk_(std::move(to_virtual_desk)) {}

void Injector::Apply(const protocol::InputMessage& msg) {
  if (msg.t == "pm") {
    Move(msg.x, msg.y);
  } else if (msg.t == "pb") {
    Button(msg.b, msg.d);
  } else if (msg.t == "wh") {
    Wheel(msg.dx, msg.dy);
  } else if (msg.t == "kd" || msg.t == "ku") {
    Key(msg.c, msg.t == "kd");
  } else if (msg.t == "tx") {
    Text(msg.s);
  } else if (msg.t == "rel") {
    ReleaseAll();
  }
}

void Injector::Move(int64_t x, int64_t y) {
  const auto [vx, vy] = to_virtual_desk_(x, y);
  InputRecord r =
      MouseRecord(platform::kMouseMove | platform::kMouseVirtualDesk | platform::kMouseAbsolute, 0);
  r.dx = vx;
  r.dy = vy;
  input_.SendInput(std::span(&r, 1));
}

void Injector::Wheel(int64_t dx, int64_t dy) {
  // A positive dy scrolls down: the system's positive wheel turns away from the user.
  if (dy != 0) {
    // Each axis is a call of its own, vertical first: dx 30 with dy -60 sends a wheel of 60, then
    // a horizontal wheel of 30.
    const InputRecord r = MouseRecord(platform::kMouseWheel, static_cast<int32_t>(-dy));
    input_.SendInput(std::span(&r, 1));
  }
  if (dx != 0) {
    const InputRecord r = MouseRecord(platform::kMouseHWheel, static_cast<int32_t>(dx));
    input_.SendInput(std::span(&r, 1));
  }
}

void Injector::Button(std::string_view name, bool down) {
  for (const ButtonFlags& b : kButtons) {
    if (b.name != name) continue;
    std::lock_guard lock(mu_);
    // A repeated press leaves the bit set and a release of a button not held leaves it clear, but
    // the record is sent in both cases.
    buttons_ = down ? (buttons_ | b.held) : (buttons_ & ~b.held);
    const InputRecord r = MouseRecord(down ? b.down : b.up, b.data);
    SendLocked(std::span(&r, 1));
    return;
  }
}

void Injector::Key(std::string_view name, bool down) {
  const std::optional<Scan> scan = LookupKey(name);
  if (!scan) return;
  std::lock_guard lock(mu_);
  if (down) {
    // Auto-repeat sends further presses yet keeps one entry, so a single release is enough.
    pressed_[{scan->code, scan->ext}] = scan->ext;
  } else {
    pressed_.erase({scan->code, scan->ext});
  }
  const InputRecord r = KeyRecord(*scan, down);
  SendLocked(std::span(&r, 1));
}

void Injector::Text(std::string_view text) {
  const std::u16string units = base::EncodeUTF16(text);
  if (units.empty()) return;
  std::vector<InputRecord> records;
  // A press and a release for each UTF-16 unit; a character outside the basic plane has two units
  // and so takes four records.
  records.reserve(units.size() * 2);
  for (char16_t unit : units) {
    InputRecord r;
    r.type = platform::kInputKeyboard;
    r.scan = static_cast<uint16_t>(unit);
    r.flags = platform::kKeyUnicode;
    records.push_back(r);
    r.flags = platform::kKeyUnicode | platform::kKeyUp;
    records.push_back(r);
  }
  input_.SendInput(records);
}

void Injector::Combo(std::span<const std::string_view> names) {
  // Key takes the lock anew for each name, so input from other threads may fall between the steps.
  // Unknown names are skipped in both passes.
  for (std::string_view name : names) Key(name, true);
  for (auto it = names.rbegin(); it != names.rend(); ++it) Key(*it, false);
}

void Injector::ReleaseAll() {
  std::lock_guard lock(mu_);
  std::vector<InputRecord> records;
  // Map order, not press order: by scan code, the plain key before the extended one.
  for (const auto& [key, ext] : pressed_) records.push_back(KeyRecord({key.first, ext}, false));
  pressed_.clear();
  for (const ButtonFlags& b : kButtons) {
    if (buttons_ & b.held) records.push_back(MouseRecord(b.up, b.data));
  }
  buttons_ = 0;
  if (!records.empty()) SendLocked(records);
}

void Injector::Forget() {
  std::lock_guard lock(mu_);
  pressed_.clear();
  buttons_ = 0;
}

std::vector<Scan> Injector::HeldKeys() {
  std::lock_guard lock(mu_);
  std::vector<Scan> keys;
  for (const auto& [key, ext] : pressed_) keys.push_back({key.first, ext});
  return keys;
}

uint32_t Injector::HeldButtons() {
  std::lock_guard lock(mu_);
  return buttons_;
}

// The caller must hold mu_, which keeps the order of sends equal to the order of held-state
// changes.
void Injector::SendLocked(std::span<const InputRecord> records) { input_.SendInput(records); }

}  // namespace vls::session
