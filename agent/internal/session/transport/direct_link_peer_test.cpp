// The direct link over the real stack, with aiortc as the viewer at each end of
// viewer_ends_for_tests.hpp (loopback on both builds; on Linux as root, a network namespace of
// the test's own): the signals go between the link and the viewer as the relay would carry them.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>

#include "agent/internal/session/transport/direct_link.hpp"
#include "agent/internal/session/transport/webrtc/stack/viewer_ends_for_tests.hpp"
#include "base/clock.hpp"
#include "base/context.hpp"
#include "base/hex.hpp"
#include "base/json.hpp"
#include "shared/protocol/stream_signal.hpp"
#include "shared/protocol/stream_split.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;
using webrtc::ConnectionState;
using webrtc::ViewerEnd;
using webrtc::ViewerPeer;

std::span<const std::uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The SHA-256 of what the viewer joins: the pieces the frame is cut into, end to end.
std::string PiecesSha256(std::span<const std::uint8_t> frame) {
  auto pieces = protocol::SplitFrame(frame, protocol::kDirectMessageMax);
  EXPECT_TRUE(pieces);
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_DigestInit_ex(md, EVP_sha256(), nullptr);
  for (const auto& piece : pieces ? *pieces : std::vector<protocol::ByteBuffer>{}) {
    EVP_DigestUpdate(md, piece.data(), piece.size());
  }
  unsigned char out[32];
  unsigned int len = 0;
  EVP_DigestFinal_ex(md, out, &len);
  EVP_MD_CTX_free(md);
  return base::HexEncode(std::string(reinterpret_cast<char*>(out), len));
}

// The real stack, with the connection's states noted on their way to the link.
class TappedStack final : public webrtc::Stack {
 public:
  base::Result<std::unique_ptr<webrtc::PeerConnection>> NewPeerConnection(
      const webrtc::Settings& settings, webrtc::PeerHandlers handlers) override {
    auto forward = std::move(handlers.on_state);
    handlers.on_state = [this, forward](ConnectionState s) {
      {
        std::lock_guard lock(mu);
        states.push_back(s);
      }
      cv.notify_all();
      forward(s);
    };
    return real_->NewPeerConnection(settings, std::move(handlers));
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<ConnectionState> states;

 private:
  std::unique_ptr<webrtc::Stack> real_ = webrtc::NewStack();
};

// Each case at each viewer end, named by the parameter.
class DirectLinkPeerTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    end_ = webrtc::NewViewerEnd(GetParam());
    if (!end_->SkipReason().empty()) GTEST_SKIP() << end_->SkipReason();
  }
  void TearDown() override {
    if (link_) link_->Close();
    pumping_.second();
    if (pump_.joinable()) pump_.join();
    viewer_.reset();
    link_.reset();
  }

  // Starts the viewer, makes the link and hands it the viewer's offer (altered by `edit`).
  void Start(const std::function<void(std::string&)>& edit = nullptr) {
    viewer_ = end_->StartViewer({});
    const std::string stun = viewer_->StunUrl();
    ASSERT_FALSE(stun.empty());
    auto made = newDirectLink(stack_, {stun}, end_->IncludeLoopback(), roomClock_);
    ASSERT_TRUE(made) << made.error().message();
    link_ = std::move(*made);
    pump_ = std::thread([this] { Pump(); });
    std::string offer(viewer_->TakeKey("offer")["offer"].as_string());
    ASSERT_FALSE(offer.empty());
    if (edit) edit(offer);
    protocol::Signal signal{.t = "rtc", .kind = "offer", .sdp = offer};
    auto text = base::json::Marshal(signal);
    ASSERT_TRUE(text);
    link_->Signal(Bytes(*text));
  }

  // The link's signals to the viewer, as the relay carries them; the paths are noted.
  void Pump() {
    for (;;) {
      auto message = link_->Outbound().Receive(pumping_.first);
      if (!message) return;
      auto signal = protocol::ParseSignal(
          std::string_view(reinterpret_cast<const char*>(message->data()), message->size()));
      ASSERT_TRUE(signal) << std::string(message->begin(), message->end());
      std::lock_guard lock(mu_);
      if (signal->kind == "answer") {
        answer_sdp_ = signal->sdp;
        viewer_->Send(json::object{{"answer", signal->sdp}});
      } else if (signal->kind == "candidate") {
        candidates_.push_back(signal->candidate);
        if (end_->Reaches(signal->candidate)) {
          viewer_->Send(json::object{
              {"candidate", signal->candidate}, {"mid", signal->mid}, {"mline", signal->mline}});
        }
      } else if (signal->kind == "path") {
        paths_.push_back(signal->path);
        cv_.notify_all();
      }
    }
  }

  // Waits for the path announcements to reach `n` (a safety net of 90 s) and gives the last.
  std::string PathAfter(size_t n) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, 90s, [&] { return paths_.size() >= n; });
    return paths_.size() >= n ? paths_[n - 1] : "";
  }

  // The paths announced and the connection's states so far, for a failure's message.
  std::string History() {
    std::string out = "paths:";
    {
      std::lock_guard lock(mu_);
      for (const std::string& p : paths_) out += " " + p;
    }
    out += ", connection states:";
    std::lock_guard lock(stack_.mu);
    for (ConnectionState state : stack_.states)
      out += " " + std::string(webrtc::ConnectionStateName(state));
    return out;
  }

  void SendFramesAndCheck(int count, size_t min_size, size_t max_size, int first = 0) {
    std::mt19937 random(11);
    std::vector<std::string> sums;
    for (int i = 0; i < count; ++i) {
      size_t size = min_size + random() % (max_size - min_size + 1);
      protocol::ByteBuffer payload(size - protocol::kVideoHeaderSize);
      for (auto& b : payload) b = static_cast<std::uint8_t>(random());
      protocol::ByteBuffer frame;
      protocol::AppendVideoFrame(
          frame,
          protocol::VideoFrame{
              .w = 1280, .h = 800, .seq = static_cast<std::uint32_t>(i), .payload = payload});
      sums.push_back(PiecesSha256(frame));
      // A refused frame tells a connection that changed state from a viewer that left the
      // channel's buffer full for the whole wait for room.
      ASSERT_TRUE(link_->SendFrame(frame)) << "frame " << i << ", " << History();
      link_->SendMark(Bytes("mark " + std::to_string(first + i)));
    }
    for (int i = 0; i < count; ++i) {
      auto got = viewer_->TakeKey("frame");
      ASSERT_EQ(got["frame"].as_int64(), first + i);
      EXPECT_EQ(std::string(got["sha256"].as_string()), sums[static_cast<size_t>(i)]) << i;
      EXPECT_EQ(std::string(got["mark"].as_string()), "mark " + std::to_string(first + i));
    }
  }

  std::unique_ptr<ViewerEnd> end_;
  std::unique_ptr<ViewerPeer> viewer_;
  TappedStack stack_;
  // The link's clock, never moved: a sender waits for room in the channel's buffer as long as
  // it takes. On a loaded machine the Python viewer can leave 1 MiB unread for longer than the
  // 3 s wait, and the link then rightly falls back to the relay (direct_link_test checks that
  // rule); these cases check what the real stack carries.
  base::FakeClock roomClock_{base::Time::Unix(1700000000)};
  std::unique_ptr<Link> link_;
  std::pair<base::Context, base::CancelFunc> pumping_ = base::WithCancel(base::Background());
  std::thread pump_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> paths_;
  std::string answer_sdp_;
  std::vector<std::string> candidates_;
};

TEST_P(DirectLinkPeerTest, GoesDirectAndCarriesFramesWithTheirMarksAndInputs) {
  Start();
  ASSERT_EQ(PathAfter(1), "DIRECT");
  EXPECT_TRUE(link_->Direct());
  SendFramesAndCheck(200, 60 * 1024, 600 * 1024);

  std::vector<std::string> texts;
  json::array sent;
  for (int i = 0; i < 100; ++i) {
    texts.push_back(R"({"t":"key","n":)" + std::to_string(i) + "}");
    sent.push_back(json::string(texts.back()));
  }
  viewer_->Send(json::object{{"send", "input"}, {"texts", sent}});
  std::vector<std::string> got;
  for (int i = 0; i < 100; ++i) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), 60s);
    auto input = link_->Inputs().Receive(ctx);
    cancel();
    ASSERT_TRUE(input) << "input " << i;
    got.emplace_back(input->begin(), input->end());
  }
  EXPECT_EQ(got, texts);

  // The device's candidates: its address and the server-reflexive one, loopback only when
  // asked.
  std::lock_guard lock(mu_);
  EXPECT_NE(answer_sdp_.find("a=fingerprint:sha-256 "), std::string::npos);
  ASSERT_FALSE(candidates_.empty());
  EXPECT_TRUE(candidates_.back().empty()) << "the end of gathering comes last";
  if (!end_->IncludeLoopback()) {
    for (const auto& c : candidates_) EXPECT_EQ(c.find("127.0.0.1"), std::string::npos) << c;
  }
  EXPECT_EQ(paths_, (std::vector<std::string>{"DIRECT"}));
}

TEST_P(DirectLinkPeerTest, AWrongFingerprintNeverGoesDirect) {
  Start([](std::string& offer) {
    size_t at = offer.find("a=fingerprint:sha-256 ") + 22;
    offer[at] = offer[at] == 'A' ? 'B' : 'A';
  });
  {
    std::unique_lock lock(stack_.mu);
    ASSERT_TRUE(stack_.cv.wait_for(lock, 90s, [&] {
      return std::count(stack_.states.begin(), stack_.states.end(), ConnectionState::kFailed) > 0;
    }));
  }
  EXPECT_FALSE(link_->Direct());
  EXPECT_FALSE(link_->SendFrame(protocol::ByteBuffer(100, 1)));
  std::lock_guard lock(mu_);
  EXPECT_TRUE(paths_.empty());
}

TEST_P(DirectLinkPeerTest, FallsBackToTheRelayWhileThePathIsQuietThenGoesDirectAgain) {
  Start();
  ASSERT_EQ(PathAfter(1), "DIRECT");
  end_->Quiet(*viewer_, true);
  auto cut = std::chrono::steady_clock::now();
  ASSERT_EQ(PathAfter(2), "RELAY");
  EXPECT_FALSE(link_->Direct());
  std::this_thread::sleep_until(cut + 6s);
  end_->Quiet(*viewer_, false);
  ASSERT_EQ(PathAfter(3), "DIRECT");
  SendFramesAndCheck(5, 1000, 200 * 1024);
  std::lock_guard lock(stack_.mu);
  EXPECT_EQ(std::count(stack_.states.begin(), stack_.states.end(), ConnectionState::kFailed), 0);
}

INSTANTIATE_TEST_SUITE_P(ViewerEnds, DirectLinkPeerTest,
                         ::testing::ValuesIn(webrtc::ViewerEndNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vls::session
