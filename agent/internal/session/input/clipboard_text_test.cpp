/*
 * Runs the clipboard reads and writes against a fake whose fields set its text and its failures.
 * Besides the result, the tests look at the fake's open state and counters, to show that each path
 * closes what it opened or never opened at all.
 */
#include "agent/internal/session/input/clipboard_text.hpp"

#include <gtest/gtest.h>

#include "agent/internal/platform/fake/fake_desktop.hpp"

namespace vls::session {
namespace {

TEST(ClipboardText, ReadsTheTextAndClosesTheClipboard) {
  platform::FakeClipboard clipboard;
  clipboard.text = u"Bonjour \u00e0 tous\0apr\u00e8s";
  EXPECT_EQ(ReadClipboard(clipboard).value_or("?"), "Bonjour à tous");
  EXPECT_FALSE(clipboard.IsOpen());
  EXPECT_EQ(clipboard.opens, clipboard.closes);
}

TEST(ClipboardText, NoTextReadsEmptyWithoutError) {
  platform::FakeClipboard clipboard;
  auto text = ReadClipboard(clipboard);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  // HasText answers first, so an empty clipboard costs no open and no retries.
  EXPECT_EQ(clipboard.opens, 0);
}

TEST(ClipboardText, AnUnlockableBlockIsUnreadable) {
  platform::FakeClipboard clipboard;
  clipboard.text = u"x";
  clipboard.lock_fails = true;
  auto text = ReadClipboard(clipboard);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "presse-papiers illisible");
  EXPECT_FALSE(clipboard.IsOpen());
}

TEST(ClipboardText, AClipboardHeldElsewhereIsBusyAfterTenAttempts) {
  platform::FakeClipboard clipboard;
  clipboard.text = u"x";
  clipboard.held_by_other = true;
  auto text = ReadClipboard(clipboard);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message(), "presse-papiers occupé");
  // Checked before the write below, which makes attempts of its own.
  EXPECT_EQ(clipboard.opens, 10);
  EXPECT_EQ(WriteClipboard(clipboard, "y").message(), "presse-papiers occupé");
}

TEST(ClipboardText, WritesTheTextWithItsNul) {
  platform::FakeClipboard clipboard;
  const uint32_t before = clipboard.SequenceNumber();
  EXPECT_FALSE(WriteClipboard(clipboard, "\xc3\xa9t\xc3\xa9 \xf0\x9f\x98\x80"));
  // Seven units: four for "été ", two for the emoji's surrogate pair and one for the NUL. The
  // explicit length keeps that NUL in the expected string.
  EXPECT_EQ(clipboard.text, std::u16string(u"été \U0001F600\0", 7));
  EXPECT_EQ(clipboard.SequenceNumber(), before + 1);
  EXPECT_FALSE(clipboard.IsOpen());
}

TEST(ClipboardText, WriteFailuresHaveTheirTexts) {
  struct Case {
    base::Error platform_error;
    std::string text;
  };
  const Case cases[] = {
      {platform::ErrClipboardAlloc, "mémoire insuffisante"},
      {platform::ErrClipboardLock, "mémoire inaccessible"},
      {platform::ErrClipboardSet, "presse-papiers non modifié"},
  };
  for (const Case& c : cases) {
    platform::FakeClipboard clipboard;
    clipboard.replace_error = c.platform_error;
    EXPECT_EQ(WriteClipboard(clipboard, "x").message(), c.text);
    EXPECT_FALSE(clipboard.IsOpen());
  }
  platform::FakeClipboard clipboard;
  // The length 3 keeps the NUL inside the text; without it the string would end after "a".
  EXPECT_TRUE(base::Is(WriteClipboard(clipboard, std::string("a\0b", 3)), ErrClipboardNul));
  // The NUL is refused before the clipboard is opened.
  EXPECT_EQ(clipboard.opens, 0);
}

}  // namespace
}  // namespace vls::session
