/*
 * Creates and frees the UI's fonts. The GDI ones are sized in pixels from st.s, which must
 * therefore be set before makeFonts.
 */
#include "agent/internal/session/ui/ui_fonts.hpp"

namespace vls::session {

platform::Hfont createFont(platform::Gdi& gdi, int pixels, int weight) {
  platform::FontRequest f;
  // A negative height asks GDI for the em height, not the cell height: Px(15, 1.5) is 22, passed
  // as -22.
  f.Height = -pixels;
  f.Weight = weight;
  f.CharSet = platform::kDefaultCharset;
  f.OutPrecision = platform::kOutDefaultPrecis;
  f.ClipPrecision = platform::kClipDefaultPrecis;
  f.Quality = platform::kClearTypeQuality;
  f.Face = "Segoe UI";
  return gdi.CreateFont(f);
}

void makeFonts(uiState& st, int dpi) {
  st.fontTitle = createFont(st.gdi, Px(15, st.s), 600);
  st.fontSub = createFont(st.gdi, Px(13, st.s), 400);
  st.fontButton = createFont(st.gdi, Px(14, st.s), 600);
  st.wName = st.kit.NewFont(dpi, st.kit.DisplayFace(), 600, 12);
  st.wBody = st.kit.NewFont(dpi, st.kit.TextFace(), 400, 10);
  st.wSmall = st.kit.NewFont(dpi, st.kit.TextFace(), 400, 9);
  st.wButton = st.kit.NewFont(dpi, st.kit.TextFace(), 600, 10);
}

void freeFonts(uiState& st) {
  for (platform::Hfont* f : {&st.fontTitle, &st.fontSub, &st.fontButton}) {
    // Null handles are skipped and deleted ones cleared, so a second call deletes no GDI font
    // twice.
    if (*f != platform::Hfont{}) st.gdi.DeleteFont(*f);
    *f = {};
  }
  for (winui::Font* f : {&st.wName, &st.wBody, &st.wSmall, &st.wButton}) f->Close();
}

}  // namespace vls::session
