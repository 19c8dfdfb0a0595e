#include "agent/internal/winui/logos.hpp"

#include <spng.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "agent/internal/winui/logo_data.hpp"

namespace vls::winui {

namespace {

// The built-in images. A key only selects one of them, so the decoded cache is kept per image:
// any number of unknown keys share the one decoded square image.
enum class Source : int { kRemote = 1, kOrvane = 2, kIcon = 3 };

Source SourceOf(std::string_view key) {
  if (key == "remote") return Source::kRemote;
  if (key == "orvane") return Source::kOrvane;
  return Source::kIcon;
}

std::span<const std::uint8_t> BytesOf(Source s) {
  switch (s) {
    case Source::kRemote:
      return logo_data::kRemote;
    case Source::kOrvane:
      return logo_data::kOrvane;
    case Source::kIcon:
      break;
  }
  return logo_data::kIcon;
}

struct Caches {
  std::mutex mu;                                   // the logo mutex
  std::map<Source, Image> decoded;                 // guarded by mu
  std::map<std::pair<Source, int>, Image> scaled;  // guarded by mu
};

Caches& caches() {
  static Caches* c = new Caches;  // never destroyed: references handed out stay valid
  return *c;
}

// The decoded image of a source; the caller holds the logo mutex.
const Image& logoSource(Caches& c, Source s) {
  auto it = c.decoded.find(s);
  if (it == c.decoded.end()) it = c.decoded.emplace(s, DecodeLogo(BytesOf(s))).first;
  return it->second;
}

// Decoding refuses images larger than this on either side.
constexpr std::uint32_t kMaxDecodedSide = 16384;

}  // namespace

Image DecodeLogo(std::span<const std::uint8_t> png) {
  const Image transparent{1, 1, {0, 0, 0, 0}};
  std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> ctx(spng_ctx_new(0), spng_ctx_free);
  if (!ctx || png.empty()) return transparent;
  if (spng_set_image_limits(ctx.get(), kMaxDecodedSide, kMaxDecodedSide) != 0 ||
      spng_set_png_buffer(ctx.get(), png.data(), png.size()) != 0) {
    return transparent;
  }
  spng_ihdr ihdr{};
  std::size_t size = 0;
  if (spng_get_ihdr(ctx.get(), &ihdr) != 0 ||
      spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size) != 0) {
    return transparent;
  }
  const std::int64_t pixels = std::int64_t{ihdr.width} * ihdr.height;
  if (pixels < 1 || pixels > kMaxScalePixels || size != static_cast<std::size_t>(pixels) * 4) {
    return transparent;
  }
  Image img{static_cast<int>(ihdr.width), static_cast<int>(ihdr.height),
            std::vector<std::uint8_t>(size)};
  if (spng_decode_image(ctx.get(), img.Pix.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS) != 0) {
    return transparent;
  }
  return img;
}

const Image& Logo(std::string_view key, int height) {
  static const Image empty;
  if (height < 1) return empty;
  Caches& c = caches();
  std::lock_guard lock(c.mu);
  const std::pair<Source, int> slot{SourceOf(key), height};
  if (auto it = c.scaled.find(slot); it != c.scaled.end()) return it->second;
  const Image& src = logoSource(c, slot.first);
  // Nearest whole width keeping the aspect ratio, in integer arithmetic.
  const std::int64_t h0 = src.H;
  const std::int64_t w = std::max<std::int64_t>(1, (src.W * std::int64_t{height} + h0 / 2) / h0);
  if (w * height > kMaxScalePixels) return empty;
  return c.scaled.emplace(slot, Scale(src, static_cast<int>(w), height)).first->second;
}

}  // namespace vls::winui
