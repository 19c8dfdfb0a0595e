// One step of the session's capture loop on a 1920 x 1080 screen under an X server of the
// benchmark's own, with the real capturer and tile encoder: the screen unchanged, and one tile
// changed before each step (the repaint itself not timed). Items are steps, timed in real time
// (the X server works in another process); the baseline, measured in the same run, is a memcpy
// of one BGRX frame.
#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "agent/internal/platform/linux/capture/capture_x11.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/session/capture_stepper.hpp"
#include "agent/internal/session/session.hpp"

namespace vls::session {
namespace {

constexpr int kWidth = 1920, kHeight = 1080;
constexpr const char* kToMemcpy = "baseline=session_loop/memcpy";

// Stopped at the program's exit with the other statics.
platform::XvfbForTests& Server() {
  static platform::XvfbForTests x({.width = kWidth, .height = kHeight});
  return x;
}

// Paints a 64 x 64 square inside one tile and waits until the server has done it.
void PaintSquare(std::uint32_t colour) {
  xcb_connection_t* c = Server().Connection();
  xcb_window_t root = Server().Screen()->root;
  xcb_gcontext_t gc = xcb_generate_id(c);
  const std::uint32_t values[] = {colour, XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS};
  xcb_create_gc(c, gc, root, XCB_GC_FOREGROUND | XCB_GC_SUBWINDOW_MODE, values);
  const xcb_rectangle_t r{520, 300, 64, 64};
  xcb_poly_fill_rectangle(c, root, gc, 1, &r);
  xcb_free_gc(c, gc);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

// A session that is not running its own loop, over the X server's screen.
std::unique_ptr<Session> MakeSession() {
  platform::CaptureX11 f = platform::NewCaptureX11(Server().Display());
  SessionParts parts;
  parts.fps = 30;
  parts.cap = std::make_unique<CapturerForLoop>(std::make_unique<Capturer>(CapturerOptions{
      .monitors = f.monitors,
      .duplication = f.desktop_duplication,
      .screen_copy = f.screen_copy,
      .cursors = f.cursors,
      .quality = kDefaultQuality,
  }));
  return std::make_unique<Session>(std::move(parts));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> src(std::size_t{kWidth} * kHeight * 4, 0x5A), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_StepStill(benchmark::State& state) {
  if (!Server().Started()) return state.SkipWithError("Xvfb did not start");
  std::unique_ptr<Session> s = MakeSession();
  captureStepper stepper(*s, 30);
  stepper.step();  // the first, complete frame
  (void)s->frames.TryReceive();
  for (auto _ : state) {
    stepper.step();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kToMemcpy);
}

void BM_StepOneTile(benchmark::State& state) {
  if (!Server().Started()) return state.SkipWithError("Xvfb did not start");
  std::unique_ptr<Session> s = MakeSession();
  captureStepper stepper(*s, 30);
  stepper.step();
  (void)s->frames.TryReceive();
  std::uint32_t colour = 0x102030;
  for (auto _ : state) {
    state.PauseTiming();
    colour ^= 0x00FFFFFF;
    PaintSquare(colour);
    (void)s->frames.TryReceive();
    state.ResumeTiming();
    stepper.step();
  }
  state.SetItemsProcessed(state.iterations());
  state.SetLabel(kToMemcpy);
}

BENCHMARK(BM_Memcpy)->Name("session_loop/memcpy")->UseRealTime();
BENCHMARK(BM_StepStill)->Name("session_loop/step_still")->UseRealTime();
BENCHMARK(BM_StepOneTile)->Name("session_loop/step_one_tile")->UseRealTime();

}  // namespace
}  // namespace vls::session

BENCHMARK_MAIN();
