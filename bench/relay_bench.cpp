// Frames through the relay connection to the test relay on loopback (TLS 1.3, a real
// WebSocket), against a bare WebSocket client over the same network path writing the same
// frames and marks. Items are frames of 64 KiB, each followed by its mark.
//
// Then the direct link's cost: video frames of 256 KiB with their marks over the WebRTC link
// (ICE, DTLS, SCTP) to the aiortc viewer on loopback, against the same frames through the
// relay connection. Items are MiB of frames; the time is this process's CPU time (every
// thread: the link's stack does its work on its own), each iteration ending once the receiver
// has every frame.
#include <benchmark/benchmark.h>

#include <boost/url/url_view.hpp>
#include <random>
#include <thread>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/transport/direct_link.hpp"
#include "agent/internal/session/transport/relay.hpp"
#include "agent/internal/session/transport/relay_fakes_for_tests.hpp"
#include "agent/internal/session/transport/webrtc/stack/viewer_ends_for_tests.hpp"
#include "base/json.hpp"
#include "shared/protocol/stream_signal.hpp"
#include "shared/protocol/stream_video.hpp"

namespace vls::session {
namespace {

namespace pl = platform;
constexpr int kFramesPerIteration = 64;
constexpr size_t kFrameBytes = 64 * 1024;
constexpr std::string_view kMark = R"({"t":"mark","n":1})";

struct Bench {
  Bench() {
    pl::WriteFileForTests(dir.path() / "hosts", "127.0.0.1 relay.test\n");
    pl::WriteFileForTests(dir.path() / "tokens.json", R"({"bench":"t","bare":"t"})");
    pl::WriteFileForTests(dir.path() / "script.json",
                          R"({"bench":{"quiet":true},"bare":{"quiet":true}})");
    relay = std::make_unique<netpath::PeerProcess>(
        "relay/relay.py",
        std::vector<std::string>{"--ca-out", (dir.path() / "ca.pem").string(), "--journal",
                                 (dir.path() / "journal.jsonl").string(), "--tokens",
                                 (dir.path() / "tokens.json").string(), "--script",
                                 (dir.path() / "script.json").string()},
        std::vector<std::string>{"RELAY"});
    if (relay->Port("RELAY") == 0) throw std::runtime_error("the test relay did not start");
    netpath::Dialer::Options options;
    options.host_names = pl::NewHostsFileNames(dir.path() / "hosts");
    dialer = std::make_unique<netpath::Dialer>(std::move(options));
    pool = config::testing::PoolFromFile(dir.path() / "ca.pem");
    std::mt19937 rng(3);
    frame.resize(kFrameBytes);
    for (auto& b : frame) b = static_cast<std::uint8_t>(rng());
    frame[0] = protocol::kTileFrameKind;
  }
  std::string Url(std::string_view id) const {
    return fmt::format("wss://relay.test:{}/agent/v1/sessions/{}/stream", relay->Port("RELAY"), id);
  }

  pl::TempDirForTests dir;
  std::unique_ptr<netpath::PeerProcess> relay;
  std::unique_ptr<netpath::Dialer> dialer;
  config::CertPool pool;
  protocol::ByteBuffer frame;
};

Bench& Shared() {
  static Bench bench;
  return bench;
}

// The baseline: netpath's WebSocket alone, each frame one whole binary message, then its mark.
void BareWebSocket(benchmark::State& state) {
  Bench& b = Shared();
  netpath::TLSConfig tls;
  tls.roots = b.pool;
  netpath::Transport transport(*b.dialer, tls);
  std::string url = b.Url("bare");
  boost::urls::url_view parsed(url);
  base::Result<netpath::Conn> conn = transport.Connect(base::Background(), parsed);
  if (!conn) return state.SkipWithError(conn.error().message().c_str());
  netpath::WebSocket ws(*conn, kRelayReadLimit);
  base::Result<std::string> chosen =
      ws.Handshake(base::Background(), parsed.encoded_host_and_port(), parsed.encoded_target(),
                   kRelaySubprotocol);
  if (!chosen) return state.SkipWithError(chosen.error().message().c_str());
  if (ws.WriteText(base::Background(), R"({"type":"auth","token":"t"})")) {
    return state.SkipWithError("auth");
  }
  std::string_view frame(reinterpret_cast<const char*>(b.frame.data()), b.frame.size());
  for (auto _ : state) {
    for (int i = 0; i < kFramesPerIteration; ++i) {
      if (ws.WriteBinary(base::Background(), frame) || ws.WriteText(base::Background(), kMark)) {
        return state.SkipWithError("write");
      }
    }
  }
  ws.Abort();
  state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
}
BENCHMARK(BareWebSocket)
    ->Name("relay/bare_websocket")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The relay connection, its frames writer fed by a session whose frame queue the benchmark
// fills with `perIteration` copies of `data` per iteration; the writer takes each frame, asks for
// its mark and writes both.
void FramesThroughRelay(benchmark::State& state, const protocol::ByteBuffer& data,
                        int perIteration) {
  Bench& b = Shared();
  testing::Journal journal;
  testing::FakeRelaySession session(journal);
  auto [ctx, cancel] = base::WithCancel(base::Background());
  RelayOptions options;
  options.dial = netpathRelayDial(*b.dialer);
  std::string reason;
  std::thread relay([&, ctx = ctx] {
    reason = Relay(ctx, b.Url("bench"), b.pool, "t", session, nullptr, options);
  });
  bool failed = false;
  for (auto _ : state) {
    for (int i = 0; i < perIteration && !failed; ++i) {
      outFrame frame;
      frame.data = data;
      failed = static_cast<bool>(session.frameQueue.Send(ctx, std::move(frame)));
    }
  }
  // The last frame taken is written before the relay is stopped.
  while (session.frameQueue.Size() > 0 && !failed) std::this_thread::yield();
  cancel();
  relay.join();
  if (failed || reason != "EXPIRED") state.SkipWithError(("relay: " + reason).c_str());
}

void ThroughRelay(benchmark::State& state) {
  FramesThroughRelay(state, Shared().frame, kFramesPerIteration);
  state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
  state.SetLabel("baseline=relay/bare_websocket");
}
BENCHMARK(ThroughRelay)->Name("relay/through_relay")->Unit(benchmark::kMillisecond)->UseRealTime();

constexpr size_t kVideoFrameBytes = 256 * 1024;
constexpr int kVideoFramesPerIteration = 32;  // 8 MiB
constexpr double kMiBPerIteration =
    static_cast<double>(kVideoFrameBytes) * kVideoFramesPerIteration / (1 << 20);

protocol::ByteBuffer BenchVideoFrame() {
  std::mt19937 rng(5);
  protocol::ByteBuffer payload(kVideoFrameBytes - protocol::kVideoHeaderSize);
  for (auto& b : payload) b = static_cast<std::uint8_t>(rng());
  protocol::ByteBuffer out;
  protocol::AppendVideoFrame(
      out, protocol::VideoFrame{.w = 1920, .h = 1080, .seq = 1, .payload = payload});
  return out;
}

// The baseline: the video frames through the relay connection.
void VideoThroughRelay(benchmark::State& state) {
  FramesThroughRelay(state, BenchVideoFrame(), kVideoFramesPerIteration);
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMiBPerIteration));
}
BENCHMARK(VideoThroughRelay)
    ->Name("relay/video_through_relay")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

// The direct link answering the viewer's offer, its signals carried to the viewer as the relay
// would (the loopback ones only, as the tests' loopback end does); ready once the path is
// "DIRECT".
struct DirectBench {
  DirectBench() {
    viewer = end.StartViewer({});
    auto made = newDirectLink(*stack, {viewer->StunUrl()}, end.IncludeLoopback());
    if (!made) throw std::runtime_error(made.error().message());
    link = std::move(*made);
    pump = std::thread([this] { Pump(); });
    std::string offer(viewer->TakeKey("offer")["offer"].as_string());
    protocol::Signal signal{.t = "rtc", .kind = "offer", .sdp = offer};
    base::Result<std::string> text = base::json::Marshal(signal);
    if (!text) throw std::runtime_error(text.error().message());
    link->Signal(protocol::AsBytes(*text));
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(60), [&] { return direct; });
    if (!direct) throw std::runtime_error("the link did not become direct");
  }
  ~DirectBench() {
    link->Close();
    pumping.second();
    pump.join();
  }
  void Pump() {
    for (;;) {
      base::Result<LinkBytes> message = link->Outbound().Receive(pumping.first);
      if (!message) return;
      base::Result<protocol::Signal> signal = protocol::ParseSignal(
          std::string_view(reinterpret_cast<const char*>(message->data()), message->size()));
      if (!signal) continue;
      if (signal->kind == "answer") {
        viewer->Send(boost::json::object{{"answer", signal->sdp}});
      } else if (signal->kind == "candidate" && end.Reaches(signal->candidate)) {
        viewer->Send(boost::json::object{
            {"candidate", signal->candidate}, {"mid", signal->mid}, {"mline", signal->mline}});
      } else if (signal->kind == "path") {
        std::lock_guard lock(mu);
        direct = signal->path == "DIRECT";
        cv.notify_all();
      }
    }
  }

  webrtc::LoopbackEnd end;
  std::unique_ptr<webrtc::Stack> stack = webrtc::NewStack();
  std::unique_ptr<webrtc::ViewerPeer> viewer;
  std::unique_ptr<Link> link;
  std::pair<base::Context, base::CancelFunc> pumping = base::WithCancel(base::Background());
  std::thread pump;
  std::mutex mu;
  std::condition_variable cv;
  bool direct = false;
  std::int64_t sent = 0;  // frames sent so far, numbered by the viewer from 0
};

void VideoOverDirectLink(benchmark::State& state) {
  std::unique_ptr<DirectBench> d;
  try {
    d = std::make_unique<DirectBench>();
  } catch (const std::exception& e) {
    return state.SkipWithError(e.what());
  }
  const protocol::ByteBuffer video = BenchVideoFrame();
  constexpr std::string_view kVideoMark = R"({"t":"mark","n":1})";
  for (auto _ : state) {
    for (int i = 0; i < kVideoFramesPerIteration; ++i) {
      if (!d->link->SendFrame(video)) return state.SkipWithError("the link left the direct path");
      d->link->SendMark(protocol::AsBytes(kVideoMark));
    }
    d->sent += kVideoFramesPerIteration;
    const std::int64_t last = d->sent - 1;
    auto got = d->viewer->Take([&](const boost::json::object& o) {
      return o.contains("frame") && o.at("frame").as_int64() == last;
    });
    if (got.empty()) return state.SkipWithError("the viewer did not get every frame");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMiBPerIteration));
  state.SetLabel("baseline=relay/video_through_relay/process_time");
}
BENCHMARK(VideoOverDirectLink)
    ->Name("relay/video_over_direct_link")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime();

}  // namespace
}  // namespace vls::session

BENCHMARK_MAIN();
