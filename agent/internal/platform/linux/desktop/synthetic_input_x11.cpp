#include "agent/internal/platform/linux/desktop/synthetic_input_x11.hpp"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cmath>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "agent/internal/platform/linux/desktop/key_codes_x11.hpp"
#include "agent/internal/platform/linux/ui/x11_connection.hpp"

namespace vls::platform {
namespace {

constexpr uint8_t kButtonLeft = 1;
constexpr uint8_t kButtonMiddle = 2;
constexpr uint8_t kButtonRight = 3;
constexpr uint8_t kWheelUp = 4;
constexpr uint8_t kWheelDown = 5;
constexpr uint8_t kWheelLeft = 6;
constexpr uint8_t kWheelRight = 7;
constexpr uint8_t kButtonX1 = 8;
constexpr uint8_t kButtonX2 = 9;
constexpr uint32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(uint16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(uint16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The keysym of a code point: Latin-1 characters are their own keysyms, every other character
// is 0x01000000 plus its code point.
uint32_t KeysymOf(uint32_t code_point) {
  if ((code_point >= 0x20 && code_point <= 0x7E) || (code_point >= 0xA0 && code_point <= 0xFF)) {
    return code_point;
  }
  return 0x01000000u | code_point;
}

// 0..65535 across `size` pixels, to the nearest pixel.
int ToPixel(int32_t normalised, int size) {
  if (size <= 1) return 0;
  const double scaled = static_cast<double>(normalised) * (size - 1) / 65535.0;
  return static_cast<int>(std::lround(scaled));
}

// One character of a typing call: a code point down or up.
struct Typed {
  uint32_t code_point;
  bool up;
};

class X11SyntheticInput final : public SyntheticInput {
 public:
  explicit X11SyntheticInput(std::string display_name)
      : connection_(NewX11Connection(std::move(display_name))) {}

  ~X11SyntheticInput() override {
    std::lock_guard lock(mu_);
    // Nothing mapped, nothing to give back: an input that never typed opens no connection
    // here (its owner may be going away with the process, on a thread of its own).
    if (mapped_.empty()) return;
    if (xcb_connection_t* c = connection_->Get()) {
      RestoreSpareKeys(c);
      xcb_flush(c);
    }
  }

  uint32_t SendInput(std::span<const InputRecord> records) override {
    std::lock_guard lock(mu_);
    xcb_connection_t* c = connection_->Get();
    if (!c || records.empty()) return 0;
    const std::vector<Typed> typed = TypedCharacters(records);
    if (!typed.empty()) MapCharacters(c, typed);
    uint32_t sent = 0;
    size_t next_typed = 0;
    for (const InputRecord& r : records) {
      if (r.type == kInputKeyboard && (r.flags & kKeyUnicode)) {
        // The units were read into `typed` in order; a high surrogate has no event of its own.
        if (IsHighSurrogate(r.scan)) {
          ++sent;
          continue;
        }
        if (next_typed < typed.size() && Type(c, typed[next_typed++])) ++sent;
      } else if (r.type == kInputKeyboard) {
        if (Key(c, r)) ++sent;
      } else if (r.type == kInputMouse) {
        Mouse(c, r);
        ++sent;
      }
    }
    // A round trip: the server has taken the events before the call returns, so what another
    // connection reads next (the pointer, the focus) follows them.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    return sent;
  }

 private:
  // The characters of the call's KEYEVENTF_UNICODE records, surrogate pairs combined (a lone
  // surrogate is U+FFFD).
  static std::vector<Typed> TypedCharacters(std::span<const InputRecord> records) {
    std::vector<Typed> typed;
    std::optional<uint16_t> high;
    for (const InputRecord& r : records) {
      if (r.type != kInputKeyboard || !(r.flags & kKeyUnicode)) continue;
      const bool up = (r.flags & kKeyUp) != 0;
      if (IsHighSurrogate(r.scan)) {
        if (!up) high = r.scan;
        continue;
      }
      uint32_t code_point = r.scan;
      if (IsLowSurrogate(r.scan)) {
        code_point =
            high ? 0x10000 + ((static_cast<uint32_t>(*high) - 0xD800) << 10) + (r.scan - 0xDC00u)
                 : kReplacementCharacter;
        if (up) high.reset();
      }
      typed.push_back({code_point, up});
    }
    return typed;
  }

  // Gives back the key codes of the previous call, then maps one spare key code to each
  // character of this one.
  void MapCharacters(xcb_connection_t* c, const std::vector<Typed>& typed) {
    RestoreSpareKeys(c);
    FindSpareKeys(c);
    size_t next = 0;
    for (const Typed& t : typed) {
      if (mapped_.count(t.code_point) || next >= spare_.size()) continue;
      const uint8_t key = spare_[next++];
      std::vector<xcb_keysym_t> keysyms(keysyms_per_code_, KeysymOf(t.code_point));
      xcb_change_keyboard_mapping(c, 1, key, keysyms_per_code_, keysyms.data());
      mapped_[t.code_point] = key;
    }
  }

  void RestoreSpareKeys(xcb_connection_t* c) {
    for (const auto& [code_point, key] : mapped_) {
      std::vector<xcb_keysym_t> none(keysyms_per_code_, 0);
      xcb_change_keyboard_mapping(c, 1, key, keysyms_per_code_, none.data());
    }
    mapped_.clear();
  }

  // The key codes without any keysym, found once.
  void FindSpareKeys(xcb_connection_t* c) {
    if (spare_searched_) return;
    spare_searched_ = true;
    const xcb_setup_t* setup = xcb_get_setup(c);
    const uint8_t first = setup->min_keycode;
    const int count = setup->max_keycode - first + 1;
    xcb_get_keyboard_mapping_reply_t* reply = xcb_get_keyboard_mapping_reply(
        c, xcb_get_keyboard_mapping(c, first, static_cast<uint8_t>(count)), nullptr);
    if (!reply) return;
    keysyms_per_code_ = reply->keysyms_per_keycode;
    const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(reply);
    for (int i = 0; i < count; ++i) {
      bool empty = true;
      for (int j = 0; j < keysyms_per_code_; ++j)
        empty = empty && keysyms[i * keysyms_per_code_ + j] == 0;
      if (empty) spare_.push_back(static_cast<uint8_t>(first + i));
    }
    std::free(reply);
  }

  bool Type(xcb_connection_t* c, const Typed& t) {
    auto it = mapped_.find(t.code_point);
    if (it == mapped_.end()) return false;
    Fake(c, t.up ? XCB_KEY_RELEASE : XCB_KEY_PRESS, it->second);
    return true;
  }

  bool Key(xcb_connection_t* c, const InputRecord& r) {
    if (!(r.flags & kKeyScanCode)) return false;
    const uint8_t key = KeyCodeOfScanCode(r.scan, (r.flags & kKeyExtended) != 0);
    if (key == 0) return false;
    Fake(c, (r.flags & kKeyUp) ? XCB_KEY_RELEASE : XCB_KEY_PRESS, key);
    return true;
  }

  void Mouse(xcb_connection_t* c, const InputRecord& r) {
    if (r.flags & kMouseMove) Move(c, r);
    const struct {
      uint32_t flag;
      uint8_t button;
      bool up;
    } buttons[] = {
        {kMouseLeftDown, kButtonLeft, false},     {kMouseLeftUp, kButtonLeft, true},
        {kMouseRightDown, kButtonRight, false},   {kMouseRightUp, kButtonRight, true},
        {kMouseMiddleDown, kButtonMiddle, false}, {kMouseMiddleUp, kButtonMiddle, true},
    };
    for (const auto& b : buttons) {
      if (r.flags & b.flag) Fake(c, b.up ? XCB_BUTTON_RELEASE : XCB_BUTTON_PRESS, b.button);
    }
    const uint8_t x_button = r.mouse_data == kXButton1   ? kButtonX1
                             : r.mouse_data == kXButton2 ? kButtonX2
                                                         : 0;
    if (x_button && (r.flags & kMouseXDown)) Fake(c, XCB_BUTTON_PRESS, x_button);
    if (x_button && (r.flags & kMouseXUp)) Fake(c, XCB_BUTTON_RELEASE, x_button);
    if (r.flags & kMouseWheel) Wheel(c, vertical_rest_, r.mouse_data, kWheelUp, kWheelDown);
    if (r.flags & kMouseHWheel) Wheel(c, horizontal_rest_, r.mouse_data, kWheelRight, kWheelLeft);
  }

  void Move(xcb_connection_t* c, const InputRecord& r) {
    xcb_screen_t* screen = connection_->Screen();
    if (r.flags & kMouseAbsolute) {
      const int x = ToPixel(r.dx, screen->width_in_pixels);
      const int y = ToPixel(r.dy, screen->height_in_pixels);
      xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen->root,
                          static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
    } else {
      // Relative: detail 1.
      xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 1, XCB_CURRENT_TIME, XCB_NONE,
                          static_cast<int16_t>(r.dx), static_cast<int16_t>(r.dy), 0);
    }
  }

  // Whole notches of the wheel as clicks of `positive` or `negative`; the rest is kept.
  void Wheel(xcb_connection_t* c, int32_t& rest, int32_t data, uint8_t positive, uint8_t negative) {
    rest += data;
    while (rest >= kWheelDelta) {
      Click(c, positive);
      rest -= kWheelDelta;
    }
    while (rest <= -kWheelDelta) {
      Click(c, negative);
      rest += kWheelDelta;
    }
  }

  void Click(xcb_connection_t* c, uint8_t button) {
    Fake(c, XCB_BUTTON_PRESS, button);
    Fake(c, XCB_BUTTON_RELEASE, button);
  }

  void Fake(xcb_connection_t* c, uint8_t type, uint8_t detail) {
    xcb_test_fake_input(c, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

  std::shared_ptr<X11Connection> connection_;
  std::mutex mu_;
  bool spare_searched_ = false;
  uint8_t keysyms_per_code_ = 1;
  std::vector<uint8_t> spare_;
  std::map<uint32_t, uint8_t> mapped_;  // code point -> its key code, for this call
  int32_t vertical_rest_ = 0;
  int32_t horizontal_rest_ = 0;
};

}  // namespace

std::shared_ptr<SyntheticInput> NewX11SyntheticInput(std::string display_name) {
  return std::make_shared<X11SyntheticInput>(std::move(display_name));
}

}  // namespace vls::platform
