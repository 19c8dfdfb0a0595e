// Whether an input event would land on a window of a process more trusted than this one (a
// higher integrity level): such input cannot be injected from here and takes the secure path.
//
// The target of a pointer move is the capture-area pixel it names, of a button or wheel event
// the cursor, of a key the foreground window; other events have none. A point's window is its
// root ancestor (the top-level window). A process whose level cannot be read counts as higher.
// Answers are cached per top-level window for 2 s; the cache is emptied when it would grow
// beyond 256 windows.
//
// Thread safety: any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "agent/internal/platform/window_processes.hpp"
#include "agent/internal/session/capture/screen_source.hpp"
#include "base/clock.hpp"
#include "shared/protocol/stream_input.hpp"

namespace vls::session {

inline constexpr std::chrono::seconds kElevationCacheLife{2};
inline constexpr std::size_t kMaxElevationCache = 256;

using ElevationPredicate = std::function<bool(const protocol::InputMessage&)>;

// The check, or none when this process's own integrity level cannot be read (input is then
// never diverted). `windows` and `clock` must outlive the predicate.
std::optional<ElevationPredicate> NewElevationCheck(platform::WindowProcesses& windows,
                                                    ZoneFunc zone,
                                                    const base::Clock& clock = base::SystemClock());

}  // namespace vls::session
