// The X11 backend's text cost: DrawText of one line on a memory DC against a FillRect of the
// box the line fills, both on the same bitmap.
#include <benchmark/benchmark.h>

#include <string>

#include "agent/internal/platform/linux/ui/gdi_x11.hpp"

namespace vls::platform {
namespace {

// 40 characters, accents included, at the body text's size (10 points at 96 DPI).
constexpr const char* kLine = "Demande d'assistance envoyée à l'équipe.";
constexpr int kEm = -13;

// A memory DC with a bitmap, the body font, and the box of kLine.
struct Fixture {
  Fixture() {
    dc = gdi->CreateCompatibleDC(Hdc{});
    bitmap = gdi->CreateCompatibleBitmap(dc, 400, 40);
    stock = gdi->SelectBitmap(dc, bitmap);
    FontRequest request;
    request.Height = kEm;
    request.Face = "Segoe UI";
    font = gdi->CreateFont(request);
    gdi->SelectFont(dc, font);
    gdi->SetBkMode(dc, kTransparent);
    brush = gdi->CreateSolidBrush(0xFFFFFF);
    box = {0, 0, 400, 0};
    gdi->DrawText(dc, kLine, box, kDtSingleLine | kDtNoPrefix | kDtCalcRect);
  }
  ~Fixture() {
    gdi->SelectBitmap(dc, stock);
    gdi->DeleteBitmap(bitmap);
    gdi->DeleteFont(font);
    gdi->DeleteBrush(brush);
    gdi->DeleteDC(dc);
  }
  std::int64_t Pixels() const { return std::int64_t{box.Width()} * box.Height(); }

  std::shared_ptr<GdiX11> gdi = NewGdiX11({});
  Hdc dc{};
  Hbitmap bitmap{}, stock{};
  Hfont font{};
  Hbrush brush{};
  WinRect box;
};

void FillRect(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) benchmark::DoNotOptimize(f.gdi->FillRect(f.dc, f.box, f.brush));
  state.SetItemsProcessed(state.iterations() * f.Pixels());
}
BENCHMARK(FillRect)->Name("gdi_x11/FillRect");

void DrawText(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    WinRect r = f.box;
    benchmark::DoNotOptimize(f.gdi->DrawText(f.dc, kLine, r, kDtSingleLine | kDtNoPrefix));
  }
  state.SetItemsProcessed(state.iterations() * f.Pixels());
  state.SetLabel("baseline=gdi_x11/FillRect");
}
BENCHMARK(DrawText)->Name("gdi_x11/DrawText");

}  // namespace
}  // namespace vls::platform

BENCHMARK_MAIN();
