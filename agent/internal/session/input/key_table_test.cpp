/*
 * Checks the key table through LookupKey, the only way to ask it. One test compares chosen names
 * with their exact codes and makes sure that other names are refused. The other walks the full
 * list of names to show that each is known and that no two share a scan code and flag, then looks
 * up the keys of the shared key combinations.
 */
#include "agent/internal/session/input/key_table.hpp"

#include <gtest/gtest.h>

#include <set>

#include "shared/protocol/key_combos.hpp"

namespace vls::session {
namespace {

TEST(KeyTable, KnowsTheNamedKeysWithTheirSetOneCodes) {
  // The samples cover places where codes are easy to get wrong. F11 is 0x57 and does not follow
  // F10 at 0x44, Digit0 is 0x0B and not below Digit1, and AltLeft and AltRight are both 0x38, so
  // only the flag separates them.
  const std::pair<std::string_view, Scan> cases[] = {
      {"Escape", {0x01, false}},     {"Digit0", {0x0B, false}},        {"KeyQ", {0x10, false}},
      {"KeyA", {0x1E, false}},       {"KeyM", {0x32, false}},          {"AltLeft", {0x38, false}},
      {"F10", {0x44, false}},        {"NumpadDecimal", {0x53, false}}, {"F11", {0x57, false}},
      {"F12", {0x58, false}},        {"ControlRight", {0x1D, true}},   {"AltRight", {0x38, true}},
      {"NumpadEnter", {0x1C, true}}, {"ArrowUp", {0x48, true}},        {"MetaRight", {0x5C, true}},
      {"PrintScreen", {0x37, true}}, {"ContextMenu", {0x5D, true}},
  };
  // LookupKey returns an optional, and an empty one never equals a Scan, so a missing name fails
  // here just as a wrong code does.
  for (const auto& [name, scan] : cases) EXPECT_EQ(LookupKey(name), scan) << name;
  // Names are matched exactly, including case: "KeyA" is known and "keya" is not. "F13" and
  // "IntlBackslash" are real KeyboardEvent codes that the table leaves out.
  for (std::string_view unknown : {"", "keya", "Fn", "F13", "IntlBackslash"}) {
    EXPECT_FALSE(LookupKey(unknown)) << unknown;
  }
}

TEST(KeyTable, HoldsOneHundredAndThreeDistinctKeys) {
  // Every scan code with its flag is one key only, and every combination's key is known.
  std::set<std::pair<uint16_t, bool>> keys;
  // Listed by hand because the table cannot be enumerated. A key added to the table belongs here
  // too, with kKnownKeys raised to match; otherwise neither its presence nor its uniqueness is
  // tested.
  const std::string_view probes[] = {"Escape",
                                     "Digit1",
                                     "Digit2",
                                     "Digit3",
                                     "Digit4",
                                     "Digit5",
                                     "Digit6",
                                     "Digit7",
                                     "Digit8",
                                     "Digit9",
                                     "Digit0",
                                     "Minus",
                                     "Equal",
                                     "Backspace",
                                     "Tab",
                                     "KeyQ",
                                     "KeyW",
                                     "KeyE",
                                     "KeyR",
                                     "KeyT",
                                     "KeyY",
                                     "KeyU",
                                     "KeyI",
                                     "KeyO",
                                     "KeyP",
                                     "BracketLeft",
                                     "BracketRight",
                                     "Enter",
                                     "ControlLeft",
                                     "KeyA",
                                     "KeyS",
                                     "KeyD",
                                     "KeyF",
                                     "KeyG",
                                     "KeyH",
                                     "KeyJ",
                                     "KeyK",
                                     "KeyL",
                                     "Semicolon",
                                     "Quote",
                                     "Backquote",
                                     "ShiftLeft",
                                     "Backslash",
                                     "KeyZ",
                                     "KeyX",
                                     "KeyC",
                                     "KeyV",
                                     "KeyB",
                                     "KeyN",
                                     "KeyM",
                                     "Comma",
                                     "Period",
                                     "Slash",
                                     "ShiftRight",
                                     "NumpadMultiply",
                                     "AltLeft",
                                     "Space",
                                     "CapsLock",
                                     "F1",
                                     "F2",
                                     "F3",
                                     "F4",
                                     "F5",
                                     "F6",
                                     "F7",
                                     "F8",
                                     "F9",
                                     "F10",
                                     "NumLock",
                                     "ScrollLock",
                                     "Numpad7",
                                     "Numpad8",
                                     "Numpad9",
                                     "NumpadSubtract",
                                     "Numpad4",
                                     "Numpad5",
                                     "Numpad6",
                                     "NumpadAdd",
                                     "Numpad1",
                                     "Numpad2",
                                     "Numpad3",
                                     "Numpad0",
                                     "NumpadDecimal",
                                     "F11",
                                     "F12",
                                     "ControlRight",
                                     "AltRight",
                                     "NumpadEnter",
                                     "NumpadDivide",
                                     "Home",
                                     "ArrowUp",
                                     "PageUp",
                                     "ArrowLeft",
                                     "ArrowRight",
                                     "End",
                                     "ArrowDown",
                                     "PageDown",
                                     "Insert",
                                     "Delete",
                                     "MetaLeft",
                                     "MetaRight",
                                     "ContextMenu",
                                     "PrintScreen"};
  // Ties the length of the list to the constant at compile time, so changing one without the other
  // does not build. A name listed twice would pass this line but fail the insert below, since its
  // scan code would already be in the set.
  static_assert(std::size(probes) == kKnownKeys);
  for (std::string_view name : probes) {
    const auto scan = LookupKey(name);
    // ASSERT rather than EXPECT, because the next line dereferences the result and an empty
    // optional must not get that far.
    ASSERT_TRUE(scan) << name;
    // insert reports false in `second` when the pair is already there. The flag has to be part of
    // the pair: Enter and NumpadEnter share code 0x1C and would clash without it.
    EXPECT_TRUE(keys.insert({scan->code, scan->ext}).second) << name;
  }
  // Injector::Key skips a name it does not know without any error, so a combination with an
  // unknown key would be sent with that key left out. This loop catches such a name when a
  // combination is added or changed.
  for (const auto& combo : protocol::KeyCombos) {
    for (std::string_view key : combo.keys) EXPECT_TRUE(LookupKey(key)) << combo.name << key;
  }
}

}  // namespace
}  // namespace vls::session
