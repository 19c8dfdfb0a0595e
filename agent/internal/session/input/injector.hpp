// The session's local input sink: the technician's input events as synthetic keyboard and mouse
// input (SyntheticInput), with the keys and buttons it holds down remembered so that they can
// all be released at once.
//
// Keys are held by scan code and extended flag together: AltLeft (38) and AltRight (E0 38) are
// two keys, and a release of everything releases both. Each change of the held state is made
// and sent in one step under one lock, so a release can never reach the system before the press
// it releases, whichever threads call. Failures of SendInput are ignored, but the held state
// follows the events all the same, so a later ReleaseAll still sends the releases.
//
// Thread safety: any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "agent/internal/platform/synthetic_input.hpp"
#include "agent/internal/session/input/key_table.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

// The interface of a session's input sink.
class SessionInjector {
 public:
  virtual ~SessionInjector() = default;
  // One validated input event; every type but "pm", "pb", "wh", "kd", "ku", "tx" and "rel" is
  // ignored.
  virtual void Apply(const protocol::InputMessage& msg) = 0;
  // Releases every key and button held down.
  virtual void ReleaseAll() = 0;
};

// Input for the login screen's session, whose input goes elsewhere: does nothing.
class NoInjector final : public SessionInjector {
 public:
  void Apply(const protocol::InputMessage&) override {}
  void ReleaseAll() override {}
};

// The viewer's pointer position (0..65535 across the capture area, both ways) as the absolute
// position normalised over the virtual desktop (0..65535), for pointer input with the
// virtual-desktop flag: the capturer's mapping over its current capture area.
using VirtualDeskMapping = std::function<std::pair<int32_t, int32_t>(int64_t x, int64_t y)>;

// Mouse button bits of the held set.
inline constexpr uint32_t kHeldLeft = 0x2;
inline constexpr uint32_t kHeldRight = 0x8;
inline constexpr uint32_t kHeldMiddle = 0x20;
inline constexpr uint32_t kHeldX1 = 0x80;
inline constexpr uint32_t kHeldX2 = 0x100;

class Injector final : public SessionInjector {
 public:
  Injector(platform::SyntheticInput& input, VirtualDeskMapping to_virtual_desk);

  void Apply(const protocol::InputMessage& msg) override;
  void ReleaseAll() override;

  // The steps of Apply. `Button`: "left", "right", "middle", "x1" or "x2" (another name does
  // nothing), clicked where the pointer is. `Key`: a name of the key table (another does
  // nothing). `Text`: typed as UTF-16 units in one call (invalid UTF-8 as U+FFFD). `Combo`:
  // each key down in order, then up in reverse order.
  void Button(std::string_view name, bool down);
  void Key(std::string_view name, bool down);
  void Text(std::string_view text);
  void Combo(std::span<const std::string_view> names);

  // Forgets every held key and button without sending anything: the desktop they were held on
  // has gone.
  void Forget();

  // For tests: the held keys and buttons.
  std::vector<Scan> HeldKeys();
  uint32_t HeldButtons();

 private:
  void Move(int64_t x, int64_t y);
  void Wheel(int64_t dx, int64_t dy);
  void SendLocked(std::span<const platform::InputRecord> records);

  platform::SyntheticInput& input_;
  const VirtualDeskMapping to_virtual_desk_;
  std::mutex mu_;
  // Held keys, by scan code and extended flag.
  std::map<std::pair<uint16_t, bool>, bool> pressed_;
  uint32_t buttons_ = 0;
};

}  // namespace vls::session
