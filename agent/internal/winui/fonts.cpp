// Fonts and faces of the Kit.
#include <cmath>

#include "agent/internal/winui/kit.hpp"
#include "base/unicode.hpp"

namespace vls::winui {
namespace {

// The size and weight of a probe do not affect the answer, because PickFace compares only the face
// name it reads back.
constexpr int kProbeHeight = -16;
constexpr int kProbeWeight = 400;
constexpr double kPointsPerInch = 72;

platform::FontRequest ClearTypeFont(int height, int weight, std::string_view face) {
  return platform::FontRequest{
      .Height = height,
      .Weight = weight,
      .CharSet = platform::kDefaultCharset,
      .OutPrecision = platform::kOutDefaultPrecis,
      .ClipPrecision = platform::kClipDefaultPrecis,
      .Quality = platform::kClearTypeQuality,
      .PitchAndFamily = 0,
      .Face = std::string(face),
  };
}

}  // namespace

// Clearing H makes a second call do nothing. A font that never got a handle returns at once.
void Font::Close() {
  if (H == platform::Hfont{}) return;
  if (gdi) (void)gdi->DeleteFont(H);
  H = platform::Hfont{};
}

Font Kit::NewFont(int dpi, std::string_view face, int weight, double points) {
  // A negative height asks GDI for an em height rather than a cell height. For 10 points at 120
  // DPI, 16.67 rounds to 17 and the request is -17.
  const int height = -static_cast<int>(std::lround(points * dpi / kPointsPerInch));
  Font font{.H = gdi_.CreateFont(ClearTypeFont(height, weight, face)), .gdi = &gdi_};

  const platform::Hdc screen = ui_.GetDC(platform::Hwnd{});
  const platform::Hfont previous = gdi_.SelectFont(screen, font.H);
  platform::TextMetric metrics;
  if (gdi_.GetTextMetrics(screen, metrics)) font.Height = metrics.Height;
  // The old font goes back before the DC is released, so the new one is selected nowhere when
  // Close deletes it.
  gdi_.SelectFont(screen, previous);
  ui_.ReleaseDC(platform::Hwnd{}, screen);
  return font;
}

std::string Kit::PickFace(const std::vector<std::string>& candidates) {
  if (candidates.empty()) return "";
  std::string key;
  // The order of the candidates is part of the key, since it decides the answer.
  for (const std::string& face : candidates) key += (key.empty() ? "" : "|") + face;

  // Held through the probing, so a second thread asking for the same list waits and then finds the
  // cached answer.
  std::lock_guard<std::mutex> lock(faces_mu_);
  if (auto it = faces_.find(key); it != faces_.end()) return it->second;

  std::string answer = candidates.back();
  const platform::Hdc screen = ui_.GetDC(platform::Hwnd{});
  for (const std::string& face : candidates) {
    const platform::Hfont probe = gdi_.CreateFont(ClearTypeFont(kProbeHeight, kProbeWeight, face));
    const platform::Hfont previous = gdi_.SelectFont(screen, probe);
    // GDI substitutes another font for a face it lacks, so only the name read back shows whether
    // the face exists.
    const std::string chosen = gdi_.GetTextFace(screen);
    gdi_.SelectFont(screen, previous);
    (void)gdi_.DeleteFont(probe);
    if (base::EqualFold(chosen, face)) {
      answer = face;
      break;
    }
  }
  ui_.ReleaseDC(platform::Hwnd{}, screen);
  // The fallback is cached too, so a face installed later is not noticed by this Kit.
  faces_[key] = answer;
  return answer;
}

std::string Kit::TextFace() { return PickFace({"Segoe UI Variable Text", "Segoe UI"}); }

std::string Kit::DisplayFace() { return PickFace({"Segoe UI Variable Display", "Segoe UI"}); }

std::string Kit::MonoFace() { return PickFace({"Cascadia Mono", "Consolas"}); }

}  // namespace vls::winui
