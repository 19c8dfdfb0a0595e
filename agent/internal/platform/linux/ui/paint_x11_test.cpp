/*
 * Shows, invalidates and measures windows, then compares the messages they got with the DCs the
 * recording GDI was asked for. Tests that depend on the shown window's exposure pump until a first
 * paint and then call CatchUp, since a late exposure would otherwise add paints to those counted.
 */
#include "agent/internal/platform/linux/ui/window_system_for_tests.hpp"

namespace vls::platform {
namespace {

using PaintTest = WindowSystemTest;

TEST_F(PaintTest, AnExposedWindowIsPaintedOnADcOfItsXWindowAfterItsBackgroundIsErased) {
  const Hwnd hwnd = Create(kWsCaption | kWsVisible, {0, 0, 200, 100});
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmPaint).empty(); }));
  const std::vector<RecordingGdi::WindowDc> dcs = gdi_->WindowDcs();
  ASSERT_FALSE(dcs.empty());
  EXPECT_EQ(dcs.back().window, ui_->XWindowOf(hwnd));
  // The full 200 by 100 is drawable: the caption style takes nothing off the size given to Create.
  EXPECT_EQ(dcs.back().width, 200);
  EXPECT_EQ(dcs.back().height, 100);
  EXPECT_EQ(dcs.back().clip, (std::vector<WinRect>{{0, 0, 200, 100}}));
  // Holds only if each paint that began a DC also ended it.
  EXPECT_EQ(gdi_->Ended(), static_cast<int>(dcs.size()));
  ASSERT_FALSE(Messages(kWmEraseBkgnd).empty());
  // WM_ERASEBKGND carries the DC in its wParam, so zero would leave the handler nothing to erase
  // on.
  EXPECT_NE(Messages(kWmEraseBkgnd)[0].w, 0u);
  // Validated by the default handling: once the exposure has been served (it may come after the
  // first paint), nothing is left to paint.
  CatchUp(hwnd);
  Msg m;
  EXPECT_FALSE(ui_->PeekMessage(m, {}, false));
}

TEST_F(PaintTest, UpdateWindowPaintsTheInvalidPartAtOnce) {
  const Hwnd hwnd = Create(kWsCaption | kWsVisible, {0, 0, 200, 100});
  ASSERT_TRUE(PumpUntil([&] { return !Messages(kWmPaint).empty(); }));
  CatchUp(hwnd);  // the exposure of the shown window, which may come after its first paint
  WinRect painted;
  // Takes over WM_PAINT alone; nullopt leaves the other messages unanswered here. BeginPaint is
  // what reports the invalid part, so it is copied before EndPaint.
  on_message_ = [&](Hwnd h, std::uint32_t m, WParam, LParam) -> std::optional<LResult> {
    if (m != kWmPaint) return std::nullopt;
    PaintStruct ps;
    ui_->BeginPaint(h, ps);
    painted = ps.Paint;
    ui_->EndPaint(h, ps);
    return 0;
  };
  ClearMessages();
  const WinRect part{10, 10, 30, 40};
  ASSERT_TRUE(ui_->InvalidateRect(hwnd, &part, false));
  // The same part twice must merge into one paint whose rectangle and clip are still {10, 10, 30,
  // 40}. Neither call asks for an erase, so no WM_ERASEBKGND may come.
  ASSERT_TRUE(ui_->InvalidateRect(hwnd, &part, false));
  ui_->UpdateWindow(hwnd);
  EXPECT_EQ(Messages(kWmPaint).size(), 1u);
  EXPECT_EQ(painted, part);
  EXPECT_EQ(gdi_->WindowDcs().back().clip, std::vector<WinRect>{part});
  EXPECT_TRUE(Messages(kWmEraseBkgnd).empty());
  ui_->UpdateWindow(hwnd);  // nothing left to paint
  EXPECT_EQ(Messages(kWmPaint).size(), 1u);
}

TEST_F(PaintTest, AHiddenWindowIsNotPaintedUntilShown) {
  const Hwnd hwnd = Create(kWsCaption, {0, 0, 50, 50});
  ASSERT_TRUE(ui_->InvalidateRect(hwnd, nullptr, false));
  Msg m;
  EXPECT_FALSE(ui_->PeekMessage(m, {}, false));
  ui_->ShowWindow(hwnd, kSwShow);
  ASSERT_TRUE(ui_->PeekMessage(m, {}, false));
  EXPECT_EQ(m.Message, kWmPaint);
  EXPECT_EQ(m.Hwnd, hwnd);
}

TEST_F(PaintTest, GetDcDrawsOnTheWholeWindowOrMeasuresOnTheScreen) {
  const Hwnd hwnd = Create(kWsCaption, {0, 0, 50, 60});
  const size_t before = gdi_->WindowDcs().size();
  const Hdc dc = ui_->GetDC(hwnd);
  ASSERT_TRUE(IsSet(dc));
  ASSERT_EQ(gdi_->WindowDcs().size(), before + 1);
  EXPECT_TRUE(gdi_->WindowDcs().back().clip.empty());
  EXPECT_EQ(gdi_->WindowDcs().back().height, 60);
  EXPECT_EQ(ui_->ReleaseDC(hwnd, dc), 1);
  const Hdc screen = ui_->GetDC({});
  ASSERT_TRUE(IsSet(screen));
  EXPECT_EQ(gdi_->ScreenDcs(), 1);
  EXPECT_EQ(ui_->ReleaseDC({}, screen), 1);
  // One window DC and one screen DC. The window is never shown, so no paint adds to the count.
  EXPECT_EQ(gdi_->Ended(), 2);
}

}  // namespace
}  // namespace vls::platform
