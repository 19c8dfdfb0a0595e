#include <atomic>
#include <map>
#include <thread>

#include "agent/internal/platform/linux/ui/selection_peer_for_tests.hpp"
#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"

namespace vls::platform {
namespace {

using base::testing::Eventually;

class ClipboardTest : public WindowSystemTest {
 protected:
  // The text as the window system reads it, while the peer answers.
  std::optional<std::string> Paste(SelectionPeer& peer) {
    std::atomic<bool> done = false;
    std::optional<std::string> text;
    std::thread reader([&] {
      text = ui_->ClipboardText();
      done = true;
    });
    EXPECT_TRUE(Eventually([&] {
      peer.Serve();
      return done.load();
    }));
    reader.join();
    return text;
  }

  // Texts either side of the chunk sizes: 256 KiB for the window system, 100 000 for the peer.
  static std::string Text(size_t size) {
    std::string text;
    while (text.size() < size) text += "Ligne é n° " + std::to_string(text.size()) + "\n";
    return text;
  }
};

TEST_F(ClipboardTest, AnotherProgramReadsWhatTheProgramCopied) {
  SelectionPeer peer(xvfb_.Connection(), xvfb_.Screen()->root);
  for (size_t size : {size_t{12}, size_t{700'000}}) {
    const std::string text = Text(size);
    ui_->SetClipboardText(text);
    Sync();
    EXPECT_EQ(peer.Read(), text) << size;
  }
  // Its own copy reads back at once.
  EXPECT_EQ(ui_->ClipboardText(), Text(700'000));
}

TEST_F(ClipboardTest, TheProgramPastesWhatAnotherProgramCopied) {
  SelectionPeer peer(xvfb_.Connection(), xvfb_.Screen()->root);
  EXPECT_EQ(Paste(peer), std::nullopt);  // nobody owns it yet
  for (size_t size : {size_t{12}, size_t{300'000}}) {
    const std::string text = Text(size);
    peer.Own(text, 100'000);
    EXPECT_EQ(Paste(peer), text) << size;
  }
}

}  // namespace
}  // namespace vls::platform
