// The drawing kit's costs: a rounded rectangle per pixel against a plain fill, and the repaint
// of a whole window canvas against copying that canvas. Where the X11 backend is built, also
// the whole WM_PAINT answer of a window on an X server the benchmark starts (canvas, text, the
// copy to the server) and that copy alone, against the same copy of the canvas in memory.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "agent/internal/winui/buttons.hpp"
#include "agent/internal/winui/canvas.hpp"
#include "agent/internal/winui/palette.hpp"
#include "agent/internal/winui/widgets.hpp"

#ifdef VLS_BENCH_X11
#include <memory>
#include <optional>

#include "agent/internal/platform/linux/ui/x11_backend.hpp"
#include "agent/internal/platform/linux/xvfb_for_tests.hpp"
#include "agent/internal/platform/ui_constants.hpp"
#include "agent/internal/winui/kit.hpp"
#include "agent/internal/winui/window_recipe.hpp"
#endif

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

#ifdef VLS_BENCH_X11

// The dialog of PaintWindow with its text, as one window paints it on the X11 backend: the
// canvas, the buttons each rendered on their own item canvas as the draw-item answer does, then
// every text in GDI.
class X11Dialog {
 public:
  X11Dialog(Kit& kit, double s) : kit_(kit), s_(s), w_(Scaled(kWidth, s)), h_(Scaled(kHeight, s)) {
    const int dpi = Scaled(96, s);
    body_ = kit.NewFont(dpi, kit.TextFace(), 400, 10);
    bold_ = kit.NewFont(dpi, kit.TextFace(), 600, 10);
    title_ = kit.NewFont(dpi, kit.DisplayFace(), 600, 14);
  }
  ~X11Dialog() {
    if (hwnd_ != platform::Hwnd{}) (void)kit_.ui().DestroyWindow(hwnd_);
    for (Font* f : {&body_, &bold_, &title_}) f->Close();
  }

  // Creates and shows the window, and serves its queue until it painted once.
  bool Open() {
    auto proc = [this](platform::Hwnd h, std::uint32_t m, platform::WParam w,
                       platform::LParam l) -> platform::LResult {
      if (m == platform::kWmEraseBkgnd) return 1;
      if (m != platform::kWmPaint) return kit_.ui().DefWindowProc(h, m, w, l);
      Paint();
      painted_ = true;
      return 0;
    };
    const std::string name = "VlsBenchDialog" + std::to_string(w_);
    if (RegisterWindowClass(kit_, name, proc)) return false;
    auto hwnd = CreateCentredWindow(
        kit_, {.ClassName = name, .Style = platform::kWsPopup, .Width = w_, .Height = h_});
    if (!hwnd) return false;
    hwnd_ = *hwnd;
    kit_.ui().ShowWindow(hwnd_, platform::kSwShow);
    platform::Msg msg;
    for (int i = 0; i < 5000 && !painted_; ++i) {
      while (kit_.ui().PeekMessage(msg, platform::Hwnd{}, true)) kit_.ui().DispatchMessage(msg);
      ::usleep(1000);
    }
    return painted_;
  }

  // The whole client area repainted through Kit::Paint, as WM_PAINT does.
  void Paint() {
    const double s = s_;
    const Button accept{.Kind = ButtonKind::kPrimary, .Text = "Accepter"};
    const Button refuse{.Kind = ButtonKind::kSecondary, .Text = "Refuser"};
    kit_.Paint(
        hwnd_, Background,
        [&](Canvas& c) {
          PaintHeader(c, Scaled(72, s), s);
          Pill(c, Rect{w_ - 150 * s, 22 * s, 126 * s, 28 * s});
          Card(c, Rect{20 * s, 92 * s, 520 * s, 534 * s}, s);
          for (int i = 0; i < 3; ++i) Field(c, i == 0, i == 2, false, FieldRect(i), s);
        },
        [&](platform::Hdc dc) {
          const TextFormat line = kTextLeft | kTextVCenter | kTextSingleLine;
          kit_.Text(dc, body_, "En ligne", White, kTextCenter | line,
                    Rect{w_ - 150 * s, 22 * s, 126 * s, 28 * s});
          kit_.Text(dc, title_, "Demande d’assistance", Ink, line,
                    Rect{44 * s, 104 * s, 472 * s, 30 * s});
          const char* labels[] = {"Nom", "Téléphone", "Description"};
          const char* values[] = {"Élodie Marchand", "01 23 45 67 89", "Écran noir & souris figée"};
          for (int i = 0; i < 3; ++i) {
            const Rect f = FieldRect(i);
            kit_.Text(dc, body_, labels[i], InkSoft, line, f.Offset(0, -22 * s));
            kit_.Text(dc, body_, values[i], Ink, line, f.Inset(10 * s));
          }
          kit_.Text(dc, body_,
                    "Un technicien va voir votre écran et pourra prendre la main ; vous "
                    "pouvez arrêter l’accès à tout moment.",
                    Muted, kTextWordBreak, Rect{44 * s, 370 * s, 472 * s, 120 * s});
          int x = Scaled(44 - 3, s);
          for (const Button* b : {&accept, &refuse}) {
            const int bw = Scaled(226 + 6, s), bh = Scaled(44 + 6, s);
            ButtonCaption caption;
            kit_.render(
                dc, x, Scaled(540, s), bw, bh, White,
                [&](Canvas& item) { caption = PaintButton(item, *b, ButtonState{}, s); },
                [&](platform::Hdc mem) {
                  kit_.Text(mem, bold_, b->Text, caption.TextColor, caption.Format,
                            caption.TextRect);
                });
            x += bw + Scaled(8, s);
          }
        });
  }

  platform::Hwnd hwnd() const { return hwnd_; }
  int W() const { return w_; }
  int H() const { return h_; }

 private:
  Rect FieldRect(int i) const { return Rect{44 * s_, (170 + 70 * i) * s_, 472 * s_, 38 * s_}; }

  Kit& kit_;
  double s_;
  int w_, h_;
  Font body_, bold_, title_;
  platform::Hwnd hwnd_{};
  bool painted_ = false;
};

// The figures on the X server are in wall time (UseRealTime): the server's work of the copy
// happens outside this process. One X server and backend serve the whole run, stopped at exit.
struct X11Session {
  platform::XvfbForTests xvfb{{.width = 1280, .height = 1024, .dpi = 96}};
  platform::X11Backend backend;
  std::optional<Kit> kit;

  static X11Session* Get() {
    static X11Session session;
    return session.kit ? &session : nullptr;
  }

 private:
  X11Session() {
    if (!xvfb.Started()) return;
    backend = platform::NewX11Backend(xvfb.Display());
    kit.emplace(*backend.user_interface, *backend.gdi);
  }
};

// The server has carried out every request sent before: a round trip on the backend's
// connection (GetCursorPos queries the pointer).
void WaitForServer(X11Session& x) { (void)x.backend.user_interface->GetCursorPos(); }

void PaintX11(benchmark::State& state, double s, const char* baseline) {
  X11Session* x = X11Session::Get();
  if (!x) return state.SkipWithError("no X server");
  X11Dialog dialog(*x->kit, s);
  if (!dialog.Open()) return state.SkipWithError("the window did not open");
  for (auto _ : state) {
    x->kit->Invalidate(dialog.hwnd());
    dialog.Paint();
    WaitForServer(*x);
  }
  state.SetItemsProcessed(state.iterations() * dialog.W() * dialog.H());
  state.SetLabel(std::string("baseline=") + baseline);
}
BENCHMARK_CAPTURE(PaintX11, s1, 1.0, "winui/memcpy/s1")->Name("winui/PaintX11/s1")->UseRealTime();
BENCHMARK_CAPTURE(PaintX11, s1_5, 1.5, "winui/memcpy/s1.5")
    ->Name("winui/PaintX11/s1.5")
    ->UseRealTime();

// The last step of a paint alone: the finished memory bitmap copied to the window.
void CopyToServer(benchmark::State& state, double s, const char* baseline) {
  X11Session* x = X11Session::Get();
  if (!x) return state.SkipWithError("no X server");
  X11Dialog dialog(*x->kit, s);
  if (!dialog.Open()) return state.SkipWithError("the window did not open");
  platform::UserInterface& ui = x->kit->ui();
  platform::Gdi& gdi = x->kit->gdi();
  const platform::Hdc dc = ui.GetDC(dialog.hwnd());
  const platform::Hdc mem = gdi.CreateCompatibleDC(dc);
  const platform::Hbitmap bitmap = gdi.CreateCompatibleBitmap(dc, dialog.W(), dialog.H());
  const platform::Hbitmap previous = gdi.SelectBitmap(mem, bitmap);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        gdi.BitBlt(dc, 0, 0, dialog.W(), dialog.H(), mem, 0, 0, platform::kSrcCopy));
    WaitForServer(*x);
  }
  gdi.SelectBitmap(mem, previous);
  (void)gdi.DeleteBitmap(bitmap);
  (void)gdi.DeleteDC(mem);
  (void)ui.ReleaseDC(dialog.hwnd(), dc);
  state.SetItemsProcessed(state.iterations() * dialog.W() * dialog.H());
  state.SetLabel(std::string("baseline=") + baseline);
}
BENCHMARK_CAPTURE(CopyToServer, s1, 1.0, "winui/memcpy/s1")
    ->Name("winui/CopyToServer/s1")
    ->UseRealTime();
BENCHMARK_CAPTURE(CopyToServer, s1_5, 1.5, "winui/memcpy/s1.5")
    ->Name("winui/CopyToServer/s1.5")
    ->UseRealTime();

#endif  // VLS_BENCH_X11

}  // namespace
}  // namespace vls::winui

BENCHMARK_MAIN();
