// The Clipboard facility on X11 against another program that owns or reads the CLIPBOARD.
#include "agent/internal/platform/linux/desktop/clipboard_selection_x11.hpp"

#include <gtest/gtest.h>

#include <string>

#include "agent/internal/platform/linux/desktop/desktop_peer_for_tests.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "base/utf16.hpp"

namespace vls::platform {
namespace {

// Each test gets its own X server, a peer program and a clipboard on the same display.
class ClipboardSelectionX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(x_.Started()) << x_.Errors();
    ASSERT_TRUE(peer_.Ready());
  }
  // The text the peer reads, once it has read it.
  std::optional<std::string> PeerReads() {
    // Counted before the command goes out, so that a record left by an earlier read is not taken
    // for the answer.
    const size_t before = peer_.Events("clip").size();
    peer_.Command("read");
    if (!peer_.WaitForCount("clip", before + 1)) return std::nullopt;
    const auto clip = peer_.Events("clip").back();
    if (!clip.contains("text")) return std::nullopt;
    return std::string(clip.at("text").as_string());
  }
  void PeerOwns(const std::string& json_text) {
    const size_t before = peer_.Events("owned").size();
    // The bare word silent is not JSON text, which would have quotes, so it can select the owner
    // that never answers.
    peer_.Command(json_text == "silent" ? "own-silent" : "own " + json_text);
    ASSERT_TRUE(peer_.WaitForCount("owned", before + 1));
  }

  // The order matters: the peer and the clipboard take their display from x_, and being declared
  // later they are destroyed before it.
  XvfbForTests x_;
  DesktopPeerForTests peer_{x_.Display()};
  std::shared_ptr<Clipboard> clipboard_ = NewX11Clipboard(x_.Display());
};

TEST_F(ClipboardSelectionX11, ReadsAnotherProgramsText) {
  EXPECT_FALSE(clipboard_->HasText());
  // The raw string passes the escapes on as JSON, where the surrogate pair stands for U+1F600.
  PeerOwns(R"("Bonjour à vous \ud83d\ude00")");
  EXPECT_TRUE(clipboard_->HasText());
  ASSERT_TRUE(clipboard_->Open());
  auto text = clipboard_->Text(1 << 20);
  clipboard_->Close();
  ASSERT_TRUE(text);
  ASSERT_TRUE(text->has_value());
  EXPECT_EQ(base::DecodeUTF16(**text), "Bonjour à vous \U0001F600");
  // At most the units asked for.
  ASSERT_TRUE(clipboard_->Open());
  text = clipboard_->Text(3);
  clipboard_->Close();
  ASSERT_TRUE(text && text->has_value());
  EXPECT_EQ(**text, u"Bon");
}

TEST_F(ClipboardSelectionX11, OtherProgramsReadWhatItSets) {
  ASSERT_TRUE(clipboard_->Open());
  EXPECT_FALSE(clipboard_->Replace(u"Salut \u2603\0").message().size());
  clipboard_->Close();
  EXPECT_EQ(PeerReads(), "Salut \u2603");
  // Replacing needs the clipboard open.
  EXPECT_TRUE(base::Is(clipboard_->Replace(std::u16string(u"x\0", 2)), ErrClipboardSet));
}

TEST_F(ClipboardSelectionX11, ASilentOwnerGivesNoData) {
  PeerOwns("silent");
  // Ownership alone makes HasText true. Text then waits out its limit and returns a success
  // without a value, not an error.
  EXPECT_TRUE(clipboard_->HasText());
  ASSERT_TRUE(clipboard_->Open());
  auto text = clipboard_->Text(100);
  clipboard_->Close();
  ASSERT_TRUE(text);
  EXPECT_FALSE(text->has_value());
}

TEST_F(ClipboardSelectionX11, OpenIsForOneAtATime) {
  ASSERT_TRUE(clipboard_->Open());
  EXPECT_FALSE(clipboard_->Open());
  clipboard_->Close();
  EXPECT_TRUE(clipboard_->Open());
  clipboard_->Close();
}

TEST_F(ClipboardSelectionX11, SequenceNumberCountsEachChangeOnce) {
  // Besides giving the base value, this first call starts the reader, so the peer's later change
  // is seen.
  const uint32_t start = clipboard_->SequenceNumber();
  ASSERT_TRUE(clipboard_->Open());
  // The length 7 is six characters and the NUL, which a plain literal would lose on conversion.
  ASSERT_FALSE(clipboard_->Replace(std::u16string(u"à nous\0", 7)));
  clipboard_->Close();
  // Replace counts before it returns, so no waiting is needed here, unlike for the peer's change,
  // which arrives through the reader thread.
  EXPECT_EQ(clipboard_->SequenceNumber(), start + 1);
  PeerOwns(R"("à eux")");
  ASSERT_TRUE(base::testing::Eventually([&] { return clipboard_->SequenceNumber() >= start + 2; }));
  // Our own change reached the reader before the peer's: it was not counted a second time.
  EXPECT_EQ(clipboard_->SequenceNumber(), start + 2);
}

// An empty name falls back to $DISPLAY, so this holds only where that variable leads to no server.
TEST(ClipboardSelectionX11NoDisplay, FailsEveryCall) {
  auto clipboard = NewX11Clipboard("");
  EXPECT_FALSE(clipboard->Open());
  EXPECT_FALSE(clipboard->HasText());
  EXPECT_EQ(clipboard->SequenceNumber(), 0u);
}

}  // namespace
}  // namespace vls::platform
