/*
 * Decides for each input event which window it would reach and whether that window's process runs
 * at a higher integrity level than this one. The factory reads this process's own level once and
 * wraps a shared Elevation in the returned predicate. Check picks the target by event type,
 * AtPoint turns a point into a top-level window, and Higher answers from the cache or through
 * ReadHigher.
 */
#include "agent/internal/session/input/elevation_check.hpp"

#include <algorithm>

namespace vls::session {
namespace {

using platform::ScreenPoint;
using platform::WindowHandle;

class Elevation {
 public:
  Elevation(platform::WindowProcesses& windows, ZoneFunc zone, const base::Clock& clock,
            uint32_t own)
      : windows_(windows), zone_(std::move(zone)), clock_(clock), own_(own) {}

  bool Check(const protocol::InputMessage& msg) {
    if (msg.t == "pm") {
      const Area area = zone_();
      // Scales 0..65535 onto pixels 0..w-1, so the far edge stays inside the area: with area.x
      // 1920 and w 1920, 65535 gives 1920 + 1919 = 3839. The max keeps an empty area from giving a
      // negative span.
      const ScreenPoint point{
          static_cast<int32_t>(area.x + msg.x * std::max<int64_t>(area.w - 1, 0) / 65535),
          static_cast<int32_t>(area.y + msg.y * std::max<int64_t>(area.h - 1, 0) / 65535)};
      return AtPoint(point);
    }
    if (msg.t == "pb" || msg.t == "wh") {
      const std::optional<ScreenPoint> cursor = windows_.CursorPos();
      return cursor && AtPoint(*cursor);
    }
    if (msg.t == "kd" || msg.t == "ku") {
      const WindowHandle window = windows_.ForegroundWindow();
      return window != 0 && Higher(window);
    }
    return false;
  }

 private:
  struct Entry {
    bool high = false;
    base::Duration at{};
  };

  bool AtPoint(ScreenPoint point) {
    const WindowHandle window = windows_.WindowFromPoint(point);
    if (window == 0) return false;
    const WindowHandle root = windows_.RootAncestor(window);
    return Higher(root != 0 ? root : window);
  }

  bool Higher(WindowHandle window) {
    std::lock_guard lock(mu_);
    const base::Duration now = clock_.Monotonic();
    auto it = cache_.find(window);
    // Strictly less, so an answer exactly 2 s old is read again.
    if (it != cache_.end() && now - it->second.at < kElevationCacheLife) return it->second.high;
    const bool high = ReadHigher(window);
    if (cache_.size() > kMaxElevationCache) cache_.clear();
    cache_[window] = {high, now};
    return high;
  }

  bool ReadHigher(WindowHandle window) {
    const uint32_t pid = windows_.WindowProcessId(window);
    // Own windows and windows without a process are answered before any integrity level is read.
    if (pid == 0 || pid == windows_.OwnProcessId()) return false;
    const base::Result<uint32_t> level = windows_.ProcessIntegrity(pid);
    return !level || *level > own_;
  }

  platform::WindowProcesses& windows_;
  const ZoneFunc zone_;
  const base::Clock& clock_;
  const uint32_t own_;
  std::mutex mu_;
  std::unordered_map<WindowHandle, Entry> cache_;
};

}  // namespace

std::optional<ElevationPredicate> NewElevationCheck(platform::WindowProcesses& windows,
                                                    ZoneFunc zone, const base::Clock& clock) {
  const base::Result<uint32_t> own = windows.OwnIntegrity();
  if (!own) return std::nullopt;
  // Shared, because std::function needs a copyable callable and the mutex makes Elevation
  // uncopyable; copies of the predicate therefore use one cache.
  auto state = std::make_shared<Elevation>(windows, std::move(zone), clock, *own);
  return ElevationPredicate(
      [state](const protocol::InputMessage& msg) { return state->Check(msg); });
}

}  // namespace vls::session
