// The Win32 desktop facilities on the system's own calls. The clipboard needs a window station
// that wine gives only with a display: without one those cases skip.
#include <windows.h>
//
#include <gtest/gtest.h>

#include "agent/internal/platform/windows/desktop_facilities_windows.hpp"

namespace vls::platform {
namespace {

TEST(WindowsDesktop, SendingNoRecordsInjectsNothing) {
  auto input = NewWindowsSyntheticInput();
  EXPECT_EQ(input->SendInput({}), 0u);
}

TEST(WindowsDesktop, ClipboardTextRoundTrip) {
  auto clipboard = NewWindowsClipboard();
  if (!clipboard->Open()) GTEST_SKIP() << "no clipboard without a display";
  const uint32_t before = clipboard->SequenceNumber();
  const std::u16string units(u"Bonjour \u00e0 tous\0", 15);
  EXPECT_FALSE(clipboard->Replace(units));
  clipboard->Close();
  EXPECT_TRUE(clipboard->HasText());
  EXPECT_NE(clipboard->SequenceNumber(), before);
  ASSERT_TRUE(clipboard->Open());
  auto text = clipboard->Text(1 << 20);
  auto short_text = clipboard->Text(3);
  clipboard->Close();
  ASSERT_TRUE(text && text->has_value());
  EXPECT_EQ(**text, u"Bonjour \u00e0 tous");
  ASSERT_TRUE(short_text && short_text->has_value());
  EXPECT_EQ(**short_text, u"Bon");
}

}  // namespace
}  // namespace vls::platform
