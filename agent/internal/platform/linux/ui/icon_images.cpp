/*
 * Resamples icon pixels and keeps icons in one process-wide table keyed by handle. Adding moves an
 * image in under the next number, finding copies it out, and removing erases it, each under the
 * table's mutex. Scaling works only on its arguments and takes no lock.
 */
#include "agent/internal/platform/linux/ui/icon_images.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace vls::platform {
namespace {

// Above the handles the window system gives its shared icons ("APP" 1, the standard ones by id).
constexpr std::uintptr_t kFirstIcon = 0x20000;

struct IconTable {
  std::mutex mu;
  std::uintptr_t next = kFirstIcon;
  std::map<std::uintptr_t, IconImage> images;
};

// Allocated once and never destroyed, so code running during static destruction can still use it.
IconTable& Table() {
  static IconTable* table = new IconTable;
  return *table;
}

}  // namespace

IconImage ScaleIcon(const IconImage& image, std::int32_t w, std::int32_t h) {
  IconImage out{
      w, h, std::vector<std::uint8_t>(static_cast<size_t>(std::max(w, 0)) * std::max(h, 0) * 4)};
  // An empty source gives a fully transparent image of the requested size.
  if (w <= 0 || h <= 0 || image.width <= 0 || image.height <= 0) return out;
  for (std::int32_t y = 0; y < h; ++y) {
    const std::int64_t sy0 = std::int64_t{y} * image.height / h;
    // At least one source row, so enlarging repeats rows and n is never 0: from 2 rows to 4, y = 1
    // covers row 0 only.
    const std::int64_t sy1 = std::max(sy0 + 1, std::int64_t{y + 1} * image.height / h);
    for (std::int32_t x = 0; x < w; ++x) {
      const std::int64_t sx0 = std::int64_t{x} * image.width / w;
      const std::int64_t sx1 = std::max(sx0 + 1, std::int64_t{x + 1} * image.width / w);
      std::uint64_t sum[4] = {0, 0, 0, 0};
      std::uint64_t n = 0;
      for (std::int64_t sy = sy0; sy < sy1; ++sy) {
        for (std::int64_t sx = sx0; sx < sx1; ++sx) {
          const std::uint8_t* p = &image.rgba[(sy * image.width + sx) * 4];
          for (int c = 0; c < 3; ++c) sum[c] += std::uint64_t{p[c]} * p[3];
          sum[3] += p[3];
          ++n;
        }
      }
      std::uint8_t* q = &out.rgba[(static_cast<size_t>(y) * w + x) * 4];
      // Dividing by the summed alpha returns to straight alpha.
      for (int c = 0; c < 3; ++c) q[c] = sum[3] ? static_cast<std::uint8_t>(sum[c] / sum[3]) : 0;
      // Rounded to nearest: alphas 255 and 0 give (255 + 1) / 2 = 128.
      q[3] = static_cast<std::uint8_t>((sum[3] + n / 2) / n);
    }
  }
  return out;
}

Hicon AddIconImage(IconImage image) {
  IconTable& t = Table();
  std::lock_guard lock(t.mu);
  const std::uintptr_t handle = t.next++;
  t.images.emplace(handle, std::move(image));
  return Hicon{handle};
}

// Returns a copy, which stays valid after the icon is removed.
std::optional<IconImage> FindIconImage(Hicon icon) {
  IconTable& t = Table();
  std::lock_guard lock(t.mu);
  const auto it = t.images.find(static_cast<std::uintptr_t>(icon));
  if (it == t.images.end()) return std::nullopt;
  return it->second;
}

bool RemoveIconImage(Hicon icon) {
  IconTable& t = Table();
  std::lock_guard lock(t.mu);
  return t.images.erase(static_cast<std::uintptr_t>(icon)) == 1;
}

}  // namespace vls::platform
