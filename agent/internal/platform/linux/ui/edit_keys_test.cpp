/*
 * Checks the three key decisions as plain calls, with no window or harness: which command a
 * key-down gives, which text a run of UTF-16 units types, and which keys an edit claims from its
 * dialog. Each test is a table run by one loop. The character test alone carries state from one
 * call to the next, within a case.
 */
#include "agent/internal/platform/linux/ui/edit_keys.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/ui_constants.hpp"

namespace vls::platform {
namespace {

TEST(EditKeysTest, KeyDownCommands) {
  struct Case {
    std::uint32_t key;
    // Ctrl+Shift+End is in the table to show that Ctrl does not stop Shift from extending, and
    // plain Insert to show that it does nothing.
    bool ctrl, shift;
    EditKey want;
  } cases[] = {
      {kVkLeft, false, false, {EditCommand::kLeft, false}},
      {kVkLeft, false, true, {EditCommand::kLeft, true}},
      {kVkEnd, true, true, {EditCommand::kEnd, true}},
      {kVkHome, false, false, {EditCommand::kHome, false}},
      {kVkUp, false, true, {EditCommand::kUp, true}},
      {kVkDelete, false, false, {EditCommand::kDelete}},
      {kVkDelete, false, true, {EditCommand::kCut}},
      {kVkInsert, false, true, {EditCommand::kPaste}},
      {kVkInsert, true, false, {EditCommand::kCopy}},
      {kVkInsert, false, false, {}},
      {'A', true, false, {EditCommand::kSelectAll}},
      {'C', true, false, {EditCommand::kCopy}},
      {'X', true, false, {EditCommand::kCut}},
      {'V', true, false, {EditCommand::kPaste}},
      {'V', false, false, {}},  // a plain v types through WM_CHAR
      {kVkReturn, false, false, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EditKeyOf(c.key, c.ctrl, c.shift), c.want) << c.key << c.ctrl << c.shift;
  }
}

TEST(EditKeysTest, CharactersTyped) {
  struct Case {
    const char* name;
    std::u16string units;
    bool multiline;
    std::u16string want;  // what the units type, together
  } cases[] = {
      {"letters", u"aé", false, u"aé"},
      {"a pair in two messages", u"\U0001F600", false, u"\U0001F600"},
      {"a low half alone", u"\xDC00x", false, u"x"},
      {"a high half then a letter", u"\xD800x", false, u"x"},
      {"Enter in one line", u"a\rb", false, u"ab"},
      {"Enter in several", u"a\rb", true, u"a\r\nb"},
      {"Ctrl+Enter in several", u"a\nb", true, u"a\r\nb"},
      {"controls", u"\x01\x03\x08\x09\x16\x18\x1B\x7F", true, u""},
  };
  for (const Case& c : cases) {
    // New for each case, so half a pair left by one case cannot join the first unit of the next.
    // Inside a case it is shared, which is what lets a pair come together.
    EditCharInput input;
    std::u16string typed;
    for (char16_t u : c.units) {
      // A unit that types nothing adds nothing, so for "a\nb" the three calls give "a", a break of
      // two units and "b", joined to "a\r\nb".
      if (auto t = input.Take(u, c.multiline)) typed += *t;
    }
    EXPECT_EQ(typed, c.want) << c.name;
  }
}

TEST(EditKeysTest, DialogCodeOfOneAndSeveralLines) {
  constexpr std::uint32_t kBase = kDlgcWantChars | kDlgcHasSetSel | kDlgcWantArrows;
  constexpr std::uint32_t kDescription = kEsMultiline | kEsAutoVScroll | kEsWantReturn;
  // Differs from kDescription in kEsWantReturn alone, so cases that use one or the other for Enter
  // show what that style does.
  constexpr std::uint32_t kReply = kEsMultiline | kEsAutoVScroll;
  const auto key = [](std::uint32_t vk) { return Msg{.Message = kWmKeyDown, .WParam = vk}; };
  struct Case {
    const char* name;
    std::uint32_t style;
    std::optional<Msg> msg;
    std::uint32_t want;
    // Last and false by default, so just the Ctrl cases have to name it. Ctrl frees Enter in a
    // multi-line edit but leaves Tab to the dialog.
    bool ctrl = false;
  } cases[] = {
      {"one line", kEsAutoHScroll, key(kVkReturn), kBase},
      {"one line, no message", kEsAutoHScroll, std::nullopt, kBase},
      {"several, a letter", kReply, key('A'), kBase | kDlgcWantAllKeys},
      {"several, no message", kReply, std::nullopt, kBase | kDlgcWantAllKeys},
      {"several, Tab", kDescription, key(kVkTab), kBase},
      {"several, Escape", kDescription, key(kVkEscape), kBase},
      {"Enter with ES_WANTRETURN", kDescription, key(kVkReturn), kBase | kDlgcWantAllKeys},
      {"Enter without", kReply, key(kVkReturn), kBase},
      {"its WM_CHAR without", kReply, Msg{.Message = kWmChar, .WParam = u'\r'}, kBase},
      {"Ctrl+Enter without", kReply, key(kVkReturn), kBase | kDlgcWantAllKeys, true},
      {"Ctrl+Tab still not", kReply, key(kVkTab), kBase, true},
      {"Ctrl+Enter in one line", kEsAutoHScroll, key(kVkReturn), kBase, true},
  };
  for (const Case& c : cases) {
    // An absent message becomes the null pointer of a query made without one. Otherwise the
    // pointer is to the case's own Msg, which outlives the call.
    EXPECT_EQ(EditDlgCode(c.style, c.msg ? &*c.msg : nullptr, c.ctrl), c.want) << c.name;
  }
}

}  // namespace
}  // namespace vls::platform
