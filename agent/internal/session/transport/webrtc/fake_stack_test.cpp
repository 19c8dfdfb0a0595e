/*
 * Runs the fake stack through one session, from offer to close, and compares the events that
 * reached the handlers with the expected list. It then makes creation fail.
 */
#include <gtest/gtest.h>

#include "agent/internal/session/transport/webrtc/fake_stack_for_tests.hpp"

namespace vls::session::webrtc {
namespace {

TEST(FakeStackTest, RecordsCallsAndGivesEventsUntilClosed) {
  FakeStack stack;
  std::vector<std::string> events;
  PeerHandlers h;
  h.on_candidate = [&](const Candidate& c) { events.push_back("candidate " + c.candidate); };
  h.on_state = [&](ConnectionState s) { events.push_back(std::string(ConnectionStateName(s))); };
  h.on_data_channel = [&](std::shared_ptr<DataChannel> ch) {
    ChannelHandlers chh;
    // The label is captured by value because on_open runs after the on_data_channel call, and its
    // ch parameter, are gone.
    chh.on_open = [&events, label = ch->Label()] { events.push_back("open " + label); };
    ch->SetHandlers(std::move(chh));
  };
  auto pc = stack.NewPeerConnection(Settings{{"stun:a"}}, h);
  ASSERT_TRUE(pc);
  ASSERT_FALSE((*pc)->SetRemoteDescription("offer"));
  EXPECT_TRUE((*pc)->HasRemoteDescription());
  ASSERT_TRUE((*pc)->CreateAnswer());
  stack.EmitCandidate({"candidate:1", "0", 0});
  stack.EmitState(ConnectionState::kConnected);
  auto frames = stack.EmitDataChannel("frames");
  ASSERT_FALSE(frames->SendText("mark"));
  (*pc)->Close();
  // Close has emptied the handlers in the shared record, so "failed" must not show up in the
  // events.
  stack.EmitState(ConnectionState::kFailed);
  EXPECT_EQ(events,
            (std::vector<std::string>{"candidate candidate:1", "connected", "open frames"}));
  EXPECT_EQ(stack.settings()[0].stun_urls, std::vector<std::string>{"stun:a"});
  // The stack shares the record with the connection, so the count can still be read after Close.
  EXPECT_EQ(stack.last()->closes, 1);
  ASSERT_EQ(frames->sent().size(), 1u);
  EXPECT_TRUE(frames->sent()[0].text);

  stack.fail_creation(base::New("no"));
  EXPECT_FALSE(stack.NewPeerConnection({}, {}));
}

}  // namespace
}  // namespace vls::session::webrtc
