// Frames through the relay connection to the test relay on loopback (TLS 1.3, a real
// WebSocket), against a bare WebSocket client over the same network path writing the same
// frames and marks. Items are frames of 64 KiB, each followed by its mark.
#include <benchmark/benchmark.h>

#include <boost/url/url_view.hpp>
#include <random>
#include <thread>

#include "agent/internal/config/test_certificates.hpp"
#include "agent/internal/netpath/peer_process_for_tests.hpp"
#include "agent/internal/netpath/transport.hpp"
#include "agent/internal/platform/host_names.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/relay.hpp"
#include "agent/internal/session/relay_fakes_for_tests.hpp"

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
// fills; the writer takes each frame, asks for its mark and writes both.
void ThroughRelay(benchmark::State& state) {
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
    for (int i = 0; i < kFramesPerIteration && !failed; ++i) {
      outFrame frame;
      frame.data = b.frame;
      failed = static_cast<bool>(session.frameQueue.Send(ctx, std::move(frame)));
    }
  }
  // The last frame taken is written before the relay is stopped.
  while (session.frameQueue.Size() > 0 && !failed) std::this_thread::yield();
  cancel();
  relay.join();
  if (failed || reason != "EXPIRED") state.SkipWithError(("relay: " + reason).c_str());
  state.SetItemsProcessed(state.iterations() * kFramesPerIteration);
  state.SetLabel("baseline=relay/bare_websocket");
}
BENCHMARK(ThroughRelay)->Name("relay/through_relay")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vls::session

BENCHMARK_MAIN();
