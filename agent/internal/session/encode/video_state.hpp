// The video path's state: what the capture thread keeps between pictures, and what an encoder
// opening in the background hands back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "agent/internal/session/encode/video_encoder.hpp"
#include "agent/internal/session/flow/flow.hpp"
#include "base/sync.hpp"
#include "base/time.hpp"

namespace vls::session {

// The result of a background opening.
struct openedVideo {
  std::unique_ptr<videoEncoder> enc;  // none when no encoder could be opened
  bool half = false;                  // the resolution mode it was opened for
  bool gpuFailed = false;             // a hardware attempt failed
  bool allFailed = false;             // no encoder could be opened
};

// COM on the capture thread.
enum class comState : std::uint8_t {
  kNotEntered = 0,
  kEnteredHere = 1,  // to be left again at release
  kOtherMode = 2,    // the thread was in another apartment already: nothing to leave
};

// Owned by the capture thread, but for `codec`, which the statistics read from any thread.
struct videoState {
  videoParams p;                          // what the flow asked for this step
  std::unique_ptr<videoEncoder> enc;      // the serving encoder, or none
  bool half = false;                      // the resolution mode enc was opened for
  bool noGPU = false;                     // hardware encoders are no longer tried
  int fails = 0;                          // counted failures, 0..2
  std::optional<base::Duration> offTill;  // no video before this monotonic reading
  comState com = comState::kNotEntered;
  // The pending background opening (capacity 1), read without waiting; null when none.
  std::shared_ptr<base::Queue<openedVideo>> opening;
  std::vector<std::uint8_t> nv12;  // reused between pictures
  std::uint32_t seq = 0;           // access units sent so far
  bool key = false;                // the next encode must give a key frame
  int refine = 0;                  // refinement passes left for an unchanged picture
  int calm = 0;                    // consecutive small frames: lowers the quantiser ceiling
  int floorQP = 0;                 // quantiser floor, 0 for none
  std::uint64_t hash = 0;          // the last GDI picture's hash
  bool sent = false;               // a video frame went out since video (re)started
  // "h264-gpu", "h264" or empty; replaced whole, read from any thread.
  std::atomic<std::shared_ptr<const std::string>> codec{std::make_shared<const std::string>()};
};

}  // namespace vls::session
