// One "capture" round trip of the secure worker on a 1920 x 1080 Winlogon desktop: the session
// side's client over a real pipe to the worker (its RPC, engine and backend on the calling
// thread, as the worker process runs them) under X servers of the benchmark's own, of an
// unchanged display and of a fully changed one (the whole root repainted between frames). Each
// against the tiler alone on the same pictures. The worker runs in this process on a thread of
// its own, the service between the two sides left out. Items are frames, timed in real time:
// the X server's share of the work happens in another process.
//
// The worker is LocalSystem, which is root here: without root the figures are skipped.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "agent/internal/platform/linux/input_desktop_linux.hpp"
#include "agent/internal/platform/linux/named_pipes_linux.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/temp_dir_for_tests.hpp"
#include "agent/internal/session/encode/tiler.hpp"
#include "agent/internal/session/flow/flow.hpp"
#include "agent/internal/session/pipes/helper_pipe.hpp"
#include "agent/internal/session/secure/secure_backend.hpp"
#include "agent/internal/session/secure/secure_client.hpp"
#include "agent/internal/session/secure/secure_pipe_conn.hpp"
#include "agent/internal/session/secure/secure_worker_for_tests.hpp"
#include "base/context.hpp"
#include "shared/protocol/stream_tile.hpp"

namespace vls::session {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr std::uint32_t kColour = 0x00336699;

const SecureConfig kConfig{
    .session_id = 1, .technician_name = "Zoé Martin", .device_name = "PC-ACCUEIL", .control = true};

// Paints the whole root of `x`, windows above it included, and waits until the server has done it.
void Paint(platform::XvfbForTests& x, std::uint32_t colour) {
  xcb_connection_t* c = x.Connection();
  const xcb_window_t root = x.Screen()->root;
  const xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {colour, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
  const xcb_rectangle_t r{0, 0, kWidth, kHeight};
  xcb_poly_fill_rectangle(c, root, gc, 1, &r);
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// The root's BGRX picture as the server holds it; empty when it cannot be read.
std::vector<std::uint8_t> Picture(platform::XvfbForTests& x) {
  xcb_connection_t* c = x.Connection();
  xcb_get_image_reply_t* img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.Screen()->root, 0, 0, kWidth, kHeight, ~0u),
      nullptr);
  std::vector<std::uint8_t> out;
  if (img && xcb_get_image_data_length(img) == kWidth * kHeight * 4) {
    const std::uint8_t* data = xcb_get_image_data(img);
    out.assign(data, data + xcb_get_image_data_length(img));
  }
  std::free(img);
  return out;
}

SecureRequest Capture() {
  SecureRequest req;
  req.op = "capture";
  return req;
}

// The machine of the worker: the user's desktop and the Winlogon one, each an X server, the
// console session's input on Winlogon, this process recorded as the worker (LocalSystem in
// session 1), and the client connected to the worker over the helper pipe.
class SecureRig {
 public:
  SecureRig() {
    if (::geteuid() != 0) {
      error_ = "the worker is LocalSystem, which is root here";
      return;
    }
    if (!user_.Started() || !secure_.Started()) {
      error_ = "no X server";
      return;
    }
    const std::filesystem::path root = dir_.path();
    WriteConsoleSessionForTests(root, user_, secure_);
    platform::WriteFileForTests(platform::InputDesktopFile(root), "Winlogon\n");
    if (base::Error err = RecordAsWorkerForTests(root)) {
      error_ = err.message();
      return;
    }
    system_ = WorkerSystemForTests(root);
    Paint(secure_, kColour);

    auto pipes = platform::NewLinuxNamedPipes(root);
    auto pipe = NewHelperPipe(*pipes, "S-1-5-18");
    if (!pipe) {
      error_ = pipe.error().message();
      return;
    }
    const auto self = static_cast<std::uint32_t>(::getpid());
    worker_ = std::thread([this, name = (*pipe)->Name, self] {
      auto end = OpenHelperPipe(*system_.named_pipes, name, self);
      if (!end) return;
      pipeSecureConn conn(std::move(*end));
      (void)RunSecureWorker(conn, system_);
    });
    // A worker that could not open its end never connects: give up rather than hang.
    auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::seconds(10));
    auto accepted = (*pipe)->Accept(ctx, self);
    cancel();
    (*pipe)->Close();
    if (!accepted) {
      error_ = accepted.error().message();
      return;
    }
    auto client =
        NewSecureWorkerClient(std::make_unique<pipeSecureConn>(std::move(*accepted)), kConfig);
    if (!client) {
      error_ = client.error().message();
      return;
    }
    client_ = std::move(*client);
  }

  // Closing the client ends the worker, which takes its banner down on its own thread.
  ~SecureRig() {
    if (client_) (void)client_->Close();
    if (worker_.joinable()) worker_.join();
  }
  SecureRig(const SecureRig&) = delete;
  SecureRig& operator=(const SecureRig&) = delete;

  const std::string& Error() const { return error_; }
  SecureWorkerClient& Client() { return *client_; }
  platform::XvfbForTests& Secure() { return secure_; }

 private:
  platform::TempDirForTests dir_;
  platform::XvfbForTests user_{{.width = 800, .height = 600}};
  platform::XvfbForTests secure_{
      {.width = kWidth, .height = kHeight, .authority = dir_.path() / "winlogon.xauth"}};
  platform::System system_;
  std::thread worker_;
  std::unique_ptr<SecureWorkerClient> client_;
  std::string error_;
};

// Made at the first benchmark, gone before the process ends, with the X servers it started.
std::unique_ptr<SecureRig>& RigSlot() {
  static std::unique_ptr<SecureRig> rig;
  return rig;
}
SecureRig& Rig() {
  if (!RigSlot()) RigSlot() = std::make_unique<SecureRig>();
  return *RigSlot();
}

// The two pictures the changed display alternates between, as the worker captures them.
struct Pictures {
  std::vector<std::uint8_t> a, b;
};
const Pictures& TwoPictures() {
  static const Pictures* p = [] {
    auto* out = new Pictures;
    Paint(Rig().Secure(), kColour);
    out->a = Picture(Rig().Secure());
    Paint(Rig().Secure(), kColour ^ 0x00FFFFFF);
    out->b = Picture(Rig().Secure());
    Paint(Rig().Secure(), kColour);
    return out;
  }();
  return *p;
}

bool Ready(benchmark::State& state) {
  if (!Rig().Error().empty()) {
    state.SkipWithError(Rig().Error().c_str());
    return false;
  }
  if (TwoPictures().a.empty() || TwoPictures().b.empty()) {
    state.SkipWithError("the root's picture cannot be read");
    return false;
  }
  return true;
}

// The tiler at the worker's first quality level on the pictures, the second changing every tile
// when `changed`.
void TilerAlone(benchmark::State& state, bool changed) {
  if (!Ready(state)) return;
  Tiler tiler(levels[0].quality);
  const Pictures& p = TwoPictures();
  (void)tiler.frame(p.a, kWidth * 4, kWidth, kHeight, true);
  bool second = false;
  for (auto _ : state) {
    if (changed) second = !second;
    auto frame = tiler.frame(second ? p.b : p.a, kWidth * 4, kWidth, kHeight, false);
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK_CAPTURE(TilerAlone, unchanged, false)
    ->Name("secure_capture/tiler/unchanged")
    ->UseRealTime();
BENCHMARK_CAPTURE(TilerAlone, changed, true)->Name("secure_capture/tiler/changed")->UseRealTime();

void RoundTrip(benchmark::State& state, bool changed) {
  if (!Ready(state)) return;
  SecureWorkerClient& client = Rig().Client();
  Paint(Rig().Secure(), kColour);
  SecureRequest first = Capture();
  first.keyframe = true;
  if (auto r = client.Call(base::Background(), first); !r || !r->error.empty() || !r->active) {
    const std::string why = r ? "capture refused: " + r->error : r.error().message();
    state.SkipWithError(why.c_str());
    return;
  }
  std::uint32_t colour = kColour;
  SecureResponse last;
  for (auto _ : state) {
    if (changed) {
      state.PauseTiming();
      Paint(Rig().Secure(), colour ^= 0x00FFFFFF);
      state.ResumeTiming();
    }
    auto r = client.Call(base::Background(), Capture());
    if (!r || !r->error.empty()) {
      const std::string why = r ? r->error : r.error().message();
      state.SkipWithError(why.c_str());
      return;
    }
    last = std::move(*r);
  }
  // An unchanged display answers the empty frame; a changed one every tile.
  std::int64_t covered = 0;
  if (auto frame = protocol::ParseFrame(last.frame)) {
    for (const protocol::Tile& t : frame->tiles) covered += std::int64_t{t.w} * t.h;
  }
  if (covered != (changed ? std::int64_t{kWidth} * kHeight : 0)) {
    state.SkipWithError("not captured the way measured");
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(changed ? "baseline=secure_capture/tiler/changed"
                         : "baseline=secure_capture/tiler/unchanged");
}
BENCHMARK_CAPTURE(RoundTrip, unchanged, false)
    ->Name("secure_capture/round-trip/unchanged")
    ->UseRealTime();
BENCHMARK_CAPTURE(RoundTrip, changed, true)
    ->Name("secure_capture/round-trip/changed")
    ->UseRealTime();

}  // namespace
}  // namespace vls::session

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vls::session::RigSlot().reset();
  return 0;
}
