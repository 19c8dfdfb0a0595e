/*
 * Holds the table of key combinations to its exact content, reading it through FindKeyCombo as a
 * caller would.
 */
#include "shared/protocol/key_combos.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vls::protocol {
namespace {

using ::testing::ElementsAre;

// An unknown name gives an empty list. No combination has an empty key list, so the two can't be
// confused.
std::vector<std::string> KeysOf(std::string_view name) {
  const KeyCombo* combo = FindKeyCombo(name);
  if (combo == nullptr) return {};
  return {combo->keys.begin(), combo->keys.end()};
}

TEST(KeyCombosTest, TableInPressingOrder) {
  // The count makes a new entry fail here until it is added to the list below.
  EXPECT_EQ(KeyCombos.size(), 10u);
  EXPECT_THAT(KeysOf("ctrl+shift+esc"), ElementsAre("ControlLeft", "ShiftLeft", "Escape"));
  EXPECT_THAT(KeysOf("win"), ElementsAre("MetaLeft"));
  EXPECT_THAT(KeysOf("win+r"), ElementsAre("MetaLeft", "KeyR"));
  EXPECT_THAT(KeysOf("win+e"), ElementsAre("MetaLeft", "KeyE"));
  EXPECT_THAT(KeysOf("win+d"), ElementsAre("MetaLeft", "KeyD"));
  EXPECT_THAT(KeysOf("win+l"), ElementsAre("MetaLeft", "KeyL"));
  EXPECT_THAT(KeysOf("alt+tab"), ElementsAre("AltLeft", "Tab"));
  EXPECT_THAT(KeysOf("alt+f4"), ElementsAre("AltLeft", "F4"));
  EXPECT_THAT(KeysOf("ctrl+esc"), ElementsAre("ControlLeft", "Escape"));
  EXPECT_THAT(KeysOf("printscreen"), ElementsAre("PrintScreen"));
  // Names outside the table and names in another case must both find nothing.
  EXPECT_EQ(FindKeyCombo("ctrl+alt+del"), nullptr);
  EXPECT_EQ(FindKeyCombo("Win"), nullptr);
}

}  // namespace
}  // namespace vls::protocol
