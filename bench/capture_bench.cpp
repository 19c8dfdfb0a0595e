// One capture of a 1920 x 1080 screen under an X server of the benchmark's own: unchanged (by
// duplication), fully changed (by duplication and by GDI) and with one tile changed (by
// duplication), against copying one BGRX frame. Items are frames, timed in real time: the X
// server's share of the work happens in another process. The tile encoder is left out
// (it answers no frame at once): its cost is measured on its own.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/session/capture/capturer.hpp"

namespace vls::session {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;

class NoTiles final : public TileFrames {
 public:
  base::Result<std::optional<Frame>> FrameOf(std::span<const std::uint8_t>, std::int32_t,
                                             std::int32_t, std::int32_t, bool) override {
    return std::optional<Frame>();
  }
  std::optional<Frame> Empty() override { return std::nullopt; }
  void Forget(std::span<const std::uint8_t>) override {}
  void SetLevel(int, bool) override {}
};

// Stopped at the program's exit with the other statics.
platform::XvfbForTests& Server() {
  static platform::XvfbForTests x({.width = kWidth, .height = kHeight});
  return x;
}

std::unique_ptr<Capturer> MakeCapturer(bool gdi_only) {
  platform::CaptureX11 f = platform::NewCaptureX11(Server().Display());
  return std::make_unique<Capturer>(CapturerOptions{.monitors = f.monitors,
                                                    .duplication = f.desktop_duplication,
                                                    .screen_copy = f.screen_copy,
                                                    .cursors = f.cursors,
                                                    .tiles = std::make_unique<NoTiles>(),
                                                    .gdi_only = gdi_only});
}

// Paints a rectangle of the root window and waits until the server has done it.
void Paint(int w, int h, std::uint32_t colour) {
  xcb_connection_t* c = Server().Connection();
  xcb_window_t root = Server().Screen()->root;
  xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {colour, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
  const xcb_rectangle_t r{0, 0, static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h)};
  xcb_poly_fill_rectangle(c, root, gc, 1, &r);
  xcb_free_gc(c, gc);
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

void Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(static_cast<size_t>(kWidth) * kHeight * 4, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(Memcpy)->Name("capture/memcpy")->UseRealTime();

void Capture(benchmark::State& state, bool gdi_only, int changed_w, int changed_h) {
  if (!Server().Started()) {
    state.SkipWithError("no X server");
    return;
  }
  std::unique_ptr<Capturer> c = MakeCapturer(gdi_only);
  (void)c->Capture(true);
  std::uint32_t colour = 0x00102030;
  for (auto _ : state) {
    if (changed_w > 0) {
      state.PauseTiming();
      Paint(changed_w, changed_h, colour ^= 0x00FFFFFF);
      state.ResumeTiming();
    }
    base::Result<std::optional<Frame>> frame = c->Capture(false);
    benchmark::DoNotOptimize(frame);
  }
  if (c->DuplicationActive() == gdi_only) state.SkipWithError("not captured the way measured");
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("baseline=capture/memcpy");
}
BENCHMARK_CAPTURE(Capture, unchanged, false, 0, 0)->Name("capture/unchanged")->UseRealTime();
BENCHMARK_CAPTURE(Capture, changed_dup, false, kWidth, kHeight)
    ->Name("capture/changed/dup")
    ->UseRealTime();
BENCHMARK_CAPTURE(Capture, changed_gdi, true, kWidth, kHeight)
    ->Name("capture/changed/gdi")
    ->UseRealTime();
BENCHMARK_CAPTURE(Capture, one_tile, false, 16, 16)->Name("capture/one-tile/dup")->UseRealTime();

}  // namespace
}  // namespace vls::session
BENCHMARK_MAIN();
