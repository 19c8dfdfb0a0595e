// The direct link's rules on the recording stack and a fake clock: the test plays the stack's
// event thread by calling the handlers itself.
#include "agent/internal/session/transport/direct_link.hpp"

#include <gtest/gtest.h>

#include <future>
#include <optional>
#include <thread>

#include "agent/internal/session/transport/webrtc/fake_stack_for_tests.hpp"
#include "base/context.hpp"
#include "base/eventually_for_tests.hpp"
#include "shared/protocol/stream_signal.hpp"
#include "shared/protocol/stream_split.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;
using base::testing::Eventually;
using webrtc::Candidate;
using webrtc::ChannelState;
using webrtc::ConnectionState;
using webrtc::FakeDataChannel;

// Drives a link built over a fake stack: viewer signals go in through Signal, stack events through
// the Emit calls and the channels' handlers, and the results are read from Outbound, Inputs and
// what the fakes recorded. The link does much of its work on tasks of its own, so a case first
// blocks on NextOut, Eventually or the clock's timer count, then looks at state that a task may
// change. Signals are compared as exact JSON text, so field order and omitted fields count. The
// wait for buffer room runs on the fake clock and expires when a case advances it.
constexpr std::string_view kDirect = R"({"t":"rtc","kind":"path","path":"DIRECT"})";
constexpr std::string_view kRelay = R"({"t":"rtc","kind":"path","path":"RELAY"})";
constexpr std::string_view kOffer = R"({"t":"rtc","kind":"offer","sdp":"v=0 offer"})";

// The span borrows the string's bytes. A temporary passed here lives until the end of the full
// expression, which covers the call it is built for but nothing later.
std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The number i goes into the candidate text, so a case can tell which candidates were kept, which
// were dropped and in what order.
std::string CandidateSignal(int i) {
  return R"({"t":"rtc","kind":"candidate","candidate":"candidate:)" + std::to_string(i) +
         R"( 1 udp 1 10.0.0.1 9 typ host","mid":"0","mline":0})";
}

// A whole video frame of `size` bytes.
protocol::ByteBuffer VideoFrame(std::size_t size) {
  // `size` counts the header too, and must be at least kVideoHeaderSize: the subtraction is
  // unsigned, so a smaller value would wrap to a huge payload.
  protocol::ByteBuffer payload(size - protocol::kVideoHeaderSize, 0x5A);
  protocol::ByteBuffer out;
  protocol::AppendVideoFrame(
      out, protocol::VideoFrame{.w = 640, .h = 480, .seq = 1, .payload = payload});
  return out;
}

class DirectLinkTest : public ::testing::Test {
 protected:
  // One case calls this again to start over: assigning link_ destroys the previous link, and
  // last() then has to be read again to follow the new connection.
  void SetUp() override {
    auto made = newDirectLink(stack_, {"stun:stun.example:3478"}, false, clock_);
    ASSERT_TRUE(made) << made.error().message();
    link_ = std::move(*made);
    pc_ = stack_.last();
  }

  // The next signal for the viewer, or "" after a safety net of 10 s.
  std::string NextOut() {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 10s);
    base::Result<LinkBytes> got = link_->Outbound().Receive(ctx);
    cancel();
    // No expected signal is empty, so a timeout shows up as a failed comparison instead of a hang.
    return got ? std::string(got->begin(), got->end()) : std::string();
  }
  // Whatever is queued for the viewer right now.
  std::vector<std::string> QueuedOut() {
    std::vector<std::string> all;
    // TryReceive does not wait, so an empty result proves something only after the case has seen
    // that the task which might have written has done its work.
    while (std::optional<LinkBytes> m = link_->Outbound().TryReceive()) {
      all.emplace_back(m->begin(), m->end());
    }
    return all;
  }

  // Opens the viewer's "frames" channel and waits for "DIRECT".
  std::shared_ptr<FakeDataChannel> GoDirect() {
    // The opening is handled on a task of the link, so Direct() is read after the announcement has
    // arrived. Taking "DIRECT" off the queue here also lets the next NextOut see the following
    // change.
    auto frames = stack_.EmitDataChannel("frames");
    EXPECT_EQ(NextOut(), kDirect);
    EXPECT_TRUE(link_->Direct());
    return frames;
  }

  // Answers the offer with the fake's answer and takes the "answer" signal.
  void Answer() {
    link_->Signal(Bytes(kOffer));
    EXPECT_EQ(NextOut(), R"({"t":"rtc","kind":"answer","sdp":"v=0\r\n"})");
  }

  // Runs SendFrame on a thread of its own.
  std::future<bool> SendLater(protocol::ByteBuffer frame) {
    // The lambda owns the frame for as long as the send lasts. The future from std::async joins in
    // its destructor, so a case must bring about the end of a blocked send or it hangs there.
    return std::async(std::launch::async,
                      [this, frame = std::move(frame)] { return link_->SendFrame(frame); });
  }

  // Declared before link_, and so destroyed after it: the link keeps using the stack and the clock
  // until its own destructor is done.
  webrtc::FakeStack stack_;
  base::FakeClock clock_{base::Time::Unix(1700000000)};
  std::unique_ptr<Link> link_;
  std::shared_ptr<webrtc::FakePeerConnection::Record> pc_;
};

TEST(DirectLinkCreationTest, NeedsAStunServerAndPassesOnTheStacksFailure) {
  webrtc::FakeStack stack;
  auto none = newDirectLink(stack, {}, false);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "aucun serveur STUN");
  // No settings recorded means the missing STUN server is refused before the stack is asked for
  // anything.
  EXPECT_TRUE(stack.settings().empty());

  stack.fail_creation(base::New("pile indisponible"));
  auto failed = newDirectLink(stack, {"stun:a:1"}, false);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "pile indisponible");
}

TEST(DirectLinkCreationTest, AsksTheStackForTheLinksSettings) {
  webrtc::FakeStack stack;
  auto link = newDirectLink(stack, {"stun:a:1", "stun:b:2"}, true);
  ASSERT_TRUE(link);
  ASSERT_EQ(stack.settings().size(), 1u);
  const webrtc::Settings s = stack.settings()[0];
  EXPECT_EQ(s.stun_urls, (std::vector<std::string>{"stun:a:1", "stun:b:2"}));
  EXPECT_TRUE(s.include_loopback);
  EXPECT_EQ(s.keepalive, 2s);
  // With these values a silent path is reported as disconnected at 4 s, which sends the link to
  // the relay, and the connection still has 8 s to recover before it counts as failed at 12 s.
  EXPECT_EQ(s.disconnected_after, 4s);
  EXPECT_EQ(s.failed_after, 12s);
  EXPECT_EQ(s.sctp_rto_max, 1s);
  EXPECT_FALSE((*link)->Direct());
  EXPECT_FALSE((*link)->Done().IsClosed());
  (void)newDirectLink(stack, {"stun:a:1"}, false);
  // The second link was a temporary and is already gone; the fake keeps the settings of each
  // request, this one at index 1.
  EXPECT_FALSE(stack.settings()[1].include_loopback);
}

TEST_F(DirectLinkTest, AnswersTheFirstOfferOnlyThenItsEarlyCandidatesInOrder) {
  // Gathering can run ahead of the answer. The link holds these back so that the viewer receives
  // the answer first.
  stack_.EmitCandidate({"candidate:1 1 udp 9 10.0.0.2 5000 typ host", "0", 0});
  stack_.EmitCandidate({"candidate:2 1 udp 8 10.0.0.3 5000 typ srflx", "0", 0});
  stack_.EmitCandidate({});  // the end of gathering
  EXPECT_TRUE(QueuedOut().empty()) << "nothing before the answer";
  Answer();
  // An mline of 0 is left out of the JSON; candidate 3 below, with mline 1, shows it written.
  EXPECT_EQ(
      NextOut(),
      R"({"t":"rtc","kind":"candidate","candidate":"candidate:1 1 udp 9 10.0.0.2 5000 typ host","mid":"0"})");
  EXPECT_EQ(
      NextOut(),
      R"({"t":"rtc","kind":"candidate","candidate":"candidate:2 1 udp 8 10.0.0.3 5000 typ srflx","mid":"0"})");
  // The empty candidate is passed on as well, with its empty fields omitted: it tells the viewer
  // that no more will come.
  EXPECT_EQ(NextOut(), R"({"t":"rtc","kind":"candidate"})");
  // From now on at once.
  stack_.EmitCandidate({"candidate:3 1 udp 7 10.0.0.4 5000 typ host", "0", 1});
  EXPECT_EQ(
      NextOut(),
      R"({"t":"rtc","kind":"candidate","candidate":"candidate:3 1 udp 7 10.0.0.4 5000 typ host","mid":"0","mline":1})");

  // The candidate behind the second offer acts as a barrier. Signals are handled in order, so once
  // it is recorded the second offer has been passed over and the lists of descriptions can be
  // checked.
  link_->Signal(Bytes(R"({"t":"rtc","kind":"offer","sdp":"v=0 second"})"));
  link_->Signal(Bytes(CandidateSignal(1)));
  ASSERT_TRUE(Eventually([&] {
    // The link's task writes this record while the test reads it, hence the lock on each look.
    std::lock_guard lock(pc_->mu);
    return pc_->remote_candidates.size() == 1;
  }));
  std::lock_guard lock(pc_->mu);
  EXPECT_EQ(pc_->remote_descriptions, (std::vector<std::string>{"v=0 offer"}));
  EXPECT_EQ(pc_->local_descriptions, (std::vector<std::string>{"v=0\r\n"}));
}

TEST_F(DirectLinkTest, KeepsSixtyFourLocalCandidatesBeforeTheAnswer) {
  // Candidates 0 to 63 fill the store and 64 to 69 find it full. The newest are dropped: had the
  // oldest made way, the 64th one sent would be candidate 69, not 63.
  for (int i = 0; i < 70; ++i) {
    stack_.EmitCandidate(
        {"candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 9 typ host", "0", 0});
  }
  Answer();
  std::vector<std::string> sent;
  for (int i = 0; i < 64; ++i) sent.push_back(NextOut());
  EXPECT_NE(sent[63].find("candidate:63 "), std::string::npos) << sent[63];
  // Sent at once now that the answer is out, so its being the very next signal proves that nothing
  // was queued behind candidate 63.
  stack_.EmitCandidate({});
  EXPECT_EQ(NextOut(), R"({"t":"rtc","kind":"candidate"})") << "the 65th to 70th were dropped";
}

TEST_F(DirectLinkTest, AddsSixtyFourViewerCandidatesOnceTheOfferIsSet) {
  // 70 candidates looked at before the offer, in two batches that fit the signal queue.
  for (int batch = 0; batch < 2; ++batch) {
    // The signal queue holds 64, so 70 signals in one burst could overflow it and be lost there,
    // before reaching the limit this case is about.
    for (int i = batch * 35; i < (batch + 1) * 35; ++i) link_->Signal(Bytes(CandidateSignal(i)));
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(pc_->mu);
      // The link asks for the remote description once per candidate, so a count of 35, then 70,
      // shows that the batch has left the queue.
      return pc_->remote_description_queries == (batch + 1) * 35;
    }));
  }
  link_->Signal(Bytes(R"({"t":"rtc","kind":"candidate","candidate":"","mid":"0"})"));  // ignored
  {
    std::lock_guard lock(pc_->mu);
    EXPECT_TRUE(pc_->remote_candidates.empty());
  }
  Answer();
  link_->Signal(Bytes(CandidateSignal(100)));
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(pc_->mu);
    // 64 kept from before the offer plus candidate 100 make 65; candidates 64 to 69 were dropped.
    // The wait is needed because the answer's arrival does not say that all of them have been
    // added.
    return pc_->remote_candidates.size() == 65;
  }));
  std::lock_guard lock(pc_->mu);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(
        pc_->remote_candidates[static_cast<size_t>(i)],
        (Candidate{"candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 9 typ host", "0", 0}));
  }
  // Last in the list: a candidate that comes after the offer does not overtake the ones that were
  // waiting for it.
  EXPECT_EQ(pc_->remote_candidates[64].candidate, "candidate:100 1 udp 1 10.0.0.1 9 typ host");
}

TEST_F(DirectLinkTest, AnOfferThatCannotBeAnsweredLeavesTheLinkOnTheRelay) {
  struct Case {
    const char* name;
    // A pointer to the record's error field, so that one loop body can make each of the three
    // steps of answering fail in turn.
    base::Error webrtc::FakePeerConnection::Record::*failure;
  };
  for (const Case& c : {Case{"remote", &webrtc::FakePeerConnection::Record::remote_error},
                        Case{"answer", &webrtc::FakePeerConnection::Record::answer_error},
                        Case{"local", &webrtc::FakePeerConnection::Record::local_error}}) {
    SCOPED_TRACE(c.name);
    webrtc::FakeStack stack;
    auto link = newDirectLink(stack, {"stun:a:1"}, false, clock_);
    ASSERT_TRUE(link);
    auto pc = stack.last();
    {
      std::lock_guard lock(pc->mu);
      (*pc).*c.failure = base::New("refusé");
    }
    // Held for an answer that does not come, so it must stay unsent.
    stack.EmitCandidate({"candidate:1 1 udp 1 10.0.0.1 9 typ host", "0", 0});
    (*link)->Signal(Bytes("not json"));
    (*link)->Signal(Bytes(R"({"t":"rtc","kind":"answer","sdp":"v=0 x"})"));
    (*link)->Signal(Bytes(kOffer));
    (*link)->Signal(Bytes(R"({"t":"rtc","kind":"offer","sdp":"v=0 second"})"));
    (*link)->Signal(Bytes(CandidateSignal(1)));
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard lock(pc->mu);
      // Of the five signals only the last, the candidate, makes the link ask for the remote
      // description. A count of 1 therefore means the four before it have been handled too.
      return pc->remote_description_queries == 1;
    }));
    EXPECT_FALSE((*link)->Outbound().TryReceive()) << "no answer and no candidate";
    std::lock_guard lock(pc->mu);
    // The first offer uses up the link's one attempt even when it fails. The bound leaves open
    // whether the fake records a description it refused.
    EXPECT_LE(pc->remote_descriptions.size(), 1u);
  }
}

TEST_F(DirectLinkTest, ClosesChannelsOfOtherLabels) {
  auto other = stack_.EmitDataChannel("chat");
  // Checked without waiting: an unknown label has to be refused by the time EmitDataChannel
  // returns.
  EXPECT_TRUE(other->closed_by_device());
  auto input = stack_.EmitDataChannel("input");
  EXPECT_FALSE(input->closed_by_device());
  auto frames = stack_.EmitDataChannel("frames");
  EXPECT_FALSE(frames->closed_by_device());
  // 256 KiB, the buffered amount at which the channel reports that it is low again.
  EXPECT_EQ(frames->threshold(), 262144u);
  EXPECT_EQ(NextOut(), kDirect);
}

TEST_F(DirectLinkTest, TakesInputTextsOfAtMost1024BytesWhileDirect) {
  auto input = stack_.EmitDataChannel("input");
  auto deliver = [&](const std::string& message, bool text) {
    input->handlers().on_message(Bytes(message), text);
  };
  // Dropped, not kept for later: it must not appear once the link is direct.
  deliver(R"({"early":1})", true);  // not direct yet
  auto frames = GoDirect();
  const std::string longest(1024, 'a');
  // Exactly the limit, and not JSON: the link checks length and type of message but does not parse
  // the text. One byte more, or a binary message, is dropped.
  deliver(longest, true);
  deliver(std::string(1025, 'b'), true);
  deliver(R"({"binary":1})", false);
  deliver(R"({"last":1})", true);
  std::vector<std::string> got;
  while (std::optional<LinkBytes> m = link_->Inputs().TryReceive())
    got.emplace_back(m->begin(), m->end());
  EXPECT_EQ(got, (std::vector<std::string>{longest, R"({"last":1})"}));

  link_->Demote();
  deliver(R"({"after":1})", true);
  EXPECT_FALSE(link_->Inputs().TryReceive());
}

TEST_F(DirectLinkTest, SendsFramesInPiecesOfAtMost61440BytesEachFollowedByItsMark) {
  // The largest frame that travels as a single message; one byte more, below, makes two pieces.
  const protocol::ByteBuffer fits = VideoFrame(61440);
  EXPECT_FALSE(link_->SendFrame(fits)) << "no frames channel yet";
  auto frames = GoDirect();

  ASSERT_TRUE(link_->SendFrame(fits));
  link_->SendMark(Bytes(R"({"t":"mark","n":1})"));
  const protocol::ByteBuffer over = VideoFrame(61441);
  ASSERT_TRUE(link_->SendFrame(over));
  link_->SendMark(Bytes(R"({"t":"mark","n":2})"));
  // Too long for one message and without a valid video header, so there is no way to cut it. It
  // must add nothing to what was sent.
  EXPECT_FALSE(link_->SendFrame(protocol::ByteBuffer(70000, 9))) << "a frame that cannot be split";

  auto sent = frames->sent();
  // One piece and its mark, then two pieces and their mark. The refused frame accounts for none.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[0].data, std::string(fits.begin(), fits.end()));
  EXPECT_FALSE(sent[0].text);
  EXPECT_EQ(sent[1].data, R"({"t":"mark","n":1})");
  EXPECT_TRUE(sent[1].text);
  auto parts = protocol::SplitFrame(over, protocol::kDirectMessageMax);
  ASSERT_TRUE(parts);
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ(sent[2].data, std::string((*parts)[0].begin(), (*parts)[0].end()));
  EXPECT_EQ(sent[3].data, std::string((*parts)[1].begin(), (*parts)[1].end()));
  EXPECT_FALSE(sent[3].text);
  EXPECT_TRUE(sent[4].text);
}

TEST_F(DirectLinkTest, AFailedPieceSendsTheLinkBackToTheRelay) {
  auto frames = GoDirect();
  frames->fail_sends(base::New("canal de données fermé"));
  EXPECT_FALSE(link_->SendFrame(VideoFrame(1000)));
  EXPECT_EQ(NextOut(), kRelay);
  EXPECT_FALSE(link_->Direct());
  // The channel accepts sends again, so the empty record below comes from the link being on the
  // relay and not from the channel's failure.
  frames->fail_sends({});
  link_->SendMark(Bytes("{}"));
  EXPECT_TRUE(frames->sent().empty()) << "no mark while not direct";
  EXPECT_FALSE(link_->SendFrame(VideoFrame(1000)));
}

TEST_F(DirectLinkTest, AFrameIsAbandonedWhenThePathChangesWhileItIsSent) {
  struct Case {
    const char* name;
    std::function<void(FakeDataChannel&)> change;
  };
  for (const Case& c : {
           Case{"the channel closes",
                [](FakeDataChannel& f) {
                  f.set_state(ChannelState::kClosed);
                  f.handlers().on_close();
                }},
           Case{"the connection drops",
                [this](FakeDataChannel&) { stack_.EmitState(ConnectionState::kDisconnected); }},
           Case{"a demotion", [this](FakeDataChannel&) { link_->Demote(); }},
       }) {
    SCOPED_TRACE(c.name);
    // Each change needs a fresh link, since a demotion is permanent and the others leave the link
    // on the relay.
    SetUp();
    auto frames = GoDirect();
    // The first piece fits, the second finds the buffer full and waits for room.
    frames->keep_sent_buffered();
    // Worked out: 1048576 - 61440 + 1 = 987137, within the room, so the first piece goes. Its
    // 61440 bytes stay buffered and bring the amount to 1048577, one byte over, so the second
    // piece waits.
    frames->set_buffered(kDirectFrameRoom - protocol::kDirectMessageMax + 1);
    auto sending = SendLater(VideoFrame(3 * protocol::kDirectMessageMax));
    // The timer exists once the sender is waiting for room. Without this step the change could
    // come before the send began, and the frame would be refused at the start instead of abandoned
    // midway.
    ASSERT_TRUE(clock_.WaitForTimers(1));
    c.change(*frames);
    EXPECT_FALSE(sending.get());
    EXPECT_EQ(NextOut(), kRelay);
    EXPECT_EQ(frames->sent().size(), 1u);
    // With the buffer empty, a refusal can only come from the path.
    frames->set_buffered(0);
    EXPECT_FALSE(link_->SendFrame(VideoFrame(100)));
  }
}

TEST_F(DirectLinkTest, WaitsThreeSecondsForRoomThenFallsBackToTheRelay) {
  auto frames = GoDirect();
  frames->set_buffered(kDirectFrameRoom + 1);
  auto sending = SendLater(VideoFrame(1000));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  clock_.Advance(2s);
  // Wakes the sender, which reads the amount again, finds it still too high and goes back to
  // waiting.
  frames->handlers().on_buffered_amount_low();  // still above 1 MiB: waits on
  clock_.Advance(999ms);
  // 2.999 s have passed on the fake clock. That nothing happens can only be seen by letting a
  // little real time go by.
  EXPECT_EQ(sending.wait_for(50ms), std::future_status::timeout);
  clock_.Advance(1ms);  // one timer per call, not restarted by the token
  EXPECT_FALSE(sending.get());
  EXPECT_EQ(NextOut(), kRelay);
  EXPECT_TRUE(frames->sent().empty());
}

TEST_F(DirectLinkTest, ASenderGoesOnAsSoonAsTheBufferIsBackWithinOneMebibyte) {
  auto frames = GoDirect();
  frames->set_buffered(kDirectFrameRoom + 1);
  auto sending = SendLater(VideoFrame(1000));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Above the low threshold but within 1 MiB: SCTP's progress report is enough.
  frames->set_buffered(kDirectFrameRoom);
  frames->handlers().on_progress();
  EXPECT_TRUE(sending.get());
  EXPECT_EQ(frames->sent().size(), 1u);
  EXPECT_TRUE(QueuedOut().empty()) << "still direct";

  frames->set_buffered(kDirectFrameRoom + 1);
  sending = SendLater(VideoFrame(1000));
  ASSERT_TRUE(clock_.WaitForTimers(1));
  // Below the 262144 threshold this time, the other event that can wake a sender.
  frames->set_buffered(1000);
  frames->handlers().on_buffered_amount_low();
  EXPECT_TRUE(sending.get());
  EXPECT_TRUE(link_->Direct());
}

TEST_F(DirectLinkTest, FollowsTheConnectionStateAndAnnouncesEachRealChangeOnce) {
  auto frames = GoDirect();
  stack_.EmitState(ConnectionState::kConnected);  // direct already: no announcement
  // Disconnected gives "RELAY"; failed and closed find the link already there and add nothing;
  // connected with the channel still open gives "DIRECT". Six states, two signals.
  stack_.EmitState(ConnectionState::kDisconnected);
  stack_.EmitState(ConnectionState::kFailed);
  stack_.EmitState(ConnectionState::kConnecting);  // nothing
  stack_.EmitState(ConnectionState::kClosed);
  stack_.EmitState(ConnectionState::kConnected);  // with the channel open
  EXPECT_EQ(NextOut(), kRelay);
  EXPECT_EQ(NextOut(), kDirect);
  // Set before on_close so that the link finds the channel closed when it next looks, as the
  // connected state below makes it do.
  frames->set_state(ChannelState::kClosed);
  frames->handlers().on_close();
  frames->handlers().on_close();
  stack_.EmitState(ConnectionState::kConnected);  // the channel is not open: stays on the relay
  frames = stack_.EmitDataChannel("frames");      // the viewer opens it again
  // One "RELAY" for the two on_close calls, then the new channel's "DIRECT". Had the connected
  // state been enough without an open channel, an extra "DIRECT" would be left for the empty-queue
  // check.
  EXPECT_EQ(NextOut(), kRelay);
  EXPECT_EQ(NextOut(), kDirect);
  EXPECT_TRUE(QueuedOut().empty());
  EXPECT_TRUE(link_->SendFrame(VideoFrame(100)));
  EXPECT_EQ(frames->sent().size(), 1u) << "over the new channel";
}

TEST_F(DirectLinkTest, AfterDemoteTheLinkNeverBecomesDirectAgain) {
  auto frames = GoDirect();
  link_->Demote();
  // The repeat must stay silent; the empty queue further down covers it.
  link_->Demote();
  EXPECT_FALSE(link_->Direct());
  EXPECT_EQ(NextOut(), kRelay);
  // Both ways back to direct are tried: a newly opened channel, and a connected state while it is
  // open.
  frames = stack_.EmitDataChannel("frames");
  stack_.EmitState(ConnectionState::kConnected);
  // The connected state looks at the new channel once its open was handled.
  ASSERT_TRUE(Eventually([&] { return frames->ready_state_queries() >= 2; }));
  EXPECT_TRUE(QueuedOut().empty());
  EXPECT_FALSE(link_->Direct());
  EXPECT_FALSE(link_->SendFrame(VideoFrame(100)));
  EXPECT_TRUE(frames->sent().empty());
}

TEST_F(DirectLinkTest, CloseEndsTheLinkForGood) {
  auto frames = GoDirect();
  frames->set_buffered(kDirectFrameRoom + 1);
  auto sending = SendLater(VideoFrame(1000));
  // The sender is now blocked for room, and the clock is not advanced again, so it takes Close to
  // release it.
  ASSERT_TRUE(clock_.WaitForTimers(1));
  link_->Close();
  link_->Close();
  EXPECT_FALSE(sending.get());
  EXPECT_TRUE(link_->Done().IsClosed());
  EXPECT_FALSE(link_->Direct());
  {
    std::lock_guard lock(pc_->mu);
    // The second Close must not close the connection again.
    EXPECT_EQ(pc_->closes, 1);
  }
  link_->Signal(Bytes(kOffer));
  stack_.EmitDataChannel("frames");  // the stack runs no handler after Close
  // Covers the offer, which gets no answer, and Close itself: unlike Demote, it leaves a direct
  // link without sending "RELAY".
  EXPECT_TRUE(QueuedOut().empty()) << "no announcement after Close";
  // Removes lack of room as a reason, so the refusal comes from the link being closed.
  frames->set_buffered(0);
  EXPECT_FALSE(link_->SendFrame(VideoFrame(100)));
  link_.reset();  // joins the link's tasks
}

}  // namespace
}  // namespace vls::session
