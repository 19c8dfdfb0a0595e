// The stack against a real viewer (aiortc) at each end of viewer_ends_for_tests.hpp: on loopback
// (both builds) and, on Linux as root, in a network namespace of the test's own.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <tuple>

#include "agent/internal/session/transport/webrtc/stack.hpp"
#include "agent/internal/session/transport/webrtc/stack/viewer_ends_for_tests.hpp"
#include "base/eventually_for_tests.hpp"
#include "base/hex.hpp"

namespace vls::session::webrtc {
namespace {

using namespace std::chrono_literals;
namespace json = boost::json;

constexpr size_t kPiece = 61440;
constexpr std::uint64_t kRoom = 1 << 20;

std::string Sha256Hex(std::span<const std::uint8_t> data) {
  unsigned char out[32];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return base::HexEncode(std::string(reinterpret_cast<char*>(out), len));
}

// The device's end: every event the stack reports, kept in order.
struct Device {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<Candidate> candidates;
  std::vector<ConnectionState> states;
  std::map<std::string, std::shared_ptr<DataChannel>> channels;
  std::vector<std::weak_ptr<DataChannel>> every_channel;  // closed ones too
  std::vector<std::string> inputs;
  std::vector<std::string> closed_labels;
  int lows = 0;
  ViewerPeer* viewer = nullptr;
  const ViewerEnd* end = nullptr;
  std::unique_ptr<PeerConnection> pc;

  PeerHandlers Handlers() {
    PeerHandlers h;
    h.on_candidate = [this](const Candidate& c) {
      if (end->Reaches(c.candidate)) {
        viewer->Send(json::object{{"candidate", c.candidate}, {"mid", c.mid}, {"mline", c.mline}});
      }
      Note([&] { candidates.push_back(c); });
    };
    h.on_state = [this](ConnectionState s) { Note([&] { states.push_back(s); }); };
    h.on_data_channel = [this](std::shared_ptr<DataChannel> channel) {
      Note([&] { every_channel.push_back(channel); });
      if (channel->Label() != "input" && channel->Label() != "frames") {
        channel->Close();
      }
      ChannelHandlers ch;
      DataChannel* raw = channel.get();
      // Holds its own channel, as a handler may: the stack lets go of it when it closes.
      ch.on_open = [this, channel] { Note([&] { channels[channel->Label()] = channel; }); };
      ch.on_message = [this, raw](std::span<const std::uint8_t> m, bool text) {
        if (raw->Label() == "input" && text) {
          Note([&] { inputs.emplace_back(m.begin(), m.end()); });
        }
      };
      ch.on_close = [this, raw] { Note([&] { closed_labels.push_back(raw->Label()); }); };
      ch.on_buffered_amount_low = [this] { Note([&] { ++lows; }); };
      channel->SetBufferedAmountLowThreshold(256 * 1024);
      channel->SetHandlers(std::move(ch));
    };
    return h;
  }
  template <typename F>
  void Note(F&& f) {
    std::lock_guard lock(mu);
    f();
    cv.notify_all();
  }
  // A safety net of 90 s against a hang; the condition is what is checked.
  template <typename P>
  bool WaitUntil(P&& p) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, 90s, p);
  }
  bool Seen(ConnectionState s) { return std::count(states.begin(), states.end(), s) > 0; }
  size_t Count(ConnectionState s) {
    std::lock_guard lock(mu);
    return static_cast<size_t>(std::count(states.begin(), states.end(), s));
  }
};

// Each case at each viewer end; the end's name is the parameter's (the last, in a tuple).
template <typename Param>
class RtcPeerTestOf : public ::testing::TestWithParam<Param> {
 protected:
  void SetUp() override {
    end_ = NewViewerEnd(EndName(this->GetParam()));
    if (!end_->SkipReason().empty()) GTEST_SKIP() << end_->SkipReason();
    device_.end = end_.get();
  }
  static const std::string& EndName(const std::string& name) { return name; }
  template <typename T>
  static const std::string& EndName(const std::tuple<T, std::string>& param) {
    return std::get<1>(param);
  }
  void TearDown() override {
    if (device_.pc) device_.pc->Close();
    viewer_.reset();
  }

  // Starts the viewer and answers its offer (altered by `edit`).
  void Negotiate(std::vector<std::string> viewer_args,
                 const std::function<void(std::string&)>& edit = nullptr) {
    viewer_ = end_->StartViewer(viewer_args);
    device_.viewer = viewer_.get();
    const std::string stun = viewer_->StunUrl();
    ASSERT_FALSE(stun.empty());
    std::string offer(viewer_->TakeKey("offer")["offer"].as_string());
    ASSERT_FALSE(offer.empty());
    if (edit) edit(offer);
    Settings settings;
    settings.stun_urls = {"turn" + stun.substr(4), stun};
    settings.include_loopback = end_->IncludeLoopback();
    auto pc = NewStack()->NewPeerConnection(settings, device_.Handlers());
    ASSERT_TRUE(pc) << pc.error().message();
    device_.pc = std::move(*pc);
    ASSERT_FALSE(device_.pc->SetRemoteDescription(offer)) << "offer refused";
    ASSERT_TRUE(device_.pc->HasRemoteDescription());
    auto answer = device_.pc->CreateAnswer();
    ASSERT_TRUE(answer) << answer.error().message();
    answer_ = *answer;
    viewer_->Send(json::object{{"answer", answer_}});
    ASSERT_FALSE(device_.pc->SetLocalDescription(answer_));
  }

  void WaitConnected() {
    ASSERT_TRUE(device_.WaitUntil(
        [&] { return device_.channels.count("input") && device_.channels.count("frames"); }));
    ASSERT_TRUE(device_.WaitUntil([&] { return device_.Seen(ConnectionState::kConnected); }));
  }

  // Sends frames cut into pieces, each frame followed by its mark, waiting for room as the
  // direct link does; checks that the viewer got them whole and in order.
  void SendFramesAndCheck(int count, size_t min_size, size_t max_size, int first = 0) {
    auto frames = device_.channels["frames"];
    std::mt19937 random(7);
    std::vector<std::string> sums;
    for (int i = 0; i < count; ++i) {
      size_t size = min_size + random() % (max_size - min_size + 1);
      std::vector<std::uint8_t> frame(size);
      for (auto& b : frame) b = static_cast<std::uint8_t>(random());
      sums.push_back(Sha256Hex(frame));
      for (size_t off = 0; off < size; off += kPiece) {
        ASSERT_TRUE(device_.WaitUntil([&] { return frames->BufferedAmount() <= kRoom; }));
        size_t n = std::min(kPiece, size - off);
        ASSERT_FALSE(frames->Send(std::span(frame).subspan(off, n)));
      }
      ASSERT_FALSE(frames->SendText("mark " + std::to_string(first + i)));
    }
    for (int i = 0; i < count; ++i) {
      auto got = viewer_->TakeKey("frame");
      ASSERT_EQ(got["frame"].as_int64(), first + i);
      EXPECT_EQ(std::string(got["sha256"].as_string()), sums[static_cast<size_t>(i)])
          << "frame " << i;
      EXPECT_EQ(std::string(got["mark"].as_string()), "mark " + std::to_string(first + i));
    }
  }

  std::unique_ptr<ViewerEnd> end_;
  std::unique_ptr<ViewerPeer> viewer_;
  Device device_;
  std::string answer_;
};

using RtcPeerTest = RtcPeerTestOf<std::string>;
// The parameter: whether the viewer's offer makes the device the DTLS server, and the end.
using RtcPeerRoleTest = RtcPeerTestOf<std::tuple<bool, std::string>>;

TEST_P(RtcPeerRoleTest, ConnectsCarriesFramesAndInputsAndClosesOtherChannels) {
  const bool device_server = std::get<0>(GetParam());
  std::vector<std::string> args = {"--label", "other"};
  if (device_server) args.push_back("--setup-active");
  Negotiate(args);
  ASSERT_NE(answer_.find(device_server ? "a=setup:passive" : "a=setup:active"), std::string::npos)
      << answer_;
  WaitConnected();
  ASSERT_EQ(std::string(viewer_->TakeKey("state")["state"].as_string()), "connecting");
  ASSERT_EQ(std::string(viewer_->TakeKey("state")["state"].as_string()), "connected");

  // Gathering: host and server-reflexive candidates from the first "stun:" URL, loopback only
  // when asked, then its end.
  ASSERT_TRUE(device_.WaitUntil(
      [&] { return !device_.candidates.empty() && device_.candidates.back().candidate.empty(); }));
  bool host = false, srflx = false;
  for (const auto& c : device_.candidates) {
    if (c.candidate.empty()) continue;
    EXPECT_EQ(c.mid, "0");
    if (!end_->IncludeLoopback()) {
      EXPECT_EQ(c.candidate.find("127.0.0.1"), std::string::npos) << c.candidate;
      EXPECT_EQ(c.candidate.find(" ::1 "), std::string::npos) << c.candidate;
    }
    EXPECT_EQ(c.candidate.find(".local"), std::string::npos) << c.candidate;
    EXPECT_EQ(c.candidate.find(" tcp "), std::string::npos) << c.candidate;
    host = host || c.candidate.find(" " + end_->DeviceAddress() + " ") != std::string::npos;
    srflx = srflx || (c.candidate.find("typ srflx") != std::string::npos &&
                      c.candidate.find(kMappedAddress) != std::string::npos);
  }
  EXPECT_TRUE(host);
  EXPECT_TRUE(srflx) << [&] {
    std::string all;
    for (const auto& c : device_.candidates) all += c.candidate + "\n";
    return all;
  }();
  EXPECT_FALSE(viewer_->Queued([](const json::object& o) { return o.contains("stun"); }).empty());

  // A channel of another label is closed by the device, on both ends.
  EXPECT_EQ(std::string(
                viewer_->Take([](const json::object& o) { return o.contains("closed"); })["closed"]
                    .as_string()),
            "other");

  SendFramesAndCheck(200, 60 * 1024, 600 * 1024);

  std::vector<std::string> texts;
  json::array sent;
  for (int i = 0; i < 100; ++i) {
    texts.push_back("{\"input\":" + std::to_string(i) + "}");
    sent.push_back(json::string(texts.back()));
  }
  viewer_->Send(json::object{{"send", "input"}, {"texts", sent}});
  ASSERT_TRUE(device_.WaitUntil([&] { return device_.inputs.size() >= 100; }));
  EXPECT_EQ(device_.inputs, texts);

  // Closing returns once no handler can run any more.
  device_.pc->Close();
  size_t events = 0;
  {
    std::lock_guard lock(device_.mu);
    events = device_.states.size() + device_.candidates.size() + device_.inputs.size();
  }
  viewer_->Send(json::object{{"send", "input"}, {"texts", json::array{"late"}}});
  viewer_->Send(json::object{{"close", "frames"}});
  // The close reaches the viewer at once (the association's abort goes out before the stream
  // is removed), not only when its connectivity checks give up half a minute later: "input",
  // which the viewer never closes itself, is closed at its end too.
  std::set<std::string> closed_at_viewer;
  for (int i = 0; i < 2; ++i) {
    json::object c = viewer_->TakeKey("closed");
    ASSERT_TRUE(c.contains("closed")) << "the viewer never saw the device's channels close";
    closed_at_viewer.insert(std::string(c["closed"].as_string()));
  }
  EXPECT_EQ(closed_at_viewer, (std::set<std::string>{"frames", "input"}));
  viewer_->TakeKey("state");  // the viewer saw the end
  std::vector<std::weak_ptr<DataChannel>> every_channel;
  {
    std::lock_guard lock(device_.mu);
    EXPECT_EQ(device_.states.size() + device_.candidates.size() + device_.inputs.size(), events);
    EXPECT_EQ(device_.every_channel.size(), 3u);
    every_channel = device_.every_channel;
    device_.channels.clear();
  }
  // Once the test lets go of the channels, nothing keeps them: the closed one ("other") and the
  // two open at the close have dropped the handlers that held them.
  EXPECT_TRUE(base::testing::Eventually([&] {
    return std::all_of(every_channel.begin(), every_channel.end(),
                       [](const std::weak_ptr<DataChannel>& c) { return c.expired(); });
  }));
}

INSTANTIATE_TEST_SUITE_P(DtlsRoles, RtcPeerRoleTest,
                         ::testing::Combine(::testing::Values(false, true),
                                            ::testing::ValuesIn(ViewerEndNames())),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "DeviceServer"
                                                                      : "DeviceClient") +
                                  "On" + std::get<1>(info.param);
                         });

TEST_P(RtcPeerTest, AWrongFingerprintNeverConnects) {
  Negotiate({}, [](std::string& offer) {
    size_t at = offer.find("a=fingerprint:sha-256 ") + 22;
    offer[at] = offer[at] == 'A' ? 'B' : 'A';
  });
  ASSERT_TRUE(device_.WaitUntil([&] { return device_.Seen(ConnectionState::kFailed); }));
  std::lock_guard lock(device_.mu);
  EXPECT_FALSE(device_.Seen(ConnectionState::kConnected));
  EXPECT_TRUE(device_.channels.empty());
}

TEST_P(RtcPeerTest, StaysConnectedWhenIdleAndComesBackAfterAQuietSpell) {
  Negotiate({});
  WaitConnected();
  // Idle for 30 s: the keep-alive and its answers hold the path.
  std::this_thread::sleep_for(30s);
  EXPECT_EQ(device_.Count(ConnectionState::kDisconnected), 0u);

  end_->Quiet(*viewer_, true);
  auto cut = std::chrono::steady_clock::now();
  ASSERT_TRUE(device_.WaitUntil([&] { return device_.Seen(ConnectionState::kDisconnected); }));
  std::this_thread::sleep_until(cut + 6s);
  end_->Quiet(*viewer_, false);
  ASSERT_TRUE(device_.WaitUntil([&] {
    return device_.states.size() >= 2 && device_.states.back() == ConnectionState::kConnected;
  }));
  EXPECT_EQ(device_.Count(ConnectionState::kFailed), 0u);
  SendFramesAndCheck(5, 1000, 200 * 1024);
}

INSTANTIATE_TEST_SUITE_P(ViewerEnds, RtcPeerTest, ::testing::ValuesIn(ViewerEndNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace vls::session::webrtc
