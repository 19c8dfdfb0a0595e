// The drawing kit's costs: a rounded rectangle per pixel against a plain fill, and the repaint
// of a whole window canvas against copying that canvas.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

namespace vls::winui {
namespace {

// The window of these figures: 560 x 646 at 96 DPI.
constexpr int kWidth = 560, kHeight = 646;

int Scaled(double v, double s) { return static_cast<int>(std::lround(v * s)); }

void Fill(benchmark::State& state) {
  Canvas c(kWidth, kHeight);
  for (auto _ : state) {
    c.Fill(Background);
    benchmark::DoNotOptimize(c.Pix().data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(Fill)->Name("winui/Fill");

void FillRoundRect(benchmark::State& state) {
  Canvas c(kWidth, kHeight);
  c.Fill(Background);
  const Rect r{10, 10, kWidth - 20, kHeight - 20};
  for (auto _ : state) {
    c.FillRoundRect(White, r, 12);
    benchmark::DoNotOptimize(c.Pix().data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.W * r.H));
  state.SetLabel("baseline=winui/Fill");
}
BENCHMARK(FillRoundRect)->Name("winui/FillRoundRect");

// Copying the window's canvas once, the least any repaint costs.
void CopyCanvas(benchmark::State& state, double s) {
  const int w = Scaled(kWidth, s), h = Scaled(kHeight, s);
  std::vector<std::uint8_t> src(static_cast<std::size_t>(w) * h * 4, 7), dst(src.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), src.size());
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
}
BENCHMARK_CAPTURE(CopyCanvas, s1, 1.0)->Name("winui/memcpy/s1");
BENCHMARK_CAPTURE(CopyCanvas, s1_5, 1.5)->Name("winui/memcpy/s1.5");

// A dialog's whole repaint at scale s: background, header with pill, card, three fields (one
// focused, one invalid) and two buttons, each rendered on its own control canvas as the
// draw-item answer does, without their text.
void PaintWindow(benchmark::State& state, double s, const char* baseline) {
  const int w = Scaled(kWidth, s), h = Scaled(kHeight, s);
  const Button accept{.Kind = ButtonKind::kPrimary, .Text = "Accepter"};
  const Button refuse{.Kind = ButtonKind::kSecondary, .Text = "Refuser"};
  for (auto _ : state) {
    Canvas c(w, h);
    c.Fill(Background);
    PaintHeader(c, Scaled(72, s), s);
    Pill(c, Rect{w - 150 * s, 22 * s, 126 * s, 28 * s});
    Card(c, Rect{20 * s, 92 * s, 520 * s, 534 * s}, s);
    for (int i = 0; i < 3; ++i) {
      Field(c, i == 0, i == 2, false, Rect{44 * s, (150 + 70 * i) * s, 472 * s, 38 * s}, s);
    }
    for (const Button* b : {&accept, &refuse}) {
      Canvas item(Scaled(226 + 6, s), Scaled(44 + 6, s));
      item.Fill(White);
      benchmark::DoNotOptimize(PaintButton(item, *b, ButtonState{}, s));
      benchmark::DoNotOptimize(item.Pix().data());
    }
    benchmark::DoNotOptimize(c.Pix().data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * w * h);
  state.SetLabel(std::string("baseline=") + baseline);
}
BENCHMARK_CAPTURE(PaintWindow, s1, 1.0, "winui/memcpy/s1")->Name("winui/PaintWindow/s1");
BENCHMARK_CAPTURE(PaintWindow, s1_5, 1.5, "winui/memcpy/s1.5")->Name("winui/PaintWindow/s1.5");

}  // namespace
}  // namespace vls::winui

BENCHMARK_MAIN();
